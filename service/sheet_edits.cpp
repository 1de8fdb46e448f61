/*
 * Keeps three things in step while rows are edited: the stored rows, a running checksum and
 * filled-cell count for the sheet, and the list of cell changes that clients will replay. An edit
 * fetches the sheet's entry in m_pending, adjusts its sums along with the rows, and notes changes
 * for as long as the entry is recording. finish() then walks the entries and writes sums, version
 * and log, so that several edits of one sheet share one new version. Positions run from 0 without
 * gaps, and the edits that insert or delete rows restore that before they return.
 */
#include "sheet_edits.h"

#include "compact_rows.h"

#include "api_error.h"
#include "database.h"
#include "json_text.h"
#include "service_clock.h"
#include "service_config.h"

#include <algorithm>

namespace tabulon::service {

namespace {

// A log never trimmed below this many changes, however small its sheet.
constexpr std::int64_t kLogFloor = 1000;

// What moving a row adds to the checksum. The arithmetic wraps modulo 2^32, so a move towards the
// start needs no sign: adding the wrapped value to the unsigned checksum subtracts. The row's base
// plays no part, as a move leaves it unchanged.
std::uint32_t shift(std::int64_t from, std::int64_t to, std::uint32_t weight)
{
    return (indexHash(to) - indexHash(from)) * weight;
}

// Places of a sequence, each free or taken, found by how many free ones lie before them.
class FreePlaces {
public:
    explicit FreePlaces(std::size_t size) : m_tree(size + 1, 0)
    {
        // Builds the tree in one pass: each node counts itself, then hands its finished sum to its
        // parent, which comes later. For size 4 the nodes 1 to 4 end as 1, 2, 1, 4.
        for (std::size_t i = 1; i <= size; ++i) {
            ++m_tree[i];
            if (const auto parent = i + lowBit(i); parent <= size)
                m_tree[parent] += m_tree[i];
        }
        // Ends as the largest power of two not above size, the first stride of the search in
        // take(); it stays 1 for an empty sequence.
        while (m_top * 2 <= size)
            m_top *= 2;
    }

    // Takes the free place with `rank` free places before it; there must be one.
    std::size_t take(std::size_t rank)
    {
        // Descends by halving strides. With 4 places all free, take(2) refuses stride 4 (4 > 2),
        // accepts stride 2 (rank drops to 0), refuses stride 1, and returns place 2.
        std::size_t at = 0; // places, from the first, with at most `rank` free ones among them
        for (auto step = m_top; step > 0; step /= 2)
            if (at + step < m_tree.size() && m_tree[at + step] <= rank) {
                // Because the test accepts equality, the search also steps over places already
                // taken, which count 0. A second take(2) in the example passes place 2 and returns
                // 3.
                at += step;
                rank -= m_tree[at];
            }
        // Node at + 1 stands for the zero-based place `at`; it and each range that covers it lose
        // one free place.
        for (auto i = at + 1; i < m_tree.size(); i += lowBit(i))
            --m_tree[i];
        return at;
    }

private:
    // The lowest set bit, by unsigned negation: 12 gives 4. It is the length of the range a node
    // covers and the step to its parent.
    static std::size_t lowBit(std::size_t i) { return i & (~i + 1); }

