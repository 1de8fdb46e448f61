/*
 * Connects one sheet's state object to the screen: widgets and scroll bars around the body,
 * painting of the cells in the visible window, and translation of mouse and key events into calls
 * on the state. The state holds the selection, the open edit and the column widths; its changed
 * signal leads to onStateChanged, which refreshes layout, scroll ranges, painting and overlays.
 * Scrolling enters through the bars' valueChanged and recomputes the visible window. Wherever
 * sizes or content change, scroll ranges are updated before the visible window, because a new
 * range can clamp the offset the window is computed from.
 */
#include "data_editor/viewer/viewer_grid.h"

#include "data_editor/viewer/grid_edit_overlay.h"
#include "data_editor/viewer/grid_headers.h"
#include "data_editor/viewer/grid_search_panel.h"
#include "data_editor/viewer/sheet.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "l10n/app_localizations.h"
#include "model/error_variable.h"
#include "utils/async.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"

#include <QApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QToolButton>

#include <cmath>

namespace tabulon {

namespace {

// A scroll bar of the grid's 16-px strip, whatever the style's own width.
class GridScrollBar : public QScrollBar {
public:
    GridScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr) : QScrollBar(orientation, parent) {}

    // Only the vertical bar's width is replaced; a horizontal bar keeps the style's own size.
    QSize sizeHint() const override
    {
        QSize size = QScrollBar::sizeHint();
        if (orientation() == Qt::Vertical)
            size.setWidth(SheetGridState::kSideStripWidth);
        return size;
    }
};

// Decides what a double click does: these types open the edit field with focus, the others are
// only selected.
bool isTextEdited(ColumnType type)
{
    return type == ColumnType::text || type == ColumnType::number || type == ColumnType::date;
}

} // namespace

