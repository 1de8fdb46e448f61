#pragma once

// The grid model of one sheet: what the data editor's grid shows of it. The data management page
// builds one per sheet and shares it (std::shared_ptr<Sheet>) with the grid; a reload makes new
// models instead of changing these. Rows and columns are positions from 0 (stored columns, then
// virtual columns); nothing here checks them against the row count or the grid's column count.
//
// A cell is named by its key, the row and column joined by "," ("12,3"). Inside, a row as the page
// read it shares the store's cells (shareRow: a row of the list, read through the sheet's column
// slots), and becomes a row of its own, 32 bytes per cell (the text, the kind and the interned
// settings of the value), at its first change; values are made again when read, so no display is
// ever kept in the store's cells. The values' store is one for the whole sheet (the store of the
// value last stored with one).

#include "model/row.h"
#include "model/row_values.h"
#include "utils/ordered_map.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <utility>
#include <vector>

namespace tabulon {

// How the grid shows and edits a column's values.
enum class ColumnType { text, number, date, image, document, reference, paragraph };

// "ColumnType." followed by the value's name ("ColumnType.text").
QString toString(ColumnType type);

// A cell key ("12,3").
QString cellKey(int row, int column);
// The row and column of a cell key; none when the text is not one.
std::optional<std::pair<int, int>> parseCellKey(const QString &key);

// How the grid treats one column.
struct ColumnConfig {
    // Keys of `parameters`.
    static QString columnReference() { return QStringLiteral("columnReference"); }
    static QString columnCode() { return QStringLiteral("columnCode"); }
    static QString linesCount() { return QStringLiteral("linesCount"); }

    ColumnType type = ColumnType::text;
    // "columnReference" and "columnCode" (texts) of a reference column, "linesCount" (an integer)
    // of a paragraph column; empty for the other kinds.
    OrderedMap<QString, QVariant> parameters{};
    bool isVirtual = false;
    bool isPrimaryKey = false;
    // The column's name in the sheet's structure, set by the page: a write goes to the column of
    // that name, wherever the column stands now. Empty for a column the page did not name.
    QString name{};

    // The text parameter under the key; empty when absent.
    QString textParameter(const QString &key) const;
};

class Sheet {
    struct Cell;
    struct Row;

public:
    // Every map and set empty.
    Sheet(QString id, QString name, QString label, int rowCount);

    // The sheet in the editor: the tabs editor keys its grid by it and reports it with changes.
    QString id;
    QString name;
    QString label;
    // What the user knows the sheet by: its label, or its name when it has none.
    QString shownName() const { return label.trimmed().isEmpty() ? name : label; }
    // Rows the grid offers: the sheet's rows plus 100 empty ones.
    int rowCount = 0;
    // The primary key of each data row, by grid row; set by the page, never shown.
    QStringList rowKeys;

    // ---- Column settings ----

    // The stored configuration, or a default text configuration that is not stored.
    ColumnConfig getColumnConfig(int column) const;
    bool hasColumnConfig(int column) const { return m_columnConfigs.contains(column); }
    // The stored configuration; nullptr when there is none. Valid until the configurations change.
    const ColumnConfig *findColumnConfig(int column) const;
    // Stores the configuration, replacing any earlier one.
    void setColumnConfig(int column, ColumnConfig config);
    // Store a new configuration of that type without parameters, neither virtual nor primary key.
    void setColumnAsText(int column) { setColumnConfig(column, {ColumnType::text}); }
    void setColumnAsNumber(int column) { setColumnConfig(column, {ColumnType::number}); }
    void setColumnAsDate(int column) { setColumnConfig(column, {ColumnType::date}); }
    void setColumnAsImage(int column) { setColumnConfig(column, {ColumnType::image}); }
    void setColumnAsDocument(int column) { setColumnConfig(column, {ColumnType::document}); }
    // The same with the parameters given ("columnReference", "columnCode"; "linesCount").
    void setColumnAsReference(int column, OrderedMap<QString, QVariant> parameters);
    void setColumnAsParagraph(int column, OrderedMap<QString, QVariant> parameters);

    // Read-only columns only grow: nothing takes a column out.
    void setColumnReadonly(int column) { m_readOnlyColumns.insert(column); }
    bool isColumnReadonly(int column) const { return m_readOnlyColumns.contains(column); }

    // The trimmed name becomes the column's custom name; a blank name removes it.
    void setColumnName(int column, const QString &name);
    // The custom name, else the column's letters.
    QString getColumnName(int column) const;
    // "A" for 0, "Z" for 25, "AA" for 26, "AAA" for 702.
    static QString columnLetters(int column);

