/*
 * Lays an edit field with its buttons over the grid and turns clicks and keys into calls on the
 * grid state. The state is the authority on which cell is edited, where the field stands and what
 * error there is; sync reads all of it afresh and shows, moves or hides the overlay to match. The
 * field belongs to the state and is only adopted here, with an event filter that catches the
 * editing keys before the field does. Commits and the date picker run as spawned coroutines, while
 * dropping an edit is a direct call.
 */
#include "data_editor/viewer/grid_edit_overlay.h"

#include "data_editor/viewer/sheet.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "utils/async.h"
#include "ui_kit/color_utils.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace tabulon {

namespace {

// Shared by the layout margins, the button height and the painting, which have to agree for the
// border to stay uncovered.
constexpr int kBorder = 2;

} // namespace

GridEditOverlay::GridEditOverlay(SheetGridState *state, QWidget *parent) : QFrame(parent), m_state(state)
{
    setObjectName(QStringLiteral("editOverlay"));
    setAutoFillBackground(false);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 90));
    shadow->setOffset(0, 2);
    shadow->setBlurRadius(4);
    setGraphicsEffect(shadow);

    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
    m_layout->setSpacing(0);
    // The order of creation is the order from left to right; adopt later inserts the field at
    // index 0, ahead of them all.
    m_calendar = addButton("calendarButton", line_icons::calendar);
    m_picture = addButton("pictureButton", line_icons::picture);
    m_document = addButton("documentButton", line_icons::document);
    m_link = addButton("linkButton", line_icons::link);
    m_check = addButton("checkButton", line_icons::check);
    m_close = addButton("closeButton", line_icons::close);
    connect(m_calendar, &QToolButton::clicked, this, &GridEditOverlay::openDatePicker);
    connect(m_picture, &QToolButton::clicked, this, [this] { handOver(ColumnType::image); });
    connect(m_document, &QToolButton::clicked, this, [this] { handOver(ColumnType::document); });
    connect(m_link, &QToolButton::clicked, this, [this] { handOver(ColumnType::reference); });
    connect(m_check, &QToolButton::clicked, this, &GridEditOverlay::commit);
    connect(m_close, &QToolButton::clicked, m_state, &SheetGridState::stopEditingWithoutSubmit);
    hide();

    // Beside the frame, in the grid: the reason a commit refused the text.
    m_error = new QLabel(parent);
    m_error->setObjectName(QStringLiteral("cellEditError"));
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setContentsMargins(8, 4, 8, 4);
    setLook(m_error, Look::CellErrorTip);
    m_error->hide();
}

QToolButton *GridEditOverlay::addButton(const char *name, const char *icon)
{
    auto *button = new QToolButton(this);
    button->setObjectName(QLatin1String(name));
    button->setAutoRaise(true);
    // Without focus on click, the keyboard stays in the field and its key handling goes on working
    // after a button is pressed.
    button->setFocusPolicy(Qt::NoFocus);
    // The height leaves out the border at top and bottom, 2 * 2 = 4 pixels, so that the button
    // fits between the layout margins.
    button->setFixedSize(kButtonWidth, SheetGridState::kEditFieldHeight - 2 * kBorder);
    button->setIcon(QIcon(lineIcon(icon, QColor::fromRgba(material::grey600), 16)));
    button->setIconSize(QSize(16, 16));
    m_layout->addWidget(button);
    return button;
}

void GridEditOverlay::adopt(QLineEdit *field)
{
    // m_field is a QPointer, so a field destroyed since the last edit reads as null and only a
    // living one loses its filter.
    if (m_field)
        m_field->removeEventFilter(this);
    m_field = field;
    field->setParent(this);
    m_layout->insertWidget(0, field, 1);
    field->installEventFilter(this);
    // setParent hides a widget, so the field has to be shown explicitly.
    field->show();
}

void GridEditOverlay::sync()
{
    const std::optional<QString> key = m_state->editingCell();
    const std::optional<QPoint> position = m_state->editFieldPosition();
    QLineEdit *field = key ? m_state->editField(*key) : nullptr;
    // No key, or a key that does not parse, gives column -1, which the next test treats as nothing
    // to show.
    const int column = key ? parseCellKey(*key).value_or(std::pair{0, -1}).second : -1;
    if (!field || !position || column < 0) {
        hide();
        // The label is a child of the grid and not of this frame, so hiding the frame does not
        // hide it.
        m_error->hide();
        return;
    }
    // Adopted only when the field changes, so that repeated syncs during one edit do not reparent
    // it under the user's typing.
    if (field != m_field)
        adopt(field);
    const ColumnType type = m_state->sheet()->getColumnConfig(column).type;
    m_calendar->setVisible(type == ColumnType::date);
    m_picture->setVisible(type == ColumnType::image);
    m_document->setVisible(type == ColumnType::document);
    m_link->setVisible(type == ColumnType::reference);
    const int width = int(std::lround(m_state->editFieldWidthFor(column)));
    setGeometry(position->x(), position->y(), width, SheetGridState::kEditFieldHeight);
    show();
    raise();
    // Comes last because placeError uses the frame's new geometry and gives up while the frame is
    // not visible.
    placeError();
}

