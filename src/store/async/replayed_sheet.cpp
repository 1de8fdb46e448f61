/*
 * Replays a journal of changes over a sheet's rows as last read, and keeps enough of the replay to
 * follow later changes without starting over. The constructor indexes the read rows by key,
 * applies each record and lists the surviving rows in m_order, from which toRawRows and
 * toSheetDatas build their output. A position below m_baseRows is a row as read; from m_baseRows
 * on it is a created row. An update edits the replay and its SheetDatas in step, or returns false
 * before changing either, which leaves a full rebuild to the caller.
 */
#include "store/async/replayed_sheet.h"

#include "model/file_update.h"
#include "model/row_values.h"
#include "model/sheet.h"
#include "model/sheet_datas.h"

#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <iterator>

namespace tabulon {

namespace {

const QString kModify = QStringLiteral("modify");
const QString kCreate = QStringLiteral("create");
const QString kRemoveFromCache = QStringLiteral("removeFromCache");

} // namespace

// ---------------------------------------------------------------------------------------------
// The index of the rows as last read

ReplayedSheet::KeyIndex::KeyIndex(const SheetMatrix &matrix, int keyColumn)
    : m_matrix(matrix)
    , m_keyColumn(keyColumn)
{
    auto links = std::make_shared<Links>();
    // Both lists are sized even without a key column: no row is then left out and, as `first`
    // stays empty, firstOf finds nothing.
    links->leftOut.assign(size_t(matrix.size()), 0);
    links->next.assign(size_t(matrix.size()), -1);
    m_links = links;
    if (keyColumn < 0)
        return;
    // At most half full, so that a probe ends soon.
    size_t slots = 16;
    // A power of two lets a mask replace the modulo. For 100 rows the count goes 16, 32, 64, 128,
    // 256, since 128 is still under 200.
    while (slots < size_t(matrix.size()) * 2)
        slots *= 2;
    links->first.assign(slots, -1);
    // Each key's last row so far, by slot: its next row links on.
    std::vector<int> last(slots, -1);
    const size_t mask = slots - 1;
    for (qsizetype i = 0; i < matrix.size(); ++i) {
        const SheetMatrix::Row &cells = matrix.at(i);
        // A row without a key enters no chain, so no record can reach it, and the replay leaves it
        // out of m_order.
        if (keyColumn >= cells.size() || cells.isEmpty(keyColumn)) {
            links->leftOut[size_t(i)] = 1;
            continue;
        }
        const SheetMatrix::LentText key = cells.lend(keyColumn);
        size_t slot = qHash(*key, 0) & mask;
        // Keys are compared through the matrix, because the table holds row numbers and no texts.
        // For rows keyed A, B, A, the slot of A keeps row 0 and row 2 is linked by next[0] = 2.
        while (links->first[slot] >= 0 && !keyIs(links->first[slot], *key))
            slot = (slot + 1) & mask;
        if (links->first[slot] < 0)
            links->first[slot] = int(i);
        else
            links->next[size_t(last[slot])] = int(i);
        last[slot] = int(i);
    }
}

bool ReplayedSheet::KeyIndex::keyIs(int position, const QString &key) const
{
    return *m_matrix.lend(position, m_keyColumn) == key;
}

// Probes as the constructor did, with the same seed 0 and mask; another seed would miss keys that
// are present. A free slot ends the search.
int ReplayedSheet::KeyIndex::firstOf(const QString &key) const
{
    const std::vector<int> &first = m_links->first;
    if (first.empty())
        return -1;
    const size_t mask = first.size() - 1;
    for (size_t slot = qHash(key, 0) & mask; first[slot] >= 0; slot = (slot + 1) & mask) {
        if (keyIs(first[slot], key))
            return first[slot];
    }
    return -1;
}

// Links lead to higher row numbers, so the end of the chain is the key's last row in the sheet.
int ReplayedSheet::KeyIndex::lastOf(const QString &key) const
{
    int last = -1;
    for (int position = firstOf(key); position >= 0; position = m_links->next[size_t(position)])
        last = position;
    return last;
}

// Takes over the links for another matrix without hashing again. That holds only when the matrix
// has as many rows and the same key cell in each, which the caller must ensure.
ReplayedSheet::KeyIndex::KeyIndex(const KeyIndex &same, const SheetMatrix &matrix)
    : m_matrix(matrix)
    , m_keyColumn(same.m_keyColumn)
    , m_links(same.m_links)
{
}

bool ReplayedSheet::KeyIndex::serves(const SheetMatrix &matrix, int keyColumn) const
{
    return keyColumn == m_keyColumn && matrix.size() == m_matrix.size() && matrix.isSharedWith(m_matrix);
}

// ---------------------------------------------------------------------------------------------
// The replay

ReplayedSheet::ReplayedSheet(const SheetMatrix &matrix, const QStringList &columns, const QString &primaryKey,
                             const QList<FileUpdate> &journal, const QString &sheetName,
                             std::shared_ptr<const KeyIndex> index, JournalStamp stamp)
    : m_sheetName(sheetName)
    , m_primaryKey(primaryKey)
    , m_stamp(stamp)
{
    // It is -1 when the columns lack the primary key: every read row is then kept and no record
    // finds one.
    const int keyColumn = int(columns.indexOf(primaryKey));

    m_index = index && index->serves(matrix, keyColumn) ? std::move(index)
                                                        : std::make_shared<const KeyIndex>(matrix, keyColumn);
    m_baseRows = int(matrix.size());
    // Registered first so that it gets id 0, which applyRecord and cellsAt take as the layout of
    // the rows as read. The records must come after it, since their creations register further
    // layouts.
    layoutOf(columns);

    m_removed.assign(size_t(m_baseRows), 0);
    m_isChanged.assign(size_t(m_baseRows), 0);
    for (qsizetype i = 0; i < journal.size(); ++i)
        applyRecord(journal.at(i), i, nullptr);

    const KeyIndex::Links &links = *m_index->m_links;
    m_order.reserve(size_t(m_baseRows) + m_created.size());
    // Read rows go first and created ones after, so positions rise through m_order, as the binary
    // search in update needs. With 3 read rows, row 1 removed and one row created, the order is 0,
    // 2, 3.
    for (int position = 0; position < m_baseRows; ++position) {
        if (!links.leftOut[size_t(position)] && !m_removed[size_t(position)])
            m_order.push_back(position);
    }
    for (size_t i = 0; i < m_created.size(); ++i) {
        if (!m_createdRemoved[i])
            m_order.push_back(m_baseRows + int(i));
    }
}

namespace {

// Names outside the row's layout are skipped, so a record never widens a row beyond its own
// columns.
void applyValues(const FileUpdate &update, QStringList &cells, const QHash<QString, int> &positions)
{
    for (const auto &[name, value] : update.datas) {
        const int at = positions.value(name, -1);
        if (at < 0)
            continue;
        // Only a row read from the service may be short; its missing cells read "".
        while (cells.size() <= at)
            cells.append(QString());
        cells[at] = value;
    }
}

} // namespace

// Lets update recognize a record in a later journal when stamps cannot tell. The running hash is
// the seed of the next step, so the order of the values counts too.
size_t ReplayedSheet::fingerprintOf(const FileUpdate &update)
{
    size_t hash = qHashMulti(0, update.action, update.sheetName, update.datas.size());
    for (const auto &[name, value] : update.datas)
        hash = qHashMulti(hash, name, value);
    for (const QString &reference : update.modifiedFileUrls)
        hash = qHash(reference, hash);
    for (const auto &[reference, name] : update.fileNames)
        hash = qHashMulti(hash, reference, name);
    return hash;
}

// Applies one record to the rows as the earlier ones left them, so records must come in journal
// order. `touched` is null in the constructor, where nothing has been built yet; update passes one
// to learn which created rows changed and whether rows went away.
void ReplayedSheet::applyRecord(const FileUpdate &update, qint64 ordinal, Touched *touched)
{
    // Every record gets an entry, even one for another sheet, so that m_seen lines up with the
    // journal index by index.
    Seen &seen = m_seen.emplace_back();
    seen.fingerprint = fingerprintOf(update);
    if (update.sheetName != m_sheetName)
        return;
    if (update.action == kCreate) {
        seen.movesRows = true;
        QStringList names;
        QStringList values;
        names.reserve(qsizetype(update.datas.size()));
        values.reserve(qsizetype(update.datas.size()));
        for (const auto &[name, value] : update.datas) {
            names.append(name);
            values.append(value);
        }
        // A created row has its own columns as its layout. Without a primary key value it is still
        // listed, but no later record can find it.
        const int layout = layoutOf(names);
        const auto keyAt = m_layouts[size_t(layout)].positions.constFind(m_primaryKey);
        if (keyAt != m_layouts[size_t(layout)].positions.constEnd())
            m_createdByKey[values.at(*keyAt)].append(int(m_created.size()));
        m_created.push_back(Row{values, layout});
        m_createdRemoved.push_back(0);
        return;
    }
    const bool modify = update.action == kModify;
    if (!modify && update.action != kRemoveFromCache)
        return;
    seen.movesRows = !modify;
    const auto key = update.datas.find(m_primaryKey);
    if (key == update.datas.end())
        return;
    const KeyIndex::Links &links = *m_index->m_links;
    const int first = m_index->firstOf(key->second);
    const auto created = m_createdByKey.find(key->second);
    if (modify) {
        if (first >= 0) {
            // The change is kept as well as applied, so that replayBaseRow can rebuild the row
            // once a record is dropped or the copy changes. The ordinal later tells which entry to
            // take out.
            Modify kept{ordinal, {}};
            const QHash<QString, int> &positions = m_layouts.front().positions;
            for (const auto &[name, value] : update.datas) {
                const int at = positions.value(name, -1);
                if (at >= 0)
                    kept.cells.append({at, value});
            }
            m_modifies[key->second].push_back(std::move(kept));
            seen.modify = true;
            seen.key = key->second;
        }
        for (int position = first; position >= 0; position = links.next[size_t(position)]) {
            if (m_removed[size_t(position)])
                continue;
            auto changed = m_changed.find(position);
            // The first change copies the row's cells out of the matrix, and later records edit
            // that list. The flag must follow m_changed, because sameRowAs looks at the flag
            // alone.
            if (changed == m_changed.end()) {
                changed = m_changed.insert(position, m_index->m_matrix.at(position).toStringList());
                m_isChanged[size_t(position)] = 1;
            }
            applyValues(update, *changed, m_layouts.front().positions);
        }
        if (created != m_createdByKey.end()) {
            for (const int position : *created) {
                Row &row = m_created[size_t(position)];
                applyValues(update, row.cells, m_layouts[size_t(row.layout)].positions);
                if (touched)
                    touched->created.push_back(position);
            }
        }
    } else {
        if (touched && (first >= 0 || created != m_createdByKey.end()))
            touched->removed = true;
        // Removed rows are flagged rather than taken out, so the positions held by the chains and
        // by m_order keep their meaning.
        for (int position = first; position >= 0; position = links.next[size_t(position)]) {
            m_removed[size_t(position)] = 1;
            m_changed.remove(position);
            m_isChanged[size_t(position)] = 0;
        }
        if (created != m_createdByKey.end()) {
            for (const int position : *created)
                m_createdRemoved[size_t(position)] = 1;
            // With the key forgotten, a later creation under it starts a new list, and a later
            // "modify" does not reach the removed rows.
            m_createdByKey.erase(created);
        }
    }
}

// Starts from the copy's cells and applies the kept "modify" records again, rather than undoing
// one. If two records set a cell to "b" then "c" over "a" in the copy, dropping the first still
// gives "c", and dropping both gives "a".
void ReplayedSheet::replayBaseRow(int position)
{
    const SheetMatrix::Row &read = m_index->m_matrix.at(position);
    const int keyColumn = m_index->m_keyColumn;
    const auto modifies = keyColumn >= 0 && keyColumn < read.size() ? m_modifies.constFind(read.at(keyColumn))
                                                                     : m_modifies.constEnd();
    if (modifies == m_modifies.constEnd() || modifies->empty()) {
        m_changed.remove(position);
        m_isChanged[size_t(position)] = 0;
        return;
    }
    QStringList cells = read.toStringList();
    for (const Modify &modify : *modifies) {
        for (const auto &[at, value] : modify.cells) {
            while (cells.size() <= at)
                cells.append(QString());
            cells[at] = value;
        }
    }
    m_changed.insert(position, cells);
    m_isChanged[size_t(position)] = 1;
}

// Creations that name the same columns in the same order share a layout, and so one plan in
// cellPlans. An id is an index into m_layouts, from which nothing is removed, so the ids held by
// created rows stay valid.
int ReplayedSheet::layoutOf(const QStringList &names)
{
    const auto found = m_layoutIds.constFind(names);
    if (found != m_layoutIds.constEnd())
        return *found;
    Layout layout;
    layout.names = names;
    for (qsizetype i = 0; i < names.size(); ++i)
        layout.positions.insert(names.at(i), int(i));
    const int id = int(m_layouts.size());
    m_layouts.push_back(std::move(layout));
    m_layoutIds.insert(names, id);
    return id;
}

// Each side must hold a copy row or a list. When the kinds differ, the copy row is put on the left
// of the comparison, whichever side it came from.
bool ReplayedSheet::Cells::operator==(const Cells &other) const
{
    if (m_row && other.m_row)
        return *m_row == *other.m_row;
    if (m_list && other.m_list)
        return *m_list == *other.m_list;
    return m_row ? *m_row == *other.m_list : *other.m_row == *m_list;
}

// Sets `layout` for every position: 0 for a read row, the creation's own for the others. With 3
// read rows, position 4 is m_created[1].
ReplayedSheet::Cells ReplayedSheet::cellsAt(int position, int &layout) const
{
    if (position < m_baseRows) {
        layout = 0;
        const auto changed = m_changed.constFind(position);
        if (changed != m_changed.constEnd())
            return *changed;
        return m_index->m_matrix.at(position);
    }
    const Row &row = m_created[size_t(position - m_baseRows)];
    layout = row.layout;
    return row.cells;
}

// Cells past the end of a short row read as empty text, so callers can walk a whole layout without
// checking the row's length.
QString ReplayedSheet::cell(const Cells &cells, int position)
{
    return position < cells.size() ? cells.at(position) : QString(QLatin1String(""));
}

RawRows ReplayedSheet::toRawRows() const
{
    RawRows rows;
    rows.reserve(qsizetype(m_order.size()));
    for (const int position : m_order) {
        int layout = 0;
        const Cells cells = cellsAt(position, layout);
        const QStringList &names = m_layouts[size_t(layout)].names;
        RawRow raw;
        raw.reserve(size_t(names.size()));
        for (qsizetype i = 0; i < names.size(); ++i)
            raw.insert({names.at(i), cell(cells, int(i))});
        rows.append(std::move(raw));
    }
    return rows;
}

// Settles once per layout what its rows have in common: each column's slot and a prototype value
// made from its descriptor, which is null for an undescribed column. All names are added to `keys`
// here, before any row is built.
ReplayedSheet::CellPlans ReplayedSheet::cellPlans(const SheetDescriptor &sheet, const UIValue::StoreRef &store,
                                                  RowKeys &keys) const
{
    CellPlans layouts;
    layouts.reserve(m_layouts.size());
    for (const Layout &layout : m_layouts) {
        LayoutPlan plan;
        plan.cells.reserve(size_t(layout.names.size()));
        plan.takesCopyRows = true;
        for (const QString &name : layout.names) {
            const auto column = sheet.columns.find(name);
            const PersistentColumnDescriptor *descriptor = column == sheet.columns.end() ? nullptr : &column->second;
            UIValue prototype = UIValue::fromRawValue(QString(), descriptor, store);
            const bool plain = prototype.kind() == UIValue::Kind::plain;
            const int slot = keys.add(name);
            // The push comes after, so plan.cells.size() is still this cell's index. Copy rows can
            // be taken whole only if cell i belongs in slot i throughout: with B in slot 0 and A
            // in slot 1, a layout A, B is built cell by cell.
            plan.takesCopyRows = plan.takesCopyRows && slot == int(plan.cells.size()) && keys.takesTagOf(slot, prototype);
            plan.cells.push_back(CellPlan{slot, plain, std::move(prototype)});
        }
        layouts.push_back(std::move(plan));
    }
    return layouts;
}

RowValues ReplayedSheet::rowValues(int position, const CellPlans &plans, const std::shared_ptr<RowKeys> &keys,
                                   const UIValue::StoreRef &store) const
{
    int layout = 0;
    const Cells texts = cellsAt(position, layout);
    RowValues values(keys);
    const LayoutPlan &plan = plans[size_t(layout)];
    // A row of the copy with a cell per column is the row's cells as it is (a short one reads ""
    // for its missing cells, which its words do not say).
    const SheetMatrix::Row *copyRow = texts.copyRow();
    // When takeCells declines, the cells are inserted one by one below, with the same result.
    if (plan.takesCopyRows && copyRow && copyRow->size() == qsizetype(plan.cells.size())
        && values.takeCells(copyRow->block()))
        return values;
    const std::vector<CellPlan> &cells = plan.cells;
    for (size_t i = 0; i < cells.size(); ++i) {
        const CellPlan &cell = cells[i];
        QString text = ReplayedSheet::cell(texts, int(i));
        if (cell.plain) {
            values.insertAt(cell.slot, UIValue(std::move(text), store));
        } else {
            UIValue value = cell.prototype;
            value.setText(std::move(text));
            values.insertAt(cell.slot, std::move(value));
        }
    }
    return values;
}

// Given a previous replay of the same copy, takes over its unchanged rows; otherwise builds them
// all, in two halves when there are enough rows and a helper pool. Either way the rows follow
// m_order, which update relies on.
std::shared_ptr<SheetDatas> ReplayedSheet::toSheetDatas(const SheetDescriptor &sheet, const UIValue::StoreRef &store,
                                                        const ReplayedSheet *previous,
                                                        const SheetDatas *previousDatas, QThreadPool *helpers) const
{
    // Positions must number the same read rows in both replays, and row i of `previousDatas` must
    // be entry i of the previous m_order. If not, no row is taken over, though `previousDatas` is
    // still handed to the new SheetDatas.
    if (!previous || !previousDatas || previousDatas->rows().empty()
        || !previous->m_index->m_matrix.isSharedWith(m_index->m_matrix) || previous->m_baseRows != m_baseRows
        || previous->m_order.size() != previousDatas->rows().size())
        previous = nullptr;
    // The registry only grows: the rows taken over and the rows built share one.
    const auto keys = previous ? previousDatas->rows().front().keys() : std::make_shared<RowKeys>();
    // Where each row as last read, then each created row, stands among the rows the previous
    // replay built (the copy is the same, so both replays number their rows alike).
    std::vector<int> built;
    if (previous) {
        built.assign(size_t(previous->m_baseRows) + previous->m_created.size(), -1);
        // For a previous order 0, 2, 3 this gives built[0] = 0, built[2] = 1 and built[3] = 2,
        // while the removed row 1 stays at -1.
        for (size_t i = 0; i < previous->m_order.size(); ++i)
            built[size_t(previous->m_order[i])] = int(i);
    }
    const CellPlans plans = cellPlans(sheet, store, *keys);

    std::vector<RowValues> rows;
    rows.reserve(m_order.size());
    if (!previous && helpers && m_order.size() >= kRowsBuiltInTwoFrom) {
        // Every row read from the replay and the plans alone, nothing written that both halves
        // share but the counts of the shared texts and registry.
        const size_t half = m_order.size() / 2;
        // Each half fills its own vector and they are joined in order afterwards: of 5 rows, 2
        // would be built here and 3 by the helper.
        std::vector<RowValues> second;
        QFuture<void> beside = QtConcurrent::run(helpers, [&] {
            second.reserve(m_order.size() - half);
            for (size_t i = half; i < m_order.size(); ++i)
                second.push_back(rowValues(m_order[i], plans, keys, store));
        });
        try {
            for (size_t i = 0; i < half; ++i)
                rows.push_back(rowValues(m_order[i], plans, keys, store));
        } catch (...) {
            // The helper uses this function's locals by reference, so it has to end before the
            // exception destroys them.
            beside.waitForFinished();
            throw;
        }
        beside.waitForFinished();
        std::move(second.begin(), second.end(), std::back_inserter(rows));
    } else {
        for (const int position : m_order) {
            // A row created since the previous replay may have a position beyond `built`, hence
            // the bound check before the lookup.
            if (previous && size_t(position) < built.size() && built[size_t(position)] >= 0
                && sameRowAs(*previous, position)) {
                rows.push_back(previousDatas->rows()[size_t(built[size_t(position)])]);
                continue;
            }
            rows.push_back(rowValues(position, plans, keys, store));
        }
    }
    if (previousDatas)
        return std::make_shared<SheetDatas>(std::move(rows), sheet.columns, sheet.virtualColumns, sheet.primaryKey,
                                            sheet.refDisplayName, *previousDatas);
    return std::make_shared<SheetDatas>(std::move(rows), sheet.columns, sheet.virtualColumns, sheet.primaryKey,
                                        sheet.refDisplayName);
}

// Works in stages: match the journal and the copy with those replayed, bring the replay's own
// state up to date, then replace, erase and append the same rows in `datas`. `datas` must hold the
// rows of this replay in m_order; only their number is checked.
bool ReplayedSheet::update(const SheetMatrix &matrix, const QList<FileUpdate> &journal, SheetDatas &datas,
                           const SheetDescriptor &sheet, const UIValue::StoreRef &store, JournalStamp stamp,
                           const std::vector<qsizetype> *changedRowsHint)
{
    if (datas.rows().empty() || datas.rows().size() != m_order.size() || matrix.size() != m_baseRows)
        return false;
    // Beyond this many changes the update gives up: 64 for small sheets, an eighth of the rows for
    // larger ones, such as 125 for 1000.
    const int limit = std::max(64, m_baseRows / 8);

    // The journal: the one replayed, less `dropped` records at its head, with records after.
    const qsizetype seen = qsizetype(m_seen.size());
    qsizetype dropped = seen;
    // Generation 0 never counts as a match and leaves the decision to the fingerprints. If 5
    // records were replayed from number 10 and the stamp now starts at 12, then 2 are dropped and
    // 3 kept, and a journal of 4 brings 1 new record.
    if (stamp.generation != 0 && stamp.generation == m_stamp.generation) {
        // The records kept are the same by their numbers.
        dropped = qsizetype(stamp.firstNumber - m_stamp.firstNumber);
        if (dropped < 0 || dropped > seen || seen - dropped > journal.size())
            return false;
    } else if (!journal.isEmpty()) {
        const size_t first = fingerprintOf(journal.first());
        dropped = 0;
        // Finds the earliest replayed record that matches the journal's first. If none does,
        // `dropped` ends at `seen` and the whole journal counts as new.
        while (dropped < seen && m_seen[size_t(dropped)].fingerprint != first) {
            if (dropped >= limit)
                return false;
            ++dropped;
        }
        const qsizetype kept = seen - dropped;
        if (kept > journal.size())
            return false;
        // The search has already matched the first kept record; the others must agree one by one,
        // as only the head may be dropped.
        for (qsizetype i = 1; i < kept; ++i) {
            if (m_seen[size_t(dropped + i)].fingerprint != fingerprintOf(journal.at(i)))
                return false;
        }
    }
    const qsizetype appended = journal.size() - (seen - dropped);
    if (dropped > limit || appended > limit)
        return false;
    // A dropped "modify" leaves the rows it changed to the copy; a dropped creation or removal
    // moves rows: rebuilt.
    for (qsizetype i = 0; i < dropped; ++i) {
        if (m_seen[size_t(i)].movesRows)
            return false;
    }

    // The copy: rows changed in place, each keeping its key cell.
    const SheetMatrix &read = m_index->m_matrix;
    const int keyColumn = m_index->m_keyColumn;
    std::vector<int> changedRows;
    if (!matrix.isSharedWith(read)) {
        // False when the row stops the update.
        const auto compare = [&](qsizetype i) {
            const SheetMatrix::Row &now = matrix.at(i);
            const SheetMatrix::Row &was = read.at(i);
            if (now.isSharedWith(was) || now == was)
                return true;
            // The new index will reuse the old chains, where a changed key cell would leave the
            // row under its former key.
            if (keyColumn >= 0 && cell(now, keyColumn) != cell(was, keyColumn))
                return false;
            if (int(changedRows.size()) >= limit)
                return false;
            changedRows.push_back(int(i));
            return true;
        };
        std::vector<qsizetype> named;
        // Sorting puts the lowest and highest numbers at the ends, so two tests show whether all
        // are in range; if not, every row is compared. Rows that a usable hint leaves out are
        // taken as unchanged.
        if (changedRowsHint) {
            named = *changedRowsHint;
            std::sort(named.begin(), named.end());
            named.erase(std::unique(named.begin(), named.end()), named.end());
        }
        if (changedRowsHint && (named.empty() || (named.front() >= 0 && named.back() < matrix.size()))) {
            for (const qsizetype i : named) {
                if (!compare(i))
                    return false;
            }
        } else {
            for (qsizetype i = 0; i < matrix.size(); ++i) {
                if (!compare(i))
                    return false;
            }
        }
    }

    // From here on nothing fails.
    const KeyIndex::Links &links = *m_index->m_links;
    // The new index shares the same Links, so `links` stays valid. `read` belongs to the old index
    // and must not be used after this line.
    if (!matrix.isSharedWith(read))
        m_index = std::make_shared<const KeyIndex>(*m_index, matrix);
    QSet<QString> replayedKeys;
    for (qsizetype i = 0; i < dropped; ++i) {
        const Seen &record = m_seen.front();
        if (record.modify) {
            const auto modifies = m_modifies.find(record.key);
            if (modifies != m_modifies.end()) {
                const qint64 ordinal = m_firstOrdinal + i;
                std::erase_if(modifies.value(), [ordinal](const Modify &modify) { return modify.ordinal == ordinal; });
                if (modifies->empty())
                    m_modifies.erase(modifies);
            }
            // Rows of this key lose a change and must be replayed even when their copy is the
            // same.
            replayedKeys.insert(record.key);
        }
        m_seen.pop_front();
    }
    const qsizetype keptRecords = seen - dropped;
    // Journal index i now has ordinal m_firstOrdinal + i. When records 0 to 4 lose the first 2,
    // the kept ones remain 2, 3, 4 and the first new record, at index 3, gets 5.
    m_firstOrdinal += dropped;
    m_stamp = stamp;

    const size_t createdBefore = m_created.size();
    Touched touched;
    for (qsizetype i = keptRecords; i < journal.size(); ++i) {
        const FileUpdate &record = journal.at(i);
        applyRecord(record, m_firstOrdinal + i, &touched);
        if (record.sheetName == m_sheetName && record.action == kModify) {
            const auto key = record.datas.find(m_primaryKey);
            if (key != record.datas.end())
                replayedKeys.insert(key->second);
        }
    }

    // The rows as last read to replay again: those whose copy changed, those of a key whose
    // records changed.
    std::vector<int> changedPositions;
    for (const int position : changedRows) {
        // Tested after the new records were applied: replaying a row they removed would put it
        // back in m_changed.
        if (!links.leftOut[size_t(position)] && !m_removed[size_t(position)])
            changedPositions.push_back(position);
    }
    for (const QString &key : std::as_const(replayedKeys)) {
        for (int position = m_index->firstOf(key); position >= 0; position = links.next[size_t(position)]) {
            if (!m_removed[size_t(position)])
                changedPositions.push_back(position);
        }
    }
    // Done before created rows join the list, because replayBaseRow reads the copy and takes only
    // positions below m_baseRows.
    for (const int position : changedPositions)
        replayBaseRow(position);
    for (const int created : touched.created) {
        // Rows created during this update are not in `datas` yet; the last loop appends them with
        // their changes already applied.
        if (size_t(created) < createdBefore && !m_createdRemoved[size_t(created)])
            changedPositions.push_back(m_baseRows + created);
    }
    // A row may be listed both for its copy and for its key; this way it is rebuilt once.
    std::sort(changedPositions.begin(), changedPositions.end());
    changedPositions.erase(std::unique(changedPositions.begin(), changedPositions.end()), changedPositions.end());

    const auto indexOf = [this](int position) {
        return size_t(std::lower_bound(m_order.begin(), m_order.end(), position) - m_order.begin());
    };

    // Taken before any row is erased, since afterwards there may be no front row to ask.
    const auto keys = datas.rows().front().keys();
    const CellPlans plans = cellPlans(sheet, store, *keys);
    for (const int position : changedPositions) {
        // m_order has not been edited yet, so an index in it is still the row's index in `datas`.
        const size_t at = indexOf(position);
        if (at < m_order.size() && m_order[at] == position)
            datas.replaceRow(at, rowValues(position, plans, keys, store));
    }
    if (touched.removed) {
        // Rows kept before and gone now.
        std::vector<size_t> erased;
        // m_order is rebuilt alongside the list of erased row numbers, which count from before the
        // erasing, so it matches `datas` again afterwards.
        std::vector<int> order;
        order.reserve(m_order.size());
        for (size_t i = 0; i < m_order.size(); ++i) {
            const int position = m_order[i];
            const bool gone = position < m_baseRows ? bool(m_removed[size_t(position)])
                                                    : bool(m_createdRemoved[size_t(position - m_baseRows)]);
            if (gone)
                erased.push_back(i);
            else
                order.push_back(position);
        }
        m_order = std::move(order);
        datas.eraseRows(erased);
    }
    for (size_t i = createdBefore; i < m_created.size(); ++i) {
        // The row was created and removed within this update, so it never entered `datas`.
        if (m_createdRemoved[i])
            continue;
        // The new position is higher than all those listed, so m_order stays sorted.
        m_order.push_back(m_baseRows + int(i));
        datas.appendRow(rowValues(m_baseRows + int(i), plans, keys, store));
    }
    datas.finishEdits();
    return true;
}

bool ReplayedSheet::sameRowAs(const ReplayedSheet &previous, int position) const
{
    // Both replays read the same copy: a row as last read that neither changed is that copy's row.
    if (position < m_baseRows && !m_isChanged[size_t(position)] && !previous.m_isChanged[size_t(position)])
        return true;
    int layout = 0;
    int previousLayout = 0;
    const Cells cells = cellsAt(position, layout);
    const Cells previousCells = previous.cellsAt(position, previousLayout);
    // Layout ids belong to one replay, so the names themselves are compared: equal cells under
    // different columns make a different row.
    return cells == previousCells
        && m_layouts[size_t(layout)].names == previous.m_layouts[size_t(previousLayout)].names;
}

} // namespace tabulon
