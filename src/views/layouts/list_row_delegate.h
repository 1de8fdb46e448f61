#pragma once

// Paints one row of a list page: the row's card (ListUtils::paintItem, green-barred for a done
// row) and, inside it, the row's text cells in their column slots; a swiped row's card slid to the
// left over the area that its swipe uncovers (ListRowSwipe). Every row has the size that the table gives, so the view lays
// out 100,000 rows without asking each one. Picture and document cells stay empty here: their own
// widgets stand over the visible rows. Screens library.

#include "views/layouts/list_row_card.h"
#include "views/layouts/table_layout_methods.h"

#include <QAbstractItemDelegate>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QSize>
#include <QStaticText>

#include <functional>

namespace tabulon {

class ListRowSwipe;
class ListRowsModel;
struct FilteredLine;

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
    // The card of a row painted at `rowRect`: the whole row, but a line at most 100 high (a
    // picture row is 110 high, its card stands at its top).
    static QRectF cardRect(const QRectF &rowRect);

    using RowCards = std::function<ListRowCard(int row)>;
    // The rows' cards (done accent, swipe state) and the swipe that slides them. Without them a
    // row paints as a plain card.
    void setRowCards(RowCards cards, const ListRowSwipe *swipe);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // At most this many laid-out cell texts are kept.
    static constexpr int kMaxKeptTexts = 2048;

    // The card and its cells, at the row's place (the painter moved for a slid card).
    void paintCard(QPainter *painter, const QRectF &row, const QRectF &visible, const ListRowsModel &model,
                   const FilteredLine &line, int rowIndex, const QColor &accent) const;
    // The text of the row's cell laid out in the font, cut to the width; kept for the next paints.
    const QStaticText &laidOut(int rowIndex, int column, const QString &text, double width, bool key) const;

    struct LaidOutText {
        QString source;
        double width = 0;
        bool key = false;
        QStaticText text;
    };

    RowCards m_cards;
    const ListRowSwipe *m_swipe = nullptr;
    QList<TableColumn> m_columns;
    QList<TableSlot> m_slots;
    QSize m_rowSize;
    QFont m_cellFont;
    QFont m_keyFont;
    // The texts of the cells painted last (a few screens' worth) by row and column: laying text
    // out is most of a paint, and a scroll or a repaint meets mostly the same cells again.
    mutable QHash<quint64, LaidOutText> m_texts;
};

} // namespace tabulon
