/*
 * Shows the column titles on a strip that slides sideways inside the header, and turns left-button
 * input into either a title tap or a drag. setColumns and setSort keep what they are given and
 * rebuild the titles through placeTitles, while setOffset just moves the strip. A press sets
 * m_pressAt, enough sideways movement sets m_dragging, and a release or cancelDrag clears both.
 * During a drag the header only reports the distance; its own titles move when setOffset is
 * called.
 */
#include "views/layouts/list_table_header.h"

#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tabulon {

namespace {

constexpr int kArrowGap = 2;

// A column's title: the label cut with an ellipsis, the sort arrow after it, and a 2-unit line
// under both, as wide as they are.
class UnderlinedTitle : public QWidget {
public:
    // No value in `ascending` means no arrow. The label takes the stretch, so in a narrow slot the
    // text gives way while the arrow keeps its fixed size.
    UnderlinedTitle(const QString &text, std::optional<bool> ascending, QWidget *parent)
        : QWidget(parent), m_hasArrow(ascending.has_value())
    {
        auto *row = new QHBoxLayout(this);
        // The bottom margin keeps the label and the arrow clear of the line that paintEvent draws
        // there.
        row->setContentsMargins(0, 0, 0, TableLayoutMethods::kUnderlineWidth);
        row->setSpacing(kArrowGap);
        m_label = makeTopbarTitle(text, this);
        m_label->setObjectName(QStringLiteral("headerTitleText"));
        row->addWidget(m_label, 1);
        if (ascending) {
            auto *arrow = new QLabel(this);
            arrow->setObjectName(*ascending ? QStringLiteral("sortArrowUp") : QStringLiteral("sortArrowDown"));
            const int size = TableLayoutMethods::kSortArrowSize;
            arrow->setPixmap(lineIcon(*ascending ? line_icons::arrowUp : line_icons::arrowDown,
                                      QColor::fromRgba(topTextColor), size));
            arrow->setFixedSize(size, size);
            row->addWidget(arrow);
        }
    }

    // The label's whole width and the arrow's.
    int naturalWidth() const
    {
        // A text 60 wide with an arrow needs 60 + 1 + 14 + 2 = 77.
        const int arrow = m_hasArrow ? TableLayoutMethods::kSortArrowSize + kArrowGap : 0;
        return m_label->fontMetrics().horizontalAdvance(m_label->text()) + 1 + arrow;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const int line = TableLayoutMethods::kUnderlineWidth;
        painter.fillRect(QRect(0, height() - line, width(), line), QColor::fromRgba(topUnderlineColor));
    }

private:
    bool m_hasArrow;
    QLabel *m_label = nullptr;
};

} // namespace

ListTableHeader::ListTableHeader(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("listTableHeader"));
    setFixedHeight(TableLayoutMethods::kHeaderHeight);
    applyTopBarDecoration(this);
    // A click gives the header the keyboard focus, which it needs for Escape to reach event() and
    // keyPressEvent during a drag.
    setFocusPolicy(Qt::ClickFocus);
    m_titles = new QWidget(this);
    m_titles->setObjectName(QStringLiteral("headerTitles"));
    m_corner = new QWidget(this);
    m_corner->setObjectName(QStringLiteral("headerCorner"));
    m_corner->setFixedSize(TableLayoutMethods::kVerticalBarWidth, TableLayoutMethods::kHeaderHeight);
    applyTopBarDecoration(m_corner);
}

void ListTableHeader::setColumns(const QList<TableColumn> &columns, double tableWidth, bool columnsFit)
{
    m_columns = columns;
    m_tableWidth = tableWidth;
    QList<double> widths;
    widths.reserve(columns.size());
    for (const TableColumn &column : columns)
        widths.append(column.width);
    // A titles row 800 wide leaves 800 - 30 - 24 = 746 for the slots to share. When the columns do
    // not fit, wrapColumnSlots ignores this width.
    const double line = tableWidth - TableLayoutMethods::kHeaderLeft - TableLayoutMethods::kHeaderRight;
    m_slots = TableLayoutMethods::wrapColumnSlots(widths, line, columnsFit);
    placeTitles();
}

void ListTableHeader::setSort(const std::optional<QString> &column, bool ascending)
{
    if (m_sortColumn == column && m_ascending == ascending)
        return;
    m_sortColumn = column;
    m_ascending = ascending;
    placeTitles();
}

void ListTableHeader::setOffset(int offset)
{
    m_offset = offset;
    // The offset is also kept in m_offset, because placeTitles restores the strip's position from
    // it and columnAt adds it to the pointer's.
    m_titles->move(-offset, 0);
}

