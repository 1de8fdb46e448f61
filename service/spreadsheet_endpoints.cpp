// spreadsheets/*: listing, reading, creating, changing, deleting and copying spreadsheets, and
// the public switch.

#include "accounts.h"
#include "api_error.h"
#include "endpoints.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"
#include "spreadsheet_store.h"
#include "text_util.h"

namespace tabulon::service {

namespace {

// The caller's spreadsheets (owned or shared) or the public ones, optionally filtered by name.
void sendList(RequestContext &ctx, bool publicOnly)
{
    const auto &user = ctx.user();
    const auto filter = ctx.query("filter").value_or("");
    // The list query and the per-row lookups in the loop run in one read transaction, so a row
    // found by the first is judged by the same state of the database.
    ReadTransaction read(ctx.db());
    auto query = publicOnly ? ctx.db().prepare("SELECT id, name FROM spreadsheets WHERE is_public = 1 ORDER BY id")
                            : ctx.db().prepare("SELECT id, name FROM spreadsheets WHERE owner_id = ?1 OR id IN "
                                               "(SELECT spreadsheet_id FROM permissions WHERE user_id = ?1) ORDER BY id");
    // Only the caller's own list has a parameter; ?1 stands in it twice and one bind fills both
    // places.
    if (!publicOnly)
        query.bind(1, user.id);
    Json list = Json::array();
    while (query.step()) {
        // The filter is applied here rather than in the SQL, and before toJson, so a row that does
        // not match costs no further queries.
        if (!filter.empty() && !containsCaseInsensitive(query.columnText(1), filter))
            continue;
        const auto id = query.columnInt(0);
        // The permission is worked out per row, since one list can mix spreadsheets the user owns
        // with shared ones.
        list.push_back(spreadsheets::toJson(ctx.db(), id, spreadsheetAccess(ctx.db(), id, user).permission));
    }
    ctx.sendJson(200, list);
}

void listOwn(RequestContext &ctx)
{
    sendList(ctx, false);
}

void listPublic(RequestContext &ctx)
{
    sendList(ctx, true);
}

void getOne(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto id = ctx.idCapture(0);
    ReadTransaction read(ctx.db());
    // The check comes before anything is read for the answer, and its result also supplies the
    // permission shown there.
    const auto access = requireAccess(ctx.db(), id, user, Need::Read);
    ctx.sendJson(200, spreadsheets::toJson(ctx.db(), id, access.permission));
}

void create(RequestContext &ctx)
{
    const auto &user = ctx.user();
    // The body is checked before the write transaction starts, so a bad request never opens one.
    // With true, a missing name throws, which is why properties.name can be dereferenced below.
    const auto properties = spreadsheets::readProperties(ctx.jsonBody(), true);
    auto transaction = ctx.writeTransaction();
    spreadsheets::NewSpreadsheet record;
    record.ownerId = user.id;
    record.name = *properties.name;
    record.description = properties.description.value_or("");
    record.language = properties.language.value_or("en");
    const auto id = spreadsheets::create(ctx.db(), ctx.service.clock, record);
    // Built inside the transaction but sent only after the commit: if anything throws up to there,
    // no 201 has gone out for a record that was not kept.
    auto dto = spreadsheets::toJson(ctx.db(), id, Permission::Owner);
    transaction.commit();
    ctx.sendJson(201, dto);
}

void update(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto id = ctx.idCapture(0);
    const auto body = ctx.jsonBody();
    const auto properties = spreadsheets::readProperties(body, false);
    const auto newOwnerMail = fields::optionalString(body, "newOwnerMail");
    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    // Checked inside the write transaction, so the permission the changes rely on is the one in
    // force when they are made.
    const auto access = requireAccess(db, id, user, Need::Admin);
    // An admin may change name, description and language, but only the owner may hand the
    // spreadsheet over.
    if (newOwnerMail && access.permission != Permission::Owner)
        throw ApiError::forbidden();
    // Each property is written only when the request has it. A missing description keeps the
    // stored one, while an empty string replaces it.
    if (properties.name)
        db.prepare("UPDATE spreadsheets SET name = ? WHERE id = ?").bind(1, *properties.name).bind(2, id).run();
    if (properties.description)
        db.prepare("UPDATE spreadsheets SET description = ? WHERE id = ?").bind(1, *properties.description).bind(2, id).run();
    if (properties.language)
        db.prepare("UPDATE spreadsheets SET language = ? WHERE id = ?").bind(1, *properties.language).bind(2, id).run();
    if (newOwnerMail) {
        const auto owner = accounts::findByEmail(db, trim(*newOwnerMail));
        // Thrown after the updates above have run, but before the commit that would keep them.
        if (!owner)
            throw ApiError::badRequest("USER_NOT_FOUND", "No user has that e-mail address");
        // Naming the present owner changes no ownership and is not an error.
        if (owner->id != access.ownerId) {
            // The new owner's former grant goes; the former owner keeps nothing.
            db.prepare("DELETE FROM permissions WHERE spreadsheet_id = ? AND user_id = ?").bind(1, id).bind(2, owner->id).run();
            db.prepare("UPDATE spreadsheets SET owner_id = ? WHERE id = ?").bind(1, owner->id).bind(2, id).run();
        }
    }
    spreadsheets::touchSpreadsheet(db, ctx.service.clock, id);
    // Looked up again because a handover changes what the caller holds; access still has the
    // permission from before it.
    auto dto = spreadsheets::toJson(db, id, spreadsheetAccess(db, id, user).permission);
    transaction.commit();
    ctx.sendJson(200, dto);
}

void remove(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto id = ctx.idCapture(0);
    auto transaction = ctx.writeTransaction();
    requireAccess(ctx.db(), id, user, Need::Owner);
    spreadsheets::remove(ctx.db(), id);
    transaction.commit();
    ctx.sendNoContent();
}

void copy(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto id = ctx.idCapture(0);
    // A missing and a blank newName both end as an empty string, which passes the length check and
    // selects the default name below.
    const auto newName = trim(ctx.query("newName").value_or(""));
    requireNameLength(newName, "The name");
    const bool copyPermissions = ctx.queryFlag("copyPermissions").value_or(false);
    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    // Taking the permissions along needs admin rights on the source; a plain copy needs only read
    // access.
    requireAccess(db, id, user, copyPermissions ? Need::Admin : Need::Read);
    // Without a new name, a source called "Budget" gives "Copy of Budget".
    const auto name = newName.empty() ? "Copy of " + spreadsheets::nameOf(db, id) : newName;
    // The record comes first because the sheets, media and permissions that follow are all stored
    // under copyId. The caller becomes its owner, whoever owns the source.
    const auto copyId = spreadsheets::createLike(db, ctx.service.clock, id, user.id, name);
    spreadsheets::fillWithSheets(db, ctx.service.clock, ctx.service.config, copyId, spreadsheets::readSheets(db, id), id);
    // The caller is left out: they own the copy, so a grant taken over from the source would be
    // redundant.
    if (copyPermissions)
        spreadsheets::copyPermissions(db, id, copyId, user.id);
    spreadsheets::touchSpreadsheet(db, ctx.service.clock, copyId);
    auto dto = spreadsheets::toJson(db, copyId, Permission::Owner);
    transaction.commit();
    ctx.sendJson(201, dto);
}

void setPublic(RequestContext &ctx)
{
    const auto &user = ctx.user();
    // The right to publish hangs on the service role, not on a permission for this spreadsheet.
    requireServiceAdmin(user);
    const auto id = ctx.idCapture(0);
    const auto flag = ctx.queryFlag("isPublic");
    if (!flag)
        throw ApiError::validation("\"isPublic\" is required");
    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    // Needed only for the permission in the answer; it does not decide whether the change is
    // allowed.
    const auto access = spreadsheetAccess(db, id, user);
    // There is no touchSpreadsheet here, so switching the flag leaves updated_at as it was.
    db.prepare("UPDATE spreadsheets SET is_public = ? WHERE id = ?").bind(1, *flag).bind(2, id).run();
    auto dto = spreadsheets::toJson(db, id, access.permission);
    transaction.commit();
    ctx.sendJson(200, dto);
}

} // namespace

void registerSpreadsheetEndpoints(Router &router)
{
    router.add("GET", "/v1/spreadsheets", listOwn);
    router.add("POST", "/v1/spreadsheets", create);
    // "public" also has the shape of the {id} path registered next, so the two must stay
    // distinguishable when routes are changed.
    router.add("GET", "/v1/spreadsheets/public", listPublic);
    router.add("GET", "/v1/spreadsheets/{id}", getOne);
    router.add("PUT", "/v1/spreadsheets/{id}", update);
    router.add("DELETE", "/v1/spreadsheets/{id}", remove);
    router.add("POST", "/v1/spreadsheets/{id}/copy", copy);
    router.add("PUT", "/v1/spreadsheets/{id}/public", setPublic);
}

} // namespace tabulon::service
