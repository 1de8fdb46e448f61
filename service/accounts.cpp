/*
 * Stores users, sessions and one-time link tokens, and enforces the rules around them. Both kinds
 * of token work alike: the random token goes back to the caller while the table keeps its SHA-256
 * hash. A link token is issued, checked by requireLinkToken and marked as used by
 * consumeLinkToken; checking alone does not use it up. Times are kept in milliseconds, while the
 * configured lifetimes are in seconds.
 */
#include "accounts.h"

#include "api_error.h"
#include "crypto.h"
#include "database.h"
#include "service_clock.h"
#include "service_config.h"
#include "service_log.h"
#include "text_util.h"

namespace tabulon::service::accounts {

namespace {

// readOne reads these columns by position, so a change of order here must be made there as well.
// The trailing space lets each finder append its WHERE clause.
constexpr const char *kUserColumns =
    "SELECT id, username, email, role, password_hash, verified, created_at FROM users ";

std::optional<UserRecord> readOne(Statement &query)
{
    if (!query.step())
        return std::nullopt;
    UserRecord user;
    user.id = query.columnInt(0);
    user.username = query.columnText(1);
    user.email = query.columnText(2);
    user.role = query.columnText(3);
    // Stays empty when the column is null, which keeps an account without a password distinct from
    // one with an empty hash.
    user.passwordHash = query.columnOptionalText(4);
    user.verified = query.columnInt(5) != 0;
    user.createdAtMs = query.columnInt(6);
    return user;
}

const char *purposeName(LinkPurpose purpose)
{
    // These words are stored in link_tokens and matched on lookup; renaming one would make the
    // links already issued under it unfindable.
    return purpose == LinkPurpose::Verify ? "verify" : "reset";
}

} // namespace

std::optional<UserRecord> findById(Database &db, std::int64_t id)
{
    auto query = db.prepare(std::string(kUserColumns) + "WHERE id = ?");
    query.bind(1, id);
    return readOne(query);
}

std::optional<UserRecord> findByUsername(Database &db, const std::string &username)
{
    auto query = db.prepare(std::string(kUserColumns) + "WHERE username = ?");
    query.bind(1, username);
    return readOne(query);
}

std::optional<UserRecord> findByEmail(Database &db, const std::string &email)
{
    auto query = db.prepare(std::string(kUserColumns) + "WHERE email_lower = ?");
    // Must fold case exactly as create does when it fills email_lower, or existing addresses would
    // no longer be found.
    query.bind(1, asciiLower(email));
    return readOne(query);
}

std::optional<UserRecord> findByLogin(Database &db, const std::string &login)
{
    // The user name wins: if one user's name equals another user's e-mail address, the login finds
    // the first of them.
    if (auto user = findByUsername(db, login))
        return user;
    return findByEmail(db, login);
}

Json toJson(const UserRecord &user)
{
    Json json;
    json["id"] = user.id;
    json["username"] = user.username;
    json["email"] = user.email;
    json["role"] = user.role;
    json["createdAt"] = formatUtcMillis(user.createdAtMs);
    return json;
}

bool isValidEmail(const std::string &email)
{
    if (email.size() < 3 || email.size() > 254)
        return false;
    const auto at = email.find('@');
    // Refuses a missing "@", one at either end and a second one: "a@b" passes, while "@b", "a@"
    // and "a@b@c" do not.
    if (at == std::string::npos || at == 0 || at + 1 == email.size() || email.find('@', at + 1) != std::string::npos)
        return false;
    for (unsigned char c : email)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return true;
}

void requirePasswordPolicy(const std::string &password)
{
    // The minimum counts UTF-16 units and the maximum counts bytes: eight "é" are long enough, and
    // take 16 bytes in UTF-8.
    if (toUtf16(password).size() < 8)
        throw ApiError::badRequest("PASSWORD_TOO_SHORT", "The password needs at least 8 characters");
    if (password.size() > 1024)
        throw ApiError::validation("The password is too long");
}

std::int64_t create(Database &db, ServiceClock &clock, const std::string &username, const std::string &email,
                    const std::optional<std::string> &passwordHash, const std::string &role, bool verified)
{
    // Both checks run before the insert so that each conflict gets its own error code. They hold
    // until the insert only if the caller's transaction keeps other writers out.
    if (findByUsername(db, username))
        throw ApiError::badRequest("USERNAME_ALREADY_IN_USE", "That user name is taken");
    if (findByEmail(db, email))
        throw ApiError::badRequest("EMAIL_ALREADY_IN_USE", "That e-mail address is taken");
    db.prepare("INSERT INTO users (username, email, email_lower, password_hash, role, verified, created_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bind(1, username)
        .bind(2, email)
        .bind(3, asciiLower(email))
        .bind(4, passwordHash)
        .bind(5, role)
        .bind(6, verified)
        .bind(7, clock.nowMs())
        .run();
    return db.lastInsertId();
}

std::int64_t adminCount(Database &db)
{
    auto query = db.prepare("SELECT count(*) FROM users WHERE role = 'ROLE_ADMIN'");
    query.step();
    return query.columnInt(0);
}

void remove(Database &db, const UserRecord &user)
{
    // The count includes the user being removed, so 1 means that no administrator would be left.
    // Other roles skip the count.
    if (user.role == "ROLE_ADMIN" && adminCount(db) <= 1)
        throw ApiError::badRequest("LAST_ADMIN", "The last service administrator cannot be removed");
    // Sessions, link tokens, outbox entries, permissions and owned spreadsheets go by cascade.
    db.prepare("DELETE FROM outbox WHERE recipient = ?").bind(1, user.email).run();
    db.prepare("DELETE FROM users WHERE id = ?").bind(1, user.id).run();
}

std::string openSession(Database &db, ServiceClock &clock, const ServiceConfig &config, std::int64_t userId)
{
    const auto token = randomToken(32);
    // Read once, so that creation, extension and expiry share one instant. A lifetime of 3600
    // seconds puts expires_at at now + 3600000.
    const auto now = clock.nowMs();
    db.prepare("INSERT INTO sessions (token_hash, user_id, created_at, expires_at, extended_at) VALUES (?, ?, ?, ?, ?)")
        .bind(1, sha256Hex(token))
        .bind(2, userId)
        .bind(3, now)
        .bind(4, now + config.tokenLifetimeSeconds * 1000)
        .bind(5, now)
        .run();
    // Expired sessions of this user are of no use to anyone.
    db.prepare("DELETE FROM sessions WHERE user_id = ? AND expires_at <= ?").bind(1, userId).bind(2, now).run();
    return token;
}

void closeSession(Database &db, const std::string &tokenHash)
{
    db.prepare("DELETE FROM sessions WHERE token_hash = ?").bind(1, tokenHash).run();
}

void revokeSessions(Database &db, std::int64_t userId, const std::string &keepTokenHash)
{
    db.prepare("DELETE FROM sessions WHERE user_id = ? AND token_hash <> ?").bind(1, userId).bind(2, keepTokenHash).run();
}

std::string issueLinkToken(Database &db, ServiceClock &clock, const ServiceConfig &config, std::int64_t userId,
                           LinkPurpose purpose, std::int64_t &linkTokenId)
{
    // Only unused tokens go: an earlier link then answers INVALID_TOKEN, while a used one keeps
    // its row and can still answer TOKEN_ALREADY_USED.
    db.prepare("DELETE FROM link_tokens WHERE user_id = ? AND purpose = ? AND used_at IS NULL")
        .bind(1, userId)
        .bind(2, purposeName(purpose))
        .run();
    const auto token = randomToken(32);
    const auto now = clock.nowMs();
    const auto lifetime =
        purpose == LinkPurpose::Verify ? config.verifyTokenLifetimeSeconds : config.resetTokenLifetimeSeconds;
    db.prepare("INSERT INTO link_tokens (token_hash, user_id, purpose, created_at, expires_at) VALUES (?, ?, ?, ?, ?)")
        .bind(1, sha256Hex(token))
        .bind(2, userId)
        .bind(3, purposeName(purpose))
        .bind(4, now)
        .bind(5, now + lifetime * 1000)
        .run();
    // Must be read before anything else is inserted on this connection, or it would name another
    // record.
    linkTokenId = db.lastInsertId();
    return token;
}

LinkToken requireLinkToken(Database &db, ServiceClock &clock, const std::string &token, LinkPurpose purpose)
{
    auto query = db.prepare("SELECT id, user_id, expires_at, used_at FROM link_tokens WHERE token_hash = ? AND purpose = ?");
    query.bind(1, sha256Hex(token)).bind(2, purposeName(purpose));
    // The purpose is part of the lookup, so a verification token presented for a reset counts as
    // unknown, not as a token of the wrong kind.
    if (token.empty() || !query.step())
        throw ApiError::badRequest("INVALID_TOKEN", "The link is not valid");
    // Tested before the expiry, so a link that is both used and expired reports that it was used.
    if (!query.columnIsNull(3))
        throw ApiError::badRequest("TOKEN_ALREADY_USED", "The link was already used");
    // The expiry instant itself is already too late, which matches the <= that openSession uses to
    // clear out old sessions.
    if (query.columnInt(2) <= clock.nowMs())
        throw ApiError::badRequest("TOKEN_EXPIRED", "The link has expired");
    return LinkToken{query.columnInt(0), query.columnInt(1)};
}

// Does no checking of its own: call it with the id from requireLinkToken, in the same transaction
// as the change the link allows, so that both take effect or neither does.
void consumeLinkToken(Database &db, ServiceClock &clock, std::int64_t linkTokenId)
{
    // The message is the only place the token exists in the clear; once used it has no reader.
    db.prepare("DELETE FROM outbox WHERE link_token_id = ?").bind(1, linkTokenId).run();
    db.prepare("UPDATE link_tokens SET used_at = ? WHERE id = ?").bind(1, clock.nowMs()).bind(2, linkTokenId).run();
}

} // namespace tabulon::service::accounts