    // Stored as given, without bounds.
    void setColumnWidth(int column, double width) { m_columnWidths[column] = width; }

    // The value that a typed text starts from in a number or date column whose cell holds no value
    // of that kind: `UIValue::fromRawValue("", column)`; set by the page, read by the commit.
    void setColumnEmptyValue(int column, UIValue value);
    // nullptr when the page set none for the column.
    const UIValue *columnEmptyValue(int column) const;

    // ---- Cells ----

    // Unless the column is read-only and forceUpdate is false: stores the value, with the reference
    // label when it is not empty, else without one.
    void setCell(int row, int column, UIValue value, const QString &referenceLabel = {}, bool forceUpdate = false);
    // setCell without label, forced: also in a read-only column, and the label goes.
    void setCellForced(int row, int column, UIValue value) { setCell(row, column, std::move(value), {}, true); }
    // A typed text: unless refused as setCell refuses, the value held takes it as entered by the
    // user (a new plain value when the cell holds none); an empty text makes a new plain "".
    void setCellFromString(int row, int column, const QString &text, bool forceUpdate = false,
        const QString &referenceLabel = {});
    // When the cell holds a value, it takes the text as entered by the user, in place, whatever
    // the column; false when the cell holds none (nothing changes then).
    bool enterIntoCell(int row, int column, const QString &text);

    // The column of each slot that shared rows are read through: `columns` names the model's
    // columns in order, looked up in `keys`. Set before the first shareRow; a column whose name
    // the registry lacks holds nothing in a shared row.
    void shareColumns(const std::shared_ptr<RowKeys> &keys, const QStringList &columns);
    // The row (past every row stored so far, over the registry given to shareColumns) holds the
    // values' cells as they are, without a copy, and the labels by column; read-only columns
    // aside, as setCell(…, forceUpdate) would. False, and nothing stored, when the values use
    // another registry.
    bool shareRow(int row, const RowValues &values, std::vector<std::pair<int, QString>> labels = {});

    // A copy of the stored value, or a new plain "" that is not stored.
    UIValue getCell(int row, int column) const;
    // The stored value; none when the cell holds none.
    std::optional<UIValue> findCell(int row, int column) const;
    bool hasCell(int row, int column) const { return bool(stored(row, column)); }
    // The stored text; "" when the cell holds none.
    QString cellText(int row, int column) const;
    // The same without a copy: valid until the model changes.
    QStringView cellTextView(int row, int column) const;
    // The kind of the value held; none when the cell holds none.
    std::optional<UIValue::Kind> cellKind(int row, int column) const;
    // What the cell shows: the text of a plain value, the display of a number or date
    // (getFormattedValue, made at each call); "" when the cell holds none.
    UIFormattedValue cellDisplay(int row, int column) const;
    // The label, or "".
    QString getCellReferenceLabel(int row, int column) const;
    // The labels of the row's cells, by column in no order; nullptr when it has none. Valid until
    // the model changes.
    const std::vector<std::pair<int, QString>> *rowLabels(int row) const;
    // Calls f(column, kind, text) for the cells of columns [0, columns) of the row that hold a
    // value, columns in order: what cellKind and cellTextView give, the row read once. The text is
    // valid during the call.
    template <typename F>
    void forEachCell(int row, int columns, F &&f) const
    {
        if (row < 0 || size_t(row) >= m_rows.size() || columns <= 0)
            return;
        const Row &held = m_rows[size_t(row)];
        if (held.shared) {
            const size_t width = std::min(size_t(columns), m_sharedSlots.size());
            for (size_t column = 0; column < width; ++column) {
                if (const RowValues::ValueRef value = held.shared->valueAt(m_sharedSlots[column]))
                    f(int(column), value->kind(), QStringView(value->text()));
            }
        } else if (held.own) {
            const size_t width = std::min(size_t(columns), held.own->cells.size());
            for (size_t column = 0; column < width; ++column) {
                const Cell &cell = held.own->cells[column];
                if (cell.present())
                    f(int(column), cell.kind(), QStringView(cell.text));
            }
        }
    }

