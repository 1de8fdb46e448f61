#pragma once

#include "checksums.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::service {

class CompactRows;
class Database;
struct ServiceConfig;

// The name of the sheet that holds a spreadsheet's structure; the service never interprets it.
inline constexpr const char *kMetadataSheetName = "_METADATAS";

struct SheetInfo {
    std::int64_t id = 0;
    std::int64_t spreadsheetId = 0;
    std::string name;
    std::int64_t orderIndex = 0;
    std::int64_t version = 0;
    std::int64_t updatedAtMs = 0;
    // Kept by every write (see SheetEdits).
    std::uint32_t cellChecksum = 0;
    std::int64_t cellCount = 0; // non-empty cells
    // The change log holds every change after this version (see SheetEdits).
    std::int64_t logFrom = 0;
    std::int64_t logSize = 0;
};

// Sheets and their rows. Rows are stored one per record, by position, as JSON arrays of texts,
// each with its RowSums. Every function runs inside the caller's transaction; rows change only
// through SheetEdits, which keeps the checksums, versions and the change log.
namespace sheets {

std::optional<SheetInfo> find(Database &db, std::int64_t sheetId);
// As find; ApiError 404 when there is no such sheet.
SheetInfo require(Database &db, std::int64_t sheetId);
std::optional<SheetInfo> findByName(Database &db, std::int64_t spreadsheetId, const std::string &name);
// The spreadsheet's sheets in orderIndex order.
std::vector<SheetInfo> listOf(Database &db, std::int64_t spreadsheetId);
// Creates an empty sheet (version 1, orderIndex after the last). ApiError 400 SHEET_NAME_TAKEN.
SheetInfo create(Database &db, std::int64_t spreadsheetId, const std::string &name, std::int64_t timestampMs);
void remove(Database &db, std::int64_t sheetId);

// Refuses rows beyond the size limits with ApiError 400.
void validateRows(const ServiceConfig &config, const Matrix &rows);
void validateRows(const ServiceConfig &config, const CompactRows &rows);
// Rows begin to end of rows.
void validateRows(const ServiceConfig &config, const CompactRows &rows, std::size_t begin, std::size_t end);

std::int64_t rowCount(Database &db, std::int64_t sheetId);
Matrix readAll(Database &db, std::int64_t sheetId);

std::string encodeRow(const Row &row);
Row decodeRow(std::string_view text);
// As decodeRow, into row, whose strings keep their memory.
void decodeRowInto(std::string_view text, Row &row);

// Computes the kept sums of sheets and rows that have none yet (a database from before they were
// kept); their change log starts at their current version.
void completeKeptSums(Database &db);
// Recomputes every kept sum from the rows; one line per difference found (none when all agree).
std::vector<std::string> verifyKeptSums(Database &db);

} // namespace sheets

} // namespace tabulon::service