    std::vector<std::size_t> m_tree; // free places counted over Fenwick ranges, 1-based
    std::size_t m_top = 1;
};

} // namespace

const char *wireName(CellChange::Type type)
{
    switch (type) {
    case CellChange::Type::update:
        return "UPDATE";
    case CellChange::Type::remove:
        return "DELETE";
    case CellChange::Type::insert:
        break;
    }
    return "INSERT";
}

SheetEdits::SheetEdits(Database &db, ServiceClock &clock, const ServiceConfig &config)
    : m_db(db), m_clock(clock), m_config(config)
{
}

// Defined here because the header only forward-declares Statement, and destroying the unique_ptr
// needs the complete type.
SheetEdits::~SheetEdits() = default;

SheetInfo SheetEdits::create(std::int64_t spreadsheetId, const std::string &name)
{
    const auto sheet = sheets::create(m_db, spreadsheetId, name, m_clock.issueTimestamp());
    Pending pending;
    pending.sheet = sheet;
    pending.created = true;
    // With recording off, note() drops every change to this sheet, and replaceAll() skips its
    // comparison with stored rows. The sums start at 0 and are still kept.
    pending.recording = false;
    m_pending[sheet.id] = std::move(pending);
    return sheet;
}

void SheetEdits::remove(std::int64_t sheetId)
{
    sheets::remove(m_db, sheetId);
    // Without this, finish() would still treat the deleted sheet as changed and write sums and log
    // entries for it.
    m_pending.erase(sheetId);
}

template <typename RowAt>
void SheetEdits::appendEach(std::int64_t sheetId, std::size_t count, const RowAt &rowAt)
{
    // Fetched even when count is 0, so an empty append still gives an existing sheet a new
    // version.
    auto &pending = pendingOf(sheetId);
    auto next = sheets::rowCount(m_db, sheetId);
    // Checked for the whole batch before the first row is written; `next` then advances in memory,
    // sparing a count query for each row.
    requireRoom(next, count);
    Row scratch;
    for (std::size_t i = 0; i < count; ++i) {
        // The reference may point into scratch, which the next call overwrites, so everything that
        // needs this row happens within one turn of the loop.
        const Row &row = rowAt(i, scratch);
        const auto sums = rowSums(row);
        insertRecord(sheetId, next, row, sums);
        pending.checksum += rowShare(next, sums);
        pending.cellCount += sums.filled;
        noteNewCells(pending, next, row);
        ++next;
    }
}

void SheetEdits::append(std::int64_t sheetId, const Matrix &rows)
{
    // The explicit return type keeps the lambda from returning a copy of each row; scratch stays
    // unused, as the matrix already holds the rows.
    appendEach(sheetId, rows.size(), [&rows](std::size_t i, Row &) -> const Row & { return rows[i]; });
}

void SheetEdits::append(std::int64_t sheetId, const CompactRows &rows)
{
    // One row at a time out of the compact form: the whole never exists as strings.
    appendEach(sheetId, rows.size(), [&rows](std::size_t i, Row &scratch) -> const Row & {
        rows.copyRow(i, scratch);
        return scratch;
    });
}

void SheetEdits::append(std::int64_t sheetId, std::size_t count, const RowSource &rowAt)
{
    appendEach(sheetId, count, rowAt);
}

void SheetEdits::updateRow(std::int64_t sheetId, std::int64_t index, const Row &values)
{
    auto &pending = pendingOf(sheetId);
    // The old cells and sums must be read before the UPDATE overwrites them: the sums are what the
    // running totals give back, and the cells are what the diff compares against.
    const auto before = readRow(sheetId, index);
    if (!before)
        throw ApiError::notFound("Row");
    const auto sums = rowSums(values);
    m_db.prepare("UPDATE sheet_rows SET cells = ?, filled = ?, weight = ?, base = ? WHERE sheet_id = ? AND position = ?")
        .bind(1, sheets::encodeRow(values))
        .bind(2, sums.filled)
        .bind(3, std::int64_t{sums.weight})
        .bind(4, std::int64_t{sums.base})
        .bind(5, sheetId)
        .bind(6, index)
        .run();
    // Takes out the old row's share and adds the new one at the same position. The unsigned
    // checksum may wrap on the way; the signed count may fall, as when 3 filled cells become 1.
    pending.checksum += rowShare(index, sums) - rowShare(index, before->sums);
    pending.cellCount += sums.filled - before->sums.filled;
    noteRowDiff(pending, index, before->cells, values);
}

void SheetEdits::insertRows(std::int64_t sheetId, const std::vector<std::pair<std::int64_t, Row>> &inserts)
{
    auto &pending = pendingOf(sheetId);
    if (inserts.empty())
        return;
    const auto count = sheets::rowCount(m_db, sheetId);
    const auto n = static_cast<std::int64_t>(inserts.size());

    // The inserts one by one, as single inserts go: each row's checks, the position it takes in
    // the sheet as the earlier ones left it, and its noted changes.
    std::vector<std::int64_t> taken(inserts.size());
    // Kept from this loop for the final writes, so that each row is summed once.
    std::vector<RowSums> sums(inserts.size());
    // This loop writes no rows, so the stored state is queried once and `last` is then carried
    // forward by hand.
    auto last = lastFilledRow(sheetId); // in the sheet as the inserts so far left it
    for (std::int64_t k = 0; k < n; ++k) {
        const auto &[index, values] = inserts[static_cast<std::size_t>(k)];
        sheets::validateRows(m_config, {values});
        const auto current = count + k;
        requireRoom(current, 1);
        // Only the upper end is clamped here. With 3 rows, indexes 9 and 9 become positions 3 and
        // 4, since the first insert has already made the sheet longer.
        const auto position = std::min(index, current); // past the end: appended
        const auto &row = sums[static_cast<std::size_t>(k)] = rowSums(values);
        // A client holds the row now at the position, so the insert is one for it too; in the
        // empty tail, setting the cells is the insert.
        const bool visible = position < current && pending.recording && last && position <= *last;
        if (visible)
            note(pending, {position, -1, CellChange::Type::insert, kRowInserted});
        noteNewCells(pending, position, values);
        // A cell set after the insert, so that the client pads the new row like the others.
        if (visible && row.filled == 0)
            note(pending, {position, 0, CellChange::Type::remove, std::nullopt});
        // A row inserted at or before the last filled one pushes it down by one, even when the new
        // row is empty. Otherwise the new row becomes the last filled one only if it has a filled
        // cell.
        if (last && *last >= position)
            ++*last;
        else if (row.filled > 0)
            last = position;
        pending.cellCount += row.filled;
        taken[static_cast<std::size_t>(k)] = position;
    }

    // Where each inserted row ends: the later inserts only slide it, so, from the last insert
    // back, each takes the free place with as many free places before it as its position.
    const auto total = count + n;
    std::vector<std::int64_t> finalPosition(inserts.size());
    std::vector<bool> inserted(static_cast<std::size_t>(total), false);
    {
        // Example: rows A B C, then X and Y both inserted at 1. Y, the later one, takes place 1; X
        // wants one free place before it and gets 2. The result is A Y X B C. A free place with
        // the wanted rank exists, because count + k + 1 places are still free when insert k is
        // handled and its position is at most count + k.
        FreePlaces places(static_cast<std::size_t>(total));
        for (auto k = inserts.size(); k-- > 0;) {
            finalPosition[k] = static_cast<std::int64_t>(places.take(static_cast<std::size_t>(taken[k])));
            inserted[static_cast<std::size_t>(finalPosition[k])] = true;
        }
    }
    // The rows already there fill the other places in order: runs of rows that move by the same
    // number of places.
    struct Run {
        std::int64_t from = 0; // first row, before the move
        std::int64_t to = 0;   // past the last
        std::int64_t by = 0;
    };
    std::vector<Run> runs;
    for (std::int64_t place = 0, row = 0; place < total; ++place) {
        if (inserted[static_cast<std::size_t>(place)])
            continue;
        // In the example A stays put, while B goes from 1 to 3 and C from 2 to 4, giving the
        // single run {1, 3, 2}. Rows before the first insert have by == 0 and need no write.
        if (const auto by = place - row; by > 0) {
            if (!runs.empty() && runs.back().by == by && runs.back().to == row)
                ++runs.back().to;
            else
                runs.push_back({row, row + 1, by});
        }
        ++row;
    }

    if (!runs.empty()) {
        // Must run before the rows are moved, since it pairs each stored position with the run
        // that starts from it.
        auto moved = m_db.prepare("SELECT position, weight FROM sheet_rows WHERE sheet_id = ? AND position >= ? AND filled > 0");
        moved.bind(1, sheetId).bind(2, runs.front().from);
        while (moved.step()) {
            const auto position = moved.columnInt(0);
            // upper_bound finds the first run starting after the position, so the one before it is
            // the candidate. There is always one before, because the query begins at the first
            // run's start.
            const auto run = std::prev(std::upper_bound(runs.begin(), runs.end(), position,
                                                        [](std::int64_t at, const Run &r) { return at < r.from; }));
            if (position < run->to)
                pending.checksum += shift(position, position + run->by, static_cast<std::uint32_t>(moved.columnInt(1)));
        }
    }
    // Two passes through negative positions keep (sheet, position) unique at every step.
    {
        // Row 1 moving by 2 is parked at -4, and the second pass turns -4 into 3. The extra 1
        // gives position 0 a negative form as well, so parked rows can be told from the others by
        // sign alone.
        auto park = m_db.prepare(
            "UPDATE sheet_rows SET position = -(position + ?) - 1 WHERE sheet_id = ? AND position >= ? AND position < ?");
        for (const auto &run : runs) {
            park.bind(1, run.by).bind(2, sheetId).bind(3, run.from).bind(4, run.to);
            park.run();
            park.reset();
        }
    }
    if (!runs.empty())
        m_db.prepare("UPDATE sheet_rows SET position = -position - 1 WHERE sheet_id = ? AND position < 0").bind(1, sheetId).run();
    // Comes after the move, when the places meant for the new rows are vacant.
    for (std::size_t k = 0; k < inserts.size(); ++k) {
        insertRecord(sheetId, finalPosition[k], inserts[k].second, sums[k]);
        pending.checksum += rowShare(finalPosition[k], sums[k]);
    }
}

void SheetEdits::deleteRows(std::int64_t sheetId, const std::set<std::int64_t> &indexes)
{
    auto &pending = pendingOf(sheetId);
    if (indexes.empty())
        return;
    const auto count = sheets::rowCount(m_db, sheetId);
    // The set is ordered, so checking its two ends covers every index, and it happens before any
    // row or sum is touched.
    if (*indexes.begin() < 0 || *indexes.rbegin() >= count)
        throw ApiError::notFound("Row");

    std::set<std::int64_t> filled;
    {
        // The shares come off at the old positions, while the rows are still stored there.
        auto query = m_db.prepare("SELECT filled, weight, base FROM sheet_rows WHERE sheet_id = ? AND position = ?");
        for (const auto index : indexes) {
            query.bind(1, sheetId).bind(2, index);
            if (query.step()) {
                const RowSums sums{query.columnInt(0), static_cast<std::uint32_t>(query.columnInt(1)),
                                   static_cast<std::uint32_t>(query.columnInt(2))};
                pending.checksum -= rowShare(index, sums);
                pending.cellCount -= sums.filled;
                if (sums.filled > 0)
                    filled.insert(index);
            }
            query.reset();
        }
    }
    if (pending.recording) {
        // The last non-empty row that stays; from the highest index down, a row is still held by
        // the client when it or a row after it is non-empty.
        std::optional<std::int64_t> lastKept;
        {
            auto query = m_db.prepare(
                "SELECT position FROM sheet_rows WHERE sheet_id = ? AND filled > 0 ORDER BY position DESC");
            query.bind(1, sheetId);
            while (query.step())
                if (!indexes.count(query.columnInt(0))) {
                    lastKept = query.columnInt(0);
                    break;
                }
        }
        // Going downwards keeps each noted position valid, as a removal moves only the rows after
        // it. With rows 1 and 3 filled and {2, 3, 4} deleted, only 3 is noted: 4 is in the empty
        // tail, and 2 joins it once 3 is gone.
        for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
            if (filled.count(*it) || (lastKept && *it < *lastKept))
                note(pending, {*it, -1, CellChange::Type::remove, std::nullopt});
    }

    {
        auto remove = m_db.prepare("DELETE FROM sheet_rows WHERE sheet_id = ? AND position = ?");
        for (const auto index : indexes) {
            remove.bind(1, sheetId).bind(2, index);
            remove.run();
            remove.reset();
        }
    }
    // Each run of rows between two deleted ones moves down by the number deleted before it.
    {
        auto moved = m_db.prepare("SELECT position, weight FROM sheet_rows WHERE sheet_id = ? AND position > ? AND filled > 0");
        moved.bind(1, sheetId).bind(2, *indexes.begin());
        while (moved.step()) {
            const auto position = moved.columnInt(0);
            // Deleting {1, 3} moves row 4 down by 2, to position 2. The rows in the set are
            // already gone, so lower_bound counts exactly the deleted positions before this one.
            const auto below = static_cast<std::int64_t>(std::distance(indexes.begin(), indexes.lower_bound(position)));
            pending.checksum += shift(position, position - below, static_cast<std::uint32_t>(moved.columnInt(1)));
        }
    }
    auto park = m_db.prepare("UPDATE sheet_rows SET position = -(position - ?) - 1 WHERE sheet_id = ? AND position > ? "
                             "AND position < ?");
    std::int64_t below = 0;
    // `below` already includes the row at `it`, since the rows parked here lie after it. The last
    // gap runs to the old row count, and rows before the first deleted one never move.
    for (auto it = indexes.begin(); it != indexes.end(); ++it) {
        ++below;
        const auto next = std::next(it);
        park.bind(1, below).bind(2, sheetId).bind(3, *it).bind(4, next == indexes.end() ? count : *next);
        park.run();
        park.reset();
    }
    m_db.prepare("UPDATE sheet_rows SET position = -position - 1 WHERE sheet_id = ? AND position < 0").bind(1, sheetId).run();
}

void SheetEdits::replaceAll(std::int64_t sheetId, const Matrix &rows)
{
    replaceAll(sheetId, rows.size(), [&rows](std::size_t i, Row &) -> const Row & { return rows[i]; });
}

// While changes are recorded, rowAt can be called twice for the same row, once to compare and once
// to store, so it must give the same row both times.
void SheetEdits::replaceAll(std::int64_t sheetId, std::size_t count, const RowSource &rowAt)
{
    auto &pending = pendingOf(sheetId);
    if (pending.recording) {
        // The same rows where both have one, then the rows that go (from the last) or come. A
        // stored row whose text is the new row's is the same row: nothing to note, nothing to read.
        std::vector<std::int64_t> filledBeyond; // of the rows past the new ones
        std::size_t stored = 0;
        {
            auto query = m_db.prepare("SELECT cells, filled FROM sheet_rows WHERE sheet_id = ? ORDER BY position");
            query.bind(1, sheetId);
            Row scratch;
            Row before;
            while (pending.recording && query.step()) {
                // The running number of the stored row serves as its position, which relies on
                // positions having no gaps.
                const auto r = stored++;
                if (r >= count) {
                    filledBeyond.push_back(query.columnInt(1));
                    continue;
                }
                const auto &row = rowAt(r, scratch);
                const auto text = query.columnTextView(0);
                // Only a shortcut: if the texts differ although the cells are equal, noteRowDiff()
                // finds nothing to note. The view belongs to the current query row, so it is
                // decoded before the next step.
                if (text == encode(row))
                    continue;
                sheets::decodeRowInto(text, before);
                noteRowDiff(pending, static_cast<std::int64_t>(r), before, row);
            }
        }
        // Here r is one past the row it handles. With 1 new row and old rows 1 to 3 holding 2, 0
        // and 1 filled cells, rows 3 and 1 are noted; row 2 is skipped, as it is trailing and
        // empty once 3 is gone.
        for (auto r = stored; r > count && pending.recording; --r)
            if (filledBeyond[r - 1 - count] > 0)
                note(pending, {static_cast<std::int64_t>(r - 1), -1, CellChange::Type::remove, std::nullopt});
        Row scratch;
        for (auto r = stored; r < count && pending.recording; ++r)
            noteNewCells(pending, static_cast<std::int64_t>(r), rowAt(r, scratch));
    }
    // Every row is written afresh, unchanged ones included, so both sums restart at 0 and are
    // rebuilt instead of adjusted.
    m_db.prepare("DELETE FROM sheet_rows WHERE sheet_id = ?").bind(1, sheetId).run();
    pending.checksum = 0;
    pending.cellCount = 0;
    Row scratch;
    for (std::size_t r = 0; r < count; ++r) {
        const auto position = static_cast<std::int64_t>(r);
        const auto &row = rowAt(r, scratch);
        const auto sums = rowSums(row);
        insertRecord(sheetId, position, row, sums);
        pending.checksum += rowShare(position, sums);
        pending.cellCount += sums.filled;
    }
}

void SheetEdits::touch(std::int64_t sheetId)
{
    // The entry alone is enough: finish() raises the version of each entry whose sheet was not
    // created here.
    pendingOf(sheetId);
}

void SheetEdits::finish()
{
    for (const auto &[sheetId, pending] : m_pending) {
        // A sheet created here keeps the version it was given; only the sums gathered since then
        // need storing.
        if (pending.created) {
            m_db.prepare("UPDATE sheets SET cell_checksum = ?, cell_count = ? WHERE id = ?")
                .bind(1, std::int64_t{pending.checksum})
                .bind(2, pending.cellCount)
                .bind(3, sheetId)
                .run();
            continue;
        }
        const auto version = pending.sheet.version + 1;
        m_db.prepare("UPDATE sheets SET version = ?, updated_at = ?, cell_checksum = ?, cell_count = ? WHERE id = ?")
            .bind(1, version)
            .bind(2, m_clock.issueTimestamp())
            .bind(3, std::int64_t{pending.checksum})
            .bind(4, pending.cellCount)
            .bind(5, sheetId)
            .run();
        // More changes than non-empty cells: every client before this version gets a whole answer.
        if (!pending.recording || static_cast<std::int64_t>(pending.changes.size()) > pending.cellCount)
            cutLog(sheetId, version);
        else if (!pending.changes.empty())
            writeLog(pending, version);
    }
    // Later edits then start from the stored state, and a second finish() would find nothing to
    // write.
    m_pending.clear();
}

SheetEdits::Pending &SheetEdits::pendingOf(std::int64_t sheetId)
{
    // Later edits of a sheet must find the running sums here, because the sheets table holds the
    // old ones until finish(). References handed out stay valid as other sheets are added, since
    // std::map does not move its elements.
    if (const auto found = m_pending.find(sheetId); found != m_pending.end())
        return found->second;
    Pending pending;
    pending.sheet = sheets::require(m_db, sheetId);
    pending.checksum = pending.sheet.cellChecksum;
    pending.cellCount = pending.sheet.cellCount;
    return m_pending[sheetId] = std::move(pending);
}

std::optional<SheetEdits::StoredRow> SheetEdits::readRow(std::int64_t sheetId, std::int64_t position)
{
    auto query = m_db.prepare("SELECT cells, filled, weight, base FROM sheet_rows WHERE sheet_id = ? AND position = ?");
    query.bind(1, sheetId).bind(2, position);
    if (!query.step())
        return std::nullopt;
    return StoredRow{sheets::decodeRow(query.columnText(0)),
                     RowSums{query.columnInt(1), static_cast<std::uint32_t>(query.columnInt(2)),
                             static_cast<std::uint32_t>(query.columnInt(3))}};
}

std::optional<std::int64_t> SheetEdits::lastFilledRow(std::int64_t sheetId)
{
    auto query = m_db.prepare("SELECT position FROM sheet_rows WHERE sheet_id = ? AND filled > 0 ORDER BY position DESC LIMIT 1");
    query.bind(1, sheetId);
    if (!query.step())
        return std::nullopt;
    return query.columnInt(0);
}

void SheetEdits::insertRecord(std::int64_t sheetId, std::int64_t position, const Row &row, const RowSums &sums)
{
    // Prepared at the first row and reused; the reset at the end makes it ready for the next
    // binding.
    if (!m_insertRow)
        m_insertRow = std::make_unique<Statement>(m_db.prepare(
            "INSERT INTO sheet_rows (sheet_id, position, cells, filled, weight, base) VALUES (?, ?, ?, ?, ?, ?)"));
    auto &insert = *m_insertRow;
    insert.bind(1, sheetId)
        .bind(2, position)
        .bind(3, encode(row))
        .bind(4, sums.filled)
        .bind(5, std::int64_t{sums.weight})
        .bind(6, std::int64_t{sums.base});
    insert.run();
    insert.reset();
}

const std::string &SheetEdits::encode(const Row &row)
{
    // One buffer serves all calls, so the returned reference holds its text only until the next
    // encode().
    m_encoded.clear();
    jsontext::appendStrings(m_encoded, row);
    return m_encoded;
}

void SheetEdits::requireRoom(std::int64_t current, std::size_t added) const
{
    // Reaching the limit exactly is allowed: with a maximum of 100, 98 + 2 passes and 98 + 3
    // throws.
    if (current + static_cast<std::int64_t>(added) > m_config.maxRowsPerSheet)
        throw ApiError::validation("A sheet holds at most " + std::to_string(m_config.maxRowsPerSheet) + " rows");
}

void SheetEdits::note(Pending &pending, CellChange change)
{
    if (!pending.recording)
        return;
    // The change that would exceed the maximum discards the whole list, since a partial one would
    // leave clients with a wrong copy. The swap releases the memory, and recording stays off for
    // this entry, so finish() cuts the log.
    if (static_cast<std::int64_t>(pending.changes.size()) >= m_config.changeLogMax) {
        pending.recording = false;
        std::vector<CellChange>().swap(pending.changes);
        return;
    }
    pending.changes.push_back(std::move(change));
}

void SheetEdits::noteSet(Pending &pending, std::int64_t row, std::int64_t col, const std::string &value, bool wasEmpty)
{
    // A cell whose text is the row-insert marker is set by UPDATE, which sets any text.
    const auto type = wasEmpty && value != kRowInserted ? CellChange::Type::insert : CellChange::Type::update;
    note(pending, {row, col, type, value});
}

void SheetEdits::noteNewCells(Pending &pending, std::int64_t row, const Row &cells)
{
    // For {"a", "", "b"}, columns 0 and 2 are noted. The recording test ends the loop as soon as
    // note() gives up.
    for (std::size_t col = 0; col < cells.size() && pending.recording; ++col)
        if (!cells[col].empty())
            noteSet(pending, row, static_cast<std::int64_t>(col), cells[col], true);
}

void SheetEdits::noteRowDiff(Pending &pending, std::int64_t row, const Row &before, const Row &after)
{
    static const std::string kEmpty;
    // Cells missing from the shorter row count as empty. From {"a", "b"} to {"a", "", "c"} gives a
    // removal at column 1 and an insert at column 2.
    const auto width = std::max(before.size(), after.size());
    for (std::size_t col = 0; col < width && pending.recording; ++col) {
        const auto &was = col < before.size() ? before[col] : kEmpty;
        const auto &now = col < after.size() ? after[col] : kEmpty;
        if (was == now)
            continue;
        if (now.empty())
            note(pending, {row, static_cast<std::int64_t>(col), CellChange::Type::remove, std::nullopt});
        else
            noteSet(pending, row, static_cast<std::int64_t>(col), now, was.empty());
    }
}

void SheetEdits::writeLog(const Pending &pending, std::int64_t version)
{
    const auto sheetId = pending.sheet.id;
    {
        auto insert = m_db.prepare(
            "INSERT INTO sheet_changes (sheet_id, version, seq, row, col, type, value) VALUES (?, ?, ?, ?, ?, ?, ?)");
        // Numbers the changes within this version in the order they were noted, which is the order
        // they must be applied in.
        std::int64_t seq = 0;
        for (const auto &change : pending.changes) {
            insert.bind(1, sheetId).bind(2, version).bind(3, seq++).bind(4, change.row).bind(5, change.col);
            insert.bind(6, static_cast<std::int64_t>(change.type)).bind(7, change.value);
            insert.run();
            insert.reset();
        }
    }
    auto size = pending.sheet.logSize + static_cast<std::int64_t>(pending.changes.size());
    // With 200 filled cells the limit is 1000, with 5000 it is 5000, and changeLogMax caps both.
    // finish() and note() keep one version's changes within this limit, so trimming older versions
    // is enough to make room.
    const auto limit = std::min(m_config.changeLogMax, std::max(kLogFloor, pending.cellCount));
    auto logFrom = pending.sheet.logFrom;
    if (size > limit) {
        // The oldest versions go whole, until the log fits.
        auto query = m_db.prepare(
            "SELECT version, count(*) FROM sheet_changes WHERE sheet_id = ? GROUP BY version ORDER BY version");
        query.bind(1, sheetId);
        while (size > limit && query.step()) {
            // Ends as the newest version dropped, so the log covers the changes after logFrom.
            // With 1200 entries, a limit of 1000 and versions 5 and 6 holding 150 and 100, both
            // go, leaving 950 and logFrom 6.
            logFrom = query.columnInt(0);
            size -= query.columnInt(1);
        }
        m_db.prepare("DELETE FROM sheet_changes WHERE sheet_id = ? AND version <= ?").bind(1, sheetId).bind(2, logFrom).run();
    }
    m_db.prepare("UPDATE sheets SET log_from = ?, log_size = ? WHERE id = ?")
        .bind(1, logFrom)
        .bind(2, size)
        .bind(3, sheetId)
        .run();
}

void SheetEdits::cutLog(std::int64_t sheetId, std::int64_t version)
{
    m_db.prepare("DELETE FROM sheet_changes WHERE sheet_id = ?").bind(1, sheetId).run();
    // Starting the emptied log at the new version marks that it has no changes leading up to it.
    m_db.prepare("UPDATE sheets SET log_from = ?, log_size = 0 WHERE id = ?").bind(1, version).bind(2, sheetId).run();
}

} // namespace tabulon::service