// The state comes first because the headers and overlays receive it. The geometry calls at the end
// come last because they use the corner, the headers and the navigation button.
SheetGrid::SheetGrid(SheetGridParams params, QWidget *parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("sheetGrid"));
    setFrameShape(QFrame::NoFrame);
    m_state = new SheetGridState(std::move(params), this);

    // The scroll area deletes its former bar and owns the new one, so the replacement has to
    // precede attachScrollBars and the connections below, which would otherwise hold the deleted
    // bar.
    setVerticalScrollBar(new GridScrollBar(Qt::Vertical));
    // An always visible vertical bar keeps the body's width independent of the row count.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setObjectName(QStringLiteral("verticalBodyBar"));
    horizontalScrollBar()->setObjectName(QStringLiteral("horizontalBodyBar"));
    verticalScrollBar()->setSingleStep(SheetGridState::kRowHeight);
    horizontalScrollBar()->setSingleStep(20);
    m_state->attachScrollBars(horizontalScrollBar(), verticalScrollBar());

    // The filler above the vertical bar, and the room under the row numbers beside the
    // horizontal one.
    auto *filler = new GridBandBox;
    filler->setObjectName(QStringLiteral("headerFiller"));
    filler->setFixedSize(SheetGridState::kSideStripWidth, SheetGridState::kHeaderHeight);
    // The scroll area becomes the parent of the added widget. The alignment picks the bar: top
    // goes with the vertical one, left with the horizontal one.
    addScrollBarWidget(filler, Qt::AlignTop);
    m_underRowHeaders = new QWidget;
    addScrollBarWidget(m_underRowHeaders, Qt::AlignLeft);
    // The body paints every pixel itself.
    viewport()->setAutoFillBackground(false);
    // Qt does not erase the viewport before paintEvent, so any exposed pixel that paintEvent skips
    // would keep stale content.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events come only while a button is held and the cursor would not
    // follow the cell under the pointer.
    viewport()->setMouseTracking(true);

    m_corner = new GridBandBox(this);
    m_corner->setObjectName(QStringLiteral("gridCorner"));
    m_navigationButton = new QToolButton(m_corner);
    m_columnHeaders = new ColumnHeaderStrip(m_state, this);
    m_rowHeaders = new RowHeaderStrip(m_state, this);
    buildNavigationMenu();
    // Above the body and the headers, the search panel on top.
    m_editOverlay = new GridEditOverlay(m_state, this);
    // Sibling widgets stack in order of creation, so moving this line above the overlay's would
    // put the field over the panel.
    m_searchPanel = new GridSearchPanel(m_state, this);
    // The grid holds the keyboard while no edit field has it (a spreadsheet's keys).
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setFocusPolicy(Qt::NoFocus);

    m_pendingTapTimer.setSingleShot(true);
    connect(&m_pendingTapTimer, &QTimer::timeout, this, [this] {
        // The pending click is emptied before tap runs, so whatever tap triggers finds none
        // waiting. If a double click has taken it already, nothing happens.
        if (const auto pending = std::exchange(m_pendingTap, std::nullopt))
            tap(pending->first, pending->second);
    });

    // valueChanged also fires when setRange clamps the value, so a sheet that shrinks can run
    // onBodyScrolled from inside updateScrollRanges.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &SheetGrid::onBodyScrolled);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &SheetGrid::onBodyScrolled);
    connect(m_state, &SheetGridState::changed, this, &SheetGrid::onStateChanged);
    connect(this, &SheetGrid::searchToggleRequested, m_state, &SheetGridState::toggleSearch);
    connect(m_rowHeaders, &HeaderStrip::menuRequestedAt, this, &SheetGrid::showRowContextMenuAtPosition);
    connect(m_rowHeaders, &HeaderStrip::menuRequestedFromHeader, this, &SheetGrid::showRowContextMenuFromIcon);
    // Here the column menu opens at the pointer; the connection below passes no position, which
    // places it under the header.
    connect(m_columnHeaders, &HeaderStrip::menuRequestedAt, this,
        [this](int column, QPoint position) { showColumnContextMenu(column, position); });
    connect(m_columnHeaders, &HeaderStrip::menuRequestedFromHeader, this,
        [this](int column) { showColumnContextMenu(column); });
    QInputMethod *inputMethod = QGuiApplication::inputMethod();
    // A hidden on-screen keyboard has an empty rectangle, whose height of 0 removes the inset.
    connect(inputMethod, &QInputMethod::keyboardRectangleChanged, this,
        [this, inputMethod] { m_state->setKeyboardInset(inputMethod->keyboardRectangle().height()); });

    applyRowHeaderWidth();
    updateScrollRanges();
    m_state->calculateVisibleRange();
}

SheetGrid::~SheetGrid() = default;

// Runs on each state change, so an unchanged width returns at once and spares a relayout of the
// viewport.
void SheetGrid::applyRowHeaderWidth()
{
    const int width = m_state->rowHeaderWidth();
    if (width == m_rowHeaderWidth)
        return;
    // Stored before the margins change: resizing the viewport can bring a resizeEvent, whose
    // layoutBands reads this width.
    m_rowHeaderWidth = width;
    m_underRowHeaders->setFixedWidth(width);
    m_corner->setGeometry(0, 0, width, SheetGridState::kHeaderHeight);
    // The navigation button stays centred in the corner.
    m_navigationButton->move((width - m_navigationButton->width()) / 2, 0);
    setViewportMargins(width, SheetGridState::kHeaderHeight, 0, 0);
    // The bands are placed from the viewport's geometry, so they follow the new margins.
    layoutBands();
}