void ListTableHeader::placeTitles()
{
    // Titles are rebuilt from nothing; the old ones go first, as the new ones reuse their object
    // names.
    qDeleteAll(m_titles->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    // Rounded up, so that a fractional table width does not clip the end of the last slot.
    m_titles->setGeometry(-m_offset, 0, int(std::ceil(m_tableWidth)), TableLayoutMethods::kHeaderHeight);
    // The band is 48 - 12 = 36 high; a title 20 high is centred in it at y = 6 + 8 = 14.
    const int band = TableLayoutMethods::kHeaderHeight - 2 * TableLayoutMethods::kHeaderVertical;
    for (int i = 0; i < m_columns.size() && i < m_slots.size(); ++i) {
        const TableColumn &column = m_columns.at(i);
        const std::optional<bool> arrow =
            m_sortColumn && *m_sortColumn == column.name ? std::optional<bool>(m_ascending) : std::nullopt;
        auto *title = new UnderlinedTitle(column.title, arrow, m_titles);
        title->setObjectName(QStringLiteral("headerTitle%1").arg(i));
        const TableSlot &slot = m_slots.at(i);
        // A title is no wider than its content, so its underline ends with the text, and no wider
        // than its slot, where the label is cut.
        const int width = std::min(int(slot.width), title->naturalWidth());
        const int height = title->sizeHint().height();
        title->setGeometry(TableLayoutMethods::kHeaderLeft + int(std::lround(slot.x)),
                           TableLayoutMethods::kHeaderVertical + (band - height) / 2, std::max(0, width), height);
        // Qt keeps a child hidden when it is added to a parent already on screen, until it is
        // shown.
        title->show();
    }
    m_corner->raise();
}

void ListTableHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_corner->move(width() - m_corner->width(), 0);
}

// Hits count over the whole slot, including the space beside a short title. At offset 100, a point
// at x = 50 is at 50 + 100 - 30 = 120 on the line. On the border of two slots the right one wins.
std::optional<QString> ListTableHeader::columnAt(const QPoint &point) const
{
    // The corner covers the titles there, so a point on it belongs to no column.
    if (point.x() >= width() - m_corner->width())
        return std::nullopt;
    const double x = point.x() + m_offset - TableLayoutMethods::kHeaderLeft;
    for (int i = 0; i < m_columns.size() && i < m_slots.size(); ++i) {
        const TableSlot &slot = m_slots.at(i);
        if (x >= slot.x && x < slot.x + slot.width)
            return m_columns.at(i).name;
    }
    return std::nullopt;
}

void ListTableHeader::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press that arrives before the last one was released first ends that one, so a running drag
    // still gets its dragCancelled.
    cancelDrag();
    m_pressAt = event->position().toPoint();
    event->accept();
}

void ListTableHeader::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_pressAt)
        return;
    // Measured from the press, not from the previous move, so the first dragMoved already carries
    // the whole threshold distance. Vertical movement alone never starts a drag.
    const int dx = event->position().toPoint().x() - m_pressAt->x();
    if (!m_dragging && std::abs(dx) >= QApplication::startDragDistance()) {
        m_dragging = true;
        Q_EMIT dragStarted();
    }
    if (m_dragging)
        Q_EMIT dragMoved(dx);
}

void ListTableHeader::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // A release after a cancelled drag ends nothing more.
    if (event->button() != Qt::LeftButton || !m_pressAt)
        return;
    // The press and drag state is cleared before the signals go out, so receivers find the header
    // at rest.
    const QPoint pressAt = *m_pressAt;
    m_pressAt.reset();
    if (m_dragging) {
        m_dragging = false;
        Q_EMIT dragEnded();
        return;
    }
    // The press point decides the column, so a small slip before the release does not change it.
    if (const std::optional<QString> column = columnAt(pressAt))
        Q_EMIT titleTapped(*column);
}

// Accepting ShortcutOverride makes Qt deliver Escape as a plain key press instead of firing a
// shortcut; keyPressEvent then does the cancelling.
bool ListTableHeader::event(QEvent *event)
{
    // Escape during a drag cancels the drag, not the page.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape
        && (m_dragging || m_pressAt)) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ListTableHeader::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && (m_dragging || m_pressAt)) {
        cancelDrag();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A hidden header may not get the release, so the drag is cancelled here rather than left open.
void ListTableHeader::hideEvent(QHideEvent *event)
{
    cancelDrag();
    QWidget::hideEvent(event);
}

// A press that has not become a drag is dropped without a signal. Calling this with nothing in
// progress does nothing.
void ListTableHeader::cancelDrag()
{
    m_pressAt.reset();
    if (m_dragging) {
        m_dragging = false;
        Q_EMIT dragCancelled();
    }
}

} // namespace tabulon
