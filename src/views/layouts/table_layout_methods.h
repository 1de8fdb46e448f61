#pragma once

// The figures of a list's table, as pure functions of the list's current result and of the width
// given to the table: column widths, whether the columns fit or the table scrolls sideways, the
// columns' slots, titles and the text of each cell. The table's widgets (ListTable, its header and
// its row delegate) draw with them. Screens library.

#include <QList>
#include <QString>
#include <Qt>

namespace tabulon {

struct FilteredLine;
struct ListDatas;

// One column of the table, read once per result.
struct TableColumn {
    // The column's name; for a view without columns, the primary-key column's.
    QString name;
    // The header's title: the column's label, or the primary-key column's label for a column
    // that the result does not have.
    QString title;
    // The column's type (stored columns first, then virtual ones); empty when the result does not
    // know the column.
    QString type;
    double width = 0;
    // The one column of a view without columns: its cell spans the line and shows the key.
    bool keyOnly = false;

    bool operator==(const TableColumn &) const = default;
};

// The table laid out in the width given to it.
struct TableLayout {
    // The given width less the separate vertical scroll bar.
    double available = 0;
    // The columns' total width with the header's and the rows' margins.
    double needed = 0;
    // The columns share the available width; otherwise they keep their widths and the table
    // scrolls sideways.
    bool columnsFit = false;
    // The width of the header's titles row and of each row.
    double tableWidth = 0;

    bool operator==(const TableLayout &) const = default;
};

// One column's place on a line.
struct TableSlot {
    double x = 0;
    double width = 0;

    bool operator==(const TableSlot &) const = default;
};

// The text of one cell and where it stands in its slot.
struct TableCell {
    QString text;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;

    bool operator==(const TableCell &) const = default;
};

class TableLayoutMethods {
public:
    TableLayoutMethods() = delete;

    static constexpr int kVerticalBarWidth = 16;
    static constexpr int kHeaderHeight = 48;
    static constexpr int kHeaderLeft = 30;
    static constexpr int kHeaderRight = 24;
    static constexpr int kHeaderVertical = 6;
    // What the rows add to the columns: their cards and insets.
    static constexpr int kRowsMargins = 32;
    static constexpr double kDefaultColumnWidth = 100;
    static constexpr double kNoColumnsWidth = 200;
    static constexpr int kSpaceAboveRows = 6;
    static constexpr int kRowHeight = 45;
    static constexpr int kPictureRowHeight = 110;
    // Inside a row's card: the cells' inset on each side, the space around each cell's text.
    static constexpr int kCellsInset = 18;
    static constexpr int kCellPadding = 6;
    // From a right-aligned value (a number, a date) to the next column's text, when the value
    // leaves room for it: two paddings alone read as one run of text.
    static constexpr int kRightAlignedGap = 24;
    static constexpr int kCellTextSize = 14;
    static constexpr int kKeyCellTextSize = 13;
    static constexpr int kSortArrowSize = 14;
    static constexpr int kUnderlineWidth = 2;

    // The stored column's width when above 0, else the virtual column's when above 0, else 100
    // (also for a name the result does not know).
    static double getColumnWidth(const ListDatas &result, const QString &name);
    // The widths of the view's columns summed; 200 for a view without columns.
    static double getTotalColumnsWidth(const ListDatas &result);
    // available = given − 16, needed = total + 54 + 32; the columns fit when needed ≤ available,
    // and the table is then `available` wide, else `needed` wide.
    static TableLayout layoutTable(double givenWidth, double totalWidth);
    // A column's share of a fitting line: its width rounded half away from zero, within
    // 1..100000.
    static int flexOf(double width);
    // The slots of a line `lineWidth` wide, from its left edge: shares of the line in proportion
    // to flexOf(width) when the columns fit, else the widths themselves.
    static QList<TableSlot> wrapColumnSlots(const QList<double> &widths, double lineWidth, bool columnsFit);

    // The table's columns: one per column of the view, in the view's order; for a view without
    // columns, one key-only column titled with the primary-key column's label and 100 wide.
    static QList<TableColumn> columnsOf(const ListDatas &result);
    // The text of the line's cell in the column. Empty for a value that holds a failed
    // computation, for pictures and documents (drawn by their own cells) and where the line has
    // no value; a reference shows the line's label for it, other types the displayed value. In a
    // view of exactly one column an empty text becomes "#" and the line's key value, when the line
    // has a key value. NUMBER and
    // DATE texts are right-aligned. A key-only column gives the line's key value.
    static TableCell cellOf(const ListDatas &result, const FilteredLine &line, const TableColumn &column);
    // 110 when a column of the view is a picture, else 45.
    static int rowHeightOf(const ListDatas &result);
};

} // namespace tabulon
