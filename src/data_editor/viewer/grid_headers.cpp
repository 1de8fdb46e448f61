#include "data_editor/viewer/grid_headers.h"

#include "data_editor/cell_utils.h"
#include "data_editor/viewer/sheet_grid_state.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace tabulon {

namespace {

void paintHeaderBox(QPainter &painter, const QRect &rect)
{
    painter.fillRect(rect, GridBandBox::background());
    const QColor border = GridBandBox::borderColor();
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), border);
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), border);
    painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), border);
    painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), border);
}

} // namespace

GridBandBox::GridBandBox(QWidget *parent) : QWidget(parent) {}

void GridBandBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintHeaderBox(painter, rect());
}

HeaderStrip::HeaderStrip(SheetGridState *state, QWidget *parent) : QWidget(parent), m_state(state) {}

// The body's bars take the wheel: the strips scroll with the body, never on their own.
void HeaderStrip::wheelEvent(QWheelEvent *event)
{
    const bool horizontal = std::abs(event->angleDelta().x()) > std::abs(event->angleDelta().y());
    QScrollBar *bar = horizontal ? m_state->horizontalBar() : m_state->verticalBar();
    if (bar)
        QCoreApplication::sendEvent(bar, event);
    event->accept();
}

ColumnHeaderStrip::ColumnHeaderStrip(SheetGridState *state, QWidget *parent) : HeaderStrip(state, parent)
{
    setObjectName(QStringLiteral("columnHeaders"));
}

void ColumnHeaderStrip::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), GridBandBox::background());
    const VisibleWindow window = m_state->visibleWindow();
    const int offset = m_state->scrollOffset().x();
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    const int last = std::min(window.lastColumn, m_state->columnCount() - 1);
    for (int column = window.firstColumn; column <= last; ++column) {
        const int left = int(std::lround(m_state->getColumnLeft(column))) - offset;
        const int width = int(std::lround(m_state->getColumnWidth(column)));
        const QRect box(left, 0, width, height());
        if (!box.intersects(event->rect()))
            continue;
        paintHeaderBox(painter, box);
        painter.setPen(Qt::black);
        const QRect text = box.adjusted(4, 0, -4, 0);
        painter.drawText(text, Qt::AlignCenter | Qt::TextSingleLine,
            painter.fontMetrics().elidedText(m_state->sheet()->getColumnName(column), Qt::ElideRight, text.width()));
    }
}

RowHeaderStrip::RowHeaderStrip(SheetGridState *state, QWidget *parent) : HeaderStrip(state, parent)
{
    setObjectName(QStringLiteral("rowHeaders"));
}

void RowHeaderStrip::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), GridBandBox::background());
    const VisibleWindow window = m_state->visibleWindow();
    const int offset = m_state->scrollOffset().y();
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    const int last = std::min(window.lastRow, m_state->sheet()->rowCount - 1);
    for (int row = window.firstRow; row <= last; ++row) {
        const QRect box(0, row * SheetGridState::kRowHeight - offset, width(), SheetGridState::kRowHeight);
        if (!box.intersects(event->rect()))
            continue;
        paintHeaderBox(painter, box);
        painter.setPen(CellUtils::grey600());
        painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, QString::number(row + 1));
    }
}

} // namespace tabulon
