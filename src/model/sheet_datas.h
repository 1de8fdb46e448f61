#pragma once

// The loaded rows of one sheet, with a primary-key index and one foreign-key index per reference
// column. The store builds a new SheetDatas whenever it loads or reloads a sheet and hands it out
// as a std::shared_ptr: a reader keeps the rows it was given, indexes included, whatever the store
// does meanwhile. Rows, columns and indexes never change once a reader holds them (the store edits
// in place only a SheetDatas that no one else holds); only the per-row cache of computed
// virtual-column values is written by the list loading and emptied by the store.
//
// Computed values depend on the rows, on the other sheets (the store empties every cache when it
// loads any sheet) and on the context a list is loaded in (the parent record that "CURRENT" reads):
// the cache keeps them by context, and a list puts its values in only once it has computed them
// all, so that a list or a reader never meets values that another computation left half-way.

#include "model/column_descriptor.h"
#include "model/context.h"
#include "model/row_values.h"
#include "model/typed_value.h"
#include "model/virtual_values_table.h"
#include "utils/ordered_map.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace tabulon {

class SheetDatas {
public:
    // Referenced key → primary keys of the rows that hold it, in row order.
    using ForeignKeyIndex = QHash<QString, QStringList>;

    // Builds both indexes: a row without a primary-key cell is in no index; with duplicate keys
    // the last row wins (an empty key is indexed like any other); reference cells that are missing
    // or empty are not indexed. virtualValues starts empty.
    SheetDatas(std::vector<RowValues> rows, PersistentColumns columns, VirtualColumns virtualColumns,
               QString primaryKey, QStringList refDisplayName);
    // The same indexes, with less work after a small change: where `previous`'s rows are a prefix
    // of these as far as their key and reference cells go, its indexes are taken over (shared) and
    // only the rows after that prefix are added; otherwise they are built as above.
    SheetDatas(std::vector<RowValues> rows, PersistentColumns columns, VirtualColumns virtualColumns,
               QString primaryKey, QStringList refDisplayName, const SheetDatas &previous);

    const std::vector<RowValues> &rows() const { return m_rows; }
    // The computed values of the empty context, parallel to rows by index; may be shorter.
    VirtualValuesTable &virtualValues() { return m_virtualValues; }
    const VirtualValuesTable &virtualValues() const { return m_virtualValues; }
    // The computed values kept for the row in the context; nullptr when none are. In the empty
    // context the row's map is made on demand (see VirtualValuesTable): lists read virtualRowOf.
    const VirtualValues *virtualValuesOf(const Context &context, int row) const;
    // The same values read in place; no row when none are kept. Valid until the cache changes.
    VirtualValuesTable::Row virtualRowOf(const Context &context, int row) const;
    // Counts the emptyings of the cache: values computed before the last one are stale.
    quint64 virtualGeneration() const { return m_virtualGeneration; }
    // Keeps a list's computed values for the context: the entries of `rows` (ascending) in
    // `entries`, by row index, replace the rows' entries; nothing when the cache was emptied
    // since `generation` (the values were computed from rows that changed since). At most
    // kKeptContexts contexts besides the empty one are kept, the oldest going first.
    void keepVirtualValues(const Context &context, quint64 generation, VirtualValuesTable entries,
                           const std::vector<int> &rows);
    // Empties the cache of every context.
    void clearVirtualValues();
    static constexpr int kKeptContexts = 8;
    const PersistentColumns &columns() const { return m_columns; }
    const VirtualColumns &virtualColumns() const { return m_virtualColumns; }
    // The primary-key column's name.
    const QString &primaryKey() const { return m_primaryKey; }
    const QStringList &refDisplayName() const { return m_refDisplayName; }
    // The number of distinct primary keys indexed.
    qsizetype primaryKeyCount() const { return m_keyCount; }
    bool containsPrimaryKey(const QString &key) const { return rowOfKey(key) >= 0; }
    // Every indexed primary-key text with its row index, read out of the index (for checks).
    QHash<QString, int> primaryIndexEntries() const;
    // By reference column (stored columns with a referenced sheet, in column order).
    const OrderedMap<QString, ForeignKeyIndex> &foreignKeyIndexes() const { return m_foreignKeyIndexes; }

    // The index of the row with that key; none when no row has it.
    std::optional<int> getIndiceByPrimaryKey(const QString &key) const;
    // The row with that key; nullptr when none. Valid while this SheetDatas lives.
    const RowValues *getDataByPrimaryKey(const QString &key) const;
    // The rows whose cell in the column holds the key as its text. For a reference column, through
    // its index: in the order of the indexed keys, each resolved by the primary-key index (so with
    // duplicate keys the later row may come several times), an empty key matching nothing. For any
    // other column, a scan of the rows in order (rows without the cell never match). Pointers are
    // valid while this SheetDatas lives.
    std::vector<const RowValues *> getDatasByForeignKey(const QString &column, const QString &key) const;
    // True when a row whose primary-key cell is not `key` holds `values` (none empty) in
    // `columns`; a row without the key cell counts as keyed "". Answered from an index of the
    // column set, built at its first question and then kept up to date by the edits below, so
    // that a unique constraint is checked at the cost of a lookup, not of a scan.
    bool holdsElsewhere(const QStringList &columns, const QStringList &values, const QString &key) const;

    // Unique indexes built off the window's thread: uniqueIndexBuild() holds the rows on the
    // window's thread (the store then edits a copy, never them), run() builds on any thread, and
    // installUniqueIndexes() back on the window's thread takes them only while the rows are still
    // those it read and the index was not built meanwhile. The answers are those of an index built
    // at the first question.
    class UniqueIndexBuild {
    public:
        // Nothing to build: every column set asked for already has its index.
        bool isEmpty() const { return m_sets.empty(); }
        void run();

