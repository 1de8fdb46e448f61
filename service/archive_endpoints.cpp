// spreadsheets/{id}/export/zip and spreadsheets/import/zip: a whole spreadsheet as one archive, for
// service administrators. Layout:
//   manifest.json  {"format": "tabulon-spreadsheet", "formatVersion": 1, "name", "description",
//                   "language", "sheets": [{"name", "orderIndex", "file"}],
//                   "media": [{"id", "file", "fileName" (when the media has one)}]}
//   sheets/<n>.json  one sheet's rows, a JSON array of arrays of texts (the structure sheet included)
//   media/<id>       the bytes of each media the cells refer to
// Versions and permissions stay behind. An import creates new media and points the cells at them.

#include "api_error.h"
#include "archive_upload.h"
#include "endpoints.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"
#include "sheet_data.h"
#include "spreadsheet_store.h"

#include <algorithm>
#include <map>
#include <set>

namespace tabulon::service {

namespace {

// Export writes these and import compares them for equality, so raising the version makes import
// refuse archives written before the change.
constexpr const char *kFormat = "tabulon-spreadsheet";
constexpr int kFormatVersion = 1;
constexpr const char *kManifestName = "manifest.json";

// Collects the sheets, then the media their cells refer to, and builds the manifest alongside. The
// entries refer to bytes held in two local vectors, which must stay alive and unmoved until
// zip::write has run.
void exportArchive(RequestContext &ctx)
{
    const auto &user = ctx.user();
    requireServiceAdmin(user);
    const auto id = ctx.idCapture(0);
    // Opened before the access check, so that the check, the sheets and the media are all read
    // from one state of the database.
    ReadTransaction read(ctx.db());
    auto &db = ctx.db();
    // Being a service administrator is not enough: the caller also needs a right on this
    // spreadsheet, or it must be public. A missing spreadsheet ends here with a 404.
    requireAccess(db, id, user, Need::Read);

    Json manifest;
    manifest["format"] = kFormat;
    manifest["formatVersion"] = kFormatVersion;
    {
        auto query = db.prepare("SELECT name, description, language FROM spreadsheets WHERE id = ?");
        query.bind(1, id);
        // The result needs no test, because requireAccess has just found this row within the same
        // read transaction.
        query.step();
        manifest["name"] = query.columnText(0);
        manifest["description"] = query.columnText(1);
        manifest["language"] = query.columnText(2);
    }
    const auto sheets = spreadsheets::readSheets(db, id);
    std::vector<std::string> texts; // owns what the archive entries point at
    // Room for each sheet plus the manifest. Growing past this would move the strings and leave
    // the entries pointing at freed memory.
    texts.reserve(sheets.size() + 1);
    std::vector<zip::OutputEntry> entries;
    manifest["sheets"] = Json::array();
    std::set<std::int64_t> referenced;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const auto file = "sheets/" + std::to_string(i) + ".json";
        // The index is the position in the list that was read, so three sheets are numbered 0, 1
        // and 2.
        manifest["sheets"].push_back({{"name", sheets[i].name}, {"orderIndex", i}, {"file", file}});
        texts.push_back(Json(sheets[i].rows).dump());
        entries.push_back({file, texts.back(), true});
        const auto ids = spreadsheets::referencedMedia(sheets[i].rows);
        referenced.insert(ids.begin(), ids.end());
    }
    manifest["media"] = Json::array();
    std::vector<std::string> media;
    // One slot per referenced id is an upper limit, as ids without a row add nothing; as with the
    // texts, the vector must not reallocate.
    media.reserve(referenced.size());
    auto query = db.prepare("SELECT c.bytes, m.file_name FROM media m JOIN media_content c ON c.id = m.content_id "
                            "WHERE m.id = ? AND m.spreadsheet_id = ?");
    // The set holds each id once, so an image used in several cells or sheets is stored a single
    // time.
    for (const auto mediaId : referenced) {
        query.bind(1, mediaId).bind(2, id);
        // An id that is gone or belongs to another spreadsheet gives no row and is left out of the
        // archive; the cell keeps its reference.
        if (query.step()) {
            const auto file = "media/" + std::to_string(mediaId);
            Json item{{"id", mediaId}, {"file", file}};
            if (!query.columnIsNull(1))
                item["fileName"] = query.columnText(1);
            manifest["media"].push_back(std::move(item));
            media.push_back(query.columnBlob(0));
            entries.push_back({file, media.back(), false});
        }
        query.reset();
    }
    // The manifest can be written only now that its media list is complete, yet its entry goes to
    // the front of the archive.
    texts.push_back(manifest.dump(2));
    entries.insert(entries.begin(), {kManifestName, texts.back(), true});
    ctx.sendBytes(zip::write(entries), "application/zip");
}

ApiError unknownLayout(const std::string &why)
{
    return ApiError::badRequest("IMPORT_INVALID_ZIP", "Not a spreadsheet archive: " + why);
}

// Keeps the id used in the archived cells beside the content, so that importArchive can map it to
// the id of the new record.
struct ArchivedMedia {
    std::int64_t oldId = 0;
    spreadsheets::PreparedMedia media;
};

// The whole archive in memory, checked before anything is written to the database.
struct ArchivedSpreadsheet {
    spreadsheets::Properties properties;
    std::vector<spreadsheets::SheetContent> sheets; // in order
    std::vector<ArchivedMedia> media;
};

// Reads the manifest and the files it names. Layout faults are IMPORT_INVALID_ZIP; content over
// the service's limits keeps its own code.
ArchivedSpreadsheet readArchive(RequestContext &ctx, std::vector<zip::Entry> entries)
{
    const auto &config = ctx.service.config;
    // Points into entries, which this function owns, so the pointers hold until it returns.
    std::map<std::string, std::string *> files;
    for (auto &entry : entries)
        files[entry.name] = &entry.bytes;
    // Hands out each file once: the bytes are moved out and the pointer is set to null, so two
    // sheets that both name "sheets/0.json" fail on the second. The manifest is taken the same way
    // and cannot double as a sheet.
    const auto take = [&files](const std::string &name) -> std::string {
        const auto found = files.find(name);
        if (found == files.end() || !found->second)
            throw unknownLayout("\"" + name + "\" is missing or used twice");
        auto bytes = std::move(*found->second);
        found->second = nullptr;
        return bytes;
    };
    ArchivedSpreadsheet result;
    struct Listed {
        std::int64_t orderIndex;
        std::string name;
        std::string file;
    };
    std::vector<Listed> listed;
    struct ListedMedia {
        std::int64_t id = 0;
        std::string file;
        std::string fileName;
    };
    std::vector<ListedMedia> mediaFiles;
    try {
        const auto manifest = ctx.parseJson(take(kManifestName));
        fields::requireObject(manifest, "the manifest");
        if (fields::requireString(manifest, "format") != kFormat ||
            fields::requireInteger(manifest, "formatVersion") != kFormatVersion)
            throw unknownLayout("unknown format");
        result.properties = spreadsheets::readProperties(manifest, true);
        for (const auto &sheet : fields::requireArray(manifest, "sheets")) {
            fields::requireObject(sheet, "a sheet");
            listed.push_back({fields::requireInteger(sheet, "orderIndex"), fields::requireString(sheet, "name"),
                              fields::requireString(sheet, "file")});
        }
        for (const auto &item : fields::requireArray(manifest, "media")) {
            fields::requireObject(item, "a media");
            // The file name is optional: when it is absent or not a string, the name is left empty
            // and the import goes on.
            const auto name = item.find("fileName");
            mediaFiles.push_back({fields::requireNonNegative(item, "id"), fields::requireString(item, "file"),
                                  name != item.end() && name->is_string() ? name->get<std::string>() : std::string()});
        }
    } catch (const ApiError &error) {
        // The field helpers report faults as VALIDATION_ERROR, which here means a bad layout. The
        // errors from unknownLayout carry another code and pass through unchanged.
        if (error.code() != "VALIDATION_ERROR")
            throw;
        throw unknownLayout(error.what());
    }

    // The indexes need not be consecutive, and equal ones keep their manifest order: 5, 2, 2
    // becomes 2, 2, 5 with the two 2s as listed.
    std::stable_sort(listed.begin(), listed.end(), [](const auto &a, const auto &b) { return a.orderIndex < b.orderIndex; });
    std::set<std::string> names;
    for (auto &sheet : listed) {
        if (sheet.name.empty() || !names.insert(sheet.name).second)
            throw unknownLayout("a sheet name is empty or repeated");
        Matrix rows;
        try {
            rows = ctx.parseJson(take(sheet.file)).get<Matrix>();
        } catch (const ApiError &error) {
            if (error.code() != "VALIDATION_ERROR")
                throw;
            throw unknownLayout("\"" + sheet.file + "\" is not JSON");
        } catch (const Json::exception &) {
            throw unknownLayout("\"" + sheet.file + "\" is not a list of rows of texts");
        }
        sheets::validateRows(config, rows);
        if (static_cast<std::int64_t>(rows.size()) > config.maxRowsPerSheet)
            throw ApiError::validation("A sheet holds at most " + std::to_string(config.maxRowsPerSheet) + " rows");
        result.sheets.push_back({std::move(sheet.name), std::move(rows)});
    }
    std::set<std::int64_t> ids;
    // Megabytes to bytes: a setting of 5 gives 5242880, and a file of exactly that size is still
    // accepted.
    const auto mediaLimit = static_cast<std::size_t>(config.mediaMaxMb) * 1024 * 1024;
    for (auto &[oldId, file, fileName] : mediaFiles) {
        if (!ids.insert(oldId).second)
            throw unknownLayout("a media id is repeated");
        auto bytes = take(file);
        if (bytes.size() > mediaLimit)
            throw ApiError::badRequest("MEDIA_MAX_SIZE:" + std::to_string(config.mediaMaxMb), "A media file is too large");
        result.media.push_back({oldId, spreadsheets::prepareMedia(std::move(bytes), fileName)});
    }
    return result;
}

void importArchive(RequestContext &ctx)
{
    const auto &user = ctx.user();
    requireServiceAdmin(user);
    // Runs before the write transaction opens, so a refused archive changes nothing and a slow one
    // does not hold up other writers.
    auto archive = readArchive(ctx, readUploadedArchive(ctx));

    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    auto &clock = ctx.service.clock;
    spreadsheets::NewSpreadsheet record;
    record.ownerId = user.id;
    // Dereferenced without a test, so readArchive must not return properties that lack a name.
    record.name = *archive.properties.name;
    record.description = archive.properties.description.value_or("");
    record.language = archive.properties.language.value_or("en");
    const auto id = spreadsheets::create(db, clock, record);
    // The order matters: media records need the new spreadsheet's id, and the cells need the
    // media's new ids before the sheets are stored. If media 7 becomes 42, references to 7 are
    // rewritten to 42.
    std::map<std::int64_t, std::int64_t> newIds;
    for (const auto &item : archive.media)
        newIds[item.oldId] = spreadsheets::insertMedia(db, clock, id, item.media);
    for (auto &sheet : archive.sheets)
        spreadsheets::rewriteMediaReferences(sheet.rows, newIds);
    spreadsheets::addSheets(db, clock, ctx.service.config, id, archive.sheets);
    spreadsheets::touchSpreadsheet(db, clock, id);
    // Built inside the transaction but sent after the commit, so that a failed commit is not
    // answered with a 200.
    auto dto = spreadsheets::toJson(db, id, Permission::Owner);
    transaction.commit();
    ctx.sendJson(200, dto);
}

} // namespace

void registerArchiveEndpoints(Router &router)
{
    // The {id} in this path is what exportArchive reads as capture 0.
    router.add("GET", "/v1/spreadsheets/{id}/export/zip", exportArchive);
    router.add("POST", "/v1/spreadsheets/import/zip", importArchive, {BodyKind::Archive});
}

} // namespace tabulon::service
