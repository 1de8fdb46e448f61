#include "data_editor/viewer/grid_edit_overlay.h"

#include "data_editor/viewer/sheet_grid_state.h"
#include "utils/async.h"
#include "utils/color_utils.h"
#include "utils/line_icons.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace tabulon {

namespace {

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
}

QToolButton *GridEditOverlay::addButton(const char *name, const char *icon)
{
    auto *button = new QToolButton(this);
    button->setObjectName(QLatin1String(name));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(kButtonWidth, SheetGridState::kEditFieldHeight - 2 * kBorder);
    button->setIcon(QIcon(lineIcon(icon, QColor::fromRgba(0xFF757575), 16)));
    button->setIconSize(QSize(16, 16));
    m_layout->addWidget(button);
    return button;
}

void GridEditOverlay::adopt(QLineEdit *field)
{
    if (m_field)
        m_field->removeEventFilter(this);
    m_field = field;
    field->setParent(this);
    m_layout->insertWidget(0, field, 1);
    field->installEventFilter(this);
    connect(field, &QLineEdit::returnPressed, this, &GridEditOverlay::commit);
    field->show();
}

void GridEditOverlay::sync()
{
    const std::optional<QString> key = m_state->editingCell();
    const std::optional<QPoint> position = m_state->editFieldPosition();
    QLineEdit *field = key ? m_state->editField(*key) : nullptr;
    const int column = key ? parseCellKey(*key).value_or(std::pair{0, -1}).second : -1;
    if (!field || !position || column < 0) {
        hide();
        return;
    }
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
    QTimer::singleShot(0, m_state, [state = m_state, kind, key = *key] {
        if (const CellOpener open = state->opener(kind, key))
            open();
    });
}

bool GridEditOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: a field being destroyed is no QLineEdit any more, which m_field reads it as.
    if (event->type() == QEvent::KeyPress && watched == m_field
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        m_state->stopEditingWithoutSubmit();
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

void GridEditOverlay::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

} // namespace tabulon