void SheetGrid::buildNavigationMenu()
{
    m_navigationButton->setObjectName(QStringLiteral("navigationMenuButton"));
    m_navigationButton->setToolTip(tr2(QStringLiteral("Navigation menu"), QStringLiteral("Menu de navigation")));
    m_navigationButton->setIcon(QIcon(lineIcon(line_icons::menu, QColor::fromRgba(material::grey700), 20)));
    m_navigationButton->setIconSize(QSize(20, 20));
    m_navigationButton->setAutoRaise(true);
    m_navigationButton->setPopupMode(QToolButton::InstantPopup);
    setLook(m_navigationButton, Look::NoMenuIndicator);
    // The x of 7 centres a 36-px button in a 50-px strip: (50 - 36) / 2 = 7. applyRowHeaderWidth
    // recomputes it for other widths.
    m_navigationButton->setGeometry(7, 0, 36, SheetGridState::kHeaderHeight);

    m_navigationMenu = new QMenu(m_navigationButton);
    m_navigationMenu->setObjectName(QStringLiteral("navigationMenu"));
    // Items 48 high; the icon, a 12-px gap, the text.
    setLook(m_navigationMenu, Look::GridNavigationMenu);
    const QColor iconColor = QColor::fromRgba(material::grey700);
    // The name becomes the action's object name, not its visible text. The grid is the
    // connection's context, so the slot is disconnected when the grid is destroyed.
    const auto addItem = [&](const char *name, const char *icon, const QString &text, auto slot) {
        QAction *action = m_navigationMenu->addAction(QIcon(lineIcon(icon, iconColor, 20)), text);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, slot);
    };
    addItem("first_row", line_icons::alignTop,
        tr2(QStringLiteral("Go to first row"), QStringLiteral("Aller à la première ligne")),
        [this] { m_state->goToFirstRow(); });
    addItem("last_row", line_icons::alignBottom,
        tr2(QStringLiteral("Go to last row"), QStringLiteral("Aller à la dernière ligne")),
        [this] { m_state->goToLastRow(); });
    m_navigationMenu->addSeparator();
    // Goes through the grid's signal, which the constructor connects to the state's toggleSearch,
    // so other listeners can hear the request too.
    addItem("search", line_icons::search,
        tr2(QStringLiteral("Search cells"), QStringLiteral("Rechercher dans les cellules")),
        [this] { Q_EMIT searchToggleRequested(); });
    // setMenu does not take ownership; the menu lives as long as the button because the button is
    // its parent.
    m_navigationButton->setMenu(m_navigationMenu);
}

void SheetGrid::updateSheet(std::shared_ptr<Sheet> sheet, SheetList sheets, std::optional<QString> initialSelectedCell)
{
    // Compared before the state is updated and the pointer moved away, since afterwards the old
    // and new sheets can no longer be told apart. The test is on identity: the same object with
    // changed content does not count as another model.
    const bool anotherModel = sheet != m_state->sheet();
    m_state->updateSheet(std::move(sheet), std::move(sheets), std::move(initialSelectedCell));
    updateScrollRanges();
    m_state->calculateVisibleRange();
    if (anotherModel)
        QTimer::singleShot(0, this, &SheetGrid::pullBackPastContent);
}

// A new model can be shorter than the offset that the old one allowed. The rows show in the
// body, not the whole window: measured on the window, a view at the bottom would be pulled up
// (and an edit without focus there dropped) by every refresh.
void SheetGrid::pullBackPastContent()
{
    QScrollBar *bar = verticalScrollBar();
    const int rowCount = m_state->sheet()->rowCount;
    const int height = viewport()->height();
    const int y = bar->value();
    // The quotient, rounded up, is the number of rows needed to reach the body's bottom edge. If
    // rows were 30 high, y = 250 and a height of 200 would need 15, so 15 rows or more leave the
    // offset alone. An empty sheet is left alone too.
    if (rowCount <= 0 || rowCount >= int(std::ceil((y + height) / double(SheetGridState::kRowHeight))))
        return;
    // With the same figures and 10 rows, the limit is 300 - 200 = 100. Content shorter than the
    // body gives 0 instead of a negative offset.
    const int limit = std::max(0, rowCount * SheetGridState::kRowHeight - height);
    if (y > limit)
        bar->setValue(limit);
}

// ---- Geometry ----

