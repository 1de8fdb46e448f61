#pragma once

#include "checksums.h"
#include "sheet_data.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tabulon::service {

class CompactRows;
class Database;
class ServiceClock;
class Statement;
struct ServiceConfig;

// One cell-level change in the incremental form of the delta read, which clients apply in order:
// DELETE of column -1 removes a row, DELETE of a cell empties it, UPDATE sets a cell, INSERT of
// "row_inserted" inserts an empty row, any other INSERT sets a cell.
struct CellChange {
    enum class Type : std::uint8_t { insert = 0, update = 1, remove = 2 };

    std::int64_t row = 0;
    std::int64_t col = 0; // -1: the whole row
    Type type = Type::insert;
    std::optional<std::string> value;
};

inline constexpr const char *kRowInserted = "row_inserted";

// "INSERT", "UPDATE" or "DELETE".
const char *wireName(CellChange::Type type);

// The changes one write transaction makes to sheets and their rows; every writer of rows goes
// through it. Each change keeps the sheet's cell checksum, its count of non-empty cells and its
// rows' RowSums exact, and is noted cell by cell as a client will apply it; finish() gives every
// sheet changed (or touched) a new version and revision and files its noted changes in its change
// log under that version. A sheet created in the transaction gets no log entries: what it holds at
// commit is its version 1.
//
// The noted changes are right for every client whatever version it starts from: a client keeps no
// trailing empty rows, so a row is removed or inserted only where a non-empty row lies at or after
// it; in the empty tail both change nothing.
class SheetEdits {
public:
    // Row i of count rows, given in scratch or elsewhere (valid until the next call).
    using RowSource = std::function<const Row &(std::size_t i, Row &scratch)>;

    SheetEdits(Database &db, ServiceClock &clock, const ServiceConfig &config);
    ~SheetEdits();
    SheetEdits(const SheetEdits &) = delete;
    SheetEdits &operator=(const SheetEdits &) = delete;

    // An empty sheet, version 1. ApiError 400 SHEET_NAME_TAKEN.
    SheetInfo create(std::int64_t spreadsheetId, const std::string &name);
    // Deletes the sheet with its rows and its log.
    void remove(std::int64_t sheetId);

    // Appends rows; ApiError 400 when the sheet would exceed the row limit.
    void append(std::int64_t sheetId, const Matrix &rows);
    void append(std::int64_t sheetId, const CompactRows &rows);
    void append(std::int64_t sheetId, std::size_t count, const RowSource &rowAt);
    // Replaces the row at index; ApiError 404 when index >= row count.
    void updateRow(std::int64_t sheetId, std::int64_t index, const Row &values);
    // Inserts rows one after the other, each at its index in the sheet as the earlier ones left it
    // (an index past the end appends), with the rows, sums and noted changes that many single
    // inserts give, but moving the sheet's rows once. Each row is validated as it comes: ApiError
    // 400 for a bad row or when the sheet would exceed the row limit.
    void insertRows(std::int64_t sheetId, const std::vector<std::pair<std::int64_t, Row>> &inserts);
    // Deletes the rows at the given positions (all counted before the deletion); ApiError 404 and
    // no change when one is out of range.
    void deleteRows(std::int64_t sheetId, const std::set<std::int64_t> &indexes);
    // Makes the sheet's rows exactly these (none to clear it).
    void replaceAll(std::int64_t sheetId, const Matrix &rows);
    void replaceAll(std::int64_t sheetId, std::size_t count, const RowSource &rowAt);
    // A new version for the sheet even when nothing changes in it.
    void touch(std::int64_t sheetId);

    // Versions, revisions, kept sums and change logs of every sheet changed so far; call once,
    // before the transaction commits.
    void finish();

private:
    struct Pending {
        SheetInfo sheet;
        bool created = false;
        // False once the changes outgrow the log: it then restarts at the new version.
        bool recording = true;
        std::vector<CellChange> changes;
        std::uint32_t checksum = 0;
        std::int64_t cellCount = 0;
    };

    struct StoredRow {
        Row cells;
        RowSums sums;
    };

    Pending &pendingOf(std::int64_t sheetId);
    // Appends count rows, the i-th given by rowAt(i, scratch).
    template <typename RowAt>
    void appendEach(std::int64_t sheetId, std::size_t count, const RowAt &rowAt);
    std::optional<StoredRow> readRow(std::int64_t sheetId, std::int64_t position);
    // The position of the last row that has a non-empty cell.
    std::optional<std::int64_t> lastFilledRow(std::int64_t sheetId);
    void insertRecord(std::int64_t sheetId, std::int64_t position, const Row &row, const RowSums &sums);
    // Rows as they are stored, into m_encoded.
    const std::string &encode(const Row &row);
    void requireRoom(std::int64_t current, std::size_t added) const;

    void note(Pending &pending, CellChange change);
    void noteSet(Pending &pending, std::int64_t row, std::int64_t col, const std::string &value, bool wasEmpty);
    // The cells of a row that lands where the client has only empty cells.
    void noteNewCells(Pending &pending, std::int64_t row, const Row &cells);
    void noteRowDiff(Pending &pending, std::int64_t row, const Row &before, const Row &after);

    void writeLog(const Pending &pending, std::int64_t version);
    void cutLog(std::int64_t sheetId, std::int64_t version);

    Database &m_db;
    ServiceClock &m_clock;
    const ServiceConfig &m_config;
    std::map<std::int64_t, Pending> m_pending;
    // Prepared once for every row a batch writes.
    std::unique_ptr<Statement> m_insertRow;
    std::string m_encoded;
};

} // namespace tabulon::service
