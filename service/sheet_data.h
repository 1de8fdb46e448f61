#pragma once

#include "checksums.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tabulon::service {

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
};

// Sheets and their rows. Rows are stored one per record, by position, as JSON arrays of texts.
// Every function runs inside the caller's transaction; none touches versions or timestamps
// (see revisions.h).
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

std::int64_t rowCount(Database &db, std::int64_t sheetId);
Matrix readAll(Database &db, std::int64_t sheetId);
// Appends rows; ApiError 400 when the sheet would exceed the row limit.
void append(Database &db, const ServiceConfig &config, std::int64_t sheetId, const Matrix &rows);
// Replaces the row at index; ApiError 404 when index >= row count.
void updateRow(Database &db, std::int64_t sheetId, std::int64_t index, const Row &values);
// Inserts a row at index (an index past the end appends).
void insertRow(Database &db, const ServiceConfig &config, std::int64_t sheetId, std::int64_t index, const Row &values);
// Deletes the rows at the given positions (all counted before the deletion); ApiError 404 and no
// change when one is out of range.
void deleteRows(Database &db, std::int64_t sheetId, const std::set<std::int64_t> &indexes);
void clear(Database &db, std::int64_t sheetId);
// Makes the sheet's rows exactly these.
void replaceAll(Database &db, std::int64_t sheetId, const Matrix &rows);

std::string encodeRow(const Row &row);
Row decodeRow(const std::string &text);

} // namespace sheets

} // namespace tabulon::service
