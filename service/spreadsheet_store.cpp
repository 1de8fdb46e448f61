/*
 * Reads and writes spreadsheet records and carries out the shared steps of copying them, on the
 * database the caller passes in. A copy starts with createLike for the record; readSheets then
 * loads the source's content and fillWithSheets stores it under the new id. On the way, the media
 * that cells refer to get records of their own and the cells are pointed at these. Uploaded files
 * take two steps, prepareMedia without the database and insertMedia with it. Nothing here commits,
 * so several calls can form one change that the caller keeps or drops as a whole.
 */
#include "spreadsheet_store.h"

#include "api_error.h"
#include "crypto.h"
#include "database.h"
#include "media_types.h"
#include "request_context.h"
#include "service_clock.h"
#include "sheet_data.h"
#include "sheet_edits.h"
#include "text_util.h"
#include "thumbnail.h"

namespace tabulon::service::spreadsheets {

// Trims the name before testing it, so "   " counts as blank and " Plan " is stored as "Plan".
// With nameRequired false a missing name stays empty in the result, which tells update to leave
// the stored one alone; a name that is present must still pass every check.
Properties readProperties(const Json &body, bool nameRequired)
{
    Properties properties;
    properties.name = nameRequired ? fields::requireString(body, "name") : fields::optionalString(body, "name");
    if (properties.name) {
        properties.name = trim(*properties.name);
        if (properties.name->empty())
            throw ApiError::validation("The name cannot be blank");
        requireNameLength(*properties.name, "The name");
    }
    properties.description = fields::optionalString(body, "description");
    // size() counts bytes, so a character outside ASCII uses up two to four of the 100000. The
    // name's limit, by contrast, counts code points.
    if (properties.description && properties.description->size() > 100000)
        throw ApiError::validation("The description is too long");
    properties.language = fields::optionalString(body, "language");
    if (properties.language && properties.language->size() > 35)
        throw ApiError::validation("The language is not valid");
    return properties;
}

// Builds the answer from one joined row plus the sheet list. The statement stays on its row while
// the sheets are read, because columns 8 and 9 are fetched after them. The permission is taken as
// given and not checked, so callers must have done that.
Json toJson(Database &db, std::int64_t spreadsheetId, Permission callerPermission)
{
    auto query = db.prepare("SELECT s.id, s.name, s.description, s.language, u.username, u.email, s.created_at, "
                            "s.updated_at, s.is_public, s.app_version FROM spreadsheets s "
                            "JOIN users u ON u.id = s.owner_id WHERE s.id = ?");
    query.bind(1, spreadsheetId);
    if (!query.step())
        throw ApiError::notFound("Spreadsheet");
    Json dto;
    dto["id"] = query.columnInt(0);
    dto["name"] = query.columnText(1);
    dto["description"] = query.columnText(2);
    dto["language"] = query.columnText(3);
    dto["ownerUsername"] = query.columnText(4);
    dto["ownerUserMail"] = query.columnText(5);
    dto["createdAt"] = formatUtcMillis(query.columnInt(6));
    dto["updatedAt"] = formatUtcMillis(query.columnInt(7));
    Json sheetList = Json::array();
    for (const auto &sheet : sheets::listOf(db, spreadsheetId)) {
        Json summary;
        summary["id"] = sheet.id;
        summary["name"] = sheet.name;
        summary["orderIndex"] = sheet.orderIndex;
        summary["updatedAt"] = formatUtcMillis(sheet.updatedAtMs);
        sheetList.push_back(std::move(summary));
    }
    dto["sheets"] = std::move(sheetList);
    if (callerPermission != Permission::None)
        dto["userPermission"] = permissionName(callerPermission);
    dto["isPublic"] = query.columnInt(8) != 0;
    // A NULL app_version leaves the key out instead of sending null.
    if (auto appVersion = query.columnOptionalText(9))
        dto["appVersion"] = *appVersion;
    return dto;
}

std::int64_t create(Database &db, ServiceClock &clock, const NewSpreadsheet &spreadsheet)
{
    // One timestamp serves both columns, so a new record has equal creation and update times.
    const auto now = clock.issueTimestamp();
    db.prepare("INSERT INTO spreadsheets (name, description, language, owner_id, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?)")
        .bind(1, spreadsheet.name)
        .bind(2, spreadsheet.description)
        .bind(3, spreadsheet.language)
        .bind(4, spreadsheet.ownerId)
        .bind(5, now)
        .bind(6, now)
        .run();
    // Must be read before any other insert on this connection, which would replace the value.
    return db.lastInsertId();
}

std::string nameOf(Database &db, std::int64_t spreadsheetId)
{
    auto query = db.prepare("SELECT name FROM spreadsheets WHERE id = ?");
    query.bind(1, spreadsheetId);
    if (!query.step())
        throw ApiError::notFound("Spreadsheet");
    return query.columnText(0);
}

// Takes over only description and language. The public flag and app_version are not passed on, so
// a copy of a public spreadsheet does not become public through this.
std::int64_t createLike(Database &db, ServiceClock &clock, std::int64_t sourceId, std::int64_t ownerId,
                        const std::string &name)
{
    auto query = db.prepare("SELECT description, language FROM spreadsheets WHERE id = ?");
    query.bind(1, sourceId);
    if (!query.step())
        throw ApiError::notFound("Spreadsheet");
    NewSpreadsheet record;
    record.ownerId = ownerId;
    record.name = name;
    record.description = query.columnText(0);
    record.language = query.columnText(1);
    return create(db, clock, record);
}

// Copies rows of the permissions table only. The source's owner is kept in owner_id, so this gives
// them no access to the target.
void copyPermissions(Database &db, std::int64_t sourceId, std::int64_t targetId, std::int64_t exceptUserId)
{
    db.prepare("INSERT INTO permissions (spreadsheet_id, user_id, type) "
               "SELECT ?1, user_id, type FROM permissions WHERE spreadsheet_id = ?2 AND user_id <> ?3")
        .bind(1, targetId)
        .bind(2, sourceId)
        .bind(3, exceptUserId)
        .run();
}

void remove(Database &db, std::int64_t spreadsheetId)
{
    db.prepare("DELETE FROM spreadsheets WHERE id = ?").bind(1, spreadsheetId).run();
}

// Built from each sheet's name and update time, not from its cells. A cell change is therefore
// noticed only if it also moves the sheet's updatedAtMs.
std::string currentChecksum(Database &db, std::int64_t spreadsheetId)
{
    std::vector<SheetRevision> revisions;
    for (auto &sheet : sheets::listOf(db, spreadsheetId))
        revisions.push_back({std::move(sheet.name), sheet.updatedAtMs});
    return dataChecksum(std::move(revisions));
}

void requireFreshChecksum(RequestContext &request, std::int64_t spreadsheetId)
{
    const auto sent = trim(request.header("Tabulon-Data-Checksum"));
    if (sent.empty())
        throw ApiError::badRequest("MISSING_DATA_CHECKSUM", "The data checksum header is missing");
    // The sent value is lowercased first, so a client may write the checksum's letters in either
    // case.
    if (!constantTimeEquals(asciiLower(sent), currentChecksum(request.db(), spreadsheetId)))
        throw ApiError(409, "STALE_DATA", "The data changed since it was read");
}

void touchSpreadsheet(Database &db, ServiceClock &clock, std::int64_t spreadsheetId)
{
    db.prepare("UPDATE spreadsheets SET updated_at = ? WHERE id = ?")
        .bind(1, clock.issueTimestamp())
        .bind(2, spreadsheetId)
        .run();
}

// A cell counts only if digits alone follow the prefix: "_media_12" yields 12, while "_media_",
// "_media_12a" and "see _media_12" yield nothing. The set keeps an id used in many cells once.
std::set<std::int64_t> referencedMedia(const Matrix &rows)
{
    static const std::string kPrefix = "_media_";
    std::set<std::int64_t> ids;
    for (const auto &row : rows)
        for (const auto &cell : row)
            if (cell.size() > kPrefix.size() && cell.compare(0, kPrefix.size(), kPrefix) == 0)
                if (auto id = parseDecimalId(std::string_view(cell).substr(kPrefix.size())))
                    ids.insert(*id);
    return ids;
}

// With {12 → 40}, "_media_12" becomes "_media_40". Each cell is looked up once, so a new id that
// is also an old id in the map is not replaced again. Cells whose id has no entry keep their text.
bool rewriteMediaReferences(Matrix &rows, const std::map<std::int64_t, std::int64_t> &newIds)
{
    static const std::string kPrefix = "_media_";
    bool changed = false;
    for (auto &row : rows)
        for (auto &cell : row) {
            if (cell.size() <= kPrefix.size() || cell.compare(0, kPrefix.size(), kPrefix) != 0)
                continue;
            const auto id = parseDecimalId(std::string_view(cell).substr(kPrefix.size()));
            if (!id)
                continue;
            if (const auto found = newIds.find(*id); found != newIds.end()) {
                cell = kPrefix + std::to_string(found->second);
                changed = true;
            }
        }
    return changed;
}

std::map<std::int64_t, std::int64_t> duplicateMedia(Database &db, ServiceClock &clock,
                                                    const std::set<std::int64_t> &mediaIds,
                                                    std::int64_t sourceSpreadsheetId, std::int64_t targetSpreadsheetId)
{
    std::map<std::int64_t, std::int64_t> newIds;
    // The new row takes over content_id, so both records point at the same stored bytes. The
    // condition on the source spreadsheet keeps a cell that names another spreadsheet's media from
    // pulling it into the copy.
    auto copy = db.prepare("INSERT INTO media (spreadsheet_id, content_id, file_size, mime_type, uploaded_at, file_name) "
                           "SELECT ?1, content_id, file_size, mime_type, ?2, file_name FROM media "
                           "WHERE id = ?3 AND spreadsheet_id = ?4");
    for (auto id : mediaIds) {
        copy.bind(1, targetSpreadsheetId).bind(2, clock.nowMs()).bind(3, id).bind(4, sourceSpreadsheetId);
        copy.run();
        // When the SELECT finds no row, nothing is inserted and lastInsertId would still give the
        // id of an earlier insert; the count has to be tested first.
        if (db.changes() > 0)
            newIds[id] = db.lastInsertId();
        // The statement is prepared once and must be reset before the next id can be bound and
        // run.
        copy.reset();
    }
    return newIds;
}

// Works in a fixed order: cut the path, clean single characters, trim the ends, limit the length.
// For example, "docs/ re?port.txt." becomes " re?port.txt.", then " re_port.txt." and finally
// "re_port.txt".
std::optional<std::string> safeFileName(std::string_view name)
{
    constexpr std::size_t kMaxBytes = 200;
    constexpr std::size_t kMaxExtensionBytes = 24;
    if (!isValidUtf8(name))
        return std::nullopt;
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    std::string safe;
    safe.reserve(name.size());
    for (const char c : name) {
        // Compared as unsigned, since a plain char may be negative for bytes from 0x80 on and
        // would then be dropped as a control character. Bytes of multi-byte characters pass
        // unchanged.
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20 || code == 0x7F)
            continue;
        safe.push_back(std::string_view("<>:\"|?*").find(c) == std::string_view::npos ? c : '_');
    }
    // Nothing but blanks and dots, as in "..", leaves no name at all.
    const auto first = safe.find_first_not_of(" .");
    if (first == std::string::npos)
        return std::nullopt;
    safe = safe.substr(first, safe.find_last_not_of(" .") + 1 - first);
    if (safe.size() > kMaxBytes) {
        const auto dot = safe.rfind('.');
        // The ending counts as an extension only up to 24 bytes, dot included. A longer one is
        // treated as part of the stem and may be cut.
        const std::string extension =
            dot != std::string::npos && safe.size() - dot <= kMaxExtensionBytes ? safe.substr(dot) : std::string();
        // A 250-byte name ending in ".jpeg" gives 200 - 5 = 195 bytes of stem. safe[cut] is the
        // first byte to go; if it continues a character, the cut moves back to that character's
        // start, so the result can be a few bytes below the limit.
        std::size_t cut = kMaxBytes - extension.size();
        // Not inside a character: continuation bytes are 10xxxxxx.
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80)
            --cut;
        safe = safe.substr(0, cut) + extension;
    }
    return safe;
}