void SheetGrid::updateScrollRanges()
{
    // Each range ends at the offset where the content's far edge meets the body's, or at 0 when
    // the content fits. Page steps stay at least 1 even for a body without size.
    const QSize view = viewport()->size();
    QScrollBar *vertical = verticalScrollBar();
    vertical->setPageStep(std::max(1, view.height()));
    vertical->setRange(0, std::max(0, m_state->sheet()->rowCount * SheetGridState::kRowHeight - view.height()));
    QScrollBar *horizontal = horizontalScrollBar();
    horizontal->setPageStep(std::max(1, view.width()));
    // The total width can be fractional; rounding up keeps the last partial pixel reachable.
    horizontal->setRange(0, std::max(0, int(std::ceil(m_state->getTotalWidth())) - view.width()));
}

// The bands hang on the viewport's rectangle, inside the margins set by applyRowHeaderWidth:
// column headers directly above it, row numbers directly to its left.
void SheetGrid::layoutBands()
{
    const QRect body = viewport()->geometry();
    m_columnHeaders->setGeometry(body.left(), body.top() - SheetGridState::kHeaderHeight, body.width(),
        SheetGridState::kHeaderHeight);
    m_rowHeaders->setGeometry(body.left() - m_rowHeaderWidth, body.top(), m_rowHeaderWidth, body.height());
}

void SheetGrid::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutBands();
    m_searchPanel->place(width());
    // The body's new size changes how far it can scroll, and the visible window must be computed
    // from the offset left after any clamping.
    updateScrollRanges();
    m_state->calculateVisibleRange();
}

void SheetGrid::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    layoutBands();
    m_state->calculateVisibleRange();
    // The initial offset applies to the first show only, so hiding and showing the grid again
    // keeps the user's position.
    if (std::exchange(m_shownOnce, true))
        return;
    if (const std::optional<QPoint> offset = m_state->params().initialScrollOffset) {
        // Deferred to the event loop so that the layout can settle first: a bar clamps a value
        // beyond its current range, and the requested offset would be cut short. The point is
        // copied into the lambda.
        QTimer::singleShot(0, this, [this, point = *offset] {
            horizontalScrollBar()->setValue(point.x());
            verticalScrollBar()->setValue(point.y());
        });
    }
}

std::optional<std::pair<int, int>> SheetGrid::cellAt(const QPoint &viewportPos) const
{
    const QPoint offset = m_state->scrollOffset();
    const int y = viewportPos.y() + offset.y();
    // Tested before the division, which truncates toward zero: a y slightly above the content
    // would otherwise give row 0. During a drag the pointer can leave the viewport, so such
    // positions do arrive.
    if (viewportPos.y() < 0 || y < 0)
        return std::nullopt;
    const int row = y / SheetGridState::kRowHeight;
    const int column = m_state->columnAt(viewportPos.x() + offset.x());
    // The viewport's x is tested by itself because, with the body scrolled sideways, a point over
    // the row numbers would still map to a column hidden at the left.
    if (viewportPos.x() < 0 || row >= m_state->sheet()->rowCount || column < 0)
        return std::nullopt;
    return std::pair{row, column};
}

QRect SheetGrid::cellRect(int row, int column) const
{
    const QPoint offset = m_state->scrollOffset();
    const int left = int(std::lround(m_state->getColumnLeft(column)));
    // The right edge is the next column's rounded left edge, so neighbours meet without gap or
    // overlap. Two columns of 33.4 have edges at 0, 33 and 67, hence widths of 33 and 34; rounding
    // each width alone would lose a pixel.
    const int right = int(std::lround(m_state->getColumnLeft(column + 1)));
    return {left - offset.x(), row * SheetGridState::kRowHeight - offset.y(), right - left, SheetGridState::kRowHeight};
}

// ---- Painting and scrolling ----

