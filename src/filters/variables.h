#pragma once

// The variables map: the evaluation context of one row. It holds the row's stored texts by column
// name and the reserved entries "_STORE", "_CURRENT_SHEET", "_COLUMNS", "_VIRTUAL_COLUMNS",
// "_SHEET_ITEM_ID", "_SHEET_NAME", "_MOCK_EVALUATION" and "_AGGREGATE_ROW_CONTEXT", plus the path
// keys ("#ORDER", "#ORDER#CLIENT") that joins bind. Evaluation writes into it, so each row gets a
// map of its own and one map serves one evaluation at a time.
//
// A row's stored texts are not copied: a map made with forRow is a view over one row of a loaded
// sheet, through a ColumnsLayout shared by every row of that sheet (build the layout once per
// sheet, then a map per row costs a few pointer copies).

#include "model/column_descriptor.h"
#include "model/typed_value.h"
#include "utils/ordered_map.h"
#include "utils/small_map.h"

#include <QHash>
#include <QStringList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tabulon {

class RowKeys;
class RowValues;
class SheetDatas;
class StoreApi;

// The computed values of one row's virtual columns, by column name (a few per row, kept for
// every listed row: a vector of entries, no buckets).
using VirtualValues = SmallOrderedMap<QString, TypedValue>;

// A sheet's stored columns and where its rows keep each column's cell. Immutable once built.
class ColumnsLayout {
public:
    struct Column {
        // How the column's stored texts read: the column type, decided once.
        enum class Reading { text, number, date };

        int slot = -1; // in the key registry of the sheet's rows; -1 when no row holds the column
        const PersistentColumnDescriptor *descriptor = nullptr;
        Reading reading = Reading::text;
    };

    // The columns of a loaded sheet, over its rows. The layout keeps the sheet alive.
    explicit ColumnsLayout(std::shared_ptr<const SheetDatas> sheet);
    // Columns without rows: the descriptors of a map whose texts are set one by one.
    explicit ColumnsLayout(PersistentColumns columns);

    // Unique for the process's life: expression nodes cache their lookups under it.
    quint64 id() const { return m_id; }
    const PersistentColumns &columns() const { return *m_columns; }
    // The sheet the layout was built over; nullptr for columns alone.
    const std::shared_ptr<const SheetDatas> &sheet() const { return m_sheet; }
    // The registry the slots refer to; nullptr for columns alone.
    const RowKeys *keys() const { return m_keys.get(); }
    // The stored column of that name; nullptr when there is none.
    const Column *find(const QString &name) const;

private:
    void index();

    quint64 m_id;
    std::shared_ptr<const SheetDatas> m_sheet;
    std::shared_ptr<const PersistentColumns> m_columns;
    std::shared_ptr<RowKeys> m_keys;
    QHash<QString, Column> m_byName;
};

class Variables {
public:
    // An empty map: no key, no reserved entry.
    Variables() = default;

    // The map of row `rowIndex` of the layout's sheet (0 ≤ rowIndex < number of rows): every
    // stored column of the sheet is a key, mapped to the row's stored text or to nothing, and the
    // layout's columns are "_COLUMNS". The layout (and so the row) is kept alive by the map.
    static Variables forRow(std::shared_ptr<const ColumnsLayout> layout, int rowIndex);

    // A copy shares the row, and the "_VIRTUAL_COLUMNS" map itself (as a copied map that holds a
    // reference to it would): values computed through either are seen by both.
    Variables(const Variables &other);
    Variables &operator=(const Variables &other);
    Variables(Variables &&) noexcept = default;
    Variables &operator=(Variables &&) noexcept = default;
    ~Variables();

