#pragma once

// The body of the data management page: one grid per sheet, stacked, and under them a 48-px bar
// with the tab strip, the previous and next arrows and the add button. Each tab has a menu of
// sheet operations. The editor does no store work: the page hands it grid models (updateSheets)
// and callbacks, passes nine of them on to every grid and calls the others from the tab menu and
// the add button, showing their failures in a red snack bar.
//
// Grids are kept by sheet id for as long as their sheet stays in the list, so a grid keeps its
// selection, open edit and scroll position across reloads; the editor also remembers, per sheet
// id, the last selected cell and scroll offset, for a grid made again.

#include "data_editor/viewer/viewer_grid.h"

#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace tabulon {

class FrontStore;

// The page's callbacks. The grid callbacks go unchanged to every grid (their contracts:
// SheetGridParams); the sheet callbacks are awaited by the tab menu and the add button, except
// onLoadSampleData, which the menu starts and does not wait for. A callback's coroutine must not
// be a lambda with captures. What a callback serves is offered only when the page supplies it:
// the add button with onAddSheet, each tab menu entry with its callback (a tab whose menu would
// be empty has no drop-down button), the grids' entries as SheetGridParams says. Called all the
// same (by a caller of the editor's functions), a missing callback changes nothing and tells the
// user that the action is not available.
struct SheetTabsEditorCallbacks {
    // ---- Passed to every grid ----
    decltype(SheetGridParams::onCellChanged) onCellChanged{};
    decltype(SheetGridParams::onRowRemoved) onRowRemoved{};
    decltype(SheetGridParams::onColumnAdded) onColumnAdded{};
    decltype(SheetGridParams::onColumnDeleted) onColumnDeleted{};
    decltype(SheetGridParams::onColumnEdited) onColumnEdited{};
    decltype(SheetGridParams::onVirtualColumnAdded) onVirtualColumnAdded{};
    decltype(SheetGridParams::onColumnMoved) onColumnMoved{};
    decltype(SheetGridParams::onVirtualColumnMoved) onVirtualColumnMoved{};
    decltype(SheetGridParams::onColumnWidthChanged) onColumnWidthChanged{};

    // ---- Sheet operations ----
    // (sheets, the current sheet or null when there is none, completion).
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, GridCompletion)> onAddSheet{};
    // (sheet).
    std::function<QCoro::Task<>(std::shared_ptr<Sheet>)> onEditSheet{};
    std::function<QCoro::Task<>(std::shared_ptr<Sheet>)> onLoadSampleData{};
    std::function<QCoro::Task<>(std::shared_ptr<Sheet>)> onExportSheetData{};
    std::function<QCoro::Task<>(std::shared_ptr<Sheet>)> onGeneratePdf{};
    std::function<QCoro::Task<>(std::shared_ptr<Sheet>)> onClearSheet{};
    // (sheets, sheet, its index, "left" or "right", completion).
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, int, QString, GridCompletion)> onMoveSheet{};
    // (sheets, sheet, its index, completion).
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, int, GridCompletion)> onImportData{};
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, int, GridCompletion)> onDeleteSheet{};
};

// The entries of the tab menu, in its order.
enum class SheetMenuEntry { edit, sampleData, moveLeft, moveRight, exportData, importData, generatePdf, clear, remove };

class SheetTabsEditor : public QWidget {
    Q_OBJECT

public:
    static constexpr int kBarHeight = 48;
    static constexpr int kColumnCount = 20;

    // The first tab current. `store` (not owned) goes to every grid.
    explicit SheetTabsEditor(SheetList sheets, SheetTabsEditorCallbacks callbacks, FrontStore *store,
        int columnCount = kColumnCount, QWidget *parent = nullptr);
    ~SheetTabsEditor() override;