void SheetGrid::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    m_cellPainter.begin(painter);
    const QRect exposed = event->rect();
    // The cells fill their own boxes: only the room past the last row and column is left white.
    const QPoint offset = m_state->scrollOffset();
    // Content edges in viewport coordinates. Both white fills come before the cells, which
    // therefore win any pixel they share.
    const int contentRight = int(std::ceil(m_state->getTotalWidth())) - offset.x();
    const int contentBottom = m_state->sheet()->rowCount * SheetGridState::kRowHeight - offset.y();
    painter.fillRect(QRect(QPoint(contentRight, exposed.top()), exposed.bottomRight()).intersected(exposed), Qt::white);
    painter.fillRect(QRect(QPoint(exposed.left(), contentBottom), exposed.bottomRight()).intersected(exposed), Qt::white);
    const VisibleWindow window = m_state->visibleWindow();
    // The window is clamped to the current counts so that no row or column past the end is asked
    // for. Without rows the last row is at most -1.
    const int lastRow = std::min(window.lastRow, m_state->sheet()->rowCount - 1);
    const int lastColumn = std::min(window.lastColumn, m_state->columnCount() - 1);
    for (int column = window.firstColumn; column <= lastColumn; ++column) {
        // The rectangle of row 0 already includes both scroll offsets, so shifting it down by
        // whole row heights gives each row's cell without looking up the column's edges again.
        const QRect columnRect = cellRect(0, column);
        if (columnRect.right() < exposed.left() || columnRect.left() > exposed.right())
            continue;
        // Fetched once per column and shared by its rows, and only after columns outside the
        // exposed area are skipped.
        const SheetGridState::ColumnFaces faces = m_state->columnFaces(column);
        for (int row = window.firstRow; row <= lastRow; ++row) {
            const QRect rect = columnRect.translated(0, row * SheetGridState::kRowHeight);
            if (rect.intersects(exposed))
                m_cellPainter.paint(painter, rect, m_state->cellFace(row, faces), cellId(row, column));
        }
    }
}

void SheetGrid::scrollContentsBy(int, int)
{
    // The distances are not needed: paintEvent reads the current offset and the whole body
    // repaints.
    viewport()->update();
}

void SheetGrid::onBodyScrolled()
{
    m_columnHeaders->update();
    m_rowHeaders->update();
    // update() only schedules painting, so the window is current by the time the body paints. It
    // is also recomputed before the callback, which can then read the window that matches the new
    // offset.
    m_state->calculateVisibleRange();
    if (m_state->params().onScrollChanged)
        m_state->params().onScrollChanged(m_state->scrollOffset());
    m_state->hideTextFieldIfNotFocused();
}

void SheetGrid::onStateChanged()
{
    // The row header width comes first because it sets the body's width, on which the horizontal
    // range depends.
    applyRowHeaderWidth();
    updateScrollRanges();
    viewport()->update();
    m_columnHeaders->update();
    m_rowHeaders->update();
    // The overlay is brought in line with the state's edit before the state takes the focus it
    // wants.
    m_editOverlay->sync();
    m_state->takeWantedFocus();
    m_searchPanel->sync();
    // The panel lies above the field.
    if (m_searchPanel->isVisible())
        m_searchPanel->raise();
}

// ---- Clicks ----

void SheetGrid::mousePressEvent(QMouseEvent *event)
{
    // The keyboard comes to the grid, unless an edit field holds it: a click outside the field
    // leaves its focus alone.
    const QLineEdit *field = m_state->editingField();
    if (!hasFocus() && !(field && field->hasFocus()))
        setFocus(Qt::MouseFocusReason);
    const bool left = event->button() == Qt::LeftButton;
    // A press only records where it happened; the release decides whether it is a click. Any
    // button but the left clears both records.
    m_pressedCell = left ? cellAt(event->position().toPoint()) : std::nullopt;
    m_pressedBackground = left && !m_pressedCell;
    event->accept();
}

void SheetGrid::mouseReleaseEvent(QMouseEvent *event)
{
    // Both records are consumed whatever the button, so one press gives at most one click. A drag
    // from one cell to another matches neither branch, and committing the edit needs both press
    // and release past the cells.
    const auto pressed = std::exchange(m_pressedCell, std::nullopt);
    const bool background = std::exchange(m_pressedBackground, false);
    if (event->button() == Qt::LeftButton) {
        const auto released = cellAt(event->position().toPoint());
        if (pressed && pressed == released)
            onCellClicked(pressed->first, pressed->second);
        else if (background && !released && m_state->editingCell())
            spawn(m_state->stopEditing());
    }
    event->accept();
}

