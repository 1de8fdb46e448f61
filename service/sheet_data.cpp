/*
 * Reads and creates sheets in the database, converts rows between texts and their stored JSON, and
 * checks or fills in the sums kept beside them. The lookups share one column list and one reader.
 * The sums exist at two levels, per row in sheet_rows and in total in sheets, and one
 * recomputation from the cells serves both the filling in of missing sums and their verification.
 * Neither of these changes any cells. No transaction is opened here, so functions that run several
 * statements rely on the caller's.
 */
#include "sheet_data.h"

#include "api_error.h"
#include "compact_rows.h"
#include "database.h"
#include "json_fields.h"
#include "json_text.h"
#include "service_config.h"
#include "text_util.h"

namespace tabulon::service::sheets {

namespace {

// Reads by column number, so the order here must match kInfoColumns; a new column goes at the end
// of both. The query must already stand on a row.
SheetInfo readInfo(const Statement &query)
{
    SheetInfo info;
    info.id = query.columnInt(0);
    info.spreadsheetId = query.columnInt(1);
    info.name = query.columnText(2);
    info.orderIndex = query.columnInt(3);
    info.version = query.columnInt(4);
    info.updatedAtMs = query.columnInt(5);
    info.cellChecksum = static_cast<std::uint32_t>(query.columnInt(6));
    info.cellCount = query.columnInt(7);
    info.logFrom = query.columnInt(8);
    info.logSize = query.columnInt(9);
    return info;
}

// Ends after the table name with a blank, so that callers can append their own WHERE or ORDER BY.
constexpr const char *kInfoColumns = "SELECT id, spreadsheet_id, name, order_index, version, updated_at, "
                                     "cell_checksum, cell_count, log_from, log_size FROM sheets ";

// The sums of every row of a sheet as its cells give them, and the sheet's totals.
struct RecomputedSums {
    std::vector<std::pair<std::int64_t, RowSums>> rows; // position, sums
    std::uint32_t checksum = 0;
    std::int64_t count = 0;
};

// Decodes each row of the sheet and derives its sums afresh, without looking at the kept ones. A
// sheet without rows gives zero totals and an empty list.
RecomputedSums recompute(Database &db, std::int64_t sheetId)
{
    RecomputedSums result;
    auto query = db.prepare("SELECT position, cells FROM sheet_rows WHERE sheet_id = ? ORDER BY position");
    query.bind(1, sheetId);
    while (query.step()) {
        const auto position = query.columnInt(0);
        const auto sums = rowSums(decodeRow(query.columnText(1)));
        // The total is a sum of row shares in 32 bits, wrapping around on overflow. Each share
        // depends on the row's position as well as its cells. Being a sum, the total does not
        // depend on the order in which rows are added.
        result.checksum += rowShare(position, sums);
        result.count += sums.filled;
        result.rows.emplace_back(position, sums);
    }
    return result;
}

} // namespace

// The written form must stay readable for decodeRowInto, which reads the stored rows back.
std::string encodeRow(const Row &row)
{
    std::string text;
    jsontext::appendStrings(text, row);
    return text;
}

Row decodeRow(std::string_view text)
{
    Row row;
    decodeRowInto(text, row);
    return row;
}

// Tries the fast reader first and parses with the JSON library only when that one declines. Text
// that is not a JSON array of strings ends in the library's exception.
void decodeRowInto(std::string_view text, Row &row)
{
    // The library reads what the writer here did not write (and refuses what is not JSON).
    if (!jsontext::readStrings(text, row))
        row = Json::parse(text).get<Row>();
}

// The id is enough to find a sheet; whether it belongs to the spreadsheet the caller means is left
// to the caller, who can compare spreadsheetId.
std::optional<SheetInfo> find(Database &db, std::int64_t sheetId)
{
    auto query = db.prepare(std::string(kInfoColumns) + "WHERE id = ?");
    query.bind(1, sheetId);
    if (!query.step())
        return std::nullopt;
    return readInfo(query);
}

SheetInfo require(Database &db, std::int64_t sheetId)
{
    auto sheet = find(db, sheetId);
    if (!sheet)
        throw ApiError::notFound("Sheet");
    return *sheet;
}

std::optional<SheetInfo> findByName(Database &db, std::int64_t spreadsheetId, const std::string &name)
{
    auto query = db.prepare(std::string(kInfoColumns) + "WHERE spreadsheet_id = ? AND name = ?");
    query.bind(1, spreadsheetId).bind(2, name);
    if (!query.step())
        return std::nullopt;
    return readInfo(query);
}

// The id decides between sheets of equal order_index, so the order is the same on every call.
std::vector<SheetInfo> listOf(Database &db, std::int64_t spreadsheetId)
{
    auto query = db.prepare(std::string(kInfoColumns) + "WHERE spreadsheet_id = ? ORDER BY order_index, id");
    query.bind(1, spreadsheetId);
    std::vector<SheetInfo> result;
    while (query.step())
        result.push_back(readInfo(query));
    return result;
}

// The name is checked for being empty, too long and already taken before anything is written. The
// check for a taken name and the insert are separate statements, so they belong in one
// transaction.
SheetInfo create(Database &db, std::int64_t spreadsheetId, const std::string &name, std::int64_t timestampMs)
{
    if (name.empty())
        throw ApiError::validation("A sheet needs a name");
    requireNameLength(name, "A sheet name");
    if (findByName(db, spreadsheetId, name))
        throw ApiError::badRequest("SHEET_NAME_TAKEN", "A sheet of that name already exists");
    std::int64_t orderIndex = 0;
    {
        // One past the highest index, not the number of sheets: with 0, 1 and 4 the new sheet gets
        // 5, so gaps left by removed sheets do no harm. The first sheet has no maximum to go by
        // and gets 0.
        auto query = db.prepare("SELECT coalesce(max(order_index) + 1, 0) FROM sheets WHERE spreadsheet_id = ?");
        query.bind(1, spreadsheetId);
        query.step();
        orderIndex = query.columnInt(0);
    }
    // An empty sheet has checksum and cell count 0. Its log starts at version 1, the sheet's own
    // version, so it covers every later change.
    db.prepare("INSERT INTO sheets (spreadsheet_id, name, order_index, version, updated_at, cell_checksum, cell_count, "
               "log_from, log_size) VALUES (?, ?, ?, 1, ?, 0, 0, 1, 0)")
        .bind(1, spreadsheetId)
        .bind(2, name)
        .bind(3, orderIndex)
        .bind(4, timestampMs)
        .run();
    // Built by hand to spare a second read, so it must agree with the insert above. The checksum,
    // cell count and log size are left at their initial 0, as inserted.
    SheetInfo info;
    info.id = db.lastInsertId();
    info.spreadsheetId = spreadsheetId;
    info.name = name;
    info.orderIndex = orderIndex;
    info.version = 1;
    info.updatedAtMs = timestampMs;
    info.logFrom = 1;
    return info;
}

void remove(Database &db, std::int64_t sheetId)
{
    db.prepare("DELETE FROM sheets WHERE id = ?").bind(1, sheetId).run();
}

// Throws at the first row or cell over its limit. Cell sizes are bytes, not characters, so a
// two-byte UTF-8 letter counts twice. A row or cell exactly at the limit passes.
void validateRows(const ServiceConfig &config, const Matrix &rows)
{
    for (const auto &row : rows) {
        if (static_cast<std::int64_t>(row.size()) > config.maxColumnsPerRow)
            throw ApiError::validation("A row holds at most " + std::to_string(config.maxColumnsPerRow) + " cells");
        for (const auto &cell : row)
            if (static_cast<std::int64_t>(cell.size()) > config.maxCellBytes)
                throw ApiError::validation("A cell holds at most " + std::to_string(config.maxCellBytes) + " bytes");
    }
}

void validateRows(const ServiceConfig &config, const CompactRows &rows)
{
    validateRows(config, rows, 0, rows.size());
}

// The end is exclusive and must not exceed the number of rows. With begin equal to end nothing is
// checked.
void validateRows(const ServiceConfig &config, const CompactRows &rows, std::size_t begin, std::size_t end)
{
    for (std::size_t i = begin; i < end; ++i) {
        const auto width = rows.width(i);
        if (static_cast<std::int64_t>(width) > config.maxColumnsPerRow)
            throw ApiError::validation("A row holds at most " + std::to_string(config.maxColumnsPerRow) + " cells");
        for (std::size_t c = 0; c < width; ++c)
            if (static_cast<std::int64_t>(rows.cell(i, c).size()) > config.maxCellBytes)
                throw ApiError::validation("A cell holds at most " + std::to_string(config.maxCellBytes) + " bytes");
    }
}

// Takes the last position plus one, which is the number of rows as long as positions run from 0
// without gaps. An aggregate query gives one row even for an empty sheet, where coalesce turns the
// missing maximum into 0.
std::int64_t rowCount(Database &db, std::int64_t sheetId)
{
    auto query = db.prepare("SELECT coalesce(max(position) + 1, 0) FROM sheet_rows WHERE sheet_id = ?");
    query.bind(1, sheetId);
    query.step();
    return query.columnInt(0);
}

// Decodes the whole sheet into memory. A row's index in the result equals its position only while
// positions have no gaps.
Matrix readAll(Database &db, std::int64_t sheetId)
{
    auto query = db.prepare("SELECT cells FROM sheet_rows WHERE sheet_id = ? ORDER BY position");
    query.bind(1, sheetId);
    Matrix rows;
    while (query.step())
        rows.push_back(decodeRow(query.columnText(0)));
    return rows;
}

void completeKeptSums(Database &db)
{
    // The ids are collected first, because the updates below change the very column this query
    // selects by.
    std::vector<std::int64_t> missing;
    {
        auto query = db.prepare("SELECT id FROM sheets WHERE cell_checksum IS NULL");
        while (query.step())
            missing.push_back(query.columnInt(0));
    }
    // Prepared once for all rows of all sheets, hence the reset after each run before new values
    // are bound.
    auto updateRow = db.prepare("UPDATE sheet_rows SET filled = ?, weight = ?, base = ? WHERE sheet_id = ? AND position = ?");
    for (const auto sheetId : missing) {
        const auto sums = recompute(db, sheetId);
        for (const auto &[position, row] : sums.rows) {
            updateRow.bind(1, row.filled).bind(2, std::int64_t{row.weight}).bind(3, std::int64_t{row.base});
            updateRow.bind(4, sheetId).bind(5, position);
            updateRow.run();
            updateRow.reset();
        }
        // Filling in the checksum takes the sheet off the list of missing ones, so it comes after
        // the sheet's rows. A sheet without rows gets 0, not null, and is not picked again. The
        // log is declared empty from the current version on, since earlier changes were not
        // recorded.
        db.prepare("UPDATE sheets SET cell_checksum = ?, cell_count = ?, log_from = version, log_size = 0 WHERE id = ?")
            .bind(1, std::int64_t{sums.checksum})
            .bind(2, sums.count)
            .bind(3, sheetId)
            .run();
    }
}

// Only reads and reports. It goes on after a difference, so one sheet can yield several lines.
std::vector<std::string> verifyKeptSums(Database &db)
{
    std::vector<std::string> problems;
    std::vector<SheetInfo> all;
    {
        auto query = db.prepare(std::string(kInfoColumns) + "ORDER BY id");
        while (query.step())
            all.push_back(readInfo(query));
    }
    for (const auto &sheet : all) {
        const auto where = "sheet " + std::to_string(sheet.id) + " (" + sheet.name + ")";
        const auto sums = recompute(db, sheet.id);
        if (sums.checksum != sheet.cellChecksum)
            problems.push_back(where + ": kept cell checksum " + std::to_string(sheet.cellChecksum) + ", rows give "
                               + std::to_string(sums.checksum));
        if (sums.count != sheet.cellCount)
            problems.push_back(where + ": kept non-empty cell count " + std::to_string(sheet.cellCount)
                               + ", rows give " + std::to_string(sums.count));
        // Positions start at 0, so the last one plus one must equal the number of rows: 0, 1, 3
        // gives 4 against 3. The test for an empty list protects the access to the last element.
        if (!sums.rows.empty() && sums.rows.back().first + 1 != static_cast<std::int64_t>(sums.rows.size()))
            problems.push_back(where + ": row positions have gaps");
        // Reads the same rows in the same order as the recomputation, so the two are matched by
        // stepping together, not by comparing positions. This holds only if no row is added or
        // removed in between.
        auto query = db.prepare("SELECT position, filled, weight, base FROM sheet_rows WHERE sheet_id = ? ORDER BY position");
        query.bind(1, sheet.id);
        for (const auto &[position, row] : sums.rows) {
            if (!query.step())
                break;
            const RowSums kept{query.columnInt(1), static_cast<std::uint32_t>(query.columnInt(2)),
                               static_cast<std::uint32_t>(query.columnInt(3))};
            if (kept != row)
                problems.push_back(where + ": kept sums of row " + std::to_string(position) + " differ from its cells");
        }
    }
    return problems;
}

} // namespace tabulon::service::sheets