    // A number or date cell as its display is made from it: its text and its interned settings
    // with its kind. Holds nothing of the model, so another thread may make the display.
    struct DisplaySource {
        QString text;
        quintptr meta = 0;
    };
    // The source of a number or date cell; none for a plain value or an empty cell.
    std::optional<DisplaySource> displaySource(int row, int column) const;
    // The display cellDisplay gives for the cell the source was read from; safe on any thread.
    static UIFormattedValue displayOf(const DisplaySource &source);
    // The kind of the cell a source's meta was read from, and the number settings its display
    // follows when it is a number.
    static UIValue::Kind kindOf(quintptr meta);
    static NumberFormatDescriptor numberSettingsOf(quintptr meta);

    // The number and date cells of rows [0, rows) and columns [0, columns) as they stand, to be
    // read on another thread while the model goes on: a row that shares the store's cells is held
    // as it is (the model and the store change copies of it, never it), a row of its own has
    // those cells copied. Reading it is the reader's; taking it costs a row handle per row.
    class DisplaySources {
    public:
        int rowCount() const { return int(m_shared.size()); }
        int columnCount() const { return m_columns; }
        // Calls f(text, meta) for the number and date cells of rows [begin, end), rows in order
        // and, within a row, columns in order, as displaySource gives them.
        template <typename F>
        void forEach(int begin, int end, F &&f) const
        {
            for (int row = begin; row < end; ++row) {
                if (const std::optional<RowValues> &shared = m_shared[size_t(row)]) {
                    for (int column = 0; column < m_columns && size_t(column) < m_slots.size(); ++column) {
                        const auto value = shared->valueAt(m_slots[size_t(column)]);
                        if (value && value->kind() != UIValue::Kind::plain)
                            f(value->text(), sourceMeta(*value));
                    }
                } else {
                    for (size_t at = m_ownStarts[size_t(row)]; at < m_ownStarts[size_t(row) + 1]; ++at)
                        f(m_own[at].text, m_own[at].meta);
                }
            }
        }

    private:
        friend class Sheet;
        // By row: the shared row held, or none for a row of its own, whose cells lie in m_own
        // from m_ownStarts[row] to m_ownStarts[row + 1].
        std::vector<std::optional<RowValues>> m_shared;
        // Taken a piece at a time: a block list, never moved as it grows (a vector's doubling moved
        // every source taken so far, in one turn).
        std::deque<DisplaySource> m_own;
        std::vector<size_t> m_ownStarts{0};
        std::vector<int> m_slots;
        int m_columns = 0;
    };
    DisplaySources displaySources(int rows, int columns) const;
    // The same taken a piece at a time: none taken yet (the slots as they are now, room for up to
    // `rows` rows), then rows [sources.rowCount(), end) added to them. The pieces make
    // displaySources' whole only while the model does not move between them (revision).
    DisplaySources beginDisplaySources(int rows, int columns) const;
    void addDisplaySources(DisplaySources &sources, int end) const;
    // Whether rows [0, rows) and columns [0, columns) hold more than `limit` number and date
    // cells; stops counting past it.
    bool holdsMoreDisplaysThan(int rows, int columns, size_t limit) const;
    // The meta of a displaySource made from the value.
    static quintptr sourceMeta(const UIValue &value);

    // ---- Structure ----

    // Removes the column: its cells go and the cells of every later column move one column left;
    // its read-only mark, custom name, configuration and empty value go and those of later
    // columns move down by one. The widths and reference labels stay at their positions.
    void deleteColumn(int column);
    // Exchanges the column with its left neighbour ("left") or its right one (any other text):
    // their cells, read-only marks, custom names, configurations and empty values. The widths
    // and reference labels stay at their positions. A move left of column 0 changes nothing.
    void moveColumn(int column, const QString &direction);

    // The rows from one row down as they stood when taken: what closing the gap of a removed row
    // moves (takeRowShift, applyRowShift).
    class RowShift {
    public:
        int row() const { return m_row; }

    private:
        friend class Sheet;
        int m_row = 0;
        // The rows' cells end to end (one block, however many rows), and where each row's
        // begin, with the end of the last one after them.
        std::vector<Cell> m_cells;
        std::vector<size_t> m_rowStarts{0};
    };
    // Takes the shift of removing the row.
    RowShift takeRowShift(int row) const;
    // Closes the gap as the rows stood when the shift was taken: every cell they held, from the
    // removed row down, becomes a plain "" (read-only columns too), then each of those cells
    // below the removed row moves up one row. Every cell written loses its reference label; the
    // removed row's key leaves rowKeys. The row count stays. The shift's texts are moved out.
    void applyRowShift(RowShift shift);