void GridEditOverlay::placeError()
{
    const std::optional<QString> error = m_state->editError();
    if (!error || !isVisible()) {
        m_error->hide();
        return;
    }
    m_error->setText(*error);
    const int width = this->width();
    // heightForWidth gives no positive value when the height does not depend on the width; the
    // size hint serves then.
    const int height = m_error->heightForWidth(width) > 0 ? m_error->heightForWidth(width) : m_error->sizeHint().height();
    // Under the frame, or above it when the grid ends first.
    int y = geometry().bottom() + 3;
    // For a frame with top 100 and height 36, bottom() is 135 and y is 138. An error 30 high would
    // end at 168, so in a grid 150 high it moves up to 100 - 3 - 30 = 67.
    if (y + height > parentWidget()->height())
        y = geometry().top() - 3 - height;
    m_error->setGeometry(x(), y, width, height);
    m_error->show();
    m_error->raise();
}

void GridEditOverlay::commit()
{
    spawn(m_state->stopEditing());
}

void GridEditOverlay::openDatePicker()
{
    const std::optional<QString> key = m_state->editingCell();
    if (const auto cell = key ? parseCellKey(*key) : std::nullopt)
        spawn(m_state->handleDatePicker(cell->first, cell->second));
}

void GridEditOverlay::handOver(ColumnType kind)
{
    const std::optional<QString> key = m_state->editingCell();
    if (!key)
        return;
    m_state->stopEditingWithoutSubmit();
    // The key was copied before the edit was dropped, as the state may no longer report it
    // afterwards. With the state as the timer's context, the call is cancelled if the state is
    // destroyed first.
    QTimer::singleShot(0, m_state, [state = m_state, kind, key = *key] {
        // An empty opener means there is nothing to open for that cell.
        if (const CellOpener open = state->opener(kind, key))
            open();
    });
}

bool GridEditOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: a field being destroyed is no QLineEdit any more, which m_field reads it as.
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || watched != m_field)
        return QFrame::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    // Alt+Left is the page's back key: while an edit is open it is the edit's, as Escape is.
    const bool escape = key->key() == Qt::Key_Escape;
    const bool back = key->key() == Qt::Key_Left && key->modifiers() == Qt::AltModifier;
    if (type == QEvent::ShortcutOverride) {
        if (escape || back) {
            // Accepting the override makes Qt deliver the key as an ordinary key press instead of
            // triggering a shortcut. Escape then comes back through this filter and drops the edit
            // below.
            event->accept();
            return true;
        }
        return QFrame::eventFilter(watched, event);
    }
    if (escape) {
        m_state->stopEditingWithoutSubmit();
        return true;
    }
    // Swallowed without effect, so that the key reaches neither the field nor a parent widget.
    if (back)
        return true;
    // Enter commits and goes down (Shift+Enter up), as in a spreadsheet: the next value typed goes
    // into the next row, never over the one just entered.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        // The arguments are the row step and the column step: Enter gives (1, 0), Shift+Enter (-1,
        // 0), Tab (0, 1) and Shift+Tab (0, -1).
        spawn(m_state->commitAndMove(key->modifiers().testFlag(Qt::ShiftModifier) ? -1 : 1, 0));
        return true;
    }
    // Tab commits and goes to the next cell, as in a spreadsheet: never to another widget.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        // Shift+Tab usually arrives as Key_Backtab, but may also come as Key_Tab with the Shift
        // modifier, so both forms are tested.
        const bool backwards = key->key() == Qt::Key_Backtab || key->modifiers().testFlag(Qt::ShiftModifier);
        spawn(m_state->commitAndMove(0, backwards ? -1 : 1));
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void GridEditOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    QPen pen(ColorUtils::getGridBorderColor(this), kBorder);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    // A pen is centred on its path, so the rectangle is inset by half the border. At a width of
    // 100 the path runs from 1 to 99 and the strokes cover 0 to 2 and 98 to 100, exactly the
    // layout margins.
    painter.drawRect(QRectF(rect()).adjusted(kBorder / 2.0, kBorder / 2.0, -kBorder / 2.0, -kBorder / 2.0));
}

// Presses and drags on the frame stay here: the grid under it neither scrolls nor selects.
void GridEditOverlay::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void GridEditOverlay::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}

void GridEditOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

// Qt sends the second press of a double click as this event and not as a press, so it needs its
// own handler to be kept from the grid.
void GridEditOverlay::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

} // namespace tabulon