    const SheetTabsEditorCallbacks &callbacks() const { return m_callbacks; }
    // Replaces the callbacks; grids made earlier call the new ones too, and the bar, the menus
    // and the grids' headers offer what the new ones serve.
    void setCallbacks(SheetTabsEditorCallbacks callbacks);
    // Whether the user is an administrator, asked each time a tab menu opens;
    // FirstRouteState::isAdmin by default.
    void setIsAdmin(std::function<bool()> isAdmin) { m_isAdmin = std::move(isAdmin); }
    // Installed on every grid, those made later included.
    void setCellOpenerFactory(CellOpenerFactory factory);

    // ---- Sheets and tabs ----

    const SheetList &sheets() const { return m_sheets; }
    // A new list of grid models, handed to the grids at once. Same number of sheets: an index
    // other than -1 makes that tab current (clamped). Another number: the index when not -1,
    // else the current tab while it still exists, else the last one (updateTabController). An
    // empty list removes every tab and grid and shows the first-sheet hint.
    void updateSheets(SheetList sheets, int index = -1);
    // One tab per sheet, the index (clamped to the tabs) current; the tab listener is not told.
    void updateTabController(int index);
    // The current tab; -1 without sheets.
    int currentIndex() const;
    // The sheet of the current tab (the last one when the index passes the list); fails with
    // std::runtime_error "No sheets available" when the list is empty.
    std::shared_ptr<Sheet> currentSheet() const;
    // The current index plus delta, clamped to the tabs, becomes current; nothing without sheets.
    void goToAdjacentSheet(int delta);

    // Remembers a selection and rebuilds: selectedCell and sheetId take the values given (none
    // included); with both, the cell is remembered for that sheet. Every grid gets its model again
    // with its sheet's remembered cell. Given to each grid as its notifyUpdate.
    void notifyUpdate(std::optional<QString> selectedCell = std::nullopt, std::optional<QString> sheetId = std::nullopt);
    std::optional<QString> selectedCell() const { return m_selectedCell; }
    std::optional<QString> sheetId() const { return m_sheetId; }
    // What is remembered for a sheet id (a cell key, "" when the grid reported no selection; the
    // body's offsets); none when nothing is.
    std::optional<QString> rememberedCell(const QString &sheetId) const;
    std::optional<QPoint> rememberedScrollOffset(const QString &sheetId) const;

    // The completion handed to the sheet callbacks: notifyUpdate with the cell given and the
    // sheet id given, else the current sheet's.
    GridCompletion completion();

    // ---- Widgets ----

    // The grid of the sheet with that id; nullptr when the list holds none.
    SheetGrid *grid(const QString &sheetId) const;
    // The grid shown; nullptr without sheets.
    SheetGrid *currentGrid() const;
    // Every grid, those made later too, read only for the reason (SheetGridState::setReadOnly).
    void setReadOnly(std::optional<QString> reason);
    QTabBar *tabBar() const { return m_tabBar; }
    // The tab's drop-down button; nullptr outside the tabs.
    QToolButton *tabMenuButton(int index) const;
    QToolButton *previousButton() const { return m_previousButton; }
    QToolButton *nextButton() const { return m_nextButton; }
    QToolButton *addButton() const { return m_addButton; }
    QWidget *firstSheetHint() const { return m_hint; }

    // ---- Tab menu and sheet operations ----

    // The entries of the menu of the tab at the index whose callback the page supplies, Sample
    // Data only for an administrator: the same on every tab, so that each keeps its place.
    QList<SheetMenuEntry> menuEntries(int index) const;
    // False for Move Left on the first tab and Move Right on the last: the menu shows them
    // disabled.
    bool menuEntryApplies(SheetMenuEntry entry, int index) const;
    // Opens the menu ("tabMenu") of the tab at the index at the position (window coordinates),
    // moved up or left as far as it must to stay inside the window; an entry runs its operation
    // with that index. The menu, nullptr outside the tabs or without entries.
    QMenu *showMenu(QPoint windowPosition, int index);
    // Where a click on a tab's drop-down button opens its menu: the middle of the tab, 5 px above
    // it (window coordinates).
    QPoint menuPositionFromButton(int index) const;

