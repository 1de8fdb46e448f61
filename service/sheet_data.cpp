#include "sheet_data.h"

#include "api_error.h"
#include "database.h"
#include "json_fields.h"
#include "service_config.h"
#include "text_util.h"

namespace tabulon::service::sheets {

namespace {

SheetInfo readInfo(const Statement &query)
{
    SheetInfo info;
    info.id = query.columnInt(0);
    info.spreadsheetId = query.columnInt(1);
    info.name = query.columnText(2);
    info.orderIndex = query.columnInt(3);
    info.version = query.columnInt(4);
    info.updatedAtMs = query.columnInt(5);
    return info;
}

constexpr const char *kInfoColumns = "SELECT id, spreadsheet_id, name, order_index, version, updated_at FROM sheets ";

void insertRowAt(Database &db, std::int64_t sheetId, std::int64_t position, const Row &row)
{
    db.prepare("INSERT INTO sheet_rows (sheet_id, position, cells) VALUES (?, ?, ?)")
        .bind(1, sheetId)
        .bind(2, position)
        .bind(3, encodeRow(row))
        .run();
}

void requireRoom(const ServiceConfig &config, std::int64_t current, std::size_t added)
{
    if (current + static_cast<std::int64_t>(added) > config.maxRowsPerSheet)
        throw ApiError::validation("A sheet holds at most " + std::to_string(config.maxRowsPerSheet) + " rows");
}

} // namespace

std::string encodeRow(const Row &row)
{
    return Json(row).dump();
}

Row decodeRow(const std::string &text)
{
    return Json::parse(text).get<Row>();
}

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

std::vector<SheetInfo> listOf(Database &db, std::int64_t spreadsheetId)
{
    auto query = db.prepare(std::string(kInfoColumns) + "WHERE spreadsheet_id = ? ORDER BY order_index, id");
    query.bind(1, spreadsheetId);
    std::vector<SheetInfo> result;
    while (query.step())
        result.push_back(readInfo(query));
    return result;
}

SheetInfo create(Database &db, std::int64_t spreadsheetId, const std::string &name, std::int64_t timestampMs)
{
    if (name.empty())
        throw ApiError::validation("A sheet needs a name");
    requireNameLength(name, "A sheet name");
    if (findByName(db, spreadsheetId, name))
        throw ApiError::badRequest("SHEET_NAME_TAKEN", "A sheet of that name already exists");
    std::int64_t orderIndex = 0;
    {
        auto query = db.prepare("SELECT coalesce(max(order_index) + 1, 0) FROM sheets WHERE spreadsheet_id = ?");
        query.bind(1, spreadsheetId);
        query.step();
        orderIndex = query.columnInt(0);
    }
    db.prepare("INSERT INTO sheets (spreadsheet_id, name, order_index, version, updated_at) VALUES (?, ?, ?, 1, ?)")
        .bind(1, spreadsheetId)
        .bind(2, name)
        .bind(3, orderIndex)
        .bind(4, timestampMs)
        .run();
    return SheetInfo{db.lastInsertId(), spreadsheetId, name, orderIndex, 1, timestampMs};
}

void remove(Database &db, std::int64_t sheetId)
{
    db.prepare("DELETE FROM sheets WHERE id = ?").bind(1, sheetId).run();
}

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

std::int64_t rowCount(Database &db, std::int64_t sheetId)
{
    auto query = db.prepare("SELECT coalesce(max(position) + 1, 0) FROM sheet_rows WHERE sheet_id = ?");
    query.bind(1, sheetId);
    query.step();
    return query.columnInt(0);
}

Matrix readAll(Database &db, std::int64_t sheetId)
{
    auto query = db.prepare("SELECT cells FROM sheet_rows WHERE sheet_id = ? ORDER BY position");
    query.bind(1, sheetId);
    Matrix rows;
    while (query.step())
        rows.push_back(decodeRow(query.columnText(0)));
    return rows;
}

void append(Database &db, const ServiceConfig &config, std::int64_t sheetId, const Matrix &rows)
{
    auto next = rowCount(db, sheetId);
    requireRoom(config, next, rows.size());
    auto insert = db.prepare("INSERT INTO sheet_rows (sheet_id, position, cells) VALUES (?, ?, ?)");
    for (const auto &row : rows) {
        insert.bind(1, sheetId).bind(2, next++).bind(3, encodeRow(row));
        insert.run();
        insert.reset();
    }
}

void updateRow(Database &db, std::int64_t sheetId, std::int64_t index, const Row &values)
{
    auto update = db.prepare("UPDATE sheet_rows SET cells = ? WHERE sheet_id = ? AND position = ?");
    update.bind(1, encodeRow(values)).bind(2, sheetId).bind(3, index).run();
    if (db.changes() == 0)
        throw ApiError::notFound("Row");
}

void insertRow(Database &db, const ServiceConfig &config, std::int64_t sheetId, std::int64_t index, const Row &values)
{
    const auto count = rowCount(db, sheetId);
    requireRoom(config, count, 1);
    if (index < count) {
        // Two passes through negative positions keep (sheet, position) unique at every step.
        db.prepare("UPDATE sheet_rows SET position = -position - 2 WHERE sheet_id = ? AND position >= ?")
            .bind(1, sheetId)
            .bind(2, index)
            .run();
        db.prepare("UPDATE sheet_rows SET position = -position - 1 WHERE sheet_id = ? AND position < 0")
            .bind(1, sheetId)
            .run();
    }
    insertRowAt(db, sheetId, std::min(index, count), values);
}

void deleteRows(Database &db, std::int64_t sheetId, const std::set<std::int64_t> &indexes)
{
    if (indexes.empty())
        return;
    const auto count = rowCount(db, sheetId);
    if (*indexes.begin() < 0 || *indexes.rbegin() >= count)
        throw ApiError::notFound("Row");
    {
        auto remove = db.prepare("DELETE FROM sheet_rows WHERE sheet_id = ? AND position = ?");
        for (auto index : indexes) {
            remove.bind(1, sheetId).bind(2, index);
            remove.run();
            remove.reset();
        }
    }
    // Close the gaps in ascending order: each row moves down into a slot already vacated.
    std::vector<std::int64_t> remaining;
    {
        auto query = db.prepare("SELECT position FROM sheet_rows WHERE sheet_id = ? AND position > ? ORDER BY position");
        query.bind(1, sheetId).bind(2, *indexes.begin());
        while (query.step())
            remaining.push_back(query.columnInt(0));
    }
    auto move = db.prepare("UPDATE sheet_rows SET position = ? WHERE sheet_id = ? AND position = ?");
    auto target = *indexes.begin();
    for (auto position : remaining) {
        if (position != target) {
            move.bind(1, target).bind(2, sheetId).bind(3, position);
            move.run();
            move.reset();
        }
        ++target;
    }
}

void clear(Database &db, std::int64_t sheetId)
{
    db.prepare("DELETE FROM sheet_rows WHERE sheet_id = ?").bind(1, sheetId).run();
}

void replaceAll(Database &db, std::int64_t sheetId, const Matrix &rows)
{
    clear(db, sheetId);
    auto insert = db.prepare("INSERT INTO sheet_rows (sheet_id, position, cells) VALUES (?, ?, ?)");
    std::int64_t position = 0;
    for (const auto &row : rows) {
        insert.bind(1, sheetId).bind(2, position++).bind(3, encodeRow(row));
        insert.run();
        insert.reset();
    }
}

} // namespace tabulon::service::sheets
