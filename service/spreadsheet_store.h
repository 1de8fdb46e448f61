#pragma once

#include "access.h"
#include "checksums.h"
#include "json_fields.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::service {

class Database;
class RequestContext;
class ServiceClock;
struct ServiceConfig;

// Spreadsheet records, revisions and the shared steps of copies. Every function runs inside the
// caller's transaction.
namespace spreadsheets {

struct NewSpreadsheet {
    std::int64_t ownerId = 0;
    std::string name;
    std::string description;
    std::string language = "en";
};

// A spreadsheet's name, description and language as a request (or an archive) gives them.
struct Properties {
    std::optional<std::string> name; // trimmed, never blank
    std::optional<std::string> description;
    std::optional<std::string> language;
};

// Reads "name", "description" and "language" of a JSON object. ApiError 400 VALIDATION_ERROR for
// a blank or missing required name, a wrong type or a text over its limit.
Properties readProperties(const Json &object, bool nameRequired);

// One sheet's content, as copies and snapshots carry it.
struct SheetContent {
    std::string name;
    Matrix rows;
};

// A file about to become a media record: its type and thumbnail are worked out before the write
// transaction, since decoding a picture is the slow part.
struct PreparedMedia {
    std::string bytes;
    std::string mimeType;
    std::optional<std::string> thumbnail;
    std::optional<std::string> fileName; // as safeFileName made it
};

// The SpreadsheetDTO; "userPermission" only when the caller holds one.
Json toJson(Database &db, std::int64_t spreadsheetId, Permission callerPermission);
// Inserts the record; returns its id.
std::int64_t create(Database &db, ServiceClock &clock, const NewSpreadsheet &spreadsheet);
// The spreadsheet's name. ApiError 404 when it does not exist.
std::string nameOf(Database &db, std::int64_t spreadsheetId);
// Creates a spreadsheet of ownerId named name, with the source's description and language;
// returns its id.
std::int64_t createLike(Database &db, ServiceClock &clock, std::int64_t sourceId, std::int64_t ownerId,
                        const std::string &name);
// Gives the target every permission of the source except exceptUserId's.
void copyPermissions(Database &db, std::int64_t sourceId, std::int64_t targetId, std::int64_t exceptUserId);
// Deletes the spreadsheet with its sheets, permissions and media.
void remove(Database &db, std::int64_t spreadsheetId);

// The data checksum over every sheet of the spreadsheet as stored now.
std::string currentChecksum(Database &db, std::int64_t spreadsheetId);
// Compares the request's "Tabulon-Data-Checksum" with the stored state: ApiError 400
// MISSING_DATA_CHECKSUM when absent, 409 STALE_DATA when different. Call inside the write
// transaction, before any change.
void requireFreshChecksum(RequestContext &request, std::int64_t spreadsheetId);

// A change to the spreadsheet or any of its sheets: a fresh timestamp.
void touchSpreadsheet(Database &db, ServiceClock &clock, std::int64_t spreadsheetId);

// Ids of "_media_<id>" cells (whole-cell matches only).
std::set<std::int64_t> referencedMedia(const Matrix &rows);
// Rewrites whole-cell "_media_<old>" to "_media_<new>"; returns whether anything changed.
bool rewriteMediaReferences(Matrix &rows, const std::map<std::int64_t, std::int64_t> &newIds);
// Gives the target spreadsheet its own record of each listed media of the source (bytes shared);
// ids that are not media of the source are skipped. Returns old id → new id.
std::map<std::int64_t, std::int64_t> duplicateMedia(Database &db, ServiceClock &clock,
                                                    const std::set<std::int64_t> &mediaIds,
                                                    std::int64_t sourceSpreadsheetId,
                                                    std::int64_t targetSpreadsheetId);
// Detects the file's type and makes its thumbnail (JPEG and PNG pictures). Thread-safe. `fileName`
// goes through safeFileName.
PreparedMedia prepareMedia(std::string bytes, std::string_view fileName = {});
// The name a file keeps in this service and in archives: the last part of `name` after any slash
// or backslash, without control characters, with the characters that some systems refuse in file
// names (< > : " | ? *) as "_", without blanks or dots at its ends, at most 200 bytes (the end of a long
// stem cut, its extension kept); none when nothing is left or the text is not UTF-8.
std::optional<std::string> safeFileName(std::string_view name);
// Stores a new media record of the spreadsheet; returns its id.
std::int64_t insertMedia(Database &db, ServiceClock &clock, std::int64_t spreadsheetId, const PreparedMedia &media);
// Adds sheets with their rows, in order, after the spreadsheet's existing ones. ApiError 400
// SHEET_NAME_TAKEN when a name repeats.
void addSheets(Database &db, ServiceClock &clock, const ServiceConfig &config, std::int64_t spreadsheetId,
               const std::vector<SheetContent> &sheets);
// Fills a new spreadsheet with sheets (in order), media of mediaSource duplicated and references
// rewritten.
void fillWithSheets(Database &db, ServiceClock &clock, const ServiceConfig &config, std::int64_t spreadsheetId,
                    std::vector<SheetContent> sheets, std::int64_t mediaSourceSpreadsheetId);
// The spreadsheet's sheets with their rows, in order.
std::vector<SheetContent> readSheets(Database &db, std::int64_t spreadsheetId);

} // namespace spreadsheets

} // namespace tabulon::service
