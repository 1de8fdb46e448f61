// sheets/{sheetId}/import/…: a staged import. "extract" unpacks an archive of "data.csv" and files
// into a staging area and answers the CSV; the application checks the rows and sends them to
// "apply", which turns file names into new media (named by their entries) and writes the rows;
// "staging" cancels.

#include "api_error.h"
#include "archive_upload.h"
#include "endpoints.h"
#include "import_staging.h"
#include "json_text.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"
#include "sheet_data.h"
#include "sheet_edits.h"
#include "spreadsheet_store.h"
#include "text_util.h"

#include <httplib.h>

#include <map>
#include <set>

namespace tabulon::service {

namespace {

constexpr const char *kDataFile = "data.csv";
constexpr std::int64_t kStagingLifetimeMs = 3600 * 1000;
// How many missing names an IMPORT_FILES_NOT_FOUND message lists at most.
constexpr std::size_t kMaxMissingNames = 100;

// The name a file of the archive keeps: its entry's last part, unless that is only the
// "<mediaId>.<ext>" this service gives files stored without a name.
std::string_view importedFileName(std::string_view entryName)
{
    if (const auto slash = entryName.find_last_of("/\\"); slash != std::string_view::npos)
        entryName.remove_prefix(slash + 1);
    const auto dot = entryName.find('.');
    if (dot != std::string_view::npos && parseDecimalId(entryName.substr(0, dot))) {
        const auto extension = entryName.substr(dot + 1);
        for (const char *own : {"jpg", "png", "gif", "webp", "bmp", "pdf", "zip", "bin"})
            if (extension == own)
                return {};
    }
    return entryName;
}

ApiError stagingNotFound()
{
    // 400 rather than 404: the application would take 404 for stale data and retry.
    return ApiError::badRequest("IMPORT_STAGING_NOT_FOUND", "No such staged import");
}

void extract(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto sheetId = ctx.idCapture(0);
    const auto check = [&] {
        const auto sheet = sheets::require(ctx.db(), sheetId);
        requireAccess(ctx.db(), sheet.spreadsheetId, user, Need::Admin);
    };
    precheckOnSnapshot(ctx, check);

    auto entries = readUploadedArchive(ctx);
    std::string csv;
    bool hasData = false;
    std::vector<zip::Entry> files;
    for (auto &entry : entries) {
        if (entry.name == kDataFile) {
            csv = std::move(entry.bytes);
            hasData = true;
        } else {
            files.push_back(std::move(entry));
        }
    }
    if (!hasData)
        throw ApiError::badRequest("IMPORT_MISSING_DATA_CSV", "The archive holds no data.csv");
    if (csv.rfind("\xEF\xBB\xBF", 0) == 0)
        csv.erase(0, 3);
    if (!isValidUtf8(csv))
        throw ApiError::badRequest("IMPORT_CSV_NOT_UTF8", "data.csv is not UTF-8 text");

    auto transaction = ctx.writeTransaction();
    check();
    const auto now = ctx.service.clock.nowMs();
    staging::purgeExpired(ctx.db(), now);
    const auto token = staging::create(ctx.db(), user.id, sheetId, files, now, kStagingLifetimeMs);
    transaction.commit();
    std::string answer = "{\"csv\":";
    answer.reserve(csv.size() + csv.size() / 8 + token.size() + 32);
    jsontext::appendString(answer, csv, true);
    answer += ",\"stagingToken\":";
    jsontext::appendString(answer, token, true);
    answer += '}';
    ctx.sendJsonText(200, std::move(answer));
}

// Column positions, sent as decimal texts (or integers).
std::vector<std::size_t> readFileColumns(const Json &body)
{
    std::vector<std::size_t> columns;
    const auto found = body.find("fileColumns");
    if (found == body.end() || found->is_null())
        return columns;
    if (!found->is_array())
        throw ApiError::validation("\"fileColumns\" must be a list");
    for (const auto &item : *found) {
        std::optional<std::int64_t> position;
        if (item.is_string())
            position = parseDecimalId(item.get<std::string>());
        else if (item.is_number_unsigned())
            position = static_cast<std::int64_t>(std::min<std::uint64_t>(item.get<std::uint64_t>(), INT64_MAX));
        else if (item.is_number_integer() && item.get<std::int64_t>() >= 0)
            position = item.get<std::int64_t>();
        if (!position)
            throw ApiError::validation("\"fileColumns\" holds column positions");
        columns.push_back(static_cast<std::size_t>(*position));
    }
    return columns;
}

struct ApplyRequest {
    bool replace = false;
    std::string token;
    CompactRows rows;
    std::vector<std::size_t> fileColumns;
    std::map<std::int64_t, std::set<std::int64_t>> cascadeDeletes; // sheet → row positions
};

ApplyRequest readApplyRequest(BodyWithRows body)
{
    const Json &rest = body.rest;
    ApplyRequest request;
    const auto mode = fields::requireString(rest, "mode");
    if (mode != "add" && mode != "replace")
        throw ApiError::validation("\"mode\" must be add or replace");
    request.replace = mode == "replace";
    request.token = fields::requireString(rest, "stagingToken");
    if (!body.rowsRead)
        fields::requireRows(rest, "rows"); // not a list: refused as such
    else if (!body.rowsAreTexts)
        throw ApiError::validation("\"rows\" must be a list of texts");
    request.rows = std::move(body.rows);
    request.fileColumns = readFileColumns(rest);
    if (const auto found = rest.find("cascadeDeletes"); found != rest.end() && !found->is_null())
        for (const auto &entry : fields::requireArray(rest, "cascadeDeletes")) {
            fields::requireObject(entry, "a row to delete");
            request.cascadeDeletes[fields::requireNonNegative(entry, "sheetId")].insert(
                fields::requireNonNegative(entry, "rowIndex"));
        }
    return request;
}

// What the file cells of the rows name: entries of the staging area (each becomes one new media)
// or media of the spreadsheet already. Throws IMPORT_FILES_NOT_FOUND for anything else.
std::set<std::string> stagedNamesUsed(Database &db, const ApplyRequest &request, std::int64_t spreadsheetId,
                                      const std::set<std::string> &staged)
{
    std::set<std::string> used;
    std::vector<std::string> missing;
    std::set<std::string> missingSeen;
    auto ownMedia = db.prepare("SELECT 1 FROM media WHERE id = ? AND spreadsheet_id = ?");
    const auto &rows = request.rows;
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (const auto column : request.fileColumns) {
            if (column >= rows.width(i) || rows.cell(i, column).empty())
                continue;
            const std::string cell(rows.cell(i, column));
            if (staged.count(cell)) {
                used.insert(cell);
                continue;
            }
            const auto mediaIds = spreadsheets::referencedMedia({{cell}});
            if (!mediaIds.empty()) {
                ownMedia.bind(1, *mediaIds.begin()).bind(2, spreadsheetId);
                const bool own = ownMedia.step();
                ownMedia.reset();
                if (own)
                    continue;
            }
            if (missingSeen.insert(cell).second && missing.size() < kMaxMissingNames)
                missing.push_back(cell);
        }
    if (!missing.empty()) {
        std::string names;
        for (const auto &name : missing)
            names += (names.empty() ? "" : ", ") + name;
        throw ApiError::badRequest("IMPORT_FILES_NOT_FOUND", names);
    }
    return used;
}

// The rows answer only the rows this import wrote (with their media references), which is what
// the application records for undo: an add-mode undo deletes exactly those.
void apply(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto sheetId = ctx.idCapture(0);
    const auto request = readApplyRequest(ctx.jsonBodyWithRows("rows"));
    const auto &config = ctx.service.config;
    sheets::validateRows(config, request.rows);
    if (request.replace && static_cast<std::int64_t>(request.rows.size()) > config.maxRowsPerSheet)
        throw ApiError::validation("A sheet holds at most " + std::to_string(config.maxRowsPerSheet) + " rows");

    struct Checked {
        SheetInfo sheet;
        std::int64_t stagingId = 0;
    };
    const auto check = [&] {
        auto &db = ctx.db();
        Checked checked{sheets::require(db, sheetId), 0};
        requireAccess(db, checked.sheet.spreadsheetId, user, Need::Admin);
        for (const auto &[otherId, rows] : request.cascadeDeletes)
            if (sheets::require(db, otherId).spreadsheetId != checked.sheet.spreadsheetId)
                throw ApiError::notFound("Sheet");
        spreadsheets::requireFreshChecksum(ctx, checked.sheet.spreadsheetId);
        const auto stagingId = staging::find(db, request.token, user.id, sheetId, ctx.service.clock.nowMs());
        if (!stagingId)
            throw stagingNotFound();
        checked.stagingId = *stagingId;
        return checked;
    };

    // Pictures are decoded for their thumbnails before the write lock is taken.
    const auto mediaLimit = static_cast<std::size_t>(config.mediaMaxMb) * 1024 * 1024;
    std::map<std::string, spreadsheets::PreparedMedia> prepared;
    const auto prepare = [&](const std::string &name, std::string bytes) {
        if (bytes.size() > mediaLimit)
            throw ApiError::badRequest("MEDIA_MAX_SIZE:" + std::to_string(config.mediaMaxMb), "A file is too large");
        prepared.emplace(name, spreadsheets::prepareMedia(std::move(bytes), importedFileName(name)));
    };
    {
        std::map<std::string, std::string> files;
        {
            ReadTransaction read(ctx.db());
            const auto checked = check();
            const auto staged = staging::fileNames(ctx.db(), checked.stagingId);
            for (const auto &name : stagedNamesUsed(ctx.db(), request, checked.sheet.spreadsheetId, staged))
                files[name] = staging::fileBytes(ctx.db(), checked.stagingId, name);
        }
        for (auto &[name, bytes] : files)
            prepare(name, std::move(bytes));
    }

    // The staging area goes only with a successful apply: any refusal rolls its removal back, and
    // the application may retry with the same token after a refresh.
    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    auto &clock = ctx.service.clock;
    const auto checked = check();
    const auto spreadsheetId = checked.sheet.spreadsheetId;
    const auto staged = staging::fileNames(db, checked.stagingId);
    std::map<std::string, std::string> references; // staged name → "_media_<id>"
    for (const auto &name : stagedNamesUsed(db, request, spreadsheetId, staged)) {
        if (!prepared.count(name)) // a safeguard: staging areas never change
            prepare(name, staging::fileBytes(db, checked.stagingId, name));
        references[name] = "_media_" + std::to_string(spreadsheets::insertMedia(db, clock, spreadsheetId, prepared.at(name)));
    }
    // The rows as written: file names turned into their media, one row at a time.
    const auto rowAt = [&](std::size_t i, Row &row) -> const Row & {
        request.rows.copyRow(i, row);
        if (!references.empty())
            for (const auto column : request.fileColumns)
                if (column < row.size())
                    if (const auto found = references.find(row[column]); found != references.end())
                        row[column] = found->second;
        return row;
    };

    SheetEdits edits(db, clock, config);
    for (const auto &[otherId, positions] : request.cascadeDeletes)
        edits.deleteRows(otherId, positions);
    if (request.replace)
        edits.replaceAll(sheetId, request.rows.size(), rowAt);
    else
        edits.append(sheetId, request.rows.size(), rowAt);
    edits.finish();
    spreadsheets::touchSpreadsheet(db, clock, spreadsheetId);
    staging::remove(db, checked.stagingId);
    transaction.commit();

    std::string answer = "{\"rows\":[";
    answer.reserve(request.rows.bytes() + 16);
    Row row;
    for (std::size_t i = 0; i < request.rows.size(); ++i) {
        if (i > 0)
            answer += ',';
        jsontext::appendStrings(answer, rowAt(i, row), true);
    }
    answer += "]}";
    ctx.sendJsonText(200, std::move(answer));
}

// Idempotent: a token already gone, or not this caller's for this sheet, leaves nothing to do.
void cancel(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto sheetId = ctx.idCapture(0);
    const auto token = ctx.query("token");
    if (!token)
        throw ApiError::validation("\"token\" is required");
    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    const auto sheet = sheets::require(db, sheetId);
    requireAccess(db, sheet.spreadsheetId, user, Need::Admin);
    const auto now = ctx.service.clock.nowMs();
    if (const auto stagingId = staging::find(db, *token, user.id, sheetId, now))
        staging::remove(db, *stagingId);
    staging::purgeExpired(db, now);
    transaction.commit();
    ctx.sendNoContent();
}

} // namespace

void registerImportEndpoints(Router &router)
{
    router.add("POST", "/v1/sheets/{sheetId}/import/extract", extract, {BodyKind::Archive});
    router.add("POST", "/v1/sheets/{sheetId}/import/apply", apply, {BodyKind::Json});
    router.add("DELETE", "/v1/sheets/{sheetId}/import/staging", cancel);
}

} // namespace tabulon::service
