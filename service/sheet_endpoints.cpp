// sheets/*: delta reads, row writes (checked against the data checksum) and sheet deletion.

#include "api_error.h"
#include "endpoints.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"
#include "sheet_data.h"
#include "spreadsheet_store.h"
#include "text_util.h"

#include <map>

namespace tabulon::service {

namespace {

// Full answer unless the caller already holds the current version, then an empty delta.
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

    const auto rows = sheets::readAll(db, sheet.id);
    Json answer;
    answer["sheetId"] = sheet.id;
    answer["version"] = sheet.version;
    Json changes = Json::array();
    const bool upToDate = lastKnownVersion && *lastKnownVersion == sheet.version;
    if (!upToDate) {
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                if (rows[r][c].empty())
                    continue;
                Json change;
                change["row"] = r;
                change["col"] = c;
                change["newValue"] = rows[r][c];
                change["type"] = "INSERT";
                changes.push_back(std::move(change));
            }
    }
    answer["totalChanges"] = changes.size();
    answer["changes"] = std::move(changes);
    answer["isFullSync"] = !upToDate;
    if (lastKnownVersion)
        answer["previousVersion"] = *lastKnownVersion;
    answer["syncType"] = upToDate ? "NONE" : "FULL";
    answer["checksum"] = std::to_string(cellChecksum(rows));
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
            answer["metadatasCode"] = "ERROR";
            answer["metadatasMessage"] = "This application version is too old for this service";
        } else if (stored && compareVersions(*appVersion, *stored) < 0) {
            answer["metadatasCode"] = "WARN";
            answer["metadatasMessage"] = "The structure was written by a newer application version";
        }
    }
    ctx.sendJson(200, answer);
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
    change(db, sheet);
    spreadsheets::touchSheet(db, ctx.service.clock, sheet.id);
    spreadsheets::touchSpreadsheet(db, ctx.service.clock, sheet.spreadsheetId);
    transaction.commit();
}

void appendRows(RequestContext &ctx)
{
    ctx.user(); // a missing or stale token answers 401 before the body is read
    const auto sheetId = ctx.idCapture(0);
    const auto rows = fields::requireRows(ctx.jsonBody(), "rows");
    sheets::validateRows(ctx.service.config, rows);
    changeRowsOfSheet(ctx, sheetId, [&](Database &db, const SheetInfo &sheet) {
        sheets::append(db, ctx.service.config, sheet.id, rows);
    });
    ctx.sendJson(200, Json{{"message", "Multiple rows appended successfully"}});
}

void updateRow(RequestContext &ctx)
{
    ctx.user(); // a missing or stale token answers 401 before the body is read
    const auto sheetId = ctx.idCapture(0);
    const auto rowIndex = ctx.idCapture(1);
    const auto values = fields::requireStringList(ctx.jsonBody(), "values");
    sheets::validateRows(ctx.service.config, {values});
    changeRowsOfSheet(ctx, sheetId, [&](Database &db, const SheetInfo &sheet) {
        sheets::updateRow(db, sheet.id, rowIndex, values);
    });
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
        for (const auto &[sheetId, indexes] : bySheet) {
            sheets::deleteRows(db, sheetId, indexes);
            spreadsheets::touchSheet(db, ctx.service.clock, sheetId);
            deleted += static_cast<std::int64_t>(indexes.size());
        }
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
    sheets::remove(db, sheet.id);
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
