/*
 * Paints the column headers and row numbers of the grid and turns mouse input on them into
 * selection, resizing and menu requests. The strips keep no copy of the grid's layout: rectangles,
 * hits and painting are computed from SheetGridState and its scroll offset when needed, so painted
 * places and clickable places must use the same arithmetic. A left press stores the Hit under the
 * pointer, and the release acts if it finds an equal Hit, except for a resize, which ends wherever
 * the button is released. Selection and widths are changed through the state, while menus are
 * requested by signals. A click on a column header is held back by a timer so that a double click
 * can replace it; a click on a row header acts at once.
 */
#include "data_editor/viewer/grid_headers.h"

#include "data_editor/viewer/sheet.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "ui_kit/color_utils.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace tabulon {

namespace {

constexpr int kIconSize = 10;
// Used between the type's icon and the name, and again between the name and the lock.
constexpr int kIconGap = 2;
constexpr int kMenuIconSize = 16;

QColor readOnlyBackground()
{
    return QColor::fromRgba(material::grey300);
}

QColor grey()
{
    return QColor::fromRgba(material::grey600);
}

// A box filled, with a border of that width drawn inside it.
void paintBox(QPainter &painter, const QRect &rect, const QColor &fill, const QColor &border, int width)
{
    // The fill goes first and the four edges over it. They are filled strips and not a pen's
    // outline, so the border stays wholly inside the box whatever its width.
    painter.fillRect(rect, fill);
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), width), border);
    // QRect::bottom() is the last row inside the box, hence the + 1. For a box 32 high at top 0
    // and a border of 2, the strip starts at 31 - 2 + 1 = 30 and covers rows 30 and 31.
    painter.fillRect(QRect(rect.left(), rect.bottom() - width + 1, rect.width(), width), border);
    painter.fillRect(QRect(rect.left(), rect.top(), width, rect.height()), border);
    painter.fillRect(QRect(rect.right() - width + 1, rect.top(), width, rect.height()), border);
}

void paintHeaderBox(QPainter &painter, const QRect &rect)
{
    paintBox(painter, rect, QColor::fromRgba(material::grey100), QColor::fromRgba(material::grey400), 1);
}

void paintIcon(QPainter &painter, const char *shapes, const QColor &color, int size, QPoint topLeft)
{
    // The pixmap is made for the device's pixel ratio, so that icons stay sharp on high-density
    // screens.
    painter.drawPixmap(topLeft, lineIcon(shapes, color, size, painter.device()->devicePixelRatioF()));
}

// The white round button with its three dots.
void paintMenuButton(QPainter &painter, const QRect &button, const char *dots)
{
    // Keeps the antialiasing, pen and brush of the circle from reaching what the caller paints
    // next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(button);
    painter.restore();
    // QRect::center() rounds down for an even size, hence the - 1. In a button 26 wide at 0 the
    // centre is 12, so the icon starts at 12 - 7 = 5 and covers 5 to 20, with 5 free on both
    // sides.
    const QPoint corner = button.center() - QPoint(kMenuIconSize / 2 - 1, kMenuIconSize / 2 - 1);
    paintIcon(painter, dots, QColor::fromRgba(material::grey700), kMenuIconSize, corner);
}

const char *typeIcon(ColumnType type)
{
    switch (type) {
    case ColumnType::text:
        return line_icons::textFields;
    case ColumnType::number:
        return line_icons::numbers;
    case ColumnType::date:
        return line_icons::calendar;
    case ColumnType::image:
        return line_icons::picture;
    case ColumnType::document:
        return line_icons::document;
    case ColumnType::reference:
        return line_icons::link;
    case ColumnType::paragraph:
        return line_icons::lines;
    }
    // Reached for a value outside the enumeration; it gets the text icon, so the result is never
    // null.
    return line_icons::textFields;
}

} // namespace

GridBandBox::GridBandBox(QWidget *parent) : QWidget(parent) {}

void GridBandBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintHeaderBox(painter, rect());
}

// ---- HeaderStrip ----