PreparedMedia prepareMedia(std::string bytes, std::string_view fileName)
{
    PreparedMedia media;
    media.fileName = safeFileName(fileName);
    // The type comes before the thumbnail, which depends on it, and the bytes are moved last
    // because both steps still read them.
    media.mimeType = detectMimeType(bytes);
    media.thumbnail = makeThumbnail(bytes, media.mimeType);
    media.bytes = std::move(bytes);
    return media;
}

// Writes two rows, content first, because the media row refers to it by id. That id is saved
// before the second insert, after which lastInsertId gives the media id returned here.
std::int64_t insertMedia(Database &db, ServiceClock &clock, std::int64_t spreadsheetId, const PreparedMedia &media)
{
    auto insertContent = db.prepare("INSERT INTO media_content (bytes, thumbnail) VALUES (?, ?)");
    insertContent.bindBlob(1, media.bytes);
    if (media.thumbnail)
        insertContent.bindBlob(2, *media.thumbnail);
    else
        insertContent.bindNull(2);
    insertContent.run();
    const auto contentId = db.lastInsertId();
    auto insert = db.prepare("INSERT INTO media (spreadsheet_id, content_id, file_size, mime_type, uploaded_at, file_name) "
                             "VALUES (?, ?, ?, ?, ?, ?)");
    insert.bind(1, spreadsheetId)
        .bind(2, contentId)
        .bind(3, static_cast<std::int64_t>(media.bytes.size()))
        .bind(4, media.mimeType)
        .bind(5, clock.nowMs())
        .bind(6, media.fileName)
        .run();
    return db.lastInsertId();
}

