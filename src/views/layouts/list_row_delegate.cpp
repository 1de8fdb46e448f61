/*
 * Paints list rows from two stored inputs: the column slots that setLayout() computes and,
 * optionally, the card lookup given to setRowCards(). A paint finds the row's line in the model,
 * draws the card, shifted when the row is swiped, and then walks the columns from left to right,
 * because a right-aligned value can push the text after it. The texts go through a cache that the
 * const paint calls fill. Until setLayout() has run there are no slots, so a card shows no cells.
 */
#include "views/layouts/list_row_delegate.h"

#include "store/front/list_datas.h"
#include "ui_kit/list_utils.h"
#include "ui_kit/theme.h"
#include "views/layouts/list_row_swipe.h"
#include "views/layouts/list_rows_model.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <optional>
#include <utility>

namespace tabulon {

namespace {

// The line of cells of a picture row.
constexpr double kPictureLineHeight = 100;

} // namespace

ListRowDelegate::ListRowDelegate(QObject *parent)
    : QAbstractItemDelegate(parent)
{
    m_cellFont.setPixelSize(TableLayoutMethods::kCellTextSize);
    m_keyFont.setPixelSize(TableLayoutMethods::kKeyCellTextSize);
}

void ListRowDelegate::setLayout(const QList<TableColumn> &columns, int rowWidth, int rowHeight, bool columnsFit)
{
    m_columns = columns;
    m_rowSize = QSize(rowWidth, rowHeight);
    // Measured on a row at the origin, so the slots are relative to the line's left edge and
    // paintCard() can add the edge of whichever row it paints.
    const double lineWidth = lineRect(QRectF(0, 0, rowWidth, rowHeight)).width();
    QList<double> widths;
    widths.reserve(columns.size());
    for (const TableColumn &column : columns)
        widths.append(column.width);
    m_slots = TableLayoutMethods::wrapColumnSlots(widths, lineWidth, columnsFit);
    // A view without columns shows its key over the whole line.
    if (columns.size() == 1 && columns.first().keyOnly)
        m_slots = {TableSlot{0, lineWidth}};
}

QRectF ListRowDelegate::cardRect(const QRectF &rowRect)
{
    // Only the height beyond the line's 100 is cut, from the bottom: a content height of 104 gives
    // an excess of 4 and a card 4 shorter; a lower row keeps its whole rectangle.
    const double excess = ListUtils::itemContentRect(rowRect).height() - kPictureLineHeight;
    return excess > 0 ? rowRect.adjusted(0, 0, 0, -excess) : rowRect;
}

QRectF ListRowDelegate::lineRect(const QRectF &rowRect)
{
    return ListUtils::itemContentRect(cardRect(rowRect))
        .adjusted(TableLayoutMethods::kCellsInset, 0, -TableLayoutMethods::kCellsInset, 0);
}

void ListRowDelegate::setRowCards(RowCards cards, const ListRowSwipe *swipe)
{
    m_cards = std::move(cards);
    m_swipe = swipe;
}

void ListRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // An index of another model type, or a row outside the result, paints nothing.
    const auto *model = qobject_cast<const ListRowsModel *>(index.model());
    const FilteredLine *line = model ? model->lineAt(index.row()) : nullptr;
    if (!line)
        return;
    const QRectF row(option.rect);
    // Cells scrolled out of sight sideways are neither elided nor drawn.
    const QRectF visible = painter->hasClipping() ? painter->clipBoundingRect() : row;
    if (!m_cards) {
        paintCard(painter, row, visible, *model, *line, index.row(), QColor::fromRgba(itemBackgroundColor));
        return;
    }
    const ListRowCard card = m_cards(index.row());
    const QColor accent = QColor::fromRgba(card.done ? material::green : itemBackgroundColor);
    const double slide = m_swipe ? m_swipe->slideOf(card) : 0;
    if (slide <= 0) {
        paintCard(painter, row, visible, *model, *line, index.row(), accent);
        return;
    }
    // The visible part was measured before the shift, so it moves the opposite way: with a slide
    // of 100 and 0 to 400 in sight, the card's own 100 to 500 is what shows. The area is painted
    // after restore(), in unshifted coordinates.
    painter->save();
    painter->translate(-slide, 0);
    paintCard(painter, row, visible.translated(slide, 0), *model, *line, index.row(), accent);
    painter->restore();
    m_swipe->paintArea(*painter, row, card);
}