    // --- Plain entries ---
    // Sets an entry: a stored text (TypedValue::fromText), nothing, or a joined row (a path key).
    // It hides the row's cell of the same name.
    void set(const QString &name, TypedValue value);
    void setText(const QString &name, const QString &text) { set(name, TypedValue::fromText(text)); }
    // True when the name is a key: an entry, a stored column of the row, or a reserved entry that
    // is set.
    bool contains(const QString &name) const;
    // The entry under the name (a text, nothing, a joined row, or the value of a reserved entry:
    // its text or boolean, nothing for the store and the maps); none when the name is no key.
    std::optional<TypedValue> entry(const QString &name) const;
    // The stored column descriptor of that name in "_COLUMNS"; nullptr when none.
    const PersistentColumnDescriptor *columnDescriptor(const QString &name) const;

    // --- Reserved entries ---
    const std::shared_ptr<const StoreApi> &store() const { return m_store; }
    void setStore(std::shared_ptr<const StoreApi> store) { m_store = std::move(store); }
    const std::optional<QString> &currentSheet() const { return m_currentSheet; }
    void setCurrentSheet(std::optional<QString> sheet) { m_currentSheet = std::move(sheet); }
    // "_COLUMNS"; nullptr when absent.
    const std::shared_ptr<const ColumnsLayout> &layout() const { return m_layout; }
    // Sets "_COLUMNS" of a map whose texts are set one by one; a map made by forRow stops
    // viewing its row.
    void setColumns(std::shared_ptr<const ColumnsLayout> layout);
    const std::optional<QString> &sheetItemId() const { return m_sheetItemId; }
    void setSheetItemId(std::optional<QString> id) { m_sheetItemId = std::move(id); }
    const std::optional<QString> &sheetName() const { return m_sheetName; }
    void setSheetName(std::optional<QString> name) { m_sheetName = std::move(name); }
    bool mockEvaluation() const { return m_mockEvaluation; }
    void setMockEvaluation(bool mock) { m_mockEvaluation = mock; }
    bool aggregateRowContext() const { return m_aggregateRowContext; }
    void setAggregateRowContext(bool value) { m_aggregateRowContext = value; }

    // "_VIRTUAL_COLUMNS": present once set (seeded or empty). The values computed during
    // evaluations are added to it.
    bool hasVirtualColumns() const { return m_hasVirtualColumns; }
    void setVirtualColumns(VirtualValues seed);
    // The same, empty; allocates nothing until a value is computed (lists set it on every row).
    void setVirtualColumns();
    // The map's values; nullptr when absent.
    const VirtualValues *virtualColumns() const;
    VirtualValues *virtualColumns();

    // --- For the evaluator ---
    // The row viewed and its layout; nullptr when the map views no row.
    const RowValues *row() const { return m_row; }
    const ColumnsLayout *rowLayout() const { return m_row ? m_layout.get() : nullptr; }
    // True when plain entries were set (they may hide the row's cells).
    bool hasEntries() const { return !m_entries.empty(); }
    // Virtual columns whose computation is under way in this map (shared like the values), so
    // that a column reaching itself is caught.
    bool beginVirtualColumn(const QString &name);
    int virtualColumnsInProgress() const { return m_virtual ? int(m_virtual->inProgress.size()) : 0; }
    void endVirtualColumn(const QString &name);

private:
    struct VirtualState {
        VirtualValues values;
        // Few at a time: a list beats a hash here.
        QStringList inProgress;
    };
    VirtualState &virtualState() const;
    std::optional<TypedValue> reservedEntry(const QString &name) const;

    const TypedValue *findEntry(const QString &name) const;

    // Usually a few path keys: a short list is cheaper than a hash for a map made per row.
    std::vector<std::pair<QString, TypedValue>> m_entries;
    std::shared_ptr<const ColumnsLayout> m_layout;
    const RowValues *m_row = nullptr;
    std::shared_ptr<const StoreApi> m_store;
    std::optional<QString> m_currentSheet;
    std::optional<QString> m_sheetItemId;
    std::optional<QString> m_sheetName;
    // Made on first use, so that a map per row costs no allocation until a virtual column is
    // computed; a copy makes it first so that both share it.
    mutable std::shared_ptr<VirtualState> m_virtual;
    bool m_hasVirtualColumns = false;
    bool m_mockEvaluation = false;
    bool m_aggregateRowContext = false;
};

} // namespace tabulon
