/*
 * Keeps a sheet's rows with the indexes that find them by key, by reference and by unique column
 * set, and with computed values cached per context. The constructors fold the rows into the key
 * table and the foreign-key lists; unique indexes are built when first asked about, or prepared
 * apart by uniqueIndexBuild() and run(), then installed. An edit takes a new revision, drops the
 * computed values, and patches the indexes or marks them stale; finishEdits() must then run before
 * lookups by key. VirtualValuesTable stores computed values by column, with a map for rows that
 * don't fit.
 */
#include "model/sheet_datas.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <utility>

namespace tabulon {

namespace {

// A fresh revision: one counter for every SheetDatas, so that two sets of rows never share one.
quint64 nextRevision()
{
    // Atomic, so threads may ask at once. The first revision given is 1.
    static std::atomic<quint64> last{0};
    return ++last;
}

} // namespace

SheetDatas::SheetDatas(std::vector<RowValues> rows, PersistentColumns columns, VirtualColumns virtualColumns,
                       QString primaryKey, QStringList refDisplayName)
    : m_rows(std::move(rows)),
      m_columns(std::move(columns)),
      m_virtualColumns(std::move(virtualColumns)),
      m_primaryKey(std::move(primaryKey)),
      m_refDisplayName(std::move(refDisplayName)),
      m_revision(nextRevision())
{
    buildIndexes(nullptr);
}

SheetDatas::SheetDatas(std::vector<RowValues> rows, PersistentColumns columns, VirtualColumns virtualColumns,
                       QString primaryKey, QStringList refDisplayName, const SheetDatas &previous)
    : m_rows(std::move(rows)),
      m_columns(std::move(columns)),
      m_virtualColumns(std::move(virtualColumns)),
      m_primaryKey(std::move(primaryKey)),
      m_refDisplayName(std::move(refDisplayName)),
      m_revision(nextRevision())
{
    buildIndexes(&previous);
}

namespace {

// The cells of a sheet's rows that its indexes read, found through the slots of each row's
// registry (the rows of a sheet normally share one: resolved once per registry).
class IndexedCells {
public:
    // Keeps references to both arguments, so they must outlive it: a temporary list won't do.
    IndexedCells(const QString &primaryKey, const QStringList &referenceColumns)
        : m_primaryKey(primaryKey), m_referenceColumns(referenceColumns),
          m_referenceSlots(size_t(referenceColumns.size()), -1)
    {
    }