HeaderStrip::HeaderStrip(SheetGridState *state, QWidget *parent) : QWidget(parent), m_state(state)
{
    // Without tracking, Qt sends moves only while a button is held, and the cursor would not
    // change as the pointer passes over handles and buttons.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

QRect HeaderStrip::buttonIn(const QRect &header)
{
    // Both painting and hit testing take the button's place from here. In a header 100 wide and 32
    // high at 0, 0 it starts at x = 99 + 1 - 2 - 26 = 72 and y = 3.
    return {header.right() + 1 - kMenuButtonMargin - kMenuButtonSize, header.top() + (header.height() - kMenuButtonSize) / 2,
        kMenuButtonSize, kMenuButtonSize};
}

void HeaderStrip::updateCursor(QPoint position)
{
    // Uses the same hit test as the clicks, so the cursor shown agrees with what a press there
    // would do.
    switch (hitAt(position).part) {
    case Part::handle:
        setCursor(Qt::SplitHCursor);
        break;
    case Part::header:
    case Part::button:
        setCursor(Qt::PointingHandCursor);
        break;
    case Part::none:
        unsetCursor();
        break;
    }
}

// The body's bars take the wheel: the strips scroll with the body, never on their own.
void HeaderStrip::wheelEvent(QWheelEvent *event)
{
    // The larger movement picks the bar; equal amounts go to the vertical one.
    const bool horizontal = std::abs(event->angleDelta().x()) > std::abs(event->angleDelta().y());
    QScrollBar *bar = horizontal ? m_state->horizontalBar() : m_state->verticalBar();
    if (bar)
        QCoreApplication::sendEvent(bar, event);
    // Accepted even when there is no bar, so the event does not go on to the parent widget.
    event->accept();
}

bool HeaderStrip::secondaryClick(QMouseEvent *event)
{
    // Returning false leaves the event untouched, and the caller goes on with its own handling of
    // the release.
    if (event->button() != Qt::RightButton)
        return false;
    const QPoint position = event->position().toPoint();
    const Hit hit = hitAt(position);
    // The signal carries window coordinates, so the point is mapped from the strip. A right click
    // beside the headers asks for nothing but is still used up.
    if (hit.part != Part::none)
        Q_EMIT menuRequestedAt(hit.index, mapTo(window(), position));
    event->accept();
    return true;
}

// The right button's release opens the menus (secondaryClick): the platform's own notice of it
// would open a second one.
void HeaderStrip::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
}

// ---- ColumnHeaderStrip ----

ColumnHeaderStrip::ColumnHeaderStrip(SheetGridState *state, QWidget *parent) : HeaderStrip(state, parent)
{
    setObjectName(QStringLiteral("columnHeaders"));
    // Fires once per start, so a waiting click toggles the selection once.
    m_pendingClick.setSingleShot(true);
    connect(&m_pendingClick, &QTimer::timeout, this, [this] {
        // The pending column is cleared before the state is called, so whatever the toggle sets
        // off already finds no click waiting.
        const int column = std::exchange(m_pendingColumn, -1);
        if (column >= 0)
            m_state->toggleColumnSelection(column);
    });
}

std::optional<QRect> ColumnHeaderStrip::headerRect(int column) const
{
    const VisibleWindow window = m_state->visibleWindow();
    // The last column is also capped by the column count, so a visible window reaching past the
    // sheet's end gives no header.
    if (column < window.firstColumn || column > std::min(window.lastColumn, m_state->columnCount() - 1))
        return std::nullopt;
    const int offset = m_state->scrollOffset().x();
    // Both edges are rounded, not the width, so neighbours meet without a gap or overlap. Lefts of
    // 0, 100.4 and 200.8 become 0, 100 and 201, which gives widths of 100 and 101. For the last
    // column this asks the state for the left of the column after it.
    const int left = int(std::lround(m_state->getColumnLeft(column)));
    const int right = int(std::lround(m_state->getColumnLeft(column + 1)));
    return QRect(left - offset, 0, right - left, height());
}

std::optional<QRect> ColumnHeaderStrip::resizeHandleRect(int column) const
{
    const std::optional<QRect> header = headerRect(column);
    if (!header)
        return std::nullopt;
    // Lies inside the header, not across the border. In a header 100 wide at 0 it covers 94 to 99
    // and so overlaps the menu button, which covers 72 to 97; hitAt settles which one wins.
    return QRect(header->right() + 1 - kResizeHandleWidth, header->top(), kResizeHandleWidth, header->height());
}