void ListRowDelegate::paintCard(QPainter *painter, const QRectF &row, const QRectF &visible,
                                const ListRowsModel &model, const FilteredLine &line, int rowIndex,
                                const QColor &accent) const
{
    const ListDatas &result = *model.result();
    painter->save();
    const QRectF content = ListUtils::paintItem(*painter, cardRect(row), accent);
    painter->setClipRect(content, Qt::IntersectClip);
    painter->setPen(QColor::fromRgba(material::grey900));
    const QRectF cells = lineRect(row);
    const int pad = TableLayoutMethods::kCellPadding;
    const QFont *current = nullptr;
    // Where the right-aligned text of the column before ends: the next column's text keeps the
    // gap after it, even when the value filled its cell.
    std::optional<double> rightTextEnd;
    const auto areaOf = [&](int i) {
        const TableSlot &slot = m_slots.at(i);
        return QRectF(cells.left() + slot.x + pad, cells.top() + pad, slot.width - 2 * pad, cells.height() - 2 * pad);
    };
    const int count = int(std::min(m_columns.size(), m_slots.size()));
    for (int i = 0; i < count; ++i) {
        const TableColumn &column = m_columns.at(i);
        QRectF area = areaOf(i);
        // Taken and cleared in one step, so that a right-aligned value affects only the column
        // directly after it, even when this cell is skipped.
        const std::optional<double> before = std::exchange(rightTextEnd, std::nullopt);
        // A cell out of sight is laid out only when the next one, in sight, keeps its gap from it.
        const bool inSight = area.intersects(visible);
        if (area.width() <= 0 || (!inSight && !(i + 1 < count && areaOf(i + 1).intersects(visible))))
            continue;
        const TableCell cell = TableLayoutMethods::cellOf(result, line, column);
        if (cell.text.isEmpty())
            continue;
        const bool right = cell.alignment & Qt::AlignRight;
        if (!right && before)
            area.setLeft(std::max(area.left(), *before + TableLayoutMethods::kRightAlignedGap));
        // Moving the left edge may have used up the cell. A left-aligned cell out of sight also
        // ends here, as the next column does not depend on it.
        if (area.width() <= 0 || (!right && !area.intersects(visible)))
            continue;
        const QFont &font = column.keyOnly ? m_keyFont : m_cellFont;
        if (current != &font) {
            painter->setFont(font);
            current = &font;
        }
        QString text = cell.text;
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QStaticText &shown = laidOut(rowIndex, i, text, area.width(), column.keyOnly);
        const QSizeF size = shown.size();
        QRectF textArea = area;
        // The gap gives way to the value: a value that fits without it is never cut to keep it;
        // the next column's text then starts further right.
        if (right) {
            // The paddings of this cell and the next already separate adjacent slots by 2 * pad,
            // so only the rest of the gap is taken from the area.
            const double gap = TableLayoutMethods::kRightAlignedGap - 2 * pad;
            if (size.width() <= area.width() - gap)
                textArea = area.adjusted(0, 0, -gap, 0);
            rightTextEnd = textArea.right();
        }
        if (!inSight && right)
            continue;
        const double x = right ? textArea.right() - size.width() : textArea.left();
        painter->drawStaticText(QPointF(x, area.top() + (area.height() - size.height()) / 2), shown);
    }
    painter->restore();
}

// The returned reference points into the cache, where the next call may clear or move the entries:
// use it up before calling again.
const QStaticText &ListRowDelegate::laidOut(int rowIndex, int column, const QString &text, double width, bool key) const
{
    // Row in the upper 32 bits, column in the lower: row 2, column 3 gives 2 × 2^32 + 3. The
    // position alone is not a match, since a new result or layout puts other content there;
    // comparing width, font and source replaces such entries without any explicit clearing.
    const quint64 cell = (quint64(quint32(rowIndex)) << 32) | quint32(column);
    auto found = m_texts.find(cell);
    if (found != m_texts.end() && found->width == width && found->key == key && found->source == text)
        return found->text;
    if (found == m_texts.end()) {
        if (m_texts.size() >= kMaxKeptTexts)
            m_texts.clear();
        found = m_texts.insert(cell, {});
    }
    const QFont &font = key ? m_keyFont : m_cellFont;
    found->source = text;
    found->width = width;
    found->key = key;
    // Most texts fit: laid out first, cut only when they do not.
    const auto layOut = [&](const QString &shown) {
        found->text = QStaticText(shown);
        found->text.setTextFormat(Qt::PlainText);
        found->text.prepare(QTransform(), font);
    };
    layOut(text);
    // The source keeps the full text even when a cut one is laid out, so the next paint still
    // finds it equal.
    if (found->text.size().width() > width)
        layOut(QFontMetricsF(font).elidedText(text, Qt::ElideRight, width));
    return found->text;
}

QSize ListRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return m_rowSize;
}

} // namespace tabulon