    // Must be called with a row before key() or reference() reads it, or the slots of another
    // registry would be used.
    void select(const RowValues &row)
    {
        if (row.keys().get() == m_slotsOf)
            return;
        m_slotsOf = row.keys().get();
        m_keySlot = m_slotsOf->indexOf(m_primaryKey);
        for (qsizetype i = 0; i < m_referenceColumns.size(); ++i)
            m_referenceSlots[size_t(i)] = m_slotsOf->indexOf(m_referenceColumns[i]);
    }
    // The key cell; nullptr when the row has none.
    RowValues::ValueRef key(const RowValues &row) const { return row.valueAt(m_keySlot); }
    // The reference cell of reference column i, as indexed: nullptr when missing or empty.
    RowValues::ValueRef reference(const RowValues &row, size_t i) const
    {
        RowValues::ValueRef cell = row.valueAt(m_referenceSlots[i]);
        return cell && !cell->text().isEmpty() ? cell : nullptr;
    }
    size_t referenceCount() const { return m_referenceSlots.size(); }

private:
    const QString &m_primaryKey;
    const QStringList &m_referenceColumns;
    const RowKeys *m_slotsOf = nullptr;
    int m_keySlot = -1;
    std::vector<int> m_referenceSlots;
};

// Equal as the indexes read them: both absent, or the same text.
bool sameIndexed(const RowValues::ValueRef &a, const RowValues::ValueRef &b)
{
    // Refs to one shared cell are equal by address, so a row taken over unchanged is settled
    // without comparing texts.
    if (a == b)
        return true;
    return a && b && a->text() == b->text();
}

} // namespace

// The order matters: the i-th name here goes with reference i of IndexedCells and with the i-th
// entry of m_foreignKeyIndexes.
QStringList SheetDatas::referenceColumns() const
{
    QStringList names;
    for (const auto &[name, column] : m_columns) {
        if (!column.reference.isEmpty())
            names.append(name);
    }
    return names;
}

// Folds the rows into the key table and the foreign-key lists, which must be empty before, since
// the fold only adds. With `previous`, equal leading rows are taken over: if it had 100 rows and
// these are 103 with the same first 100 keys and references, only rows 100 to 102 are indexed. One
// changed key among the first 100 starts the fold at row 0.
void SheetDatas::buildIndexes(const SheetDatas *previous)
{
    const QStringList referenceColumns = this->referenceColumns();
    // A reference column gets its index even when no row uses it: getDatasByForeignKey() would
    // otherwise read every row to find nothing.
    for (const QString &name : referenceColumns)
        m_foreignKeyIndexes[name] = ForeignKeyIndex();

    // Each index is a fold over the rows in order: over an equal prefix it is the previous one,
    // and the rows after the prefix continue from there.
    size_t primaryFrom = 0;
    size_t foreignFrom = 0;
    if (previous && previous->m_primaryKey == m_primaryKey && previous->m_rows.size() <= m_rows.size()) {
        QStringList previousReferences;
        for (const auto &[name, index] : previous->m_foreignKeyIndexes)
            previousReferences.append(name);
        IndexedCells cells(m_primaryKey, referenceColumns);
        IndexedCells previousCells(m_primaryKey, referenceColumns);
        bool sameKeys = true;
        bool sameReferences = previousReferences == referenceColumns;
        // Stops at the first key that differs, but goes on when only a reference does: the key
        // table can still be taken over then.
        for (size_t index = 0; index < previous->m_rows.size() && sameKeys; ++index) {
            const RowValues &row = m_rows[index];
            const RowValues &before = previous->m_rows[index];
            cells.select(row);
            previousCells.select(before);
            sameKeys = sameIndexed(cells.key(row), previousCells.key(before));
            for (size_t i = 0; sameReferences && i < cells.referenceCount(); ++i)
                sameReferences = sameIndexed(cells.reference(row, i), previousCells.reference(before, i));
        }
        if (sameKeys) {
            m_keyTable = previous->m_keyTable;
            m_keyCount = previous->m_keyCount;
            m_keyedRows = previous->m_keyedRows;
            primaryFrom = previous->m_rows.size();
            if (sameReferences) {
                m_foreignKeyIndexes = previous->m_foreignKeyIndexes;
                foreignFrom = primaryFrom;
            }
        }
    }

    std::vector<ForeignKeyIndex *> indexes;
    // Taken only now, because the assignment above may have replaced the lists these pointers lead
    // to.
    for (const QString &name : referenceColumns)
        indexes.push_back(&m_foreignKeyIndexes.find(name).value());
    if (!m_rows.empty()) {
        const std::shared_ptr<RowKeys> &registry = m_rows.front().keys();
        m_keyRegistrySlot = registry->indexOf(m_primaryKey);
        m_keyRegistry = m_keyRegistrySlot >= 0 ? registry : nullptr;
        // Two slots a row from the start spare indexKey() from growing the table on the way: 1000
        // rows ask for 2000 and get 2048.
        if (primaryFrom == 0)
            resizeKeyTable(qsizetype(m_rows.size()) * 2);
    }
    IndexedCells cells(m_primaryKey, referenceColumns);
    // When only references differ, the fold goes back over the old rows for their references
    // alone; their keys are already in the table.
    for (size_t index = std::min(primaryFrom, foreignFrom); index < m_rows.size(); ++index) {
        const RowValues &row = m_rows[index];
        cells.select(row);
        const auto keyCell = cells.key(row);
        if (!keyCell)
            continue;
        const QString &key = keyCell->text();
        // m_keyedRows counts rows with a key and indexKey() counts distinct keys, so the two part
        // when a key is repeated.
        if (index >= primaryFrom) {
            indexKey(key, int(index));
            ++m_keyedRows;
        }
        if (index < foreignFrom)
            continue;
        for (size_t i = 0; i < indexes.size(); ++i) {
            // Rows come in order, so a list holds its keys in row order; replaceRow() relies on
            // that.
            if (const auto reference = cells.reference(row, i))
                (*indexes[i])[reference->text()].append(key);
        }
    }
}

namespace {

// The row's texts in the columns; false when one is missing or empty.
bool uniqueTexts(const RowValues &row, const QStringList &columns, QStringList &texts)
{
    // On false `texts` holds only part of the row's values, and callers must not use it.
    texts.clear();
    texts.reserve(columns.size());
    for (const QString &column : columns) {
        const auto text = row.text(column);
        if (!text || text->isEmpty())
            return false;
        texts.append(*text);
    }
    return true;
}

QString keyText(const RowValues &row, const QString &primaryKey)
{
    const auto key = row.text(primaryKey);
    return key ? *key : QString();
}

} // namespace

namespace {

// The unique index of the rows; slotsOf(registry) gives the column set's slots, then the primary
// key's.
template <typename SlotsOf>
QHash<QStringList, QStringList> foldUnique(const std::vector<RowValues> &rows, qsizetype columnCount,
                                           SlotsOf &&slotsOf)
{
    // slotsOf() is asked again only when the registry changes from one row to the next; its
    // reference must hold until then.
    QHash<QStringList, QStringList> built;
    built.reserve(qsizetype(rows.size()));
    const RowKeys *registry = nullptr;
    const std::vector<int> *slots = nullptr;
    QStringList texts;
    for (const RowValues &row : rows) {
        if (!slots || row.keys().get() != registry) {
            registry = row.keys().get();
            slots = &slotsOf(registry);
        }
        texts.clear();
        for (qsizetype c = 0; c < columnCount; ++c) {
            const auto value = row.valueAt((*slots)[size_t(c)]);
            // Leaves `texts` short, which skips the row below: with two columns and the second one
            // empty, one text is held and the row is left out. uniqueTexts() applies the same rule
            // for later edits.
            if (!value || value->text().isEmpty())
                break;
            texts.append(value->text());
        }
        if (texts.size() < columnCount)
            continue;
        const auto key = row.valueAt(slots->back());
        built[texts].append(key ? key->text() : QString());
    }
    return built;
}

// A column the registry lacks gets -1; a row reads that as no value and stays out of the index. A
// missing primary key only leaves the held key empty.
std::vector<int> slotsIn(const RowKeys &registry, const QStringList &columns, const QString &primaryKey)
{
    std::vector<int> slots;
    slots.reserve(size_t(columns.size()) + 1);
    for (const QString &column : columns)
        slots.push_back(registry.indexOf(column));
    slots.push_back(registry.indexOf(primaryKey));
    return slots;
}

} // namespace

// Whether a row with another key than `key` holds these values. With keys 7 and 9 held under them,
// asking for 7 gives true; with 7 alone, false. `values` must come in the order of `columns`. The
// first question about a column set builds its index, so this writes m_uniqueIndexes though it is
// const.
bool SheetDatas::holdsElsewhere(const QStringList &columns, const QStringList &values, const QString &key) const
{
    auto index = m_uniqueIndexes.constFind(columns);
    if (index == m_uniqueIndexes.constEnd()) {
        // Slots looked up once per registry, not by name per row.
        std::vector<int> slots;
        auto slotsOf = [&](const RowKeys *registry) -> const std::vector<int> & {
            slots = slotsIn(*registry, columns, m_primaryKey);
            return slots;
        };
        index = m_uniqueIndexes.insert(columns, UniqueIndex(foldUnique(m_rows, columns.size(), slotsOf)));
    }
    const QStringList *holders = index->holders(values);
    if (!holders)
        return false;
    return std::any_of(holders->cbegin(), holders->cend(), [&key](const QString &held) { return held != key; });
}

// The overlay is asked first, as its entries replace the table's; an empty list there means that
// the table's entry is gone. The pointer holds until the next edit of the index.
const QStringList *SheetDatas::UniqueIndex::holders(const QStringList &texts) const
{
    if (!m_overlay.isEmpty()) {
        const auto over = m_overlay.constFind(texts);
        if (over != m_overlay.constEnd())
            return over->isEmpty() ? nullptr : &*over;
    }
    const auto held = m_table.constFind(texts);
    return held == m_table.constEnd() ? nullptr : &*held;
}

// Makes the table itself ready to edit when no copy shares it, and returns true; on false the
// caller must write to the overlay instead.
bool SheetDatas::UniqueIndex::foldOverlay()
{
    if (!m_table.isEmpty() && !m_table.isDetached())
        return false;
    // No copy reads the table any more: the edits laid over it go into it.
    for (auto over = m_overlay.cbegin(); over != m_overlay.cend(); ++over) {
        if (over->isEmpty())
            m_table.remove(over.key());
        else
            m_table.insert(over.key(), over.value());
    }
    m_overlay.clear();
    return true;
}

// The list to change for these texts, made when there is none. With a shared table, only this one
// list is copied into the overlay, not the whole table.
QStringList &SheetDatas::UniqueIndex::editable(const QStringList &texts)
{
    if (foldOverlay())
        return m_table[texts];
    auto over = m_overlay.find(texts);
    if (over == m_overlay.end())
        over = m_overlay.insert(texts, m_table.value(texts));
    return *over;
}

void SheetDatas::UniqueIndex::drop(const QStringList &texts)
{
    if (foldOverlay())
        m_table.remove(texts);
    else
        m_overlay[texts].clear(); // hides the shared table's entry
}

void SheetDatas::UniqueIndex::add(const QStringList &texts, const QString &key)
{
    editable(texts).append(key);
}

// Takes out one holding of the key: when two rows with key 7 hold the same texts, the list is 7, 7
// and keeps one 7.
void SheetDatas::UniqueIndex::remove(const QStringList &texts, const QString &key)
{
    const QStringList *held = holders(texts);
    if (!held || !held->contains(key))
        return;
    QStringList &edited = editable(texts);
    edited.removeOne(key);
    if (edited.isEmpty())
        drop(texts);
}

// Prepares the indexes that `datas` doesn't have yet, to be filled by run() and handed to
// installUniqueIndexes(). The build holds the rows through the shared pointer until run() is done.
// When nothing is left to build it holds no rows, and run() must not be called on it.
SheetDatas::UniqueIndexBuild SheetDatas::uniqueIndexBuild(std::shared_ptr<const SheetDatas> datas,
                                                          const QList<QStringList> &columnSets)
{
    UniqueIndexBuild build;
    for (const QStringList &columns : columnSets) {
        const bool asked = std::any_of(build.m_sets.cbegin(), build.m_sets.cend(),
                                       [&columns](const UniqueIndexBuild::Set &set) { return set.columns == columns; });
        if (!asked && !datas->m_uniqueIndexes.contains(columns))
            build.m_sets.push_back({columns, {}, {}});
    }
    if (build.m_sets.empty())
        return build;
    build.m_revision = datas->m_revision;
    if (!datas->m_rows.empty()) {
        build.m_registry = datas->m_rows.front().keys().get();
        // Slots are looked up here, before run(), which then reads cells by slot and never asks
        // the registry for a name.
        for (UniqueIndexBuild::Set &set : build.m_sets)
            set.slots = slotsIn(*build.m_registry, set.columns, datas->m_primaryKey);
    }
    build.m_datas = std::move(datas);
    return build;
}

void SheetDatas::UniqueIndexBuild::run()
{
    const std::vector<RowValues> &rows = m_datas->m_rows;
    // The slots are those of the first row's registry, so one row over another registry gives up
    // the whole build. Without rows the test holds and the indexes come out empty.
    m_built = std::all_of(rows.cbegin(), rows.cend(), [this](const RowValues &row) { return row.keys().get() == m_registry; });
    for (Set &set : m_sets) {
        if (!m_built)
            break;
        auto slotsOf = [&set](const RowKeys *) -> const std::vector<int> & { return set.slots; };
        set.index = foldUnique(rows, set.columns.size(), slotsOf);
    }
    // Let go here: a copy the store made meanwhile may leave this the last holder of the rows.
    m_datas.reset();
}

bool SheetDatas::sharesUniqueIndexWith(const SheetDatas &other, const QStringList &columns) const
{
    const auto mine = m_uniqueIndexes.constFind(columns);
    const auto theirs = other.m_uniqueIndexes.constFind(columns);
    return mine != m_uniqueIndexes.constEnd() && theirs != other.m_uniqueIndexes.constEnd()
        && mine->isSharedWith(*theirs);
}

bool SheetDatas::installUniqueIndexes(UniqueIndexBuild &build)
{
    // Refuses a build that gave up, or whose rows were edited after it was prepared: its lists
    // would miss those edits.
    if (!build.m_built || build.m_revision != m_revision)
        return false;
    bool taken = false;
    for (UniqueIndexBuild::Set &set : build.m_sets) {
        if (m_uniqueIndexes.contains(set.columns))
            continue;
        m_uniqueIndexes.insert(set.columns, UniqueIndex(std::move(set.index)));
        taken = true;
    }
    return taken;
}

// Touches only the indexes built so far; another is built from the rows as they are when it is
// first asked about.
void SheetDatas::indexUnique(const RowValues &row, bool add)
{
    if (m_uniqueIndexes.isEmpty())
        return;
    QStringList texts;
    for (auto index = m_uniqueIndexes.begin(); index != m_uniqueIndexes.end(); ++index) {
        if (!uniqueTexts(row, index.key(), texts))
            continue;
        const QString key = keyText(row, m_primaryKey);
        if (add)
            index.value().add(texts, key);
        else
            index.value().remove(texts, key);
    }
}

// Moves a row in the unique indexes from its old values to its new ones. It reads both versions of
// the row, so it must run before the old one is overwritten.
void SheetDatas::reindexUnique(const RowValues &before, const RowValues &after)
{
    if (m_uniqueIndexes.isEmpty())
        return;
    // An index that a copy shares stays shared unless the row moves in it: touching it otherwise
    // would copy the whole index for a write that changed none of its columns.
    QStringList wasTexts;
    QStringList nowTexts;
    QList<QStringList> moved;
    const QString wasKey = keyText(before, m_primaryKey);
    const QString nowKey = keyText(after, m_primaryKey);
    for (auto index = m_uniqueIndexes.cbegin(); index != m_uniqueIndexes.cend(); ++index) {
        const bool was = uniqueTexts(before, index.key(), wasTexts);
        const bool now = uniqueTexts(after, index.key(), nowTexts);
        if (was != now || (was && (wasTexts != nowTexts || wasKey != nowKey)))
            moved.append(index.key());
    }
    for (const QStringList &columns : std::as_const(moved)) {
        UniqueIndex &index = m_uniqueIndexes[columns];
        // The texts are read again, because the first pass reused both lists for each index.
        if (uniqueTexts(before, columns, wasTexts))
            index.remove(wasTexts, wasKey);
        if (uniqueTexts(after, columns, nowTexts))
            index.add(nowTexts, nowKey);
    }
}

void SheetDatas::replaceRow(size_t index, RowValues row)
{
    m_revision = nextRevision();
    clearVirtualValues();
    reindexUnique(m_rows[index], row);
    if (!m_indexesStale) {
        const QStringList references = referenceColumns();
        IndexedCells before(m_primaryKey, references);
        IndexedCells after(m_primaryKey, references);
        const RowValues &old = m_rows[index];
        before.select(old);
        after.select(row);
        const auto key = after.key(row);
        // A new key would have to be changed in the table and in each list that names it, so the
        // indexes are built again instead.
        if (!sameIndexed(before.key(old), key)) {
            markIndexesStale();
        } else if (key) {
            qsizetype i = 0;
            for (auto it = m_foreignKeyIndexes.begin(); it != m_foreignKeyIndexes.end() && !m_indexesStale; ++it, ++i) {
                const auto was = before.reference(old, size_t(i));
                const auto now = after.reference(row, size_t(i));
                if (sameIndexed(was, now))
                    continue;
                // The place in a list is found through rowOfKey(), which gives a repeated key's
                // last row: with 7 in rows 2 and 5, both entries would read as row 5.
                if (!keysUnique()) {
                    markIndexesStale();
                    break;
                }
                ForeignKeyIndex &index_ = it.value();
                if (was) {
                    const auto list = index_.find(was->text());
                    list->removeOne(key->text());
                    if (list->isEmpty())
                        index_.erase(list);
                }
                if (now) {
                    // Before the first key whose row comes later.
                    QStringList &keys = index_[now->text()];
                    // With the keys of rows 1, 4 and 9 and this row at index 6, the new key goes
                    // in at 2, between 4 and 9: the order a full build gives.
                    qsizetype at = keys.size();
                    for (qsizetype k = 0; k < keys.size(); ++k) {
                        if (rowOfKey(keys.at(k)) > int(index)) {
                            at = k;
                            break;
                        }
                    }
                    keys.insert(at, key->text());
                }
            }
        }
    }
    // Comes last: the steps above read the old row in its place, and the cells of `row` before it
    // is moved from.
    m_rows[index] = std::move(row);
}

// `indexes` must be ascending, without repeats and within the rows, as one pass matches them in
// turn. Removing 1 and 3 from six rows moves row 2 to 1, 4 to 2 and 5 to 3, and leaves four.
void SheetDatas::eraseRows(const std::vector<size_t> &indexes)
{
    if (indexes.empty())
        return;
    m_revision = nextRevision();
    clearVirtualValues();
    // Done while the rows are still in place. Unique indexes hold keys and no row numbers, so
    // moving rows doesn't upset them.
    for (const size_t index : indexes)
        indexUnique(m_rows[index], false);
    size_t kept = indexes.front();
    size_t next = 0;
    for (size_t i = indexes.front(); i < m_rows.size(); ++i) {
        if (next < indexes.size() && indexes[next] == i) {
            ++next;
            continue;
        }
        m_rows[kept++] = std::move(m_rows[i]);
    }
    m_rows.resize(kept);
    // Every later row moves: the indexes are built again.
    markIndexesStale();
}

// The new row comes after all others, so its key goes at the end of each list it belongs to and
// nothing needs rebuilding.
void SheetDatas::appendRow(RowValues row)
{
    m_revision = nextRevision();
    clearVirtualValues();
    indexUnique(row, true);
    bool keyed = false;
    QString keyText;
    if (!m_indexesStale) {
        const QStringList references = referenceColumns();
        IndexedCells cells(m_primaryKey, references);
        cells.select(row);
        if (const auto key = cells.key(row)) {
            keyed = true;
            // A copy of the key, because `row` is moved from before indexKey() needs it.
            keyText = key->text();
            qsizetype i = 0;
            for (auto it = m_foreignKeyIndexes.begin(); it != m_foreignKeyIndexes.end(); ++it, ++i) {
                if (const auto reference = cells.reference(row, size_t(i)))
                    it.value()[reference->text()].append(key->text());
            }
        }
    }
    m_rows.push_back(std::move(row));
    // The index reads the key from the row, so the row goes in first. The last row with a key
    // is the one the index gives.
    if (keyed) {
        indexKey(keyText, int(m_rows.size() - 1));
        ++m_keyedRows;
    }
}

// Must follow a run of edits before rows are looked up by key: while the indexes are stale the key
// table is empty and each key reads as missing. Several edits then cost one rebuild.
void SheetDatas::finishEdits()
{
    if (!m_indexesStale)
        return;
    m_indexesStale = false;
    m_keyTable = QList<int>();
    m_keyCount = 0;
    m_foreignKeyIndexes.clear();
    m_keyedRows = 0;
    buildIndexes(nullptr);
}

// Under the empty context the table makes a map for the row, so a row within it gives a non-null
// pointer even without values. Other contexts give null for a row not kept.
const VirtualValues *SheetDatas::virtualValuesOf(const Context &context, int row) const
{
    if (context.isEmpty())
        return row >= 0 && size_t(row) < m_virtualValues.size() ? &m_virtualValues[size_t(row)] : nullptr;
    for (const auto &[kept, values] : m_contextValues) {
        if (kept == context) {
            const auto found = values.constFind(row);
            return found == values.constEnd() ? nullptr : &*found;
        }
    }
    return nullptr;
}

VirtualValuesTable::Row SheetDatas::virtualRowOf(const Context &context, int row) const
{
    if (context.isEmpty())
        return row >= 0 ? m_virtualValues.row(size_t(row)) : VirtualValuesTable::Row();
    return VirtualValuesTable::Row(virtualValuesOf(context, row));
}

void SheetDatas::keepVirtualValues(const Context &context, quint64 generation, VirtualValuesTable entries,
                                   const std::vector<int> &rows)
{
    // A different generation means the cache was cleared since, so these values belong to earlier
    // rows and are dropped.
    if (generation != m_virtualGeneration)
        return;
    if (context.isEmpty()) {
        // Nothing kept yet: the list's table, which ends at its last row, is the cache.
        if (m_virtualValues.empty()) {
            m_virtualValues = std::move(entries);
            return;
        }
        for (const int row : rows)
            m_virtualValues.set(size_t(row), entries.row(size_t(row)));
        return;
    }
    auto kept = std::find_if(m_contextValues.begin(), m_contextValues.end(),
                             [&context](const auto &entry) { return entry.first == context; });
    if (kept == m_contextValues.end()) {
        // When full, the context added first goes, even if it was used lately: a match doesn't
        // move its entry.
        if (m_contextValues.size() >= size_t(kKeptContexts))
            m_contextValues.erase(m_contextValues.begin());
        m_contextValues.emplace_back(context, QHash<int, VirtualValues>());
        kept = std::prev(m_contextValues.end());
    }
    for (const int row : rows) {
        VirtualValues values;
        entries.row(size_t(row)).forEach([&values](const QString &name, const TypedValue &value) {
            values.insert({name, value});
        });
        kept->second.insert(row, std::move(values));
    }
}

void SheetDatas::clearVirtualValues()
{
    ++m_virtualGeneration;
    m_virtualValues.clear();
    m_contextValues.clear();
}

// A row over another registry than the remembered one has its key column looked up by name, as the
// slot means nothing there.
RowValues::ValueRef SheetDatas::keyCellOf(const RowValues &row) const
{
    const RowKeys *keys = row.keys().get();
    return row.valueAt(keys == m_keyRegistry.get() ? m_keyRegistrySlot : keys->indexOf(m_primaryKey));
}

// Probes the table from the key's hash onwards: a slot holds a row number, or -1 when free, and
// the key is read from the row itself. A free slot ends the search, and there is one, as
// indexKey() keeps at least half of the table free.
int SheetDatas::rowOfKey(const QString &key) const
{
    if (m_keyTable.isEmpty())
        return -1;
    const int *table = m_keyTable.constData();
    // The size is a power of two, so the mask wraps the probe: with 16 slots, slot 15 is followed
    // by (15 + 1) & 15 = 0.
    const size_t mask = size_t(m_keyTable.size()) - 1;
    for (size_t slot = qHash(key, 0) & mask; table[slot] >= 0; slot = (slot + 1) & mask) {
        const auto cell = keyCellOf(m_rows[size_t(table[slot])]);
        if (cell && cell->text() == key)
            return table[slot];
    }
    return -1;
}

// The row must already be in m_rows, as later probes read its key there. A repeated key gives its
// slot to the row entered last.
void SheetDatas::indexKey(const QString &key, int row)
{
    // Sixteen slots take eight keys; the ninth asks for (8 + 1) * 2 = 18 and the table grows to
    // 32.
    if ((m_keyCount + 1) * 2 > m_keyTable.size())
        resizeKeyTable((m_keyCount + 1) * 2);
    // data() detaches a table shared with an earlier SheetDatas, whose row numbers then stay as
    // they are.
    int *table = m_keyTable.data();
    const size_t mask = size_t(m_keyTable.size()) - 1;
    size_t slot = qHash(key, 0) & mask;
    for (; table[slot] >= 0; slot = (slot + 1) & mask) {
        const auto cell = keyCellOf(m_rows[size_t(table[slot])]);
        if (cell && cell->text() == key) {
            table[slot] = row;
            return;
        }
    }
    table[slot] = row;
    ++m_keyCount;
}

// Grows the table to a power of two, at least 16 and at least `slots`, and places its rows again;
// it never shrinks it. Asking for 100 gives 128.
void SheetDatas::resizeKeyTable(qsizetype slots)
{
    qsizetype size = 16;
    while (size < slots)
        size *= 2;
    if (size <= m_keyTable.size())
        return;
    QList<int> table(size, -1);
    const size_t mask = size_t(size) - 1;
    // The keys are distinct: each takes the first free slot of its probe.
    for (const int row : std::as_const(m_keyTable)) {
        if (row < 0)
            continue;
        size_t slot = qHash(keyCellOf(m_rows[size_t(row)])->text(), 0) & mask;
        while (table[slot] >= 0)
            slot = (slot + 1) & mask;
        table[slot] = row;
    }
    m_keyTable = std::move(table);
}

void SheetDatas::markIndexesStale()
{
    m_indexesStale = true;
    // Rows move or change their keys: the table would read other rows' keys.
    m_keyTable = QList<int>();
    m_keyCount = 0;
}

QHash<QString, int> SheetDatas::primaryIndexEntries() const
{
    QHash<QString, int> entries;
    for (const int row : m_keyTable) {
        if (row >= 0)
            entries.insert(keyCellOf(m_rows[size_t(row)])->text(), row);
    }
    return entries;
}

std::optional<int> SheetDatas::getIndiceByPrimaryKey(const QString &key) const
{
    const int row = rowOfKey(key);
    if (row < 0)
        return std::nullopt;
    return row;
}

const RowValues *SheetDatas::getDataByPrimaryKey(const QString &key) const
{
    const auto index = getIndiceByPrimaryKey(key);
    return index ? &m_rows[size_t(*index)] : nullptr;
}

// A reference column is answered by its index, which leaves out empty texts and rows without a
// key; another column is read row by row, where such rows do count.
std::vector<const RowValues *> SheetDatas::getDatasByForeignKey(const QString &column, const QString &key) const
{
    std::vector<const RowValues *> result;
    const auto indexFound = m_foreignKeyIndexes.find(column);
    if (indexFound == m_foreignKeyIndexes.end()) {
        for (const RowValues &row : m_rows) {
            const auto text = row.text(column);
            if (text && *text == key)
                result.push_back(&row);
        }
        return result;
    }
    const auto keysFound = indexFound->second.constFind(key);
    if (keysFound == indexFound->second.constEnd())
        return result;
    result.reserve(size_t(keysFound->size()));
    for (const QString &primaryKey : *keysFound) {
        // Null for every key while the indexes are stale.
        if (const RowValues *row = getDataByPrimaryKey(primaryKey))
            result.push_back(row);
    }
    return result;
}

} // namespace tabulon