std::optional<QRect> ColumnHeaderStrip::menuButtonRect(int column) const
{
    const std::optional<QRect> header = headerRect(column);
    // The same conditions decide whether the button can be hit: the header shown, its column
    // selected and a menu available for it.
    if (!header || m_state->selectedColumn() != column || !m_state->hasColumnMenu(column))
        return std::nullopt;
    return buttonIn(*header);
}

HeaderStrip::Hit ColumnHeaderStrip::hitAt(QPoint position) const
{
    // The pointer is in strip coordinates and columnAt works in the sheet's, so the scroll offset
    // is added first.
    const int column = m_state->columnAt(position.x() + m_state->scrollOffset().x());
    // Once this header is known to exist, the handle's rectangle for the same column exists too,
    // and hitAt can use it without a check.
    const std::optional<QRect> header = column >= 0 ? headerRect(column) : std::nullopt;
    if (!header || !header->contains(position))
        return {};
    // The handle lies above the button.
    if (m_state->canResizeColumns() && resizeHandleRect(column)->contains(position))
        return {Part::handle, column};
    if (const std::optional<QRect> button = menuButtonRect(column); button && button->contains(position))
        return {Part::button, column};
    return {Part::header, column};
}

void ColumnHeaderStrip::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Clears the exposed area first, because the columns may end before the strip does.
    painter.fillRect(event->rect(), QColor::fromRgba(material::grey100));
    const int offset = m_state->scrollOffset().x();
    const QColor selectedColor = ColorUtils::getGridHeaderBackgroundColor(this);
    QFont customFont = painter.font();
    customFont.setPixelSize(10);
    customFont.setWeight(QFont::Bold);
    QFont lettersFont = painter.font();
    lettersFont.setPixelSize(11);
    lettersFont.setWeight(QFont::Medium);

    for (const ColumnHeader &header : m_state->buildVisibleColumnHeaders()) {
        // Rounds both edges as headerRect does; if the two differed, clicks would miss the painted
        // borders by a pixel.
        const int left = int(std::lround(header.left)) - offset;
        const int right = int(std::lround(header.left + header.width)) - offset;
        const QRect box(left, 0, right - left, height());
        // Headers outside the area to repaint are skipped, which keeps small updates cheap.
        if (!box.intersects(event->rect()))
            continue;
        if (header.selected)
            paintBox(painter, box, selectedColor, selectedColor, 2);
        else
            paintBox(painter, box, header.readOnly ? readOnlyBackground() : QColor::fromRgba(material::grey100),
                QColor::fromRgba(material::grey400), 1);
        const QColor iconColor = header.selected ? QColor(Qt::white) : grey();
        const QColor textColor = header.selected ? QColor(Qt::white) : header.readOnly ? grey() : QColor(Qt::black);

        // Centred: the type's icon, the name, the lock of a read-only column; clear of the button.
        const QRect content = box.adjusted(4, 0, header.menuButton ? -(4 + kMenuButtonSize) : -4, 0);
        // Set before the name is measured, since fontMetrics() describes the painter's current
        // font.
        painter.setFont(header.customName ? customFont : lettersFont);
        // The width taken by all but the name: 10 + 2 = 12, or 24 with a lock.
        const int icons = kIconSize + kIconGap + (header.readOnly ? kIconGap + kIconSize : 0);
        // The max keeps the width from going negative in a column too narrow for its icons.
        const QString name =
            painter.fontMetrics().elidedText(header.name, Qt::ElideRight, std::max(0, content.width() - icons));
        const int nameWidth = painter.fontMetrics().horizontalAdvance(name);
        // Centres icons and name as one group. With content from 4, 92 wide, icons of 12 and a
        // name of 20, x is 4 + (92 - 12 - 20) / 2 = 34 and the name starts at 46. If there is no
        // room to spare, the group starts at the left edge.
        int x = content.left() + std::max(0, (content.width() - icons - nameWidth) / 2);
        const int iconTop = box.top() + (box.height() - kIconSize) / 2;
        painter.save();
        // In a very narrow column the icons alone can be wider than the content; the clip keeps
        // them off the border and the button.
        painter.setClipRect(content);
        paintIcon(painter, typeIcon(header.type), iconColor, kIconSize, QPoint(x, iconTop));
        x += kIconSize + kIconGap;
        painter.setPen(textColor);
        painter.drawText(QRect(x, box.top(), nameWidth, box.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
        x += nameWidth + kIconGap;
        if (header.readOnly)
            paintIcon(painter, line_icons::lock, iconColor, kIconSize, QPoint(x, iconTop));
        // Lifts the clip before the menu button is painted, as the button lies outside the content
        // area.
        painter.restore();
        if (header.menuButton)
            paintMenuButton(painter, buttonIn(box), line_icons::dotsVertical);
    }
}

void ColumnHeaderStrip::mousePressEvent(QMouseEvent *event)
{
    // What was pressed is kept for the move and the release, which compare with it or continue its
    // resize.
    m_pressed = event->button() == Qt::LeftButton ? hitAt(event->position().toPoint()) : Hit{};
    if (m_pressed.part == Part::handle) {
        // The starting point has to be stored before the first move, which is measured from it.
        m_dragX = event->position().x();
        m_state->startColumnResize(m_pressed.index);
    }
    event->accept();
}

void ColumnHeaderStrip::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressed.part == Part::handle && (event->buttons() & Qt::LeftButton)) {
        const double x = event->position().x();
        // Passes on the step since the last move, not the total, and stores the new place in the
        // same expression. A pointer going from 100 to 104 to 101 sends 4 and then -3. The column
        // comes from the press, so the drag goes on when the pointer leaves the header.
        m_state->dragColumnResize(m_pressed.index, x - std::exchange(m_dragX, x));
    } else if (!(event->buttons() & Qt::LeftButton)) {
        // Skipped while the left button is held, so the cursor stays as it was during a drag.
        updateCursor(event->position().toPoint());
    }
    event->accept();
}

