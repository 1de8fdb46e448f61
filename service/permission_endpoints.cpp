// spreadsheets/{id}/permissions: grants of VIEW, EDIT and ADMIN. The owner is never listed,
// granted or revoked here.

#include "accounts.h"
#include "api_error.h"
#include "endpoints.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"
#include "text_util.h"

namespace tabulon::service {

namespace {

// Reads back the one row that the spreadsheet and the user name together. The result of step() is
// not looked at, so the caller must know that the row exists: grant() calls it right after its
// upsert, in the same transaction.
Json permissionJson(Database &db, std::int64_t spreadsheetId, std::int64_t userId)
{
    auto query = db.prepare("SELECT p.id, u.username, u.email, p.type FROM permissions p JOIN users u ON u.id = p.user_id "
                            "WHERE p.spreadsheet_id = ? AND p.user_id = ?");
    query.bind(1, spreadsheetId).bind(2, userId);
    query.step();
    Json json;
    json["id"] = query.columnInt(0);
    json["username"] = query.columnText(1);
    json["email"] = query.columnText(2);
    json["permissionType"] = query.columnText(3);
    return json;
}

void list(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto id = ctx.idCapture(0);
    // One read transaction spans the access check and the query, so the rights that were checked
    // and the rows that are listed belong to the same state of the database.
    ReadTransaction read(ctx.db());
    requireAccess(ctx.db(), id, user, Need::Admin);
    auto query = ctx.db().prepare("SELECT p.id, u.username, u.email, p.type FROM permissions p "
                                  "JOIN users u ON u.id = p.user_id WHERE p.spreadsheet_id = ? ORDER BY p.id");
    query.bind(1, id);
    Json answer = Json::array();
    while (query.step()) {
        Json item;
        item["id"] = query.columnInt(0);
        item["username"] = query.columnText(1);
        item["email"] = query.columnText(2);
        item["permissionType"] = query.columnText(3);
        answer.push_back(std::move(item));
    }
    ctx.sendJson(200, answer);
}

void grant(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto id = ctx.idCapture(0);
    const auto body = ctx.jsonBody();
    const auto target = trim(fields::requireString(body, "username"));
    const auto type = parsePermissionType(fields::requireString(body, "permissionType"));
    if (!type)
        throw ApiError::validation("The permission type is VIEW, EDIT or ADMIN");
    // The body is parsed and the type checked before the write transaction starts, so a malformed
    // request never opens one. Access is checked inside it, together with the change it permits.
    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    const auto access = requireAccess(db, id, user, Need::Admin);
    const auto grantee = accounts::findByLogin(db, target);
    if (!grantee)
        throw ApiError::badRequest("USER_NOT_FOUND", "No such user");
    if (grantee->id == access.ownerId)
        throw ApiError::badRequest("TARGET_USER_IS_OWNER", "The owner holds every right already");
    // A second grant to the same user replaces the type instead of adding a row: VIEW followed by
    // EDIT leaves one row, with its old id and the type EDIT.
    db.prepare("INSERT INTO permissions (spreadsheet_id, user_id, type) VALUES (?1, ?2, ?3) "
               "ON CONFLICT (spreadsheet_id, user_id) DO UPDATE SET type = excluded.type")
        .bind(1, id)
        .bind(2, grantee->id)
        .bind(3, permissionName(*type))
        .run();
    // Read before the commit, so the answer shows the row as this transaction wrote it. The answer
    // is sent only once the commit has succeeded.
    auto answer = permissionJson(db, id, grantee->id);
    transaction.commit();
    ctx.sendJson(200, answer);
}

void revoke(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto id = ctx.idCapture(0);
    // Decoded once by the HTTP layer; decoding again would turn "%2541" into "A".
    const auto &target = ctx.capture(1);
    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    const auto access = requireAccess(db, id, user, Need::Admin);
    const auto grantee = accounts::findByLogin(db, target);
    if (grantee && grantee->id == access.ownerId)
        throw ApiError::badRequest("TARGET_USER_IS_OWNER", "The owner's rights cannot be revoked");
    // An unknown user gets the same answer as a known one who holds no grant here.
    if (!grantee)
        throw ApiError::notFound("Permission");
    db.prepare("DELETE FROM permissions WHERE spreadsheet_id = ? AND user_id = ?").bind(1, id).bind(2, grantee->id).run();
    // No row deleted means there was no grant. The throw leaves before commit().
    if (db.changes() == 0)
        throw ApiError::notFound("Permission");
    transaction.commit();
    ctx.sendNoContent();
}

} // namespace

void registerPermissionEndpoints(Router &router)
{
    // The handlers read captures by position: the id is capture 0 in all three, the user name
    // capture 1 in revoke(). A changed pattern must keep that order.
    router.add("GET", "/v1/spreadsheets/{id}/permissions", list);
    router.add("POST", "/v1/spreadsheets/{id}/permissions", grant);
    router.add("DELETE", "/v1/spreadsheets/{id}/permissions/{username...}", revoke);
}

} // namespace tabulon::service