namespace tabulon {

// A slot holds a number or boolean itself, as bits, and for the rest a position in `texts` or
// `others`. The row must lie within the column's arrays.
TypedValue VirtualValuesTable::Column::valueAt(size_t row) const
{
    const quint64 slot = slots[row];
    switch (Kind(kinds[row])) {
    case absent:
    case nothing: return TypedValue();
    case integer: return TypedValue::fromInteger(std::bit_cast<qint64>(slot));
    case real: return TypedValue::fromReal(std::bit_cast<double>(slot));
    case boolean: return TypedValue::fromBoolean(slot != 0);
    case text: return TypedValue::fromText(texts[size_t(slot)]);
    case other: return others[size_t(slot)];
    }
    return TypedValue();
}

void VirtualValuesTable::Column::put(size_t row, const TypedValue &value)
{
    // A column reaches only as far as the last row put in it; rows skipped over are marked absent.
    if (kinds.size() <= row) {
        kinds.resize(row + 1, absent);
        slots.resize(row + 1, 0);
    }
    const TypedValue::Kind kind = value.kind();
    // A text replacing a text, or another value another, takes its place.
    if (kind == TypedValue::Kind::text && kinds[row] == text) {
        // Reusing the place keeps `texts` from growing each time a row's text is computed again.
        texts[size_t(slots[row])] = value.asText();
        return;
    }
    const bool isOther = kind != TypedValue::Kind::nothing && kind != TypedValue::Kind::integer
                         && kind != TypedValue::Kind::real && kind != TypedValue::Kind::boolean
                         && kind != TypedValue::Kind::text;
    if (isOther && kinds[row] == other) {
        others[size_t(slots[row])] = value;
        return;
    }
    // Otherwise the replaced text or value is let go; its place stays until the table is cleared.
    remove(row);
    // The old value is let go first, because remove() finds its place through the kind and slot
    // overwritten here.
    switch (kind) {
    case TypedValue::Kind::nothing: kinds[row] = nothing; break;
    case TypedValue::Kind::integer:
        kinds[row] = integer;
        slots[row] = std::bit_cast<quint64>(value.asInteger());
        break;
    case TypedValue::Kind::real:
        kinds[row] = real;
        slots[row] = std::bit_cast<quint64>(value.asReal());
        break;
    case TypedValue::Kind::boolean:
        kinds[row] = boolean;
        slots[row] = value.asBoolean() ? 1 : 0;
        break;
    case TypedValue::Kind::text:
        kinds[row] = text;
        slots[row] = texts.size();
        texts.push_back(value.asText());
        break;
    default:
        kinds[row] = other;
        slots[row] = others.size();
        others.push_back(value);
        break;
    }
}

void VirtualValuesTable::Column::remove(size_t row)
{
    if (row >= kinds.size())
        return;
    // Emptied, not erased: erasing would shift the positions that other rows' slots hold.
    if (kinds[row] == text)
        texts[size_t(slots[row])] = QString();
    else if (kinds[row] == other)
        others[size_t(slots[row])] = TypedValue();
    kinds[row] = absent;
}

// A row is read from its own map or from the columns, and the map wins: operator[] hands it out to
// be changed, so the columns may be behind. Afterwards just one of m_map and m_table is set.
VirtualValuesTable::Row::Row(const VirtualValuesTable *table, size_t row) : m_table(table), m_row(row)
{
    if (table->m_maps.empty())
        return;
    const auto found = table->m_maps.find(row);
    if (found != table->m_maps.end()) {
        m_map = &found->second;
        m_table = nullptr;
    }
}

bool VirtualValuesTable::Row::empty() const
{
    if (m_map)
        return m_map->empty();
    if (!m_table)
        return true;
    return std::none_of(m_table->m_columns.cbegin(), m_table->m_columns.cend(),
                        [this](const Column &column) { return column.holds(m_row); });
}

std::optional<TypedValue> VirtualValuesTable::Row::find(const QString &name) const
{
    if (m_map) {
        const auto found = m_map->find(name);
        return found == m_map->end() ? std::nullopt : std::optional<TypedValue>(found->second);
    }
    if (!m_table)
        return std::nullopt;
    for (const Column &column : m_table->m_columns) {
        if (column.name == name)
            return column.holds(m_row) ? std::optional<TypedValue>(column.valueAt(m_row)) : std::nullopt;
    }
    return std::nullopt;
}

void VirtualValuesTable::resize(size_t rows)
{
    if (rows < m_rows) {
        for (Column &column : m_columns) {
            // Rows cut off are removed first, as their texts lie in `texts`, which shortening the
            // arrays doesn't touch.
            for (size_t row = rows; row < column.kinds.size(); ++row)
                column.remove(row);
            if (column.kinds.size() > rows) {
                column.kinds.resize(rows);
                column.slots.resize(rows);
            }
        }
        std::erase_if(m_maps, [rows](const auto &entry) { return entry.first >= rows; });
    }
    m_rows = rows;
}

void VirtualValuesTable::assign(size_t rows, const VirtualValues &entry)
{
    clear();
    m_rows = rows;
    if (entry.empty())
        return;
    for (size_t row = 0; row < rows; ++row)
        set(row, entry);
}

void VirtualValuesTable::clear()
{
    // New containers rather than clear(), which would keep the vector's memory.
    m_columns = std::vector<Column>();
    m_maps = std::unordered_map<size_t, VirtualValues>();
    m_rows = 0;
    m_reserved = 0;
}

// Makes a map from the row's columns on first use and keeps it. The reference stays valid while
// other rows get maps, until this row is set or cleared.
const VirtualValues &VirtualValuesTable::operator[](size_t row) const
{
    Q_ASSERT(row < m_rows);
    const auto found = m_maps.find(row);
    if (found != m_maps.end())
        return found->second;
    VirtualValues map;
    Row(this, row).forEach([&map](const QString &name, const TypedValue &value) { map.insert({name, value}); });
    return m_maps.emplace(row, std::move(map)).first->second;
}

VirtualValues &VirtualValuesTable::operator[](size_t row)
{
    return const_cast<VirtualValues &>(std::as_const(*this)[row]);
}

size_t VirtualValuesTable::columnOf(const QString &name)
{
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].name == name)
            return i;
    }
    Column &column = m_columns.emplace_back();
    column.name = name;
    column.kinds.reserve(m_reserved);
    column.slots.reserve(m_reserved);
    // An index and not a reference, as adding another column may move them all.
    return m_columns.size() - 1;
}