void ColumnHeaderStrip::mouseReleaseEvent(QMouseEvent *event)
{
    if (secondaryClick(event))
        return;
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // The press is forgotten before anything acts on it, so one press gives at most one action.
    const Hit pressed = std::exchange(m_pressed, Hit{});
    if (pressed.part == Part::handle) {
        // No second hit test here: a resize that was started must be ended even when the pointer
        // is elsewhere by now.
        m_state->endColumnResize(pressed.index);
    } else if (pressed.part != Part::none && hitAt(event->position().toPoint()) == pressed) {
        // Part and column must both match the press, so dragging off a header or button before the
        // release cancels the click.
        if (pressed.part == Part::button) {
            // Sent at once, without the timer: a double click has no meaning of its own on the
            // button.
            Q_EMIT menuRequestedFromHeader(pressed.index);
        } else {
            // A click on another header meanwhile: the waiting one acts first.
            if (m_pendingClick.isActive() && m_pendingColumn != pressed.index) {
                m_pendingClick.stop();
                // Example: a click on column 2, then one on column 5 within the interval. Column 2
                // is toggled here, and column 5 then waits its own full interval, so no click is
                // lost and the order is kept.
                m_state->toggleColumnSelection(std::exchange(m_pendingColumn, -1));
            }
            m_pendingColumn = pressed.index;
            m_pendingClick.start(QApplication::doubleClickInterval());
        }
    }
    // Moves did not update the cursor while the button was down, and the pointer may now be over
    // another part.
    updateCursor(event->position().toPoint());
    event->accept();
}

void ColumnHeaderStrip::mouseDoubleClickEvent(QMouseEvent *event)
{
    const Hit hit = event->button() == Qt::LeftButton ? hitAt(event->position().toPoint()) : Hit{};
    if (hit.part != Part::header) {
        // Qt sends this event in place of the second press. On a handle or button it is treated as
        // a plain press, so a quick second drag or click there still works.
        mousePressEvent(event);
        return;
    }
    // The double click takes the place of the click: the selection stays as it was.
    m_pendingClick.stop();
    // Cleared along with the timer, so that no column is left over from the first click.
    m_pendingColumn = -1;
    // The release that follows a double click then finds no press and does not start another
    // pending click.
    m_pressed = {};
    Q_EMIT menuRequestedFromHeader(hit.index);
    event->accept();
}

// ---- RowHeaderStrip ----

