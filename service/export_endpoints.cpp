// sheets/{sheetId}/export/…: one sheet's rows and media as an archive of "data.csv" and
// "files/<mediaId>/<file name>" ("files/<mediaId>.<ext>" for a media stored without a name). The
// application writes the CSV itself; the service names the files and packs them, never taking a
// name from the request as given.

#include "api_error.h"
#include "database.h"
#include "endpoints.h"
#include "media_types.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"
#include "sheet_data.h"
#include "text_util.h"
#include "zip_archive.h"

#include <map>
#include <set>

namespace tabulon::service {

namespace {

constexpr std::string_view kReferencePrefix = "_media_";

bool isReferenceCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// Media ids of every "_media_…" match in the cells, read as the application reads them (the
// prefix followed by the longest run of letters, digits, "_" and "-"); matches that are not a
// decimal id are not media of this service.
void addMentionedMedia(const Row &row, std::set<std::int64_t> &ids)
{
    for (const auto &cell : row) {
        std::string_view rest(cell);
        while (true) {
            const auto at = rest.find(kReferencePrefix);
            if (at == std::string_view::npos)
                break;
            rest.remove_prefix(at + kReferencePrefix.size());
            std::size_t length = 0;
            while (length < rest.size() && isReferenceCharacter(rest[length]))
                ++length;
            if (const auto id = parseDecimalId(rest.substr(0, length)))
                ids.insert(*id);
            rest.remove_prefix(length);
        }
    }
}

// The media of the sheet's cells. Only a \u escape could hide the prefix in a stored row's text,
// so only the rows that show either are read.
std::set<std::int64_t> mentionedMedia(Database &db, std::int64_t sheetId)
{
    std::set<std::int64_t> ids;
    auto query = db.prepare("SELECT cells FROM sheet_rows WHERE sheet_id = ? ORDER BY position");
    query.bind(1, sheetId);
    Row row;
    while (query.step()) {
        const auto text = query.columnTextView(0);
        if (text.find(kReferencePrefix) == std::string_view::npos && text.find("\\u") == std::string_view::npos)
            continue;
        sheets::decodeRowInto(text, row);
        addMentionedMedia(row, ids);
    }
    return ids;
}

// The id keeps entries apart whatever their names; stored names are already safe ones.
std::string archiveName(std::int64_t mediaId, const std::string &mimeType, const std::optional<std::string> &fileName)
{
    if (fileName)
        return "files/" + std::to_string(mediaId) + "/" + *fileName;
    return "files/" + std::to_string(mediaId) + "." + extensionFor(mimeType);
}

std::optional<std::string> storedName(const Statement &query, int column)
{
    return query.columnIsNull(column) ? std::nullopt : std::optional(query.columnText(column));
}

std::string referenceOf(std::int64_t mediaId)
{
    return std::string(kReferencePrefix) + std::to_string(mediaId);
}

void exportMedias(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto sheetId = ctx.idCapture(0);
    ReadTransaction read(ctx.db());
    auto &db = ctx.db();
    const auto sheet = sheets::require(db, sheetId);
    requireAccess(db, sheet.spreadsheetId, user, Need::Read);
    Json map = Json::object();
    auto query = db.prepare("SELECT mime_type, file_name FROM media WHERE id = ? AND spreadsheet_id = ?");
    for (const auto id : mentionedMedia(db, sheet.id)) {
        query.bind(1, id).bind(2, sheet.spreadsheetId);
        if (query.step())
            map[referenceOf(id)] = archiveName(id, query.columnText(0), storedName(query, 1));
        query.reset();
    }
    ctx.sendJson(200, map);
}

// Body {"csv": text, "medias": {"_media_<id>": archive name}}: every key a media of the
// sheet's spreadsheet under its exact reference, every value the name this service gives it.
void exportArchive(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto sheetId = ctx.idCapture(0);
    const auto body = ctx.jsonBody();
    const auto csv = fields::requireString(body, "csv");
    std::map<std::int64_t, std::string> wanted; // id → archive name as sent
    if (const auto found = body.find("medias"); found != body.end() && !found->is_null()) {
        if (!found->is_object())
            throw ApiError::validation("\"medias\" must be an object");
        for (const auto &[key, value] : found->items()) {
            if (!value.is_string())
                throw ApiError::validation("\"medias\" values must be texts");
            const auto id = key.rfind(kReferencePrefix, 0) == 0 ? parseDecimalId(key.substr(kReferencePrefix.size()))
                                                                 : std::nullopt;
            if (!id || key != referenceOf(*id))
                throw ApiError::validation("Not a media reference: " + key);
            wanted[*id] = value.get<std::string>();
        }
    }

    ReadTransaction read(ctx.db());
    auto &db = ctx.db();
    const auto sheet = sheets::require(db, sheetId);
    requireAccess(db, sheet.spreadsheetId, user, Need::Read);
    std::vector<std::string> media;
    media.reserve(wanted.size());
    std::vector<zip::OutputEntry> entries{{"data.csv", csv, true}};
    auto query = db.prepare("SELECT m.mime_type, c.bytes, m.file_name FROM media m "
                            "JOIN media_content c ON c.id = m.content_id WHERE m.id = ? AND m.spreadsheet_id = ?");
    for (const auto &[id, name] : wanted) {
        query.bind(1, id).bind(2, sheet.spreadsheetId);
        if (!query.step())
            throw ApiError::validation("Not a media of this spreadsheet: " + referenceOf(id));
        const auto canonical = archiveName(id, query.columnText(0), storedName(query, 2));
        if (name != canonical)
            throw ApiError::validation("The archive name of " + referenceOf(id) + " is " + canonical);
        media.push_back(query.columnBlob(1));
        entries.push_back({canonical, media.back(), false});
        query.reset();
    }
    ctx.sendBytes(zip::write(entries), "application/zip");
}

} // namespace

void registerExportEndpoints(Router &router)
{
    router.add("GET", "/v1/sheets/{sheetId}/export/medias", exportMedias);
    router.add("POST", "/v1/sheets/{sheetId}/export/zip", exportArchive, {BodyKind::Json});
}

} // namespace tabulon::service
