// auth/*: sign-in, sign-out, sign-up with e-mail verification, password reset. Every success is
// 200; failures never tell whether an address is known, except sign-up, which must.

#include "accounts.h"
#include "api_error.h"
#include "crypto.h"
#include "endpoints.h"
#include "outbox.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"
#include "service_log.h"
#include "text_util.h"

#include <algorithm>

namespace tabulon::service {

namespace {

using accounts::LinkPurpose;

std::string requireEmailField(const Json &body)
{
    const auto email = trim(fields::requireString(body, "email"));
    if (!accounts::isValidEmail(email))
        throw ApiError::validation("The e-mail address is not valid");
    return email;
}

// The configured link base, or the frontend address the request names when the configuration
// allows it: links to arbitrary addresses would hand the tokens to whoever names the address.
std::string linkBaseFor(const RequestContext &ctx, const Json &body)
{
    const auto frontend = fields::optionalString(body, "frontendUrl");
    const auto &allowed = ctx.service.config.frontendUrls;
    // The comparison is exact, including case and a trailing slash. An address that is not on the
    // list is no error: the link falls back to linkBase.
    if (frontend && std::find(allowed.begin(), allowed.end(), *frontend) != allowed.end())
        return *frontend + "/";
    return ctx.service.config.linkBase;
}

// Issues a token and queues the mail that carries it. Both callers hold a write transaction, so
// token and mail are committed together or not at all.
void sendVerification(RequestContext &ctx, const Json &body, const accounts::UserRecord &user)
{
    std::int64_t linkTokenId = 0;
    const auto token = accounts::issueLinkToken(ctx.db(), ctx.service.clock, ctx.service.config, user.id,
                                                LinkPurpose::Verify, linkTokenId);
    outbox::queue(ctx.db(), ctx.service.clock, linkBaseFor(ctx, body), user.email,
                  fields::optionalString(body, "language").value_or("en"), "verify", token, linkTokenId);
}

// The flag is constant, so resendVerification answers an unknown address exactly as it answers one
// whose sign-up is still pending.
Json signupAnswer(const std::string &email)
{
    Json answer;
    answer["message"] = "If the address can receive mail, a verification link is on its way";
    answer["email"] = email;
    answer["verificationEmailSent"] = true;
    return answer;
}

// Longer than any e-mail address or user name: names no account.
constexpr std::size_t kMaxLoginBytes = 320;

// Works in three steps: a short read finds the account, the password is checked with no
// transaction open, and a write transaction opens the session. The throttle slot is reserved
// between the first two, so an attempt over the limit costs no password hashing.
void login(RequestContext &ctx)
{
    const auto body = ctx.jsonBody();
    const auto login = trim(fields::requireString(body, "username"));
    const auto password = fields::requireString(body, "password");
    // Stays empty for an unknown or overlong login. Account 42 is counted as "#42", an unknown
    // "Bob" or "bob" as "?" and the hash of "bob"; the first character keeps the two kinds apart.
    std::optional<accounts::UserRecord> user;
    if (login.size() <= kMaxLoginBytes) {
        ReadTransaction read(ctx.db());
        user = accounts::findByLogin(ctx.db(), login);
    }
    // One count per account whichever login named it; an unknown login counts as an account of
    // its own (a hash: bounded size).
    const auto account = user ? "#" + std::to_string(user->id) : "?" + sha256Hex(asciiLower(login));
    auto &throttle = ctx.service.loginThrottle;
    // Reserved before the password is checked: concurrent attempts cannot pass the limit.
    const auto attempt = throttle.reserve(account, ctx.remoteAddress(), ctx.service.clock.nowMs());
    if (!attempt)
        throw ApiError(429, "TOO_MANY_ATTEMPTS", "Too many failed sign-ins; try again later");
    const ApiError refused(401, "BAD_CREDENTIALS", "Wrong login or password");
    // One answer, and about the same time, for every kind of failure.
    if (!user || !user->passwordHash || !user->verified) {
        burnPasswordVerification(password);
        throw refused;
    }
    if (!verifyPassword(*user->passwordHash, password))
        throw refused;
    throttle.succeeded(*attempt);
    auto transaction = ctx.writeTransaction();
    // The account may have gone while the password was checked.
    if (!accounts::findById(ctx.db(), user->id))
        throw ApiError(401, "BAD_CREDENTIALS", "Wrong login or password");
    const auto token = accounts::openSession(ctx.db(), ctx.service.clock, ctx.service.config, user->id);
    transaction.commit();
    Json answer;
    answer["token"] = token;
    answer["username"] = user->username;
    answer["email"] = user->email;
    answer["role"] = user->role;
    ctx.sendJson(200, answer);
}

void logout(RequestContext &ctx)
{
    // A missing or empty token still gets 200, so a client may sign out without one. The session
    // is closed by the SHA-256 of the token, not by the token itself.
    if (const auto token = ctx.bearerToken(); token && !token->empty()) {
        auto transaction = ctx.writeTransaction();
        accounts::closeSession(ctx.db(), sha256Hex(*token));
        transaction.commit();
    }
    ctx.sendJson(200, Json{{"message", "Logged out"}});
}

void signup(RequestContext &ctx)
{
    if (!ctx.service.config.allowSignup)
        throw ApiError(403, "SIGNUP_DISABLED", "Sign-up is disabled on this service");
    const auto body = ctx.jsonBody();
    const auto email = requireEmailField(body);
    // The value is dropped, as sendVerification reads it again. The call can only matter by
    // refusing the field, which then happens before a transaction is opened.
    fields::optionalString(body, "language");
    auto transaction = ctx.writeTransaction();
    auto user = accounts::findByEmail(ctx.db(), email);
    // An account without a password is an unfinished sign-up: it is used again and gets a new link
    // instead of a refusal.
    if (user && user->passwordHash)
        throw ApiError::badRequest("EMAIL_ALREADY_REGISTERED", "That address already has an account");
    if (!user) {
        // The e-mail address serves as the user name until setPassword changes it. The account
        // starts unverified and with no password, so login refuses it.
        const auto id = accounts::create(ctx.db(), ctx.service.clock, email, email, std::nullopt, "ROLE_USER", false);
        user = accounts::findById(ctx.db(), id);
    }
    sendVerification(ctx, body, *user);
    transaction.commit();
    ctx.sendJson(200, signupAnswer(email));
}

void resendVerification(RequestContext &ctx)
{
    const auto body = ctx.jsonBody();
    const auto email = requireEmailField(body);
    fields::optionalString(body, "language");
    auto transaction = ctx.writeTransaction();
    const auto user = accounts::findByEmail(ctx.db(), email);
    if (user && user->passwordHash)
        throw ApiError::badRequest("EMAIL_ALREADY_REGISTERED", "That address already has an account");
    // Unlike signup, this creates no account; for an unknown address nothing is queued.
    if (user)
        sendVerification(ctx, body, *user);
    transaction.commit();
    ctx.sendJson(200, signupAnswer(email));
}

void verifyEmail(RequestContext &ctx)
{
    const auto body = ctx.jsonBody();
    const auto token = fields::requireString(body, "token");
    auto transaction = ctx.writeTransaction();
    const auto link = accounts::requireLinkToken(ctx.db(), ctx.service.clock, token, LinkPurpose::Verify);
    const auto user = accounts::findById(ctx.db(), link.userId);
    if (!user)
        throw ApiError::badRequest("INVALID_TOKEN", "The link is not valid");
    ctx.db().prepare("UPDATE users SET verified = 1 WHERE id = ?").bind(1, user->id).run();
    // Without a password the same token goes on to set-password, so it stays usable until then.
    const bool requiresPassword = !user->passwordHash;
    // An account that has a password needs the token for nothing more, so it is spent in the same
    // transaction that marks the address verified.
    if (!requiresPassword)
        accounts::consumeLinkToken(ctx.db(), ctx.service.clock, link.id);
    transaction.commit();
    Json answer;
    answer["message"] = "E-mail address verified";
    answer["email"] = user->email;
    answer["requiresPassword"] = requiresPassword;
    ctx.sendJson(200, answer);
}

void setPassword(RequestContext &ctx)
{
    const auto body = ctx.jsonBody();
    const auto token = fields::requireString(body, "token");
    const auto password = fields::requireString(body, "password");
    const auto username = trim(fields::optionalString(body, "username").value_or(""));
    requireNameLength(username, "A user name");
    accounts::requirePasswordPolicy(password);
    {
        // A bad link is refused before the costly hash is computed. The block ends the read
        // transaction, so none is open during hashing.
        ReadTransaction read(ctx.db());
        accounts::requireLinkToken(ctx.db(), ctx.service.clock, token, LinkPurpose::Verify);
    }
    // Hash outside the write lock: it takes tens of milliseconds.
    const auto hash = hashPassword(password);
    auto transaction = ctx.writeTransaction();
    // Checked again under the write lock: the token may have been spent or have expired while the
    // hash was computed.
    const auto link = accounts::requireLinkToken(ctx.db(), ctx.service.clock, token, LinkPurpose::Verify);
    auto user = accounts::findById(ctx.db(), link.userId);
    if (!user)
        throw ApiError::badRequest("INVALID_TOKEN", "The link is not valid");
    // An empty name keeps the current one. Sending the current name again is no conflict: without
    // the second test findByUsername would find the account itself. The lookup sits inside the
    // write transaction so that no other request takes the name before the update.
    if (!username.empty() && username != user->username) {
        if (accounts::findByUsername(ctx.db(), username))
            throw ApiError::badRequest("USERNAME_ALREADY_IN_USE", "That user name is taken");
        user->username = username;
    }
    // verified is set here too, because whoever holds the token got it by mail; this works without
    // an earlier call to verifyEmail.
    ctx.db()
        .prepare("UPDATE users SET password_hash = ?, verified = 1, username = ? WHERE id = ?")
        .bind(1, hash)
        .bind(2, user->username)
        .bind(3, user->id)
        .run();
    accounts::consumeLinkToken(ctx.db(), ctx.service.clock, link.id);
    transaction.commit();
    Json answer;
    answer["message"] = "Password set";
    answer["username"] = user->username;
    answer["email"] = user->email;
    ctx.sendJson(200, answer);
}

void forgotPassword(RequestContext &ctx)
{
    const auto body = ctx.jsonBody();
    const auto email = requireEmailField(body);
    const auto language = fields::optionalString(body, "language").value_or("en");
    auto transaction = ctx.writeTransaction();
    // An account without a password gets no reset mail; its way in is the verification link. The
    // answer below is the same for an unknown address, a missing password and a queued mail.
    if (const auto user = accounts::findByEmail(ctx.db(), email); user && user->passwordHash) {
        std::int64_t linkTokenId = 0;
        const auto token = accounts::issueLinkToken(ctx.db(), ctx.service.clock, ctx.service.config, user->id,
                                                    LinkPurpose::Reset, linkTokenId);
        outbox::queue(ctx.db(), ctx.service.clock, linkBaseFor(ctx, body), user->email, language, "reset", token,
                      linkTokenId);
    }
    transaction.commit();
    Json answer;
    answer["message"] = "If an account exists for this address, a reset link is on its way";
    answer["email"] = email;
    ctx.sendJson(200, answer);
}

void resetPassword(RequestContext &ctx)
{
    const auto body = ctx.jsonBody();
    const auto token = fields::requireString(body, "token");
    const auto password = fields::requireString(body, "password");
    {
        // The token is checked before the password policy, so a bad link is reported even when the
        // password is also refused; setPassword judges the password first.
        ReadTransaction read(ctx.db());
        accounts::requireLinkToken(ctx.db(), ctx.service.clock, token, LinkPurpose::Reset);
    }
    accounts::requirePasswordPolicy(password);
    const auto hash = hashPassword(password);
    auto transaction = ctx.writeTransaction();
    const auto link = accounts::requireLinkToken(ctx.db(), ctx.service.clock, token, LinkPurpose::Reset);
    const auto user = accounts::findById(ctx.db(), link.userId);
    if (!user)
        throw ApiError::badRequest("INVALID_TOKEN", "The link is not valid");
    ctx.db().prepare("UPDATE users SET password_hash = ?, verified = 1 WHERE id = ?").bind(1, hash).bind(2, user->id).run();
    accounts::consumeLinkToken(ctx.db(), ctx.service.clock, link.id);
    // Ends the account's open sessions in the same transaction, so those opened with the old
    // password stop when the new one takes effect.
    accounts::revokeSessions(ctx.db(), user->id);
    transaction.commit();
    Json answer;
    answer["message"] = "Password reset";
    answer["email"] = user->email;
    ctx.sendJson(200, answer);
}

} // namespace

// The three handlers that hash or check a password name the Password lane and a small body. The
// others take the router's defaults.
void registerAuthEndpoints(Router &router)
{
    router.add("POST", "/v1/auth/login", login, {BodyKind::Small, RouteLane::Password});
    router.add("POST", "/v1/auth/logout", logout);
    router.add("POST", "/v1/auth/signup", signup);
    router.add("POST", "/v1/auth/resend-verification", resendVerification);
    router.add("POST", "/v1/auth/verify-email", verifyEmail);
    router.add("POST", "/v1/auth/set-password", setPassword, {BodyKind::Small, RouteLane::Password});
    router.add("POST", "/v1/auth/forgot-password", forgotPassword);
    router.add("POST", "/v1/auth/reset-password", resetPassword, {BodyKind::Small, RouteLane::Password});
}

} // namespace tabulon::service
