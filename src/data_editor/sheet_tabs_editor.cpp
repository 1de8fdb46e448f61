/*
 * Shows one grid per sheet in a stack above a tab bar and runs the tab menu's sheet operations
 * through callbacks supplied by the page. Tabs match m_sheets by position and grids match it by
 * sheet id; syncTabs and rebuild bring both in line after a change. Grids report selection and
 * scrolling through closures made in gridParams, and the editor remembers both per sheet id so
 * that a new grid can start from them. Most operations copy their callback and arguments and hand
 * them to guarded, which turns a failure into a message. Coroutines and the closures handed out
 * hold a QPointer, because the editor may be deleted while an operation is pending.
 */
#include "data_editor/sheet_tabs_editor.h"

#include "data_editor/viewer/grid_header_menu.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "utils/async.h"
#include "ui_kit/confirm_dialog.h"
#include "ui_kit/line_icons.h"
#include "utils/logger.h"
#include "ui_kit/snack_bar.h"
#include "ui_kit/theme.h"
#include "ui_kit/theme_styles.h"
#include "widgets/home_state.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSet>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace tabulon {

namespace {

namespace shapes {
// SVG fragments, not whole documents: lineIcon receives them together with a colour and a size, so
// they carry neither.
constexpr const char *chevronLeft = "<path d='M15 5l-7 7 7 7'/>";
constexpr const char *chevronRight = "<path d='M9 5l7 7-7 7'/>";
constexpr const char *dropDown = "<path d='M6 9l6 6 6-6'/>";
constexpr const char *dataSet = "<ellipse cx='12' cy='6' rx='7' ry='3'/><path d='M5 6v12c0 1.7 3.1 3 7 3s7-1.3 7-3V6'/>"
                                "<path d='M5 12c0 1.7 3.1 3 7 3s7-1.3 7-3'/>";
constexpr const char *clearAll = "<path d='M5 7h11M5 12h9M5 17h7'/><path d='M16 15l5 5M21 15l-5 5'/>";
} // namespace shapes

constexpr auto kSuccessDuration = std::chrono::milliseconds(2000);

QColor orange()
{
    return QColor::fromRgba(material::orange);
}

QColor iconGrey()
{
    return QColor::fromRgba(material::grey700);
}

// Black at 38 %, as disabled text is drawn.
QColor disabledGrey()
{
    // 0x61 is 97, and 97 / 255 is about 0.38. The alpha sits in the top byte, so fromRgba is
    // needed: fromRgb would ignore it and give opaque black.
    return QColor::fromRgba(0x61000000);
}

// The switch has no default, so a compiler with switch warnings on reports an enumerator added
// without a name. The return after it serves only values outside the enumeration.
const char *entryName(SheetMenuEntry entry)
{
    switch (entry) {
    case SheetMenuEntry::edit:
        return "edit_sheet";
    case SheetMenuEntry::sampleData:
        return "sample_data";
    case SheetMenuEntry::moveLeft:
        return "move_left";
    case SheetMenuEntry::moveRight:
        return "move_right";
    case SheetMenuEntry::exportData:
        return "export_data";
    case SheetMenuEntry::importData:
        return "import_data";
    case SheetMenuEntry::generatePdf:
        return "generate_pdf";
    case SheetMenuEntry::clear:
        return "clear_sheet";
    case SheetMenuEntry::remove:
        return "delete_sheet";
    }
    return "";
}

// The icon, text and colour of a tab menu's entry.
struct EntryLook {
    // Not owned: entryLook points it at constants of shapes and line_icons.
    const char *icon;
    QString text;
    QColor color;
};

// The colour tells how far-reaching an entry is: grey for ordinary ones, orange for clearing, red
// for deleting. showMenu replaces it with the disabled grey when the entry does not apply to the
// tab.
EntryLook entryLook(SheetMenuEntry entry)
{
    const QColor grey = QColor::fromRgba(material::grey800);
    switch (entry) {
    case SheetMenuEntry::edit:
        return {line_icons::pencil, tr2(QStringLiteral("Edit"), QStringLiteral("Modifier")), grey};
    case SheetMenuEntry::sampleData:
        return {shapes::dataSet, tr2(QStringLiteral("Sample Data"), QStringLiteral("Données d'exemple")), grey};
    case SheetMenuEntry::moveLeft:
        return {line_icons::arrowLeft, tr2(QStringLiteral("Move Left"), QStringLiteral("Déplacer à gauche")), grey};
    case SheetMenuEntry::moveRight:
        return {line_icons::arrowRight, tr2(QStringLiteral("Move Right"), QStringLiteral("Déplacer à droite")), grey};
    case SheetMenuEntry::exportData:
        return {line_icons::download, tr2(QStringLiteral("Export data"), QStringLiteral("Exporter les données")), grey};
    case SheetMenuEntry::importData:
        return {line_icons::upload, tr2(QStringLiteral("Import data"), QStringLiteral("Importer des données")), grey};
    case SheetMenuEntry::generatePdf:
        return {line_icons::pdf, tr2(QStringLiteral("Generate PDF"), QStringLiteral("Générer un PDF")), grey};
    case SheetMenuEntry::clear:
        return {shapes::clearAll, tr2(QStringLiteral("Clear"), QStringLiteral("Effacer")), orange()};
    case SheetMenuEntry::remove:
        return {line_icons::bin, tr2(QStringLiteral("Delete"), QStringLiteral("Supprimer")), QColor::fromRgba(material::red)};
    }
    return {line_icons::pencil, QString(), grey};
}

QToolButton *barButton(const char *name, const char *shape, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(lineIcon(shape, iconGrey(), 24));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(40, 40);
    button->setAutoRaise(true);
    // A click leaves the keyboard focus where it is, so paging through the sheets does not take it
    // out of a grid.
    button->setFocusPolicy(Qt::NoFocus);
    if (!toolTip.isEmpty())
        button->setToolTip(toolTip);
    return button;
}

} // namespace