    // onAddSheet with the sheets, the current sheet (none without sheets) and completion().
    QCoro::Task<> addSheet();
    // The operations take the sheet at the index of the list at their call, and do nothing
    // when there is none. Failures end in a red snack bar, until closed, with the user's message
    // (UserError) after the operation's prefix; none more when the page showed it already.
    QCoro::Task<> editSheet(int index);
    // Starts onLoadSampleData and returns; on success a rebuild and the green "Sample data loaded
    // into " + name.
    void loadSampleData(int index);
    QCoro::Task<> moveSheet(int index, QString direction);
    QCoro::Task<> exportSheetData(int index);
    QCoro::Task<> importData(int index);
    QCoro::Task<> generatePdf(int index);
    // Opens the "Clear Sheet" confirmation and returns; its "Clear" runs performSheetClear.
    void clearSheet(int index);
    QCoro::Task<> performSheetClear(std::shared_ptr<Sheet> sheet);
    QCoro::Task<> deleteSheet(int index);

Q_SIGNALS:
    // After each rebuild of the body (new models, tab change, notifyUpdate).
    void rebuilt();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildBar();
    // Tabs in line with the list (count, labels, buttons); signals of the tab bar held.
    void syncTabs();
    // Grids in line with the list, the bar's parts shown and enabled as the list and index ask.
    void rebuild();
    void onTabChanged(int index);
    SheetGrid *makeGrid(const std::shared_ptr<Sheet> &sheet);
    SheetGridParams gridParams(const std::shared_ptr<Sheet> &sheet);
    int indexOfMenuButton(const QObject *button) const;
    // The remembered cell as a grid takes it.
    std::optional<QString> gridSelection(const QString &sheetId) const;
    std::shared_ptr<Sheet> sheetAt(int index) const;
    // A red snack bar until closed with the prefix and the failure's message for the user, unless
    // the failure was shown already or the editor is gone; logged in every case.
    static void showFailure(QPointer<SheetTabsEditor> self, const QString &prefix, std::exception_ptr error);
    // Logs that the page gave no callback of that name and tells the user the action is not
    // available.
    static void showUnavailable(QPointer<SheetTabsEditor> self, const char *callbackName);
    template <typename Callback>
    std::shared_ptr<Sheet> sheetFor(int index, const Callback &callback, const char *callbackName);
    // Awaits the operation (nothing when there is none); its failure goes to showFailure.
    static QCoro::Task<> guarded(
        QPointer<SheetTabsEditor> self, QString failurePrefix, std::function<QCoro::Task<>()> operation);
    static QCoro::Task<> runSampleData(QPointer<SheetTabsEditor> self, std::shared_ptr<Sheet> sheet);
    static QCoro::Task<> confirmClear(QPointer<SheetTabsEditor> self, std::shared_ptr<Sheet> sheet);
    static QCoro::Task<> runEntry(QPointer<SheetTabsEditor> self, SheetMenuEntry entry, int index);
    static bool alive(const QPointer<SheetTabsEditor> &self);

    SheetTabsEditorCallbacks m_callbacks;
    bool m_disposed = false;
    FrontStore *m_store = nullptr;
    int m_columnCount = kColumnCount;
    std::function<bool()> m_isAdmin;
    CellOpenerFactory m_openerFactory;

    SheetList m_sheets;
    std::optional<QString> m_selectedCell;
    std::optional<QString> m_sheetId;
    QHash<QString, QString> m_selectedCells;
    QHash<QString, QPoint> m_scrollOffsets;
    QHash<QString, QPointer<SheetGrid>> m_grids;
    std::optional<QString> m_readOnlyReason;

    QStackedWidget *m_stack = nullptr;
    QWidget *m_bar = nullptr;
    QTabBar *m_tabBar = nullptr;
    QToolButton *m_previousButton = nullptr;
    QToolButton *m_nextButton = nullptr;
    QToolButton *m_addButton = nullptr;
    QWidget *m_hint = nullptr;
    QLabel *m_hintArrow = nullptr;
};

} // namespace tabulon