    private:
        friend class SheetDatas;
        struct Set {
            QStringList columns;
            // In m_registry: the columns' slots, then the primary key's.
            std::vector<int> slots;
            QHash<QStringList, QStringList> index;
        };
        quint64 m_revision = 0;
        std::shared_ptr<const SheetDatas> m_datas;
        // The first row's registry, resolved on the window's thread, where registries grow; rows
        // over another one (rare) leave the build to the first question.
        const RowKeys *m_registry = nullptr;
        bool m_built = false;
        std::vector<Set> m_sets;
    };
    static UniqueIndexBuild uniqueIndexBuild(std::shared_ptr<const SheetDatas> datas,
                                             const QList<QStringList> &columnSets);
    // True when at least one index was taken.
    bool installUniqueIndexes(UniqueIndexBuild &build);
    bool hasUniqueIndex(const QStringList &columns) const { return m_uniqueIndexes.contains(columns); }
    // Both hold the column set's index as one shared table, not two copies.
    bool sharesUniqueIndexWith(const SheetDatas &other, const QStringList &columns) const;
    // Changes with every edit of the rows; a copy keeps it until edited.
    quint64 revision() const { return m_revision; }

    // ---- Edits in place, for the store's cache only ------------------------------------------
    // The store changes a SheetDatas that no reader holds (it copies one that a reader holds), so
    // that a write costs the rows it changes, not the sheet. Each edit empties the computed
    // values; the indexes are kept up to date where that costs the row, else rebuilt by
    // finishEdits(), which must follow the edits before the rows are read again.

    // Replaces the row at `index`.
    void replaceRow(size_t index, RowValues row);
    // Removes the rows at these indexes (ascending, each once).
    void eraseRows(const std::vector<size_t> &indexes);
    void appendRow(RowValues row);
    void finishEdits();

private:
    // A column set's texts → the primary-key texts of the rows holding them ("" for a row without
    // the key cell); a row with a missing or empty cell among them holds nothing a value can equal.
    using UniqueHolders = QHash<QStringList, QStringList>;
    // The table a copy of the rows shares, with this copy's own edits laid over it while the table
    // is shared: the first write after a reader took the rows copies no whole table.
    class UniqueIndex {
    public:
        UniqueIndex() = default;
        explicit UniqueIndex(UniqueHolders table) : m_table(std::move(table)) {}
        // The keys of the rows holding the texts; null when none.
        const QStringList *holders(const QStringList &texts) const;
        void add(const QStringList &texts, const QString &key);
        void remove(const QStringList &texts, const QString &key);
        bool isSharedWith(const UniqueIndex &other) const { return m_table.isSharedWith(other.m_table); }

    private:
        // Once no copy shares the table, takes the overlay into it; false while shared.
        bool foldOverlay();
        // The holders to edit: the table's own entry once no copy shares it, else this copy's.
        QStringList &editable(const QStringList &texts);
        void drop(const QStringList &texts);

        UniqueHolders m_table;
        // Texts → holders in place of the table's (empty: none); only while the table is shared.
        UniqueHolders m_overlay;
    };
    void buildIndexes(const SheetDatas *previous);
    // Adds the row to every built unique index, or takes it out.
    void indexUnique(const RowValues &row, bool add);
    // Moves a replaced row in the built unique indexes whose columns or key it changed; the
    // others are left untouched.
    void reindexUnique(const RowValues &before, const RowValues &after);
    // The reference columns, in column order.
    QStringList referenceColumns() const;
    // The row's position in each foreign-key list follows row order: the list's keys resolve to
    // their rows only while every key is held by one row.
    bool keysUnique() const { return m_keyedRows == m_keyCount; }
    // The row's primary-key cell; null when it has none.
    RowValues::ValueRef keyCellOf(const RowValues &row) const;
    // The row holding the key in the primary index; -1 when none.
    int rowOfKey(const QString &key) const;
    // Indexes the row (in m_rows, its key cell holding `key`) under its key: the last row wins.
    void indexKey(const QString &key, int row);
    // A table of at least `slots` slots (a power of two) holding the same entries.
    void resizeKeyTable(qsizetype slots);
    // The indexes no longer follow the rows until finishEdits() builds them again.
    void markIndexesStale();

    std::vector<RowValues> m_rows;
    VirtualValuesTable m_virtualValues;
    // The other contexts' values by row index, the contexts oldest first.
    std::vector<std::pair<Context, QHash<int, VirtualValues>>> m_contextValues;
    quint64 m_virtualGeneration = 0;
    PersistentColumns m_columns;
    VirtualColumns m_virtualColumns;
    QString m_primaryKey;
    QStringList m_refDisplayName;
    // Primary-key text → row index: a table of row indices probed by the hash of the key (-1 for
    // a free slot), at most half full; the key texts are the rows' own, not held again. Shared
    // with the SheetDatas it was taken over from until one of them adds a key.
    QList<int> m_keyTable;
    qsizetype m_keyCount = 0;
    // The rows' usual registry and the primary key's slot in it (a slot never moves): the key
    // cell is read without looking its name up. None when the registry lacks the key.
    std::shared_ptr<RowKeys> m_keyRegistry;
    int m_keyRegistrySlot = -1;
    OrderedMap<QString, ForeignKeyIndex> m_foreignKeyIndexes;
    // Rows with a primary-key cell; equal to the primary index's size when no key repeats.
    qsizetype m_keyedRows = 0;
    // An edit left the indexes behind the rows.
    bool m_indexesStale = false;
    quint64 m_revision = 0;
    // By column set, built when first asked or installed from a worker's build.
    mutable QHash<QStringList, UniqueIndex> m_uniqueIndexes;
};

} // namespace tabulon