void addSheets(Database &db, ServiceClock &clock, const ServiceConfig &config, std::int64_t spreadsheetId,
               const std::vector<SheetContent> &content)
{
    // One SheetEdits object serves all sheets, and finish is called once after the last of them.
    // Each sheet is created first, as replaceAll needs its id.
    SheetEdits edits(db, clock, config);
    for (const auto &sheet : content)
        edits.replaceAll(edits.create(spreadsheetId, sheet.name).id, sheet.rows);
    edits.finish();
}

// The order matters: collect the ids, duplicate the media, rewrite the cells, then store the rows.
// Storing earlier would leave cells pointing at the source's media. The ids of all sheets are
// gathered first, so a picture used in two sheets gets one new record. The content is taken by
// value because its cells are changed.
void fillWithSheets(Database &db, ServiceClock &clock, const ServiceConfig &config, std::int64_t spreadsheetId,
                    std::vector<SheetContent> content, std::int64_t mediaSourceSpreadsheetId)
{
    std::set<std::int64_t> media;
    for (const auto &sheet : content) {
        auto ids = referencedMedia(sheet.rows);
        media.insert(ids.begin(), ids.end());
    }
    const auto newIds = duplicateMedia(db, clock, media, mediaSourceSpreadsheetId, spreadsheetId);
    for (auto &sheet : content)
        rewriteMediaReferences(sheet.rows, newIds);
    addSheets(db, clock, config, spreadsheetId, content);
}

std::vector<SheetContent> readSheets(Database &db, std::int64_t spreadsheetId)
{
    std::vector<SheetContent> result;
    for (const auto &sheet : sheets::listOf(db, spreadsheetId))
        result.push_back({sheet.name, sheets::readAll(db, sheet.id)});
    return result;
}

} // namespace tabulon::service::spreadsheets
