// sheets/*: delta reads, row writes (checked against the data checksum) and sheet deletion.

#include "api_error.h"
#include "compact_rows.h"
#include "delta_answer.h"
#include "endpoints.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"
#include "sheet_data.h"
#include "sheet_edits.h"
#include "spreadsheet_store.h"
#include "text_util.h"

#include <map>

namespace tabulon::service {

namespace {

// The changes since the caller's version, or the whole sheet (see syncAnswer).
void sync(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto body = ctx.jsonBody();
    const auto sheetId = fields::requireNonNegative(body, "sheetId");
    const auto lastKnownVersion = fields::optionalInteger(body, "lastKnownVersion");
    const auto appVersion = fields::optionalString(body, "appVersion");
    ReadTransaction read(ctx.db());
    auto &db = ctx.db();
    const auto sheet = sheets::require(db, sheetId);
    requireAccess(db, sheet.spreadsheetId, user, Need::Read);

    Json extra = Json::object();
    // Stated with every read, so that the client's copy holds to this service's own limits.
    extra["maxRows"] = ctx.service.config.maxRowsPerSheet;
    extra["maxColumns"] = ctx.service.config.maxColumnsPerRow;
    if (sheet.name == kMetadataSheetName && appVersion && !appVersion->empty()) {
        const auto &minimum = ctx.service.config.minAppVersion;
        std::optional<std::string> stored;
        {
            auto query = db.prepare("SELECT app_version FROM spreadsheets WHERE id = ?");
            query.bind(1, sheet.spreadsheetId);
            if (query.step())
                stored = query.columnOptionalText(0);
        }
        if (!minimum.empty() && compareVersions(*appVersion, minimum) < 0) {
            extra["metadatasCode"] = "ERROR";
            extra["metadatasMessage"] = "This application version is too old for this service";
        } else if (stored && compareVersions(*appVersion, *stored) < 0) {
            extra["metadatasCode"] = "WARN";
            extra["metadatasMessage"] = "The structure was written by a newer application version";
        }
    }
    if (needsWholeSheet(db, sheet, lastKnownVersion)) {
        ctx.response.status = 200;
        ctx.response.setHeader("Content-Type", "application/json; charset=utf-8");
        ctx.response.stream = wholeSheetAnswer(ctx.service.pool, sheet.id, lastKnownVersion, std::move(extra));
        return;
    }
    ctx.sendBytes(syncAnswer(db, sheet, lastKnownVersion, extra), "application/json; charset=utf-8");
}

// A checksum-guarded row write by an editor: the checks run on a read snapshot first (a stale
// write is answered without queueing behind writers), then again inside the write transaction,
// which decides; the sheet and its spreadsheet get fresh revisions.
template <typename Change>
void changeRowsOfSheet(RequestContext &ctx, std::int64_t sheetId, const Change &change)
{
    const auto &user = ctx.user();
    const auto check = [&] {
        const auto sheet = sheets::require(ctx.db(), sheetId);
        requireAccess(ctx.db(), sheet.spreadsheetId, user, Need::Edit);
        spreadsheets::requireFreshChecksum(ctx, sheet.spreadsheetId);
        return sheet;
    };
    precheckOnSnapshot(ctx, check);
    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    const auto sheet = check();
    SheetEdits edits(db, ctx.service.clock, ctx.service.config);
    change(edits, sheet);
    edits.finish();
    spreadsheets::touchSpreadsheet(db, ctx.service.clock, sheet.spreadsheetId);
    transaction.commit();
}

void appendRows(RequestContext &ctx)
{
    ctx.user(); // a missing or stale token answers 401 before the body is read
    const auto sheetId = ctx.idCapture(0);
    // Straight into compact rows, no JSON tree: a body of short cells would take fifteen times
    // its size as one.
    const auto rows = readRows(ctx.body(), "rows", ctx.service.config,
                               [&ctx](std::size_t bytes) { ctx.reserveMemory(bytes); });
    changeRowsOfSheet(ctx, sheetId, [&](SheetEdits &edits, const SheetInfo &sheet) { edits.append(sheet.id, rows); });
    ctx.sendJson(200, Json{{"message", "Multiple rows appended successfully"}});
}

void updateRow(RequestContext &ctx)
{
    ctx.user(); // a missing or stale token answers 401 before the body is read
    const auto sheetId = ctx.idCapture(0);
    const auto rowIndex = ctx.idCapture(1);
    const auto values = fields::requireStringList(ctx.jsonBody(), "values");
    sheets::validateRows(ctx.service.config, {values});
    changeRowsOfSheet(ctx, sheetId,
                      [&](SheetEdits &edits, const SheetInfo &sheet) { edits.updateRow(sheet.id, rowIndex, values); });
    ctx.sendJson(200, Json{{"message", "Row updated successfully"}});
}

// All or nothing: an unknown sheet or a row out of range deletes nothing (404).
void deleteRows(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto body = ctx.jsonBody();
    const auto &entries = fields::requireArray(body, "rows");
    std::map<std::int64_t, std::set<std::int64_t>> bySheet;
    for (const auto &entry : entries) {
        fields::requireObject(entry, "a row to delete");
        bySheet[fields::requireNonNegative(entry, "sheetId")].insert(fields::requireNonNegative(entry, "rowIndex"));
    }
    const auto check = [&] {
        std::optional<std::int64_t> spreadsheetId;
        for (const auto &[sheetId, indexes] : bySheet) {
            const auto sheet = sheets::require(ctx.db(), sheetId);
            if (spreadsheetId && *spreadsheetId != sheet.spreadsheetId)
                throw ApiError::validation("Every row must belong to one spreadsheet");
            spreadsheetId = sheet.spreadsheetId;
        }
        requireAccess(ctx.db(), *spreadsheetId, user, Need::Edit);
        spreadsheets::requireFreshChecksum(ctx, *spreadsheetId);
        return spreadsheetId;
    };
    if (!bySheet.empty())
        precheckOnSnapshot(ctx, check);
    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    std::int64_t deleted = 0;
    if (!bySheet.empty()) {
        const auto spreadsheetId = check();
        SheetEdits edits(db, ctx.service.clock, ctx.service.config);
        for (const auto &[sheetId, indexes] : bySheet) {
            edits.deleteRows(sheetId, indexes);
            deleted += static_cast<std::int64_t>(indexes.size());
        }
        edits.finish();
        spreadsheets::touchSpreadsheet(db, ctx.service.clock, *spreadsheetId);
    }
    transaction.commit();
    Json answer;
    answer["totalRequested"] = entries.size();
    answer["successfullyDeleted"] = deleted;
    answer["errors"] = Json::array();
    ctx.sendJson(200, answer);
}

void deleteSheet(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto sheetId = ctx.idCapture(0);
    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    const auto sheet = sheets::require(db, sheetId);
    requireAccess(db, sheet.spreadsheetId, user, Need::Admin);
    if (sheet.name == kMetadataSheetName)
        throw ApiError::badRequest("METADATA_SHEET_PROTECTED", "The structure sheet cannot be deleted");
    sheets::remove(db, sheet.id); // its rows and change log go with it
    spreadsheets::touchSpreadsheet(db, ctx.service.clock, sheet.spreadsheetId);
    transaction.commit();
    ctx.sendNoContent();
}

} // namespace

void registerSheetEndpoints(Router &router)
{
    router.add("POST", "/v1/sheets/sync", sync);
    router.add("POST", "/v1/sheets/{sheetId}/rows/multiple", appendRows, {BodyKind::Json});
    router.add("PUT", "/v1/sheets/{sheetId}/rows/{rowIndex}", updateRow, {BodyKind::Json});
    router.add("DELETE", "/v1/sheets/rows/multiple", deleteRows, {BodyKind::Json});
    router.add("DELETE", "/v1/sheets/{sheetId}", deleteSheet);
}

} // namespace tabulon::service
