// spreadsheets/{id}/versions…: snapshots of every sheet (the structure sheet included), restored in
// place or copied into a new spreadsheet.

#include "api_error.h"
#include "endpoints.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"
#include "sheet_data.h"
#include "sheet_edits.h"
#include "spreadsheet_store.h"
#include "text_util.h"

#include <set>

namespace tabulon::service {

namespace {

// Counted in UTF-8 bytes after trimming, in addition to the limit in characters.
constexpr std::size_t kMaxVersionNameBytes = 1000;

// One row of the versions table. The record is filled by position, so the field order must match
// the column order in the SELECT statements of requireVersion() and list().
struct VersionRecord {
    std::int64_t id = 0;
    std::string name;
    std::int64_t createdAtMs = 0;
    std::int64_t sheetCount = 0;
};

Json versionJson(const VersionRecord &version)
{
    Json json;
    json["id"] = version.id;
    json["versionName"] = version.name;
    json["createdAt"] = formatUtcMillis(version.createdAtMs);
    json["sheetCount"] = version.sheetCount;
    return json;
}

// The version, which must belong to the spreadsheet: ApiError 404 otherwise.
VersionRecord requireVersion(Database &db, std::int64_t spreadsheetId, std::int64_t versionId)
{
    // Both ids must match. Callers check access only for the spreadsheet in the path, so without
    // the second condition an administrator of one spreadsheet could reach the versions of
    // another.
    auto query = db.prepare("SELECT id, name, created_at, sheet_count FROM versions WHERE id = ? AND spreadsheet_id = ?");
    query.bind(1, versionId).bind(2, spreadsheetId);
    if (!query.step())
        throw ApiError::notFound("Version");
    return {query.columnInt(0), query.columnText(1), query.columnInt(2), query.columnInt(3)};
}

// Rebuilds the sheets from the JSON text that create() stored, in their saved order. It does not
// check who owns the version, so callers run requireVersion() first.
std::vector<spreadsheets::SheetContent> readSnapshot(Database &db, std::int64_t versionId)
{
    auto query = db.prepare("SELECT name, rows FROM version_sheets WHERE version_id = ? ORDER BY position");
    query.bind(1, versionId);
    std::vector<spreadsheets::SheetContent> sheets;
    while (query.step())
        sheets.push_back({query.columnText(0), Json::parse(query.columnText(1)).get<Matrix>()});
    return sheets;
}

// Newest first, by descending id. The access check and the query share one read transaction and so
// see the same state; even listing needs Admin.
void list(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto id = ctx.idCapture(0);
    ReadTransaction read(ctx.db());
    requireAccess(ctx.db(), id, user, Need::Admin);
    auto query = ctx.db().prepare(
        "SELECT id, name, created_at, sheet_count FROM versions WHERE spreadsheet_id = ? ORDER BY id DESC");
    query.bind(1, id);
    Json versions = Json::array();
    while (query.step())
        versions.push_back(versionJson({query.columnInt(0), query.columnText(1), query.columnInt(2), query.columnInt(3)}));
    ctx.sendJson(200, versions);
}

// Stores a header row in versions and one row per sheet in version_sheets. The sheets are read
// inside the write transaction, so the stored count and contents describe the same moment. An
// empty name is allowed; copy() makes up a label for it.
void create(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto id = ctx.idCapture(0);
    // Without a name the application sends no body at all.
    const auto name = trim(fields::optionalString(ctx.jsonBody(true), "name").value_or(""));
    requireNameLength(name, "A version name");
    if (name.size() > kMaxVersionNameBytes)
        throw ApiError::validation("The version name is too long");
    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    requireAccess(db, id, user, Need::Admin);
    const auto sheets = spreadsheets::readSheets(db, id);
    // The id stays 0 until the row is inserted and the database has assigned one.
    VersionRecord version{0, name, ctx.service.clock.nowMs(), static_cast<std::int64_t>(sheets.size())};
    db.prepare("INSERT INTO versions (spreadsheet_id, name, created_at, sheet_count) VALUES (?, ?, ?, ?)")
        .bind(1, id)
        .bind(2, version.name)
        .bind(3, version.createdAtMs)
        .bind(4, version.sheetCount)
        .run();
    // Must be read before the sheet rows are inserted, since those inserts would change the last
    // id.
    version.id = db.lastInsertId();
    auto insert = db.prepare("INSERT INTO version_sheets (version_id, position, name, rows) VALUES (?, ?, ?, ?)");
    std::int64_t position = 0;
    for (const auto &sheet : sheets) {
        // Positions run 0, 1, 2 in reading order, and readSnapshot() sorts by them. The rows
        // become JSON text, the form it parses back.
        insert.bind(1, version.id).bind(2, position++).bind(3, sheet.name).bind(4, Json(sheet.rows).dump());
        insert.run();
        // The statement is prepared once and must be reset before the next sheet's values are
        // bound.
        insert.reset();
    }
    transaction.commit();
    ctx.sendJson(201, versionJson(version));
}

// The version is looked up first, because a DELETE that matches no row would otherwise be answered
// as a success.
void remove(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto id = ctx.idCapture(0);
    const auto versionId = ctx.idCapture(1);
    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    requireAccess(db, id, user, Need::Admin);
    requireVersion(db, id, versionId);
    db.prepare("DELETE FROM versions WHERE id = ?").bind(1, versionId).run();
    transaction.commit();
    ctx.sendNoContent();
}

// Sheets keep their ids by name, so that open clients see new revisions of the same sheets; every
// sheet gets a fresh revision and a higher version, never an old one back.
void restore(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto id = ctx.idCapture(0);
    const auto versionId = ctx.idCapture(1);
    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    auto &clock = ctx.service.clock;
    const auto access = requireAccess(db, id, user, Need::Admin);
    requireVersion(db, id, versionId);
    const auto snapshot = readSnapshot(db, versionId);
    // The sheet names in the snapshot; a current sheet whose name is not among them is removed.
    std::set<std::string> names;
    for (const auto &sheet : snapshot)
        names.insert(sheet.name);
    SheetEdits edits(db, clock, ctx.service.config);
    // With current sheets A and B and a snapshot of B and C, this loop removes A; the next one
    // keeps B's id while replacing its rows, creates C, and numbers them B = 0, C = 1.
    for (const auto &current : sheets::listOf(db, id))
        if (!names.count(current.name))
            edits.remove(current.id);
    auto reorder = db.prepare("UPDATE sheets SET order_index = ? WHERE id = ?");
    std::int64_t position = 0;
    for (const auto &sheet : snapshot) {
        const auto current = sheets::findByName(db, id, sheet.name);
        const auto sheetId = current ? current->id : edits.create(id, sheet.name).id;
        edits.replaceAll(sheetId, sheet.rows);
        reorder.bind(1, position++).bind(2, sheetId);
        reorder.run();
        reorder.reset();
    }
    // Runs after the last sheet edit and before the commit. The reply is also built inside the
    // transaction, so it describes the restored state and no later change.
    edits.finish();
    spreadsheets::touchSpreadsheet(db, clock, id);
    auto dto = spreadsheets::toJson(db, id, access.permission);
    transaction.commit();
    ctx.sendJson(200, dto);
}

// Takes its options from the query string, not from a body. Admin on the source is enough; the
// source and its version are only read, and all writes go to the new spreadsheet.
void copy(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto id = ctx.idCapture(0);
    const auto versionId = ctx.idCapture(1);
    const auto newName = trim(ctx.query("newName").value_or(""));
    requireNameLength(newName, "The name");
    // Permissions are copied only on request; without the flag they are left out.
    const bool copyPermissions = ctx.queryFlag("copyPermissions").value_or(false);
    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    auto &clock = ctx.service.clock;
    requireAccess(db, id, user, Need::Admin);
    const auto version = requireVersion(db, id, versionId);
    // Without a new name, one is built from the source: "Budget" with a version named "Draft"
    // gives "Budget (Draft)", and with unnamed version 7 it gives "Budget (version 7)".
    auto name = newName;
    if (name.empty())
        name = spreadsheets::nameOf(db, id) + " (" +
               (version.name.empty() ? "version " + std::to_string(version.id) : version.name) + ")";
    const auto copyId = spreadsheets::createLike(db, clock, id, user.id, name);
    spreadsheets::fillWithSheets(db, clock, ctx.service.config, copyId, readSnapshot(db, versionId), id);
    if (copyPermissions)
        spreadsheets::copyPermissions(db, id, copyId, user.id);
    spreadsheets::touchSpreadsheet(db, clock, copyId);
    // The caller's permission on the source does not apply to the copy, which is created under the
    // caller's id and reported as owned.
    auto dto = spreadsheets::toJson(db, copyId, Permission::Owner);
    transaction.commit();
    ctx.sendJson(201, dto);
}

} // namespace

// The handlers read captures by position: 0 is the spreadsheet and 1 the version. A changed
// pattern must keep that order.
void registerVersionEndpoints(Router &router)
{
    router.add("GET", "/v1/spreadsheets/{id}/versions", list);
    router.add("POST", "/v1/spreadsheets/{id}/versions", create);
    router.add("DELETE", "/v1/spreadsheets/{id}/versions/{versionId}", remove);
    router.add("POST", "/v1/spreadsheets/{id}/versions/{versionId}/restore", restore);
    router.add("POST", "/v1/spreadsheets/{id}/versions/{versionId}/copy", copy);
}

} // namespace tabulon::service