    // Rows past the last one that holds a cell hold none.
    int storedRowCount() const { return int(m_rows.size()); }
    // Grows with every change of a cell or of a column's settings: what was read from the model
    // (a display kept by the grid) is stale once it moved.
    quint64 revision() const { return m_revision; }

    // ---- Read-only copies, taken at the call ----

    // By cell key, rows in order and, within a row, columns in order.
    OrderedMap<QString, UIValue> cells() const;
    OrderedMap<int, ColumnConfig> columnConfigs() const { return m_columnConfigs; }
    OrderedMap<int, QString> customColumnNames() const { return m_customColumnNames; }
    OrderedMap<int, double> columnWidths() const { return m_columnWidths; }
    QSet<int> readOnlyColumns() const { return m_readOnlyColumns; }

private:
    // A stored value in 32 bytes: its text, and its interned settings (never freed) with its kind
    // and a presence bit in the pointer's free low bits.
    struct Cell {
        QString text;
        quintptr meta = 0;

        bool present() const;
        UIValue::Kind kind() const;
        const TypeSpecificSettings *settings() const;
    };
    // What a row holds of its own: made at its first own cell or label, which most rows of a
    // large sheet never have.
    struct Own {
        // By column; absent cells are empty slots. Taken from the sheet's cell blocks. Empty while
        // the row is shared.
        std::pmr::vector<Cell> cells;
        // Few cells have labels: kept sparse.
        std::vector<std::pair<int, QString>> labels;
    };
    struct Row {
        // The store's cells of a row read as it is, by slot (m_sharedSlots); none once the row
        // is its own.
        std::optional<RowValues> shared;
        std::unique_ptr<Own> own;

        Row() = default;
        Row(std::optional<RowValues> shared, std::unique_ptr<Own> own) : shared(std::move(shared)), own(std::move(own)) {}
        Row(Row &&) noexcept = default;
        Row &operator=(Row &&) noexcept = default;
        // A copied sheet owns its rows' cells apart from the original's.
        Row(const Row &other) : shared(other.shared), own(other.own ? std::make_unique<Own>(*other.own) : nullptr) {}
        Row &operator=(const Row &other)
        {
            if (this != &other)
                *this = Row(other);
            return *this;
        }
    };
    // A stored cell as read, from a row's own cells or its shared ones.
    struct Stored {
        RowValues::TextRef text;
        quintptr meta = 0;

        explicit operator bool() const { return bool(text); }
        UIValue::Kind kind() const;
        const TypeSpecificSettings *settings() const;
    };

    Stored stored(int row, int column) const;
    // A row without cells, sharing `shared` when given.
    static Row newRow(std::optional<RowValues> shared = std::nullopt);
    // The row's own part, made when it has none.
    Own &ownOf(Row &row) const;
    // The columns a shared row spans: up to its last column that holds a value.
    size_t sharedWidth(const RowValues &shared) const;
    // Writes the shared row's values, by column, into `cells` (`width` of them, all empty).
    void copySharedCells(const RowValues &shared, Cell *cells, size_t width) const;
    // The cell's slot, the row and its cells grown to hold it (a shared row becoming its own).
    Cell &slot(int row, int column);
    // Rebuilds the column settings with each index mapped through `to` (none drops it).
    void remapColumnSettings(const std::function<std::optional<int>(int)> &to);
    UIValue valueOf(const Stored &cell) const;
    void store(int row, int column, const UIValue &value);
    void setLabel(Row &row, int column, const QString &label);

    // The rows' cells, carved one after the other from large blocks that go with the model: one
    // heap block per row made the model's build mostly malloc's work. Declared before the rows,
    // which it outlives.
    std::shared_ptr<std::pmr::monotonic_buffer_resource> m_cellBlocks =
        std::make_shared<std::pmr::monotonic_buffer_resource>();
    std::vector<Row> m_rows;
    size_t m_widestRow = 0;
    // The registry of the shared rows and the slot of each column in it (-1: none).
    std::shared_ptr<RowKeys> m_sharedKeys;
    std::vector<int> m_sharedSlots;
    quint64 m_revision = 0;
    UIValue::StoreRef m_store;
    // Labels repeat (every row referring to one row shows its label): one copy of each text.
    QSet<QString> m_labelTexts;
    QSet<int> m_readOnlyColumns;
    OrderedMap<int, QString> m_customColumnNames;
    OrderedMap<int, ColumnConfig> m_columnConfigs;
    OrderedMap<int, double> m_columnWidths;
    OrderedMap<int, UIValue> m_columnEmptyValues;
};

} // namespace tabulon
