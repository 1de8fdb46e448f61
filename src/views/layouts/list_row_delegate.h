#pragma once

// Paints one row of a list page: the row's card (ListUtils::paintItem) and, inside it, the row's
// text cells in their column slots. Every row has the size that the table gives, so the view lays
// out 100,000 rows without asking each one. Picture and document cells stay empty here: their own
// widgets stand over the visible rows. Screens library.

#include "views/layouts/table_layout_methods.h"

#include <QAbstractItemDelegate>
#include <QColor>
#include <QFont>
#include <QSize>

namespace tabulon {

class ListRowDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    explicit ListRowDelegate(QObject *parent = nullptr);

    // Lays the rows out: the table's columns, each row `rowWidth` wide and `rowHeight` high, the
    // columns sharing the line (columnsFit) or at their own widths.
    void setLayout(const QList<TableColumn> &columns, int rowWidth, int rowHeight, bool columnsFit);
    QSize rowSize() const { return m_rowSize; }
    // The slots of the columns on a row's line, from the line's left edge.
    const QList<TableSlot> &slots() const { return m_slots; }
    // The line of cells of a row painted at `rowRect`: inside the card, inset on both sides.
    static QRectF lineRect(const QRectF &rowRect);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QList<TableColumn> m_columns;
    QList<TableSlot> m_slots;
    QSize m_rowSize;
    QFont m_cellFont;
    QFont m_keyFont;
};

} // namespace tabulon