// The editor is there and not being torn down.
bool SheetTabsEditor::alive(const QPointer<SheetTabsEditor> &self)
{
    // The pointer alone is not enough: it still points at the editor while the destructor body
    // deletes the grids, and a dying grid may call back. m_disposed covers that span.
    return self && !self->m_disposed;
}

// The stack and the bar are built first, because syncTabs and rebuild use their widgets without
// checking them. The first tab is selected with signals blocked, so onTabChanged does not run for
// it, and the first rebuilt signal goes out before a caller can connect to it.
SheetTabsEditor::SheetTabsEditor(
    SheetList sheets, SheetTabsEditorCallbacks callbacks, FrontStore *store, int columnCount, QWidget *parent)
    : QWidget(parent),
      m_callbacks(std::move(callbacks)),
      m_store(store),
      m_columnCount(columnCount),
      m_isAdmin(&HomeState::userIsAdmin),
      m_sheets(std::move(sheets))
{
    setObjectName(QStringLiteral("sheetTabsEditor"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("sheetGrids"));
    column->addWidget(m_stack, 1);
    buildBar();
    column->addWidget(m_bar);

    // The tab listener.
    connect(m_tabBar, &QTabBar::currentChanged, this, &SheetTabsEditor::onTabChanged);
    updateTabController(0);
}

SheetTabsEditor::~SheetTabsEditor()
{
    // The grids go first, while the editor is whole, and tell it nothing more.
    m_disposed = true;
    // The tab bar is a child widget and outlives this body: the base class deletes it after the
    // editor's own members are gone, so its currentChanged must not reach onTabChanged by then.
    m_tabBar->disconnect(this);
    // m_disposed is already set, so a callback from a dying grid cannot start a rebuild that
    // alters m_grids during this loop. An entry whose grid is already gone reads null, and
    // deleting null does nothing.
    for (const QPointer<SheetGrid> &grid : std::as_const(m_grids))
        delete grid.data();
    m_grids.clear();
}

// From left to right: previous, tabs or hint, next, add. The tab bar and the hint have the same
// stretch, and rebuild shows just one of them, so whichever is visible takes the free width.
void SheetTabsEditor::buildBar()
{
    m_bar = new QFrame(this);
    m_bar->setObjectName(QStringLiteral("sheetTabsBar"));
    m_bar->setFixedHeight(kBarHeight);
    setLook(m_bar, Look::SheetTabsBar);
    auto *row = new QHBoxLayout(m_bar);
    row->setContentsMargins(4, 1, 4, 0);
    row->setSpacing(0);

    m_previousButton = barButton("previousSheetButton", shapes::chevronLeft,
        tr2(QStringLiteral("Previous sheet"), QStringLiteral("Feuille précédente")), m_bar);
    connect(m_previousButton, &QToolButton::clicked, this, [this] { goToAdjacentSheet(-1); });
    row->addWidget(m_previousButton);

    m_tabBar = new QTabBar(m_bar);
    m_tabBar->setObjectName(QStringLiteral("sheetTabBar"));
    m_tabBar->setUsesScrollButtons(true);
    m_tabBar->setExpanding(false);
    m_tabBar->setDrawBase(false);
    m_tabBar->setElideMode(Qt::ElideNone);
    m_tabBar->setFocusPolicy(Qt::NoFocus);
    setLook(m_tabBar, Look::SheetTabs);
    // Secondary clicks on the tabs are handled in eventFilter; the drop-down buttons get the same
    // filter in syncTabs.
    m_tabBar->installEventFilter(this);
    row->addWidget(m_tabBar, 1);

    m_hint = new QWidget(m_bar);
    m_hint->setObjectName(QStringLiteral("firstSheetHint"));
    auto *hintRow = new QHBoxLayout(m_hint);
    hintRow->setContentsMargins(0, 0, 4, 0);
    hintRow->setSpacing(8);
    hintRow->addStretch(1);
    auto *hintText = new QLabel(tr2(QStringLiteral("Create your first sheet"), QStringLiteral("Créer votre première feuille")), m_hint);
    hintText->setObjectName(QStringLiteral("firstSheetHintText"));
    setTextStyle(hintText, LabelStyle{material::grey700, 14});
    hintRow->addWidget(hintText);
    m_hintArrow = new QLabel(m_hint);
    m_hintArrow->setObjectName(QStringLiteral("firstSheetHintArrow"));
    m_hintArrow->setPixmap(lineIcon(line_icons::arrowRight, iconGrey(), 20));
    hintRow->addWidget(m_hintArrow);
    row->addWidget(m_hint, 1);

    m_nextButton = barButton("nextSheetButton", shapes::chevronRight,
        tr2(QStringLiteral("Next sheet"), QStringLiteral("Feuille suivante")), m_bar);
    connect(m_nextButton, &QToolButton::clicked, this, [this] { goToAdjacentSheet(1); });
    row->addWidget(m_nextButton);

    m_addButton = barButton("addSheetButton", line_icons::add,
        tr2(QStringLiteral("Add sheet"), QStringLiteral("Ajouter une feuille")), m_bar);
    connect(m_addButton, &QToolButton::clicked, this, [this] { spawn(addSheet()); });
    row->addWidget(m_addButton);
}

// Existing grids need new parameters, because gridParams leaves out what the former set lacked and
// a callback that is new to the set would not reach them otherwise. The rebuild then refreshes the
// add button and the tabs' menu buttons, whose visibility depends on the callbacks.
void SheetTabsEditor::setCallbacks(SheetTabsEditorCallbacks callbacks)
{
    m_callbacks = std::move(callbacks);
    for (const std::shared_ptr<Sheet> &sheet : std::as_const(m_sheets)) {
        if (SheetGrid *grid = m_grids.value(sheet->id))
            grid->state()->setPageCallbacks(gridParams(sheet));
    }
    rebuild();
}

// The factory is kept for grids made later and handed to those that exist. An empty one is not
// handed on, so existing grids keep what they have.
void SheetTabsEditor::setCellOpenerFactory(CellOpenerFactory factory)
{
    m_openerFactory = std::move(factory);
    for (const QPointer<SheetGrid> &grid : std::as_const(m_grids)) {
        if (grid && m_openerFactory)
            grid->state()->setOpenerFactory(m_openerFactory);
    }
}

// ---- Sheets and tabs ----

void SheetTabsEditor::updateSheets(SheetList sheets, int index)
{
    // Counted in tabs, which still reflect the list shown before. An equal count keeps the tabs
    // and only relabels them; a different one goes through updateTabController.
    const qsizetype before = m_tabBar->count();
    m_sheets = std::move(sheets);
    const auto count = int(m_sheets.size());
    if (count == before) {
        rebuild();
        if (index != -1 && count > 0) {
            // This switch is made with signals on, unlike the one in updateTabController, so
            // onTabChanged runs and restores the sheet's remembered cell. An index of -1 leaves
            // the current tab alone.
            const int target = std::clamp(index, 0, count - 1);
            if (target != m_tabBar->currentIndex())
                m_tabBar->setCurrentIndex(target);
        }
        return;
    }
    if (count > 0) {
        const int current = m_tabBar->currentIndex();
        // Without a requested index the current tab stays if it still exists, else the last one is
        // taken: with tab 4 current and 3 sheets left, the result is 2. Coming from no tabs,
        // current is -1 and updateTabController clamps it to 0.
        updateTabController(index != -1 ? index : (current < count ? current : count - 1));
        return;
    }
    // No sheet left: no tab, no grid, the hint.
    syncTabs();
    rebuild();
}

void SheetTabsEditor::updateTabController(int index)
{
    syncTabs();
    if (!m_sheets.isEmpty()) {
        // The rebuild below already shows the selected sheet, so onTabChanged need not run as
        // well. It follows that m_sheetId and m_selectedCell are not updated on this path.
        const QSignalBlocker blocker(m_tabBar);
        m_tabBar->setCurrentIndex(std::clamp(index, 0, int(m_sheets.size()) - 1));
    }
    rebuild();
}

// Tabs have no identity of their own: they are added and removed at the end, then relabelled by
// position. After a sheet has moved, the tabs stay where they are and only their texts change.
void SheetTabsEditor::syncTabs()
{
    // Adding the first tab or removing the current one changes the current index, and
    // currentChanged would then start a rebuild while the tabs are still half synchronised.
    const QSignalBlocker blocker(m_tabBar);
    const auto count = int(m_sheets.size());
    while (m_tabBar->count() > count)
        m_tabBar->removeTab(m_tabBar->count() - 1);
    while (m_tabBar->count() < count) {
        const int index = m_tabBar->addTab(QString());
        auto *button = new QToolButton(m_tabBar);
        button->setObjectName(QStringLiteral("tabMenuButton"));
        button->setIcon(lineIcon(shapes::dropDown, iconGrey(), 16));
        button->setIconSize(QSize(16, 16));
        button->setFixedSize(20, 20);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolTip(tr2(QStringLiteral("Sheet menu"), QStringLiteral("Menu de la feuille")));
        button->installEventFilter(this);
        connect(button, &QToolButton::clicked, this, [this, button] {
            const int at = indexOfMenuButton(button);
            if (at >= 0)
                showMenu(menuPositionFromButton(at), at);
        });
        m_tabBar->setTabButton(index, QTabBar::RightSide, button);
    }
    for (int index = 0; index < count; ++index) {
        // rebuild runs at each cell selection and setTabText lays the bar out again, so a label
        // that has not changed is left alone.
        if (m_tabBar->tabText(index) != m_sheets[index]->label)
            m_tabBar->setTabText(index, m_sheets[index]->label);
        // A tab whose menu would be empty has no drop-down button.
        if (QWidget *button = m_tabBar->tabButton(index, QTabBar::RightSide))
            button->setVisible(!menuEntries(index).isEmpty());
    }
}

// Grids are looked up by sheet id, so a renamed or moved sheet keeps its grid, a new id gets one
// made, and the grid of an id no longer listed is retired. The bar's buttons and the hint are
// adjusted last, once the current grid is known.
void SheetTabsEditor::rebuild()
{
    syncTabs();
    QSet<QString> ids;
    for (const std::shared_ptr<Sheet> &sheet : std::as_const(m_sheets)) {
        ids.insert(sheet->id);
        QPointer<SheetGrid> grid = m_grids.value(sheet->id);
        // A grid that was destroyed elsewhere reads null here; the insert then replaces its stale
        // entry with a new grid.
        if (grid)
            grid->updateSheet(sheet, m_sheets, gridSelection(sheet->id));
        else
            m_grids.insert(sheet->id, makeGrid(sheet));
    }
    // The iterator moves on either by the increment or by the value erase returns, never both;
    // erasing and then incrementing would skip an entry.
    for (auto it = m_grids.begin(); it != m_grids.end();) {
        if (ids.contains(it.key()) && it.value()) {
            ++it;
            continue;
        }
        // Out of the editor at once; deleted later, since the grid may be in one of its own
        // calls (a callback of the page that hands over the new list).
        if (SheetGrid *grid = it.value()) {
            m_stack->removeWidget(grid);
            grid->hide();
            // From here the grid is no longer deleted along with the stack, so the deleteLater
            // below is what frees it. It was hidden first because a widget without a parent is a
            // window of its own.
            grid->setParent(nullptr);
            grid->deleteLater();
        }
        it = m_grids.erase(it);
    }

    const auto count = int(m_sheets.size());
    const int index = currentIndex();
    SheetGrid *current = currentGrid();
    if (current)
        m_stack->setCurrentWidget(current);
    // Whoever gives the editor the keyboard gives it to the sheet shown.
    setFocusProxy(current);
    m_previousButton->setVisible(count >= 2);
    m_nextButton->setVisible(count >= 2);
    // With 3 sheets, index 0 enables only the next button and index 2 only the previous one. With
    // no sheets the index is -1 and both tests fail.
    m_previousButton->setEnabled(index > 0);
    m_nextButton->setEnabled(index < count - 1);
    m_tabBar->setVisible(count >= 1);
    m_hint->setVisible(count == 0);
    // The add button only when the page makes sheets; the hint points at it then only.
    m_addButton->setVisible(bool(m_callbacks.onAddSheet));
    // isVisibleTo asks whether the button would show once the bar does. isVisible would be false
    // as long as the window is hidden, as it is during construction.
    m_hintArrow->setVisible(m_addButton->isVisibleTo(m_bar));
    Q_EMIT rebuilt();
}

// Runs when the tab changes with signals on: by a click, by goToAdjacentSheet or by updateSheets
// with an unchanged number of sheets. An index of -1, which a bar without tabs reports, is
// ignored.
void SheetTabsEditor::onTabChanged(int index)
{
    if (index < 0 || index >= m_sheets.size())
        return;
    const QString id = m_sheets[index]->id;
    // What was refused on the sheet left is not about the one shown now.
    if (id != m_sheetId)
        SnackBar::dismissFailureOf(this);
    m_sheetId = id;
    m_selectedCell = rememberedCell(id);
    // The keyboard goes to the sheet shown when the editor had it.
    const bool hadKeyboard = isAncestorOf(QApplication::focusWidget());
    // The focus had to be noted before this call: it swaps the page of the stack, and hiding the
    // grid that has the keyboard moves the focus elsewhere.
    rebuild();
    if (SheetGrid *grid = currentGrid(); grid && hadKeyboard)
        grid->setFocus(Qt::OtherFocusReason);
}

int SheetTabsEditor::currentIndex() const
{
    return m_sheets.isEmpty() ? -1 : m_tabBar->currentIndex();
}

// Throws on an empty list, so the callers here test for that first. An index outside the list
// gives the last sheet: with 3 sheets, both -1 and 4 give m_sheets[2].
std::shared_ptr<Sheet> SheetTabsEditor::currentSheet() const
{
    if (m_sheets.isEmpty())
        throw std::runtime_error("No sheets available");
    const int index = m_tabBar->currentIndex();
    return m_sheets[index >= m_sheets.size() || index < 0 ? m_sheets.size() - 1 : index];
}

void SheetTabsEditor::goToAdjacentSheet(int delta)
{
    if (m_sheets.isEmpty())
        return;
    // Clamping makes a step past either end a no-op: at index 2 of 3 sheets, a delta of 1 gives 3,
    // clamped back to 2, which is already current.
    const int target = std::clamp(m_tabBar->currentIndex() + delta, 0, int(m_sheets.size()) - 1);
    if (target != m_tabBar->currentIndex())
        m_tabBar->setCurrentIndex(target);
}

// Both current values are overwritten, even with nothing, but the remembered cell of a sheet
// changes only when a cell and a sheet are both given. A call without a cell therefore leaves the
// grid its former selection.
void SheetTabsEditor::notifyUpdate(std::optional<QString> selectedCell, std::optional<QString> sheetId)
{
    m_selectedCell = std::move(selectedCell);
    m_sheetId = std::move(sheetId);
    if (m_selectedCell && m_sheetId)
        m_selectedCells.insert(*m_sheetId, *m_selectedCell);
    rebuild();
}

std::optional<QString> SheetTabsEditor::rememberedCell(const QString &sheetId) const
{
    const auto it = m_selectedCells.constFind(sheetId);
    return it == m_selectedCells.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

// "" (a whole row or column was selected) reaches the grid as no selected cell.
std::optional<QString> SheetTabsEditor::gridSelection(const QString &sheetId) const
{
    std::optional<QString> cell = rememberedCell(sheetId);
    return cell && cell->isEmpty() ? std::nullopt : cell;
}

std::optional<QPoint> SheetTabsEditor::rememberedScrollOffset(const QString &sheetId) const
{
    const auto it = m_scrollOffsets.constFind(sheetId);
    return it == m_scrollOffsets.constEnd() ? std::nullopt : std::optional<QPoint>(*it);
}

// Given to operations that may finish after the editor has gone, in which case the call does
// nothing. When no sheet id is passed, the sheet current at the time of completion is used, not
// the one current when the operation began.
GridCompletion SheetTabsEditor::completion()
{
    return [self = QPointer<SheetTabsEditor>(this)](std::optional<QString> selectedCell, std::optional<QString> sheetId) {
        if (!alive(self))
            return;
        if (!sheetId && !self->m_sheets.isEmpty())
            sheetId = self->currentSheet()->id;
        self->notifyUpdate(std::move(selectedCell), std::move(sheetId));
    };
}

// ---- Grids ----

SheetGridParams SheetTabsEditor::gridParams(const std::shared_ptr<Sheet> &sheet)
{
    const QPointer<SheetTabsEditor> self(this);
    SheetGridParams params;
    params.sheet = sheet;
    params.sheets = m_sheets;
    // Only the callbacks the page supplies: what the others serve is not offered (setCallbacks
    // hands the grids the new set).
    const auto forward = [this, self](auto &param, auto member) {
        using Callback = std::remove_cvref_t<decltype(param)>;
        // This test runs while the parameters are built, so an absent callback leaves the grid's
        // parameter as it was by default.
        if (!(m_callbacks.*member))
            return;
        // The closure stores which callback to use rather than a copy of it, so each call goes to
        // the set the editor holds at that moment.
        param = Callback([self, member](auto... args) {
            using Task = std::invoke_result_t<Callback, decltype(args)...>;
            // A task has to be returned, and a finished one would look like success to the grid,
            // so the call throws instead. As the closure is no coroutine, the exception leaves the
            // call itself and not a later await.
            if (!alive(self) || !(self->m_callbacks.*member))
                throw std::logic_error("the tabs editor is gone");
            return Task((self->m_callbacks.*member)(std::move(args)...));
        });
    };
    forward(params.onCellChanged, &SheetTabsEditorCallbacks::onCellChanged);
    forward(params.onRowRemoved, &SheetTabsEditorCallbacks::onRowRemoved);
    forward(params.onColumnAdded, &SheetTabsEditorCallbacks::onColumnAdded);
    forward(params.onColumnDeleted, &SheetTabsEditorCallbacks::onColumnDeleted);
    forward(params.onColumnEdited, &SheetTabsEditorCallbacks::onColumnEdited);
    forward(params.onVirtualColumnAdded, &SheetTabsEditorCallbacks::onVirtualColumnAdded);
    forward(params.onColumnMoved, &SheetTabsEditorCallbacks::onColumnMoved);
    forward(params.onVirtualColumnMoved, &SheetTabsEditorCallbacks::onVirtualColumnMoved);
    forward(params.onColumnWidthChanged, &SheetTabsEditorCallbacks::onColumnWidthChanged);
    params.columnCount = m_columnCount;
    params.notifyUpdate = [self](std::optional<QString> selectedCell, std::optional<QString> sheetId) {
        if (alive(self))
            self->notifyUpdate(std::move(selectedCell), std::move(sheetId));
    };
    params.initialSelectedCell = gridSelection(sheet->id);
    params.initialScrollOffset = rememberedScrollOffset(sheet->id);
    // The id is captured, so the selection is filed under this grid's own sheet even if another
    // tab is current. The rebuild passes it back to the grid through updateSheet.
    params.onCellSelected = [self, id = sheet->id](QString key) {
        if (!alive(self))
            return;
        self->m_selectedCells.insert(id, key);
        self->rebuild();
    };
    // Only stored: rebuild does not use the offset, so scrolling does not start one.
    params.onScrollChanged = [self, id = sheet->id](QPoint offset) {
        if (alive(self))
            self->m_scrollOffsets.insert(id, offset);
    };
    params.store = m_store;
    return params;
}

SheetGrid *SheetTabsEditor::makeGrid(const std::shared_ptr<Sheet> &sheet)
{
    auto *grid = new SheetGrid(gridParams(sheet), m_stack);
    grid->setProperty("sheetId", sheet->id);
    if (m_openerFactory)
        grid->state()->setOpenerFactory(m_openerFactory);
    // Grids are also made long after setReadOnly was called, for instance when a sheet is added,
    // so each one receives the stored reason here.
    grid->state()->setReadOnly(m_readOnlyReason);
    m_stack->addWidget(grid);
    return grid;
}

void SheetTabsEditor::setReadOnly(std::optional<QString> reason)
{
    // Kept for the grids that makeGrid has yet to create; the loop reaches only those that exist
    // now.
    m_readOnlyReason = reason;
    for (const QPointer<SheetGrid> &grid : std::as_const(m_grids)) {
        if (grid)
            grid->state()->setReadOnly(reason);
    }
}

SheetGrid *SheetTabsEditor::grid(const QString &sheetId) const
{
    return m_grids.value(sheetId);
}

SheetGrid *SheetTabsEditor::currentGrid() const
{
    return m_sheets.isEmpty() ? nullptr : grid(currentSheet()->id);
}

QToolButton *SheetTabsEditor::tabMenuButton(int index) const
{
    if (index < 0 || index >= m_tabBar->count())
        return nullptr;
    return qobject_cast<QToolButton *>(m_tabBar->tabButton(index, QTabBar::RightSide));
}

// Gives -1 for an object that is not the menu button of a present tab. eventFilter relies on this
// to tell the buttons from other watched objects.
int SheetTabsEditor::indexOfMenuButton(const QObject *button) const
{
    for (int index = 0; index < m_tabBar->count(); ++index) {
        if (m_tabBar->tabButton(index, QTabBar::RightSide) == button)
            return index;
    }
    return -1;
}

// Null for an index outside the list. The operations depend on it, since a menu keeps the index it
// was opened with while the list may shrink.
std::shared_ptr<Sheet> SheetTabsEditor::sheetAt(int index) const
{
    return index >= 0 && index < m_sheets.size() ? m_sheets[index] : nullptr;
}

// A secondary click on a tab's label or its drop-down button opens the tab's menu at the pointer.
// The press acts: the context-menu event that the platform may send after it is dropped.
bool SheetTabsEditor::eventFilter(QObject *watched, QEvent *event)
{
    const bool onTabs = watched == m_tabBar;
    if (event->type() == QEvent::MouseButtonPress) {
        const auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() != Qt::RightButton)
            return QWidget::eventFilter(watched, event);
        // The press position is relative to the watched widget, so it can be given to tabAt only
        // when that widget is the tab bar. A press beside the tabs gives -1 and is passed on.
        const int index = onTabs ? m_tabBar->tabAt(press->position().toPoint()) : indexOfMenuButton(watched);
        if (index >= 0) {
            showMenu(window()->mapFromGlobal(press->globalPosition().toPoint()), index);
            return true;
        }
    } else if (event->type() == QEvent::ContextMenu && (onTabs || indexOfMenuButton(watched) >= 0)) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Tab menu ----

QList<SheetMenuEntry> SheetTabsEditor::menuEntries(int index) const
{
    // The list follows from the page's callbacks and is the same for each tab; what depends on a
    // tab's place is decided in menuEntryApplies. syncTabs hides the drop-down buttons when it is
    // empty.
    const SheetTabsEditorCallbacks &c = m_callbacks;
    QList<SheetMenuEntry> entries;
    if (c.onEditSheet)
        entries << SheetMenuEntry::edit;
    // The right is asked for at each listing, so a change shows the next time the menu opens.
    if (c.onLoadSampleData && m_isAdmin && m_isAdmin())
        entries << SheetMenuEntry::sampleData;
    if (c.onMoveSheet)
        entries << SheetMenuEntry::moveLeft << SheetMenuEntry::moveRight;
    if (c.onExportSheetData)
        entries << SheetMenuEntry::exportData;
    if (c.onImportData)
        entries << SheetMenuEntry::importData;
    if (c.onGeneratePdf)
        entries << SheetMenuEntry::generatePdf;
    if (c.onClearSheet)
        entries << SheetMenuEntry::clear;
    if (c.onDeleteSheet)
        entries << SheetMenuEntry::remove;
    return entries;
}

// With 3 sheets, index 0 cannot move left and index 2 cannot move right; a single sheet can do
// neither.
bool SheetTabsEditor::menuEntryApplies(SheetMenuEntry entry, int index) const
{
    switch (entry) {
    case SheetMenuEntry::moveLeft:
        return index > 0;
    case SheetMenuEntry::moveRight:
        return index < m_sheets.size() - 1;
    default:
        return true;
    }
}

QPoint SheetTabsEditor::menuPositionFromButton(int index) const
{
    const QRect tab = m_tabBar->tabRect(index);
    return m_tabBar->mapTo(window(), QPoint(tab.center().x(), tab.top() - 5));
}

// Takes a position in window coordinates and returns null when there is no such sheet or no entry
// to show. Otherwise popup returns at once, so the caller receives the menu while it is open.
QMenu *SheetTabsEditor::showMenu(QPoint windowPosition, int index)
{
    if (!sheetAt(index) || menuEntries(index).isEmpty())
        return nullptr;
    auto *menu = new GridHeaderMenu(this);
    menu->setObjectName(QStringLiteral("tabMenu"));
    for (const SheetMenuEntry entry : menuEntries(index)) {
        const EntryLook look = entryLook(entry);
        // An entry that does not apply to this tab keeps its place, greyed and inert.
        const bool applies = menuEntryApplies(entry, index);
        QAction *action = menu->addEntry(entryName(entry), look.icon, look.text, applies ? look.color : disabledGrey());
        action->setEnabled(applies);
        // Only the index is captured, and the operation looks the sheet up again when the entry is
        // chosen. With the editor as the connection's context, nothing runs after it has been
        // deleted.
        if (applies)
            connect(action, &QAction::triggered, this, [this, entry, index] { spawn(runEntry(this, entry, index)); });
    }
    // Kept inside the window: from the bar at its bottom, the menu rises above the anchor.
    menu->ensurePolished();
    const QSize size = menu->sizeHint();
    // In a window 800 high, a menu 300 high opened at 760 is moved to 500. The inner max keeps the
    // upper bound from falling below 0 when the menu is larger than the window, which std::clamp
    // does not allow.
    const QPoint position(std::clamp(windowPosition.x(), 0, std::max(0, window()->width() - size.width())),
        std::clamp(windowPosition.y(), 0, std::max(0, window()->height() - size.height())));
    menu->popup(window()->mapToGlobal(position));
    return menu;
}

// Works on a QPointer parameter, which lives in the coroutine's frame, and does not touch the
// editor after an await. Sample data and clearing spawn tasks of their own, so for these two the
// entry ends before the work does.
QCoro::Task<> SheetTabsEditor::runEntry(QPointer<SheetTabsEditor> self, SheetMenuEntry entry, int index)
{
    if (!self)
        co_return;
    switch (entry) {
    case SheetMenuEntry::edit:
        co_await self->editSheet(index);
        break;
    case SheetMenuEntry::sampleData:
        self->loadSampleData(index);
        break;
    case SheetMenuEntry::moveLeft:
        co_await self->moveSheet(index, QStringLiteral("left"));
        break;
    case SheetMenuEntry::moveRight:
        co_await self->moveSheet(index, QStringLiteral("right"));
        break;
    case SheetMenuEntry::exportData:
        co_await self->exportSheetData(index);
        break;
    case SheetMenuEntry::importData:
        co_await self->importData(index);
        break;
    case SheetMenuEntry::generatePdf:
        co_await self->generatePdf(index);
        break;
    case SheetMenuEntry::clear:
        self->clearSheet(index);
        break;
    case SheetMenuEntry::remove:
        co_await self->deleteSheet(index);
        break;
    }
}

// ---- Sheet operations ----

void SheetTabsEditor::showFailure(QPointer<SheetTabsEditor> self, const QString &prefix, std::exception_ptr error)
{
    Logger::debug(QStringLiteral("Sheet operation failed: ") + prefix + Logger::describe(error));
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr. A failure the user has
        // already been shown ends here, after being logged; others go on to the message below.
        std::rethrow_exception(error);
    } catch (const AlreadyShownFailure &) {
        return;
    } catch (...) {
    }
    // The user's message, never the failure's own text.
    if (self)
        SnackBar::showError(self, prefix + UserError::getAndLogErrorMsg(error));
}

// The callback's name goes to the log only; the user gets a general sentence.
void SheetTabsEditor::showUnavailable(QPointer<SheetTabsEditor> self, const char *callbackName)
{
    Logger::debug(QStringLiteral("Sheet operation not run: the page gave no ") + QLatin1String(callbackName));
    if (self)
        SnackBar::showError(self, tr2(QStringLiteral("This action is not available."),
                                      QStringLiteral("Cette action n'est pas disponible.")));
}

// The operation is held by value in the coroutine's frame, so the callback and arguments it
// captured live until it ends. Its failure is reported here and not passed on to whoever awaits
// the task.
QCoro::Task<> SheetTabsEditor::guarded(
    QPointer<SheetTabsEditor> self, QString failurePrefix, std::function<QCoro::Task<>()> operation)
{
    // An empty operation gives a task that is already finished, which the sheet operations return
    // when there is nothing to run.
    if (!operation)
        co_return;
    std::exception_ptr failure;
    try {
        // The call stands inside the try as well as the await, since a callback may throw before
        // it returns a task.
        QCoro::Task<> task = operation();
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        showFailure(self, failurePrefix, failure);
}

// Not a coroutine itself: the callback, the list and the current sheet are copied before the
// operation starts, so setCallbacks or updateSheets cannot replace them while it runs. The Sheet
// objects are shared, not copied. The current sheet is null when the list is empty.
QCoro::Task<> SheetTabsEditor::addSheet()
{
    if (!m_callbacks.onAddSheet) {
        showUnavailable(this, "onAddSheet");
        return guarded(this, {}, {});
    }
    const std::shared_ptr<Sheet> current = m_sheets.isEmpty() ? nullptr : currentSheet();
    return guarded(this, tr2(QStringLiteral("Failed to add sheet: "), QStringLiteral("Échec de l'ajout de la feuille : ")),
        [callback = m_callbacks.onAddSheet, sheets = m_sheets, current, done = completion()] {
            return callback(sheets, current, done);
        });
}

// The sheet at the index when the page supplies the callback; null otherwise, after telling the
// user when the callback is what is missing.
template <typename Callback>
std::shared_ptr<Sheet> SheetTabsEditor::sheetFor(int index, const Callback &callback, const char *callbackName)
{
    // The index is tested first: where there is no sheet, nothing is said to the user, whether or
    // not the callback exists.
    const std::shared_ptr<Sheet> sheet = sheetAt(index);
    if (sheet && !callback) {
        showUnavailable(this, callbackName);
        return nullptr;
    }
    return sheet;
}

// The callback receives no completion, so the editor does not rebuild of its own accord when the
// edit ends.
QCoro::Task<> SheetTabsEditor::editSheet(int index)
{
    const std::shared_ptr<Sheet> sheet = sheetFor(index, m_callbacks.onEditSheet, "onEditSheet");
    if (!sheet)
        return guarded(this, {}, {});
    return guarded(this, tr2(QStringLiteral("Failed to edit sheet: "), QStringLiteral("Échec de la modification de la feuille : ")),
        [callback = m_callbacks.onEditSheet, sheet] { return callback(sheet); });
}

void SheetTabsEditor::loadSampleData(int index)
{
    if (const std::shared_ptr<Sheet> sheet = sheetFor(index, m_callbacks.onLoadSampleData, "onLoadSampleData"))
        spawn(runSampleData(this, sheet));
}

// Does not use guarded, which absorbs a failure: the rebuild and the success message below must
// run only when loading succeeded.
QCoro::Task<> SheetTabsEditor::runSampleData(QPointer<SheetTabsEditor> self, std::shared_ptr<Sheet> sheet)
{
    if (!self)
        co_return;
    std::exception_ptr failure;
    try {
        QCoro::Task<> task = self->m_callbacks.onLoadSampleData(sheet);
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        showFailure(self,
            tr2(QStringLiteral("Failed to load sample data: "), QStringLiteral("Échec du chargement des données d'exemple : ")),
            failure);
        co_return;
    }
    // Tested again because the editor may have been deleted while the data was loading.
    if (!self)
        co_return;
    self->rebuild();
    SnackBar::show(self,
        tr2(QStringLiteral("Sample data loaded into "), QStringLiteral("Données d'exemple chargées dans ")) + sheet->shownName(),
        SnackBar::Kind::success, kSuccessDuration);
}

// Passes the index and direction on without a range check; the menu keeps the ends out by
// disabling the entry. The empty prefix leaves the failure message to stand alone.
QCoro::Task<> SheetTabsEditor::moveSheet(int index, QString direction)
{
    const std::shared_ptr<Sheet> sheet = sheetFor(index, m_callbacks.onMoveSheet, "onMoveSheet");
    if (!sheet)
        return guarded(this, {}, {});
    return guarded(this, {},
        [callback = m_callbacks.onMoveSheet, sheets = m_sheets, sheet, index, direction, done = completion()] {
            return callback(sheets, sheet, index, direction, done);
        });
}

QCoro::Task<> SheetTabsEditor::exportSheetData(int index)
{
    const std::shared_ptr<Sheet> sheet = sheetFor(index, m_callbacks.onExportSheetData, "onExportSheetData");
    if (!sheet)
        return guarded(this, {}, {});
    return guarded(this, {}, [callback = m_callbacks.onExportSheetData, sheet] { return callback(sheet); });
}

// Unlike an export, an import is given the whole list and a completion, through which the page can
// have the grids refreshed and a cell selected.
QCoro::Task<> SheetTabsEditor::importData(int index)
{
    const std::shared_ptr<Sheet> sheet = sheetFor(index, m_callbacks.onImportData, "onImportData");
    if (!sheet)
        return guarded(this, {}, {});
    return guarded(this, {}, [callback = m_callbacks.onImportData, sheets = m_sheets, sheet, index, done = completion()] {
        return callback(sheets, sheet, index, done);
    });
}

QCoro::Task<> SheetTabsEditor::generatePdf(int index)
{
    const std::shared_ptr<Sheet> sheet = sheetFor(index, m_callbacks.onGeneratePdf, "onGeneratePdf");
    if (!sheet)
        return guarded(this, {}, {});
    return guarded(this, {}, [callback = m_callbacks.onGeneratePdf, sheet] { return callback(sheet); });
}

void SheetTabsEditor::clearSheet(int index)
{
    if (const std::shared_ptr<Sheet> sheet = sheetFor(index, m_callbacks.onClearSheet, "onClearSheet"))
        spawn(confirmClear(this, sheet));
}

// The sheet is held by pointer while the dialog is open, so the one named in the question is the
// one cleared, even if the tabs have changed meanwhile.
QCoro::Task<> SheetTabsEditor::confirmClear(QPointer<SheetTabsEditor> self, std::shared_ptr<Sheet> sheet)
{
    ConfirmDialog::Config config;
    config.title = tr2(QStringLiteral("Clear Sheet"), QStringLiteral("Effacer la feuille"));
    config.text = tr2(QStringLiteral("Are you sure you want to clear all data from \"%1\"?"),
        QStringLiteral("Êtes-vous sûr de vouloir effacer toutes les données de \"%1\" ?"))
                      .arg(sheet->shownName());
    config.confirmText = tr2(QStringLiteral("Clear"), QStringLiteral("Effacer"));
    config.confirmColor = orange();
    const bool confirmed = co_await ConfirmDialog::ask(self, std::move(config));
    // The answer may arrive after the editor is gone, and performSheetClear is a member call.
    if (confirmed && self)
        co_await self->performSheetClear(sheet);
}

// The callback is tested again, since setCallbacks may have removed it while the question was
// open.
QCoro::Task<> SheetTabsEditor::performSheetClear(std::shared_ptr<Sheet> sheet)
{
    if (!m_callbacks.onClearSheet) {
        showUnavailable(this, "onClearSheet");
        return guarded(this, {}, {});
    }
    return guarded(this,
        tr2(QStringLiteral("Failed to clear sheet: "), QStringLiteral("Échec de l'effacement de la feuille : ")),
        [callback = m_callbacks.onClearSheet, sheet] { return callback(sheet); });
}

// Asks no question of its own, unlike clearSheet: the page's callback is called straight away.
QCoro::Task<> SheetTabsEditor::deleteSheet(int index)
{
    const std::shared_ptr<Sheet> sheet = sheetFor(index, m_callbacks.onDeleteSheet, "onDeleteSheet");
    if (!sheet)
        return guarded(this, {}, {});
    return guarded(this,
        tr2(QStringLiteral("Failed to delete sheet: "), QStringLiteral("Échec de la suppression de la feuille : ")),
        [callback = m_callbacks.onDeleteSheet, sheets = m_sheets, sheet, index, done = completion()] {
            return callback(sheets, sheet, index, done);
        });
}

} // namespace tabulon