void VirtualValuesTable::clearRow(size_t row)
{
    for (Column &column : m_columns)
        column.remove(row);
    if (!m_maps.empty())
        m_maps.erase(row);
}

// `values` must not be a view of this same row in this table: the row is cleared before they are
// read.
void VirtualValuesTable::set(size_t row, const Row &values)
{
    m_rows = std::max(m_rows, row + 1);
    clearRow(row);
    // The columns hold the row when its names come in their order (a new name goes last).
    bool inOrder = true;
    size_t added = 0;
    std::optional<size_t> last;
    values.forEach([&](const QString &name, const TypedValue &) {
        // The place a new name would get, counted without adding its column yet. With columns a,
        // b, c, the names a, c, d give 0, 2, 3 and fit; c, a gives 2, 0 and the row goes to a map.
        size_t at = m_columns.size() + added;
        for (size_t i = 0; i < m_columns.size(); ++i) {
            if (m_columns[i].name == name) {
                at = i;
                break;
            }
        }
        added += at == m_columns.size() + added ? 1 : 0;
        inOrder = inOrder && (!last || at > *last);
        last = at;
    });
    if (inOrder) {
        values.forEach([&](const QString &name, const TypedValue &value) { m_columns[columnOf(name)].put(row, value); });
        return;
    }
    VirtualValues map;
    values.forEach([&map](const QString &name, const TypedValue &value) { map.insert({name, value}); });
    // emplace() wouldn't replace a map already there; clearRow() has taken it out.
    m_maps.emplace(row, std::move(map));
}

} // namespace tabulon
