// users/*: the service administrator's user management and each user's own account. Every
// success is 200; unknown users are 400 USER_NOT_FOUND, as the application expects.

#include "accounts.h"
#include "api_error.h"
#include "crypto.h"
#include "endpoints.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"
#include "text_util.h"

namespace tabulon::service {

namespace {

// The largest page a listing returns; a larger "size" is lowered to this, not refused.
constexpr std::int64_t kMaxPageSize = 100;

// A missing parameter gives the fallback, while one that is present but malformed is an error.
// parseDecimalId() takes no sign, so "-1" is refused here and the paging arithmetic never sees a
// negative number.
std::int64_t queryNumber(const RequestContext &ctx, const char *name, std::int64_t fallback)
{
    const auto text = ctx.query(name);
    if (!text)
        return fallback;
    const auto value = parseDecimalId(*text);
    if (!value)
        throw ApiError::validation(std::string("\"") + name + "\" must be a whole number");
    return *value;
}

// The writing handlers call this inside their transaction, so an unknown id ends in a 400 instead
// of a write that silently matches no row.
accounts::UserRecord requireUser(Database &db, std::int64_t id)
{
    auto user = accounts::findById(db, id);
    if (!user)
        throw ApiError::badRequest("USER_NOT_FOUND", "No such user");
    return *user;
}

// Filters in C++ because the match ignores case over Unicode text, and collects every match before
// cutting out the page, since the totals in the answer count all matches.
void listUsers(RequestContext &ctx)
{
    requireServiceAdmin(ctx.user());
    const auto page = queryNumber(ctx, "page", 0);
    // The lower bound of 1 also keeps the page divisions below from dividing by zero: a size of 0
    // becomes 1, and 500 becomes 100.
    const auto size = std::clamp<std::int64_t>(queryNumber(ctx, "size", 20), 1, kMaxPageSize);
    const auto filter = ctx.query("filter").value_or("");
    // Pages of one listing share one order whatever "sortBy" says: e-mail, then id.
    std::vector<accounts::UserRecord> matching;
    {
        // One read transaction spans the id query and the lookups by id, so each id still has its
        // user and the result is used without a check.
        ReadTransaction read(ctx.db());
        auto query = ctx.db().prepare("SELECT id FROM users ORDER BY email_lower, id");
        while (query.step()) {
            auto user = accounts::findById(ctx.db(), query.columnInt(0));
            if (filter.empty() || containsCaseInsensitive(user->username, filter) ||
                containsCaseInsensitive(user->email, filter) || containsCaseInsensitive(user->role, filter))
                matching.push_back(std::move(*user));
        }
    }
    const auto total = static_cast<std::int64_t>(matching.size());
    Json users = Json::array();
    // A page past the end is empty; page * size is never formed for it, so it cannot overflow.
    if (page < (total + size - 1) / size) {
        // With 45 matches and a size of 20 there are 3 pages; page 2 (counted from 0) starts at 40
        // and stops at min(45, 60), giving 5 users.
        const auto first = page * size;
        for (auto i = first; i < std::min(total, first + size); ++i)
            users.push_back(accounts::toJson(matching[static_cast<std::size_t>(i)]));
    }
    Json answer;
    answer["users"] = std::move(users);
    answer["currentPage"] = page;
    answer["totalItems"] = total;
    // Rounds up, so 41 matches at size 20 make 3 pages; no matches make 0 pages.
    answer["totalPages"] = (total + size - 1) / size;
    ctx.sendJson(200, answer);
}

// Validation and hashing come before the write transaction, so neither holds it open. The new row
// is read back before the commit, and the answer shows what was stored.
void createUser(RequestContext &ctx)
{
    requireServiceAdmin(ctx.user());
    const auto body = ctx.jsonBody();
    auto username = trim(fields::requireString(body, "username"));
    requireNameLength(username, "A user name");
    const auto email = trim(fields::requireString(body, "email"));
    const auto password = fields::requireString(body, "password");
    if (!accounts::isValidEmail(email))
        throw ApiError::validation("The e-mail address is not valid");
    accounts::requirePasswordPolicy(password);
    // A user name that is blank after trimming is replaced by the e-mail address.
    if (username.empty())
        username = email;
    const auto hash = hashPassword(password);
    auto transaction = ctx.writeTransaction();
    const auto id = accounts::create(ctx.db(), ctx.service.clock, username, email, hash, "ROLE_USER", true);
    const auto user = accounts::findById(ctx.db(), id);
    transaction.commit();
    ctx.sendJson(200, accounts::toJson(*user));
}

// A partial update: a field that is absent or blank keeps its stored value, so this call cannot
// clear one. Input is validated and the password hashed first; checks that depend on stored users
// run inside the write transaction, together with the update they guard.
void modifyUser(RequestContext &ctx)
{
    requireServiceAdmin(ctx.user());
    const auto id = ctx.idCapture(0);
    const auto body = ctx.jsonBody(true);
    const auto username = trim(fields::optionalString(body, "username").value_or(""));
    requireNameLength(username, "A user name");
    const auto email = trim(fields::optionalString(body, "email").value_or(""));
    const auto password = fields::optionalString(body, "password").value_or("");
    auto role = fields::optionalString(body, "role").value_or("");
    if (!role.empty()) {
        // The prefix is optional but case matters: "ADMIN" becomes "ROLE_ADMIN", while "admin"
        // becomes "ROLE_admin" and is refused below.
        if (role.rfind("ROLE_", 0) != 0)
            role = "ROLE_" + role;
        if (role != "ROLE_USER" && role != "ROLE_ADMIN")
            throw ApiError::validation("The role is USER or ADMIN");
    }
    if (!email.empty() && !accounts::isValidEmail(email))
        throw ApiError::validation("The e-mail address is not valid");
    // Stays empty when no new password was sent; the password update further down depends on that.
    std::optional<std::string> hash;
    if (!password.empty()) {
        accounts::requirePasswordPolicy(password);
        hash = hashPassword(password);
    }
    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    auto user = requireUser(db, id);
    if (!username.empty() && username != user.username) {
        if (accounts::findByUsername(db, username))
            throw ApiError::badRequest("USERNAME_ALREADY_IN_USE", "That user name is taken");
        user.username = username;
    }
    // Addresses are compared without ASCII case, so changing only the case of one's own address
    // skips the lookup, which could otherwise find this same user. The new spelling is still
    // stored below.
    if (!email.empty() && asciiLower(email) != asciiLower(user.email)) {
        if (accounts::findByEmail(db, email))
            throw ApiError::badRequest("EMAIL_ALREADY_IN_USE", "That e-mail address is taken");
    }
    if (!email.empty())
        user.email = email;
    if (!role.empty() && role != user.role) {
        // The role differs from the stored one here, so an administrator reaching this test is
        // being demoted; with a count of 1, nobody would be left to call the administrator
        // endpoints.
        if (user.role == "ROLE_ADMIN" && accounts::adminCount(db) <= 1)
            throw ApiError::badRequest("LAST_ADMIN", "The last service administrator keeps the role");
        user.role = role;
    }
    // Writes all four columns from the merged record, changed or not. email_lower must follow
    // email, because listUsers() sorts by it.
    db.prepare("UPDATE users SET username = ?, email = ?, email_lower = ?, role = ? WHERE id = ?")
        .bind(1, user.username)
        .bind(2, user.email)
        .bind(3, asciiLower(user.email))
        .bind(4, user.role)
        .bind(5, user.id)
        .run();
    // The new hash and the revoking of sessions share the transaction with the other changes, so
    // they take effect together.
    if (hash) {
        db.prepare("UPDATE users SET password_hash = ?, verified = 1 WHERE id = ?").bind(1, *hash).bind(2, user.id).run();
        accounts::revokeSessions(db, user.id);
    }
    transaction.commit();
    ctx.sendJson(200, accounts::toJson(user));
}

// The user is looked up inside the transaction, so an unknown id is answered with USER_NOT_FOUND
// instead of a success message.
void deleteUser(RequestContext &ctx)
{
    requireServiceAdmin(ctx.user());
    const auto id = ctx.idCapture(0);
    auto transaction = ctx.writeTransaction();
    accounts::remove(ctx.db(), requireUser(ctx.db(), id));
    transaction.commit();
    ctx.sendJson(200, Json{{"message", "User deleted"}});
}

// Being signed in is not enough: the current password must be given again. A missing user, an
// account without a password hash and a wrong password all get the same answer. The policy is
// applied to the new password only after that check, and hashing finishes before the write
// transaction starts.
void changePassword(RequestContext &ctx)
{
    const auto &caller = ctx.user();
    const auto body = ctx.jsonBody();
    const auto current = fields::requireString(body, "currentPassword");
    const auto next = fields::requireString(body, "newPassword");
    const auto user = accounts::findById(ctx.db(), caller.id);
    if (!user || !user->passwordHash || !verifyPassword(*user->passwordHash, current))
        throw ApiError::badRequest("INVALID_CURRENT_PASSWORD", "The current password is wrong");
    accounts::requirePasswordPolicy(next);
    const auto hash = hashPassword(next);
    auto transaction = ctx.writeTransaction();
    ctx.db().prepare("UPDATE users SET password_hash = ? WHERE id = ?").bind(1, hash).bind(2, caller.id).run();
    accounts::revokeSessions(ctx.db(), caller.id, caller.tokenHash);
    transaction.commit();
    ctx.sendJson(200, Json{{"message", "Password changed"}});
}

// Needs no administrator role, because the id comes from the signed-in user and never from the
// request.
void deleteSelf(RequestContext &ctx)
{
    const auto &caller = ctx.user();
    auto transaction = ctx.writeTransaction();
    accounts::remove(ctx.db(), requireUser(ctx.db(), caller.id));
    transaction.commit();
    ctx.sendJson(200, Json{{"message", "Account deleted"}});
}

} // namespace

// The three routes that hash a password use the Password lane. The paths "password" and "me" also
// fit the {id} pattern and are added before it.
void registerUserEndpoints(Router &router)
{
    router.add("GET", "/v1/users", listUsers);
    router.add("POST", "/v1/users", createUser, {BodyKind::Small, RouteLane::Password});
    router.add("PUT", "/v1/users/password", changePassword, {BodyKind::Small, RouteLane::Password});
    router.add("DELETE", "/v1/users/me", deleteSelf);
    router.add("PUT", "/v1/users/{id}", modifyUser, {BodyKind::Small, RouteLane::Password});
    router.add("DELETE", "/v1/users/{id}", deleteUser);
}

} // namespace tabulon::service
