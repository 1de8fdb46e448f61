// sheets/{sheetId}/export/…: one sheet's rows and media as an archive of "data.csv" and
// "files/<mediaId>/<file name>" ("files/<mediaId>.<ext>" for a media stored without a name). The
// application writes the CSV itself; the service names the files and packs them, never taking a
// name from the request as given.

#include "api_error.h"
#include "database.h"
#include "endpoints.h"
#include "json_text.h"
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

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skipBlanks(std::string_view text, std::size_t i)
{
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return i;
}

// Past the JSON value at text[i], by its outline only; npos when it cannot tell.
std::size_t skipValue(std::string_view text, std::size_t i)
{
    int depth = 0;
    const auto start = i;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            if (i >= text.size())
                return std::string_view::npos;
            ++i;
        } else if (c == '{' || c == '[') {
            ++depth;
            ++i;
        } else if (c == '}' || c == ']') {
            if (depth == 0)
                break;
            --depth;
            ++i;
        } else if (depth == 0 && (c == ',' || isBlank(c))) {
            break;
        } else {
            ++i;
        }
        if (depth == 0 && (c == '"' || c == '}' || c == ']'))
            break;
    }
    return depth == 0 && i > start ? i : std::string_view::npos;
}

// Where the value of the body's one "csv" member starts, when the body is plainly an object whose
// member names hold no escapes and that member is a text.
std::optional<std::size_t> csvValueAt(std::string_view text)
{
    std::optional<std::size_t> found;
    auto i = skipBlanks(text, 0);
    if (i >= text.size() || text[i] != '{')
        return std::nullopt;
    i = skipBlanks(text, i + 1);
    if (i < text.size() && text[i] == '}')
        return std::nullopt;
    while (true) {
        if (i >= text.size() || text[i] != '"')
            return std::nullopt;
        const auto close = text.find_first_of("\"\\", i + 1);
        if (close == std::string_view::npos || text[close] != '"')
            return std::nullopt;
        const auto key = text.substr(i + 1, close - i - 1);
        i = skipBlanks(text, close + 1);
        if (i >= text.size() || text[i] != ':')
            return std::nullopt;
        i = skipBlanks(text, i + 1);
        if (key == "csv") {
            if (found || i >= text.size() || text[i] != '"')
                return std::nullopt;
            found = i;
        }
        i = skipValue(text, i);
        if (i == std::string_view::npos)
            return std::nullopt;
        i = skipBlanks(text, i);
        if (i < text.size() && text[i] == ',') {
            i = skipBlanks(text, i + 1);
            continue;
        }
        if (i < text.size() && text[i] == '}')
            return found;
        return std::nullopt;
    }
}

// The body as jsonBody reads it (the same checks and memory), its "csv" text in csv. That text,
// a whole sheet, is read apart and the rest by the library with an empty text in its place: a
// JSON string reads the same wherever it stands. Any other body is read whole, as before.
Json exportBody(RequestContext &ctx, std::string &csv)
{
    const std::string_view text = ctx.body();
    if (text.empty())
        throw ApiError::validation("A JSON body is required");
    if (text.size() > static_cast<std::size_t>(ctx.service.config.jsonMaxMb) * 1024 * 1024)
        throw ApiError(413, "PAYLOAD_TOO_LARGE", "The body is too large");
    ctx.reserveMemory(2 * fields::estimateParsedSize(text));
    if (const auto at = csvValueAt(text)) {
        if (const auto end = jsontext::readString(text, *at, csv)) {
            std::string rest;
            rest.reserve(text.size() - (end - *at) + 2);
            rest.append(text.substr(0, *at));
            rest += "\"\"";
            rest.append(text.substr(end));
            auto body = fields::parse(rest);
            fields::requireObject(body);
            return body;
        }
    }
    auto body = fields::parse(text);
    fields::requireObject(body);
    csv = fields::requireString(body, "csv");
    return body;
}

// Body {"csv": text, "medias": {"_media_<id>": archive name}}: every key a media of the
// sheet's spreadsheet under its exact reference, every value the name this service gives it.
void exportArchive(RequestContext &ctx)
{
    const auto &user = ctx.user();
    const auto sheetId = ctx.idCapture(0);
    std::string csv;
    const auto body = exportBody(ctx, csv);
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
