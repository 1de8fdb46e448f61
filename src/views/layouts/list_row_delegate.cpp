#include "views/layouts/list_row_delegate.h"

#include "store/front/list_datas.h"
#include "utils/list_utils.h"
#include "views/layouts/list_rows_model.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tabulon {

namespace {

constexpr QRgb kCellTextColor = 0xFF212121;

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

QRectF ListRowDelegate::lineRect(const QRectF &rowRect)
{
    return ListUtils::itemContentRect(rowRect).adjusted(TableLayoutMethods::kCellsInset, 0,
                                                         -TableLayoutMethods::kCellsInset, 0);
}

void ListRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const ListRowsModel *>(index.model());
    const FilteredLine *line = model ? model->lineAt(index.row()) : nullptr;
    if (!line)
        return;
    const ListDatas &result = *model->result();
    const QRectF row(option.rect);
    // Cells scrolled out of sight sideways are neither elided nor drawn.
    const QRectF visible = painter->hasClipping() ? painter->clipBoundingRect() : row;
    painter->save();
    const QRectF content = ListUtils::paintItem(*painter, row, QColor::fromRgba(itemBackgroundColor));
    painter->setClipRect(content, Qt::IntersectClip);
    painter->setPen(QColor::fromRgba(kCellTextColor));
    const QRectF cells = lineRect(row);
    const int pad = TableLayoutMethods::kCellPadding;
    const QFont *current = nullptr;
    for (int i = 0; i < m_columns.size() && i < m_slots.size(); ++i) {
        const TableColumn &column = m_columns.at(i);
        const TableSlot &slot = m_slots.at(i);
        const QRectF area(cells.left() + slot.x + pad, cells.top() + pad, slot.width - 2 * pad, cells.height() - 2 * pad);
        if (area.width() <= 0 || !area.intersects(visible))
            continue;
        const TableCell cell = TableLayoutMethods::cellOf(result, *line, column);
        if (cell.text.isEmpty())
            continue;
        const QFont &font = column.keyOnly ? m_keyFont : m_cellFont;
        if (current != &font) {
            painter->setFont(font);
            current = &font;
        }
        QString text = cell.text;
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, area.width());
        painter->drawText(area, int(cell.alignment) | Qt::TextSingleLine, shown);
    }
    painter->restore();
}

QSize ListRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return m_rowSize;
}

} // namespace tabulon