// Qt sends press, release, double click, release: the first release has already gone through
// onCellClicked when this runs, and this event stands in for the second press.
void SheetGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Its release ends no click.
    m_pressedCell.reset();
    m_pressedBackground = false;
    if (event->button() == Qt::LeftButton) {
        if (const auto cell = cellAt(event->position().toPoint()))
            onCellDoubleClicked(cell->first, cell->second);
    }
    event->accept();
}

void SheetGrid::mouseMoveEvent(QMouseEvent *event)
{
    const auto cell = cellAt(event->position().toPoint());
    viewport()->setCursor(cell ? m_state->cellFace(cell->first, cell->second).cursor : Qt::ArrowCursor);
    event->accept();
}

// ---- Keys ----

bool SheetGrid::event(QEvent *event)
{
    // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press instead of
    // triggering a shortcut, so it reaches keyPressEvent. Without an open edit it goes to the base
    // class and the shortcut can act.
    if (event->type() == QEvent::ShortcutOverride) {
        // Alt+Left leaves the page only when no edit is open: otherwise it is the grid's, as Escape is.
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool back = key->key() == Qt::Key_Escape
            || (key->key() == Qt::Key_Left && key->modifiers() == Qt::AltModifier);
        if (back && m_state->editingCell()) {
            event->accept();
            return true;
        }
    }
    // Tab moves the selection: the keyboard never leaves the grid for another widget.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Handled here because QWidget::event tries to move the focus on these keys before it
        // calls keyPressEvent.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// Child widgets pass this request up to their parent, so Tab in the edit field or the search panel
// does not leave the grid either.
bool SheetGrid::focusNextPrevChild(bool)
{
    return false;
}

void SheetGrid::keyPressEvent(QKeyEvent *event)
{
    // Accepted before any test, so a key the grid does not use still does not travel on to its
    // parent widgets.
    event->accept();
    // Escape drops the open edit from wherever in the grid it comes (event() kept it from the page).
    if (event->key() == Qt::Key_Escape) {
        m_state->stopEditingWithoutSubmit();
        return;
    }
    // Only the keys typed to the grid itself: those that a field of the grid (the edit's, the
    // search's) left unused stop here.
    if (!hasFocus())
        return;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    switch (event->key()) {
    case Qt::Key_Left:
        // Alt+Left arrives here when event() claimed it for an open edit; it must not move the
        // selection as a plain Left does.
        if (modifiers.testFlag(Qt::AltModifier))
            return;
        m_state->moveSelection(0, -1);
        return;
    case Qt::Key_Right:
        m_state->moveSelection(0, 1);
        return;
    case Qt::Key_Up:
        m_state->moveSelection(-1, 0);
        return;
    case Qt::Key_Down:
        m_state->moveSelection(1, 0);
        return;
    // Shift+Tab usually arrives as Key_Backtab; a Key_Tab with Shift set is treated the same way.
    case Qt::Key_Tab:
        m_state->moveSelection(0, shift ? -1 : 1);
        return;
    case Qt::Key_Backtab:
        m_state->moveSelection(0, -1);
        return;
    // With Shift the dialog is not tried, so Shift+Enter moves up even from a cell edited in a
    // dialog.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A cell edited in a dialog opens it; any other cell is left downwards (Shift: upwards).
        if (!shift && m_state->openSelectedCellDialog())
            return;
        m_state->moveSelection(shift ? -1 : 1, 0);
        return;
    case Qt::Key_PageUp:
        m_state->moveSelection(-m_state->rowsPerPage(), 0);
        return;
    case Qt::Key_PageDown:
        m_state->moveSelection(m_state->rowsPerPage(), 0);
        return;
    case Qt::Key_Home: {
        // The anchor's first value is its row: plain Home stays in that row, and Ctrl goes to row
        // 0.
        const int row = control ? 0 : m_state->keyboardAnchor().first;
        m_state->moveSelectionTo(row, 0);
        return;
    }
    case Qt::Key_End: {
        // Ctrl+End goes to the last row holding text, or row 0 when there is none. The column is
        // still the last configured one, so the cell reached may itself be empty.
        const int row = control ? m_state->lastRowWithText().value_or(0) : m_state->keyboardAnchor().first;
        m_state->moveSelectionTo(row, m_state->lastConfiguredColumn());
        return;
    }
    case Qt::Key_F2:
        // When there is no field to focus, the cell's dialog is tried instead.
        if (!m_state->focusEdit())
            m_state->openSelectedCellDialog();
        return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        m_state->clearSelectedCell();
        return;
    default:
        break;
    }
    const QString text = event->text();
    // Judged by the text produced, not the key code, so shifted characters and other keyboard
    // layouts work. A modifier pressed alone gives empty text and is ignored.
    const bool printable = !text.isEmpty() && text.at(0).isPrint() && !control
        && !modifiers.testFlag(Qt::AltModifier) && !modifiers.testFlag(Qt::MetaModifier);
    if (printable)
        m_state->typeText(text);
}

void SheetGrid::onCellClicked(int row, int column)
{
    // Acting at once could disturb the open edit before a double click is recognised. A further
    // click replaces the waiting one and restarts the timer: with an interval of 400 ms, clicks on
    // A at 0 and B at 300 run only B, at 700.
    if (m_state->editingCell()) {
        m_pendingTap = std::pair{row, column};
        m_pendingTapTimer.start(QApplication::doubleClickInterval());
        return;
    }
    // Recorded so that a double click can tell that its first click has already acted on this
    // cell.
    m_lastTapKey = cellKey(row, column);
    m_lastTapTime.start();
    tap(row, column);
}

void SheetGrid::onCellDoubleClicked(int row, int column)
{
    // The first click was still waiting and has done nothing, so it is cancelled and the double
    // click does the whole action.
    if (m_pendingTap) {
        m_pendingTapTimer.stop();
        m_pendingTap.reset();
        doubleTap(row, column);
        return;
    }
    // The click counts as this double click's first half only on the same cell and within twice
    // the interval, for example 800 ms for an interval of 400. The timer is invalid until a click
    // has acted at once.
    const bool justTapped = m_lastTapKey == cellKey(row, column) && m_lastTapTime.isValid()
        && m_lastTapTime.elapsed() <= 2 * QApplication::doubleClickInterval();
    // Forgotten once used, so the same click cannot be matched by a later double click.
    m_lastTapKey.clear();
    if (!justTapped) {
        doubleTap(row, column);
        return;
    }
    // The click selected the cell and opened what it opens; only the edit with focus is left. It
    // takes the place of the edit without focus that the click opened, as a double click alone would.
    const ColumnType type = m_state->sheet()->getColumnConfig(column).type;
    // For these cells the first click has already shown the error or selected the cell; going on
    // would add nothing.
    if (m_state->isErrorCell(row, column) || !isTextEdited(type))
        return;
    if (m_state->editingCell() == cellKey(row, column))
        m_state->stopEditingWithoutSubmit();
    m_state->startEditing(row, column);
}

void SheetGrid::tap(int row, int column)
{
    if (m_state->isErrorCell(row, column)) {
        // An error cell's shown text starts with the error prefix, which is cut off so that only
        // the message is displayed. The cell is not selected.
        m_state->displayErrorMsg(m_state->shownText(row, column).mid(ErrorVariable::prefix().size()));
        return;
    }
    m_state->selectCell(row, column);
}

void SheetGrid::doubleTap(int row, int column)
{
    if (m_state->isErrorCell(row, column)) {
        m_state->displayErrorMsg(m_state->shownText(row, column).mid(ErrorVariable::prefix().size()));
        return;
    }
    const ColumnType type = m_state->sheet()->getColumnConfig(column).type;
    const bool editing = m_state->editingCell() == cellKey(row, column);
    // Plain selection is left to cells of other types with no edit open. A cell already being
    // edited goes to startEditing whatever its type.
    if (!editing && !isTextEdited(type))
        m_state->selectCell(row, column);
    else
        m_state->startEditing(row, column);
}

} // namespace tabulon