RowHeaderStrip::RowHeaderStrip(SheetGridState *state, QWidget *parent) : HeaderStrip(state, parent)
{
    setObjectName(QStringLiteral("rowHeaders"));
}

std::optional<QRect> RowHeaderStrip::headerRect(int row) const
{
    const VisibleWindow window = m_state->visibleWindow();
    if (row < window.firstRow || row > std::min(window.lastRow, m_state->sheet()->rowCount - 1))
        return std::nullopt;
    // Rows have one fixed height, so the place is a product. With 32-pixel rows, row 10 at a
    // scroll offset of 300 lies at 320 - 300 = 20.
    return QRect(0, row * SheetGridState::kRowHeight - m_state->scrollOffset().y(), width(), SheetGridState::kRowHeight);
}

std::optional<QRect> RowHeaderStrip::menuButtonRect(int row) const
{
    const std::optional<QRect> header = headerRect(row);
    // Unlike a column's menu, the row menu is available for all rows or none, so hasRowMenu takes
    // no row.
    if (!header || m_state->selectedRow() != row || !m_state->hasRowMenu())
        return std::nullopt;
    return buttonIn(*header);
}

HeaderStrip::Hit RowHeaderStrip::hitAt(QPoint position) const
{
    const int y = position.y() + m_state->scrollOffset().y();
    // Negative values must be turned away before the division: it rounds toward zero, so -5 / 32
    // would give row 0.
    if (y < 0 || position.x() < 0 || position.x() >= width())
        return {};
    const int row = y / SheetGridState::kRowHeight;
    // Rejects rows past the sheet's end as well as those outside the visible window.
    if (!headerRect(row))
        return {};
    if (const std::optional<QRect> button = menuButtonRect(row); button && button->contains(position))
        return {Part::button, row};
    return {Part::header, row};
}

void RowHeaderStrip::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor::fromRgba(material::grey100));
    const int offset = m_state->scrollOffset().y();
    const QColor selectedColor = ColorUtils::getGridHeaderBackgroundColor(this);
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    for (const RowHeader &header : m_state->buildVisibleRowHeaders()) {
        const QRect box(0, header.top - offset, width(), SheetGridState::kRowHeight);
        if (!box.intersects(event->rect()))
            continue;
        // Without selection the number is centred in the whole box; a selected row is painted
        // below with its number at the left, to leave room for the button.
        if (!header.selected) {
            paintHeaderBox(painter, box);
            painter.setPen(Qt::black);
            painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, header.text);
            continue;
        }
        paintBox(painter, box, selectedColor, selectedColor, 2);
        painter.setPen(Qt::white);
        const bool button = m_state->hasRowMenu();
        // The strip is wide enough for the number beside the button (rowHeaderWidth).
        const QRect text = box.adjusted(4, 0, button ? -(kMenuButtonMargin + kMenuButtonSize) : 0, 0);
        painter.save();
        // A long number is cut off at the edge of its area and does not run under the button.
        painter.setClipRect(text);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, header.text);
        painter.restore();
        if (button)
            paintMenuButton(painter, buttonIn(box), line_icons::dotsHorizontal);
    }
}

void RowHeaderStrip::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton ? hitAt(event->position().toPoint()) : Hit{};
    event->accept();
}

void RowHeaderStrip::mouseMoveEvent(QMouseEvent *event)
{
    // Updated on every move, since a row header has no drag whose cursor would have to be kept.
    updateCursor(event->position().toPoint());
    event->accept();
}

void RowHeaderStrip::mouseReleaseEvent(QMouseEvent *event)
{
    // Must come first: a handled right release returns here and leaves the stored press as it is.
    if (secondaryClick(event))
        return;
    // Cleared whichever button was released, so an old press cannot pair with a later release.
    const Hit pressed = std::exchange(m_pressed, Hit{});
    if (event->button() == Qt::LeftButton && pressed.part != Part::none
        && hitAt(event->position().toPoint()) == pressed) {
        // No timer is needed here, because rows give a double click no meaning of its own: the
        // button asks for the menu, and the rest of the header toggles the selection.
        if (pressed.part == Part::button)
            Q_EMIT menuRequestedFromHeader(pressed.index);
        else
            m_state->toggleRowSelection(pressed.index);
    }
    event->accept();
}

} // namespace tabulon
