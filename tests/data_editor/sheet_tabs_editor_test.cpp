// The sheet tabs editor driven as a person uses it: its bar for 0, 1 and 3 sheets, the tab
// chosen by updateSheets, the tab menus and their operations, and the place of each sheet kept
// across tab switches and reloads.

#include "data_editor/sheet_tabs_driver.h"
#include "data_editor/viewer/grid_header_driver.h"

#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"
#include "support/fake_shell_hooks.h"
#include "support/screenshot.h"
#include "support/scoped_user_locale.h"
#include "support/widget_lookup.h"
#include "ui_kit/snack_bar.h"
#include "ui_kit/theme.h"

#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <stdexcept>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// One call of a sheet callback: its name, the sheet's id ("" for none), the index and direction
// when the callback takes them.
struct SheetCall {
    // The four members are filled by position in aggregate initialisation, so their order matters
    // to every expected value written as {"onMoveSheet", "b", 1, "left"}. A member left out keeps
    // its default: -1 for the index, an empty text for the direction.
    QString callback;
    QString sheet;
    int index = -1;
    QString direction{};

    // Compares all four members, so an expected call written without an index also demands that
    // none was recorded.
    bool operator==(const SheetCall &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SheetCall. A failed comparison then prints "onMoveSheet(b, 1, left)" instead of raw bytes; a
// call without index prints -1.
void PrintTo(const SheetCall &call, std::ostream *out)
{
    *out << call.callback.toStdString() << "(" << call.sheet.toStdString() << ", " << call.index << ", "
         << call.direction.toStdString() << ")";
}

// What the recorded callbacks return. Both parameters are taken by value and so live in the
// coroutine's frame: a test may change or reset its own failure and gate while a call is still
// waiting here.
QCoro::Task<> answer(std::exception_ptr failure, std::optional<OneShotEvent> gate)
{
    // The gate comes before the failure, so a gated call stays pending until the event fires and
    // fails only then. With neither set the coroutine runs to its end without suspending.
    if (gate)
        co_await gate->wait();
    // Thrown inside the coroutine, the exception is kept in the task and comes out where the
    // editor awaits it, not at the call of the callback.
    if (failure)
        std::rethrow_exception(failure);
}

// A sheet "<id>" labelled "<id> label": four text columns, `dataRows` rows.
std::shared_ptr<Sheet> model(const QString &id, int dataRows = 40)
{
    // The last argument is 100 above the number of rows filled below: 140 for the default of 40.
    auto sheet = std::make_shared<Sheet>(id, id, id + QStringLiteral(" label"), dataRows + 100);
    for (int row = 0; row < dataRows; ++row) {
        // Each text names its own origin, such as "a 5.0" for sheet a, row 5, column 0, so a test
        // can tell from a cell's text which row has moved into its place.
        for (int column = 0; column < 4; ++column)
            sheet->setCell(row, column, UIValue(QStringLiteral("%1 %2.%3").arg(id).arg(row).arg(column)));
        sheet->rowKeys.append(QStringLiteral("%1%2").arg(id).arg(row));
    }
    for (int column = 0; column < 4; ++column)
        sheet->setColumnAsText(column);
    return sheet;
}

// Makes new Sheet objects on each call. Two lists from the same ids therefore agree in ids but not
// in pointers, which is how the tests tell a reloaded model from the former one.
SheetList models(const QStringList &ids)
{
    SheetList sheets;
    for (const QString &id : ids)
        sheets.append(model(id));
    return sheets;
}

// Maps a null sheet to the empty id, which is what onAddSheet records when there is no current
// sheet.
QString id(const std::shared_ptr<Sheet> &sheet)
{
    return sheet ? sheet->id : QString();
}

// Holds the editor in a window together with the state its callbacks use. The callbacks record
// into calls, then answer with the failure and gate set at the moment of the call, so a test may
// change these after show(). A test may call show() repeatedly; each call replaces window and
// editor but leaves calls, failure, gate and admin as they are, hence the calls.clear() in the
// loops.
class SheetTabsEditorTest : public testing::Test {
public:
    // The editor alone in a window of that size, shown and active.
    void show(SheetList sheets, QSize size = QSize(780, 560))
    {
        // The next line destroys the former window and, with it, the editor it owns; cleared
        // first, the pointer does not dangle in between.
        editor = nullptr;
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Created without a parent; adding it to the layout below makes it a child of the window,
        // which then owns it.
        editor = new SheetTabsEditor(std::move(sheets), callbacks(), nullptr);
        // Reads the member on each query, so a test can set admin after show() and the next menu
        // opened follows it.
        editor->setIsAdmin([this] { return admin; });
        layout->addWidget(editor);
        window->resize(size);
        window->show();
        // A failed ASSERT leaves only show(), not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Delivers the events still queued by showing the window before a test measures or clicks
        // anything.
        QCoreApplication::processEvents();
    }

    // A fresh set of recording callbacks. They capture the fixture, so they must not outlive it.
    // onRowRemoved is not set here; the test that needs it adds its own.
    SheetTabsEditorCallbacks callbacks()
    {
        SheetTabsEditorCallbacks c;
        // Builds the callbacks that take a sheet alone. The name is captured as a bare pointer,
        // which holds because the callers pass string literals.
        const auto plain = [this](const char *name) {
            return [this, name](std::shared_ptr<Sheet> sheet) {
                // Recorded before the task is made, so a call that fails or waits at the gate is
                // in the list as well. The index stays at -1.
                calls.append({QLatin1String(name), id(sheet)});
                return answer(failure, gate);
            };
        };
        // Builds the callbacks that also take the tab's index and a completion. The sheet list
        // they receive is not recorded.
        const auto withIndex = [this](const char *name) {
            return [this, name](SheetList, std::shared_ptr<Sheet> sheet, int index, GridCompletion done) {
                calls.append({QLatin1String(name), id(sheet), index});
                // Kept, not called: the test decides when the operation reports its cell. A later
                // call replaces the completion of an earlier one.
                lastCompletion = std::move(done);
                return answer(failure, gate);
            };
        };
        c.onEditSheet = plain("onEditSheet");
        c.onLoadSampleData = plain("onLoadSampleData");
        c.onExportSheetData = plain("onExportSheetData");
        c.onGeneratePdf = plain("onGeneratePdf");
        c.onClearSheet = plain("onClearSheet");
        c.onImportData = withIndex("onImportData");
        c.onDeleteSheet = withIndex("onDeleteSheet");
        c.onMoveSheet = [this](SheetList, std::shared_ptr<Sheet> sheet, int index, QString direction, GridCompletion done) {
            calls.append({QStringLiteral("onMoveSheet"), id(sheet), index, direction});
            lastCompletion = std::move(done);
            return answer(failure, gate);
        };
        c.onAddSheet = [this](SheetList, std::shared_ptr<Sheet> current, GridCompletion done) {
            calls.append({QStringLiteral("onAddSheet"), id(current)});
            lastCompletion = std::move(done);
            return answer(failure, gate);
        };
        return c;
    }

    // Switches the texts for what is looked up from then on; a window shown earlier stays in
    // place. Anything but "fr" selects English. The casts give both branches of the conditional
    // the same pointer type, which two different classes would not have.
    void useLanguage(const std::string &language)
    {
        hooks->activeLocalizations = language == "fr" ? static_cast<const AppLocalizations *>(&french)
                                                      : static_cast<const AppLocalizations *>(&english);
    }

    // Looked up anew each time, because show() replaces the window.
    SnackBar *snackBar() const { return SnackBar::of(window.get()); }
    bool waitForSnackBar() { return runUntil([this] { return snackBar()->isShowing(); }); }

    QStringList tabTexts() const
    {
        QStringList texts;
        for (int index = 0; index < editor->tabBar()->count(); ++index)
            texts << editor->tabBar()->tabText(index);
        return texts;
    }

    // Opens the tab's menu by a right click, picks the entry and lets the event loop run.
    void pick(int index, const char *entry)
    {
        // On failure this leaves pick() only and the test goes on, so the tests check for the
        // effect of the entry afterwards.
        ASSERT_NE(rightClickTab(*editor, index), nullptr);
        pickTabMenuEntry(*editor, entry);
        QCoreApplication::processEvents();
    }

    const AppLocalizationsEn english;
    const AppLocalizationsFr french;
    // Declared after the two localizations it can point to: members are destroyed in reverse
    // order, so the hooks go before the texts.
    const ScopedFakeShellHooks hooks;
    const ScopedTimeFactor fast{0.02};
    const ScopedUserLocale locale{QStringLiteral("en")};

    QList<SheetCall> calls;
    // Null lets the callbacks succeed; otherwise their tasks end with this exception.
    std::exception_ptr failure;
    // Empty lets the callbacks finish at once; otherwise they wait for this event.
    std::optional<OneShotEvent> gate;
    GridCompletion lastCompletion;
    bool admin = false;

    // Declared after the state that the callbacks and the admin query read, so the window and its
    // editor are destroyed while that state still exists.
    std::unique_ptr<QWidget> window;
    // Owned by the window; valid until the next show().
    SheetTabsEditor *editor = nullptr;
};

// The menu of a user who is not an administrator, in display order, which is why "sample_data" is
// missing. Tests compare it with the names of all the menu's actions, so an extra action fails as
// well as a missing one.
const QStringList kAllEntries{"edit_sheet", "move_left", "move_right", "export_data", "import_data", "generate_pdf",
    "clear_sheet", "delete_sheet"};

// The names of the menu's entries that are disabled, in order.
QStringList disabledEntries(const QMenu *menu)
{
    // Unlike tabMenuEntryNames, this needs a menu that is not null; the tests assert that first.
    QStringList names;
    for (const QAction *action : menu->actions())
        if (!action->isEnabled())
            names << action->objectName();
    return names;
}

} // namespace

// Runs through the three layouts of the bar: no sheet shows the hint, one sheet shows a tab
// without arrows, several show tabs with arrows. It also checks the limits of the move entries and
// of the arrows.
TEST_F(SheetTabsEditorTest, TheBarShowsArrowsTabsOrTheHintByTheNumberOfSheets)
{
    for (const int count : {0, 1, 3}) {
        SCOPED_TRACE(count);
        calls.clear();
        // mid(0, count) takes the first ids: none for 0, "a" for 1, all three for 3.
        const QStringList ids = QStringList{"a", "b", "c"}.mid(0, count);
        show(models(ids));

        EXPECT_EQ(findWidget(*editor, "sheetTabsBar")->height(), SheetTabsEditor::kBarHeight);
        EXPECT_EQ(widgetShown(*editor, "firstSheetHint"), count == 0);
        EXPECT_EQ(widgetShown(*editor, "sheetTabBar"), count >= 1);
        EXPECT_EQ(widgetShown(*editor, "previousSheetButton"), count >= 2);
        EXPECT_EQ(widgetShown(*editor, "nextSheetButton"), count >= 2);
        EXPECT_TRUE(widgetShown(*editor, "addSheetButton"));
        EXPECT_EQ(editor->addButton()->toolTip(), QStringLiteral("Add sheet"));
        // The grids exist for all sheets from the start, not just for the visible tab.
        EXPECT_EQ(editor->findChildren<SheetGrid *>().size(), count);

        if (count == 0) {
            EXPECT_EQ(findWidget<QLabel>(*editor, "firstSheetHintText")->text(), QStringLiteral("Create your first sheet"));
            EXPECT_EQ(editor->currentIndex(), -1);
            EXPECT_EQ(editor->currentGrid(), nullptr);
            // Asking for the current sheet without any must throw; returning normally reaches
            // ADD_FAILURE.
            try {
                editor->currentSheet();
                ADD_FAILURE() << "a current sheet without sheets";
            } catch (const std::runtime_error &error) {
                EXPECT_STREQ(error.what(), "No sheets available");
            }
            // Has no expectation of its own: with no tab to go to, the call just has to return.
            editor->goToAdjacentSheet(1);
            QTest::mouseClick(editor->addButton(), Qt::LeftButton);
            ASSERT_TRUE(runUntil([this] { return !calls.isEmpty(); }));
            EXPECT_EQ(calls, (QList<SheetCall>{{QStringLiteral("onAddSheet"), QString()}}));
            // What follows needs at least one tab.
            continue;
        }

        QStringList labels;
        for (const QString &sheet : ids)
            labels << sheet + QStringLiteral(" label");
        EXPECT_EQ(tabTexts(), labels);
        EXPECT_EQ(editor->currentSheet()->id, QStringLiteral("a"));
        EXPECT_EQ(editor->currentGrid(), editor->grid(QStringLiteral("a")));
        for (int index = 0; index < count; ++index) {
            SCOPED_TRACE(index);
            // Every entry in its place on every tab; the moves that cannot be made are disabled.
            QStringList disabled;
            // A single sheet is both first and last, so both moves are disabled. With three sheets
            // the middle tab has neither disabled.
            if (index == 0)
                disabled << QStringLiteral("move_left");
            if (index == count - 1)
                disabled << QStringLiteral("move_right");
            QMenu *menu = rightClickTab(*editor, index);
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(tabMenuEntryNames(menu), kAllEntries);
            EXPECT_EQ(disabledEntries(menu), disabled);
            // Needed before the next right click: openTabMenu() reports whichever tab menu is the
            // active popup, so one left open would be taken for the next tab's.
            closeTabMenu(*editor);
        }
        EXPECT_EQ(editor->currentIndex(), 0) << "a right click does not select the tab";

        if (count == 3) {
            EXPECT_FALSE(editor->previousButton()->isEnabled());
            EXPECT_TRUE(editor->nextButton()->isEnabled());
            // Two steps lead from tab 0 to tab 2, the last one, where the next arrow is disabled
            // and the previous one enabled.
            QTest::mouseClick(editor->nextButton(), Qt::LeftButton);
            QTest::mouseClick(editor->nextButton(), Qt::LeftButton);
            EXPECT_EQ(editor->currentIndex(), 2);
            EXPECT_EQ(editor->currentGrid(), editor->grid(QStringLiteral("c")));
            EXPECT_TRUE(editor->grid(QStringLiteral("c"))->isVisible());
            EXPECT_TRUE(editor->previousButton()->isEnabled());
            EXPECT_FALSE(editor->nextButton()->isEnabled());
            // The same spot on the label that rightClickTab uses, so left and right click differ
            // only in the button: the left one selects the tab.
            QTest::mouseClick(editor->tabBar(), Qt::LeftButton, {}, editor->tabBar()->tabRect(1).topLeft() + QPoint(14, 14));
            EXPECT_EQ(editor->currentSheet()->id, QStringLiteral("b"));
        }
        // Adding from a sheet passes it.
        QTest::mouseClick(editor->addButton(), Qt::LeftButton);
        ASSERT_TRUE(runUntil([this] { return !calls.isEmpty(); }));
        EXPECT_EQ(calls.last(), (SheetCall{QStringLiteral("onAddSheet"), editor->currentSheet()->id}));
    }
}

// Each case starts from tabs a, b, c with one of them selected, replaces the list, and checks the
// chosen tab as well as the grids behind the tabs.
TEST_F(SheetTabsEditorTest, UpdateSheetsChoosesTheCurrentTab)
{
    // startIndex is the tab selected before the update, index the argument given to it. -1 stands
    // for no index; other values are brought into range, so 7 with three tabs gives 2, 9 with four
    // gives 3, and -2 gives 0. Deleting a while b is current ends on index 1, which is now c: the
    // tab is not chosen by following the sheet's id.
    const struct {
        const char *name;
        int startIndex;
        QStringList ids;
        int index;
        int expected;
    } cases[] = {
        {"same count without index keeps the tab", 1, {"a", "b", "c"}, -1, 1},
        {"a sheet added, with the former count as index", 0, {"a", "b", "c", "d"}, 3, 3},
        {"the last of three deleted without index", 2, {"a", "b"}, -1, 1},
        {"a sheet deleted before the current one, without index", 1, {"b", "c"}, -1, 1},
        {"same count with an index", 0, {"a", "b", "c"}, 2, 2},
        {"same count with an index beyond the tabs", 0, {"a", "b", "c"}, 7, 2},
        {"same count with -2", 2, {"a", "b", "c"}, -2, 0},
        {"another count with an index beyond the tabs", 0, {"a", "b", "c", "d"}, 9, 3},
        {"another count with -2", 2, {"a", "b", "c", "d"}, -2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        show(models({"a", "b", "c"}));
        editor->tabBar()->setCurrentIndex(c.startIndex);
        // The grids before the update, by sheet id. A grid whose sheet leaves the list may be gone
        // afterwards, so these pointers are just compared, and not followed.
        QHash<QString, SheetGrid *> before;
        for (const QString &sheet : QStringList{"a", "b", "c"})
            before.insert(sheet, editor->grid(sheet));

        const SheetList next = models(c.ids);
        editor->updateSheets(next, c.index);

        EXPECT_EQ(editor->currentIndex(), c.expected);
        EXPECT_EQ(editor->tabBar()->count(), c.ids.size());
        // Compares pointers, so the former model under the same id would fail.
        EXPECT_EQ(editor->currentSheet(), next[c.expected]);
        EXPECT_EQ(editor->findChild<QStackedWidget *>()->currentWidget(), editor->currentGrid());
        // Checked without running the event loop in between: the grids of removed sheets must no
        // longer be children of the editor when updateSheets returns.
        EXPECT_EQ(editor->findChildren<SheetGrid *>().size(), c.ids.size());
        // Each grid has its new model at once; the grid of a sheet still listed is the same one.
        for (const std::shared_ptr<Sheet> &sheet : next) {
            SheetGrid *grid = editor->grid(sheet->id);
            ASSERT_NE(grid, nullptr);
            EXPECT_EQ(grid->state()->sheet(), sheet);
            // Every grid gets the complete new list, not merely its own sheet.
            EXPECT_EQ(grid->state()->params().sheets, next);
            if (before.contains(sheet->id)) {
                EXPECT_EQ(grid, before.value(sheet->id));
            }
        }
        for (const QString &gone : QStringList{"a", "b", "c"}) {
            if (!c.ids.contains(gone)) {
                EXPECT_EQ(editor->grid(gone), nullptr);
            }
        }
    }
}

// Goes from two sheets to none and on to a sheet with a new id in the same editor, so the bar has
// to change from tabs to hint and back without being rebuilt by show().
TEST_F(SheetTabsEditorTest, AnEmptyListRemovesEveryTabAndAListBringsThemBack)
{
    show(models({"a", "b"}));
    editor->updateSheets({});
    EXPECT_EQ(editor->tabBar()->count(), 0);
    EXPECT_TRUE(editor->findChildren<SheetGrid *>().isEmpty());
    EXPECT_EQ(editor->grid(QStringLiteral("a")), nullptr);
    EXPECT_TRUE(widgetShown(*editor, "firstSheetHint"));
    EXPECT_FALSE(widgetShown(*editor, "sheetTabBar"));
    EXPECT_FALSE(widgetShown(*editor, "previousSheetButton"));

    const SheetList again = models({"x"});
    editor->updateSheets(again);
    EXPECT_EQ(tabTexts(), QStringList{"x label"});
    EXPECT_EQ(editor->currentSheet(), again.first());
    EXPECT_TRUE(widgetShown(*editor, "sheetTabBar"));
    EXPECT_FALSE(widgetShown(*editor, "firstSheetHint"));
    EXPECT_TRUE(editor->grid(QStringLiteral("x"))->isVisible());
}

// Opens the menus of tabs 2 and 1 while tab 0 stays current, so an entry that acted on the current
// sheet instead of the menu's own would be noticed.
TEST_F(SheetTabsEditorTest, TheDropDownOpensItsTabsMenuWithoutSelectingIt)
{
    show(models({"a", "b", "c"}));
    QMenu *menu = clickTabMenuButton(*editor, 2);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(editor->currentIndex(), 0);
    EXPECT_EQ(tabMenuEntryNames(menu), kAllEntries);
    EXPECT_EQ(disabledEntries(menu), QStringList{QStringLiteral("move_right")});
    // At the middle of the tab, 5 px above it, raised to stay inside the window.
    const QRect tab = editor->tabBar()->tabRect(2);
    // The point is taken in the tab bar's coordinates and converted to global ones, since a popup
    // menu is placed on the screen.
    const QPoint anchor = editor->tabBar()->mapToGlobal(QPoint(tab.center().x(), tab.top() - 5));
    EXPECT_EQ(menu->x(), anchor.x());
    EXPECT_LT(menu->y(), anchor.y());
    // The menu's lower edge meets the window's lower edge: its top is the window's bottom minus
    // the menu's height, which lies above the anchor.
    EXPECT_EQ(menu->y(), window->mapToGlobal(QPoint(0, window->height())).y() - menu->sizeHint().height());

    pickTabMenuEntry(*editor, "move_left");
    ASSERT_TRUE(runUntil([this] { return !calls.isEmpty(); }));
    EXPECT_EQ(calls, (QList<SheetCall>{{QStringLiteral("onMoveSheet"), QStringLiteral("c"), 2, QStringLiteral("left")}}));
    EXPECT_EQ(editor->currentIndex(), 0);

    // A right click on the drop-down button opens that tab's menu too.
    menu = clickTabMenuButton(*editor, 1, Qt::RightButton);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(tabMenuEntryNames(menu), kAllEntries);
    pickTabMenuEntry(*editor, "export_data");
    // calls still holds the move from above, so the export is the second one.
    ASSERT_TRUE(runUntil([this] { return calls.size() == 2; }));
    EXPECT_EQ(calls.last(), (SheetCall{QStringLiteral("onExportSheetData"), QStringLiteral("b")}));
    EXPECT_EQ(editor->currentIndex(), 0);
}

// Picks the entries on the middle tab, where both moves are enabled, with tab a current. Clearing
// is not in the table because it asks first, and sample data because it needs an administrator;
// both have tests of their own.
TEST_F(SheetTabsEditorTest, EachEntryCallsItsCallbackWithTheTabsSheet)
{
    // A call without a number expects the index -1, as its callback takes none. delete_sheet
    // expects its call directly, with no confirmation to answer.
    const struct {
        const char *entry;
        SheetCall call;
    } cases[] = {
        {"edit_sheet", {"onEditSheet", "b"}},
        {"move_left", {"onMoveSheet", "b", 1, "left"}},
        {"move_right", {"onMoveSheet", "b", 1, "right"}},
        {"export_data", {"onExportSheetData", "b"}},
        {"import_data", {"onImportData", "b", 1}},
        {"generate_pdf", {"onGeneratePdf", "b"}},
        {"delete_sheet", {"onDeleteSheet", "b", 1}},
    };
    // One window serves all cases: the callbacks only record, so b stays at index 1 even after the
    // moves and the deletion.
    show(models({"a", "b", "c"}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        calls.clear();
        pick(1, c.entry);
        ASSERT_TRUE(runUntil([this] { return !calls.isEmpty(); }));
        EXPECT_EQ(calls, QList<SheetCall>{c.call});
        // Success is silent for these entries.
        EXPECT_FALSE(snackBar()->isShowing());
    }
}

// A completion carries a cell and, optionally, a sheet id. Without the id the cell belongs to the
// sheet of the current tab, here b.
TEST_F(SheetTabsEditorTest, TheCompletionRemembersTheCellForTheSheetGivenOrTheCurrentOne)
{
    show(models({"a", "b", "c"}));
    editor->tabBar()->setCurrentIndex(1);
    // The move serves only to obtain a completion from the editor; the test then calls it by hand,
    // as the page would.
    pick(1, "move_right");
    ASSERT_TRUE(runUntil([this] { return bool(lastCompletion); }));

    lastCompletion(QStringLiteral("3,1"), std::nullopt);
    EXPECT_EQ(editor->sheetId(), QStringLiteral("b"));
    EXPECT_EQ(editor->selectedCell(), QStringLiteral("3,1"));
    EXPECT_EQ(editor->rememberedCell(QStringLiteral("b")), QStringLiteral("3,1"));
    EXPECT_EQ(editor->grid(QStringLiteral("b"))->state()->selectedCell(), QStringLiteral("3,1"));

    // With an id the cell goes to that sheet, though b is the current tab, and the cell remembered
    // for b stays.
    lastCompletion(QStringLiteral("5,2"), QStringLiteral("c"));
    EXPECT_EQ(editor->rememberedCell(QStringLiteral("c")), QStringLiteral("5,2"));
    EXPECT_EQ(editor->grid(QStringLiteral("c"))->state()->selectedCell(), QStringLiteral("5,2"));
    EXPECT_EQ(editor->rememberedCell(QStringLiteral("b")), QStringLiteral("3,1"));

    // A cell without sheet: remembered for none.
    editor->notifyUpdate(QStringLiteral("1,1"), std::nullopt);
    EXPECT_EQ(editor->selectedCell(), QStringLiteral("1,1"));
    EXPECT_EQ(editor->sheetId(), std::nullopt);
    EXPECT_EQ(editor->rememberedCell(QStringLiteral("b")), QStringLiteral("3,1"));
}

// Checks who sees the entry, then holds the load at the gate to show that picking the entry
// returns while the load is still running and that the message waits for its end.
TEST_F(SheetTabsEditorTest, SampleDataIsOfferedToAdministratorsAndStartsWithoutWaiting)
{
    show(models({"a", "b"}));
    EXPECT_FALSE(tabMenuEntryNames(rightClickTab(*editor, 0)).contains(QStringLiteral("sample_data")));
    closeTabMenu(*editor);
    admin = true;
    const QStringList names = tabMenuEntryNames(rightClickTab(*editor, 0));
    ASSERT_GE(names.size(), 2);
    EXPECT_EQ(names.at(1), QStringLiteral("sample_data"));
    closeTabMenu(*editor);

    gate.emplace();
    // The callback waits on its own copy of the event and the test fires this one, so copies have
    // to share one state.
    OneShotEvent opened = *gate;
    pick(1, "sample_data");
    // Started, and the menu's action is over before the callback completes.
    EXPECT_EQ(calls, (QList<SheetCall>{{QStringLiteral("onLoadSampleData"), QStringLiteral("b")}}));
    EXPECT_FALSE(snackBar()->isShowing());
    // Later calls would no longer wait; the pending one is still released through the copy.
    gate.reset();
    opened.fire();
    ASSERT_TRUE(waitForSnackBar());
    EXPECT_EQ(snackBar()->kind(), SnackBar::Kind::success);
    // The sheet as the user knows it: by its label.
    EXPECT_EQ(snackBar()->text(), QStringLiteral("Sample data loaded into b label"));
}

// An ordinary exception gives a red message with its text. AlreadyShownFailure means that the user
// has been told, so the editor must add nothing.
TEST_F(SheetTabsEditorTest, AFailedSampleLoadIsRedUnlessShownAlready)
{
    admin = true;
    show(models({"a"}));
    useLanguage("fr");
    failure = std::make_exception_ptr(std::runtime_error("boom"));
    pick(0, "sample_data");
    ASSERT_TRUE(waitForSnackBar());
    EXPECT_EQ(snackBar()->kind(), SnackBar::Kind::failure);
    EXPECT_EQ(snackBar()->text(), QStringLiteral("Échec du chargement des données d'exemple : boom"));
    // Taken away so that the last check sees only a message of the second load.
    snackBar()->dismiss();

    // The page's runner has shown its own failure: neither green nor a second red.
    failure = std::make_exception_ptr(AlreadyShownFailure());
    calls.clear();
    pick(0, "sample_data");
    ASSERT_EQ(calls.size(), 1);
    // The absence of a message cannot be waited for, so the event loop gets twenty turns in which
    // a wrong one could appear.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    EXPECT_FALSE(snackBar()->isShowing());
}

// The id "Orders" and the label "Orders label" differ on purpose: the question names the label,
// while the callback gets the sheet with its id.
TEST_F(SheetTabsEditorTest, ClearAsksWithTheSheetsLabelAndCancelDoesNothing)
{
    for (const std::string language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        calls.clear();
        show(models({"a", "Orders"}));
        // Set after show(), so the dialog has to look its texts up when it opens.
        useLanguage(language);
        pick(1, "clear_sheet");
        ASSERT_TRUE(runUntil([this] { return confirmationOver(*editor) != nullptr; }));
        ConfirmDialog *dialog = confirmationOver(*editor);
        const auto text = [&](const char *name) { return findWidget<QLabel>(*dialog, name)->text(); };
        const auto button = [&](const char *name) { return findWidget<QPushButton>(*dialog, name)->text(); };
        if (language == "en") {
            EXPECT_EQ(text("dialogTitle"), QStringLiteral("Clear Sheet"));
            EXPECT_EQ(text("dialogText"), QStringLiteral("Are you sure you want to clear all data from \"Orders label\"?"));
            EXPECT_EQ(button("confirmButton"), QStringLiteral("Clear"));
        } else {
            EXPECT_EQ(text("dialogTitle"), QStringLiteral("Effacer la feuille"));
            EXPECT_EQ(text("dialogText"),
                QStringLiteral("Êtes-vous sûr de vouloir effacer toutes les données de \"Orders label\" ?"));
            EXPECT_EQ(button("confirmButton"), QStringLiteral("Effacer"));
        }
        // Returns once the dialog has gone; the turns after it give a callback called by mistake
        // the time to be recorded.
        answerConfirmationOver(*editor, "cancelButton");
        for (int turn = 0; turn < 10; ++turn)
            QCoreApplication::processEvents();
        EXPECT_TRUE(calls.isEmpty());

        pick(1, "clear_sheet");
        answerConfirmationOver(*editor, "confirmButton");
        ASSERT_TRUE(runUntil([this] { return !calls.isEmpty(); }));
        EXPECT_EQ(calls, (QList<SheetCall>{{QStringLiteral("onClearSheet"), QStringLiteral("Orders")}}));
    }
}

// Runs the failing operations in both languages on the same window, so it also shows that a
// failure leaves the editor usable for the next operation.
TEST_F(SheetTabsEditorTest, AFailureShowsItsMessageAndChangesNothing)
{
    // Where both texts are just "boom", the exception's message is shown as it is; the other
    // operations put a translated sentence before it. move_right is left out: b is the last of two
    // sheets, so that entry is disabled and triggering it would do nothing.
    const struct {
        const char *entry;
        const char *english;
        const char *french;
    } cases[] = {
        {"edit_sheet", "Failed to edit sheet: boom", "Échec de la modification de la feuille : boom"},
        {"move_left", "boom", "boom"},
        {"export_data", "boom", "boom"},
        {"import_data", "boom", "boom"},
        {"generate_pdf", "boom", "boom"},
        {"clear_sheet", "Failed to clear sheet: boom", "Échec de l'effacement de la feuille : boom"},
        {"delete_sheet", "Failed to delete sheet: boom", "Échec de la suppression de la feuille : boom"},
        {"add", "Failed to add sheet: boom", "Échec de l'ajout de la feuille : boom"},
    };
    failure = std::make_exception_ptr(std::runtime_error("boom"));
    show(models({"a", "b"}));
    editor->tabBar()->setCurrentIndex(1);
    // Holds the sheet pointers, so the comparison below notices a replaced model as well as a
    // changed order or count.
    const SheetList before = editor->sheets();
    for (const std::string language : {"en", "fr"}) {
        useLanguage(language);
        for (const auto &c : cases) {
            SCOPED_TRACE(language + " " + c.entry);
            // Without this, the wait below could be satisfied by the message of the case before.
            snackBar()->dismiss();
            // "add" is no menu entry but stands for the bar's add button.
            if (QLatin1String(c.entry) == QLatin1String("add")) {
                QTest::mouseClick(editor->addButton(), Qt::LeftButton);
            } else {
                pick(1, c.entry);
                if (QLatin1String(c.entry) == QLatin1String("clear_sheet"))
                    answerConfirmationOver(*editor, "confirmButton");
            }
            ASSERT_TRUE(waitForSnackBar());
            EXPECT_EQ(snackBar()->kind(), SnackBar::Kind::failure);
            EXPECT_EQ(snackBar()->text(), QString::fromUtf8(language == "en" ? c.english : c.french));
            EXPECT_EQ(editor->sheets(), before);
            EXPECT_EQ(editor->currentIndex(), 1);
        }
    }

    // A failure shown already by the page is not shown again.
    snackBar()->dismiss();
    failure = std::make_exception_ptr(AlreadyShownFailure());
    calls.clear();
    pick(1, "delete_sheet");
    // Waiting for the call first makes sure that the operation really ran; silence alone would
    // prove nothing.
    ASSERT_TRUE(runUntil([this] { return !calls.isEmpty(); }));
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    EXPECT_FALSE(snackBar()->isShowing());
}

// Follows one cell and one scroll offset of sheet a through a tab switch, a reload under the same
// ids, and the removal and return of the sheet.
TEST_F(SheetTabsEditorTest, EachSheetKeepsItsCellAndScrollOffsetAcrossTabsAndReloads)
{
    show({model("a", 80), model("b", 80)});
    SheetGrid *a = editor->grid(QStringLiteral("a"));
    ASSERT_NE(a, nullptr);
    click(*a, 4, 2);
    EXPECT_EQ(a->state()->selectedCell(), QStringLiteral("4,2"));
    EXPECT_EQ(editor->rememberedCell(QStringLiteral("a")), QStringLiteral("4,2"));
    a->verticalScrollBar()->setValue(640);
    a->horizontalScrollBar()->setValue(30);
    // The offset is a point with the horizontal value as x and the vertical one as y, the reverse
    // of the order in which the bars were set.
    EXPECT_EQ(editor->rememberedScrollOffset(QStringLiteral("a")), QPoint(30, 640));

    QTest::mouseClick(editor->nextButton(), Qt::LeftButton);
    SheetGrid *b = editor->grid(QStringLiteral("b"));
    ASSERT_TRUE(runUntil([b] { return b->isVisible(); }));
    click(*b, 1, 1);
    EXPECT_EQ(b->state()->selectedCell(), QStringLiteral("1,1"));
    // The offset belongs to a sheet: b starts at the top although a is at 640.
    EXPECT_EQ(b->verticalScrollBar()->value(), 0);

    QTest::mouseClick(editor->previousButton(), Qt::LeftButton);
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(editor->selectedCell(), QStringLiteral("4,2"));
    EXPECT_EQ(a->state()->selectedCell(), QStringLiteral("4,2"));
    EXPECT_EQ(a->verticalScrollBar()->value(), 640);

    // A reload: new models under the same ids.
    SheetList reloaded{model("a", 80), model("b", 80)};
    editor->updateSheets(reloaded);
    EXPECT_EQ(editor->grid(QStringLiteral("a")), a);
    EXPECT_EQ(a->state()->sheet(), reloaded[0]);
    EXPECT_EQ(a->state()->selectedCell(), QStringLiteral("4,2"));
    EXPECT_EQ(b->state()->selectedCell(), QStringLiteral("1,1"));
    // Lets queued work such as layout run, since a reset of the scroll bar could come that late.
    QCoreApplication::processEvents();
    EXPECT_EQ(a->verticalScrollBar()->value(), 640);

    // A sheet that leaves the list and comes back gets a new grid at its remembered place.
    editor->updateSheets({reloaded[1]});
    editor->updateSheets({model("a", 80), reloaded[1]}, 0);
    SheetGrid *again = editor->grid(QStringLiteral("a"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->state()->selectedCell(), QStringLiteral("4,2"));
    // The cell is there at once, but the offset may be reached later, so it is waited for. The
    // horizontal value is then checked directly.
    EXPECT_TRUE(runUntil([again] { return again->verticalScrollBar()->value() == 640; }));
    EXPECT_EQ(again->horizontalScrollBar()->value(), 30);
}

TEST_F(SheetTabsEditorTest, ScreenshotOfTheTabMenu)
{
    admin = true;
    show({model("clients"), model("orders")});
    click(*editor->grid(QStringLiteral("clients")), 2, 1);
    QMenu *menu = clickTabMenuButton(*editor, 1);
    ASSERT_NE(menu, nullptr);
    // Grabbing the window does not include the menu, which is a window of its own, so it is
    // painted into the image below.
    QImage image = window->grab().toImage();
    {
        // The block ends the painter before the image is saved.
        QPainter painter(&image);
        // The menu's position is global; subtracting the window's global origin gives its place in
        // the image.
        painter.drawPixmap(menu->pos() - window->mapToGlobal(QPoint(0, 0)), menu->grab());
    }
    EXPECT_FALSE(saveScreenshotImage(image, QStringLiteral("tabs-editor")).isEmpty());
    closeTabMenu(*editor);
}

// Replaces the editor's callbacks twice while its grids live on: first with one for removing rows,
// then without it.
TEST_F(SheetTabsEditorTest, GridsCallThePagesCallbacksOfTheMoment)
{
    show(models({"a", "b"}));
    SheetGrid *a = editor->grid(QStringLiteral("a"));
    // Removes a row as a user does: select its header, open the menu of that row, pick the entry.
    // A failed ASSERT leaves just the lambda.
    const auto removeRow = [a](int row) {
        clickRowHeader(*a, row);
        clickRowMenuButton(*a, row);
        ASSERT_TRUE(runUntil([] { return openHeaderMenu() != nullptr; }));
        pickHeaderMenuEntry("remove_row");
    };

    // Callbacks set after the grids were made reach them.
    SheetTabsEditorCallbacks page = callbacks();
    page.onRowRemoved = [this](SheetList sheets, std::shared_ptr<Sheet> sheet, HeaderTarget row, GridCompletion) {
        // The direction field is borrowed for the number of sheets passed, hence the "2" expected
        // below.
        calls.append({QStringLiteral("onRowRemoved"), id(sheet), row.index, QString::number(sheets.size())});
        return answer(failure, gate);
    };
    editor->setCallbacks(page);
    removeRow(4);
    ASSERT_TRUE(runUntil([this] { return !calls.isEmpty(); }));
    EXPECT_EQ(calls, (QList<SheetCall>{{QStringLiteral("onRowRemoved"), QStringLiteral("a"), 4, QStringLiteral("2")}}));
    // With row 4 gone, the former row 5 has moved up, so its text "a 5.0" now stands in row 4.
    EXPECT_TRUE(runUntil([a] { return a->state()->sheet()->cellText(4, 0) == QStringLiteral("a 5.0"); }));

    // Without the page's callback the rows have no menu any more; called all the same, the
    // removal is logged, changes nothing and tells the user it is not available.
    page.onRowRemoved = {};
    editor->setCallbacks(page);
    clickRowHeader(*a, 2);
    EXPECT_FALSE(a->rowHeaders()->menuButtonRect(2));
    const QString before = a->state()->sheet()->cellText(2, 0);
    // Calls the removal directly, since the menu no longer offers a way to it, and runs the task
    // to its end before the checks.
    runTask(a->state()->performRowRemoval(a->state()->rowTarget(2)));
    EXPECT_TRUE(logged(QStringLiteral("Error in onRowRemoved callback: the page gave no onRowRemoved")));
    EXPECT_EQ(a->state()->sheet()->cellText(2, 0), before);
    EXPECT_EQ(snackBar()->text(), QStringLiteral("This action is not available."));
    // Still the one call from before: the grid has not kept the callback that was taken away.
    EXPECT_EQ(calls.size(), 1);
}

// Selecting a row replaces the remembered cell by none. Were "3,1" kept, a reload would bring that
// cell back in place of the selected row.
TEST_F(SheetTabsEditorTest, AWholeRowSelectedIsRememberedAsNoCell)
{
    show(models({"a", "b"}));
    SheetGrid *a = editor->grid(QStringLiteral("a"));
    click(*a, 3, 1);
    EXPECT_EQ(editor->rememberedCell(QStringLiteral("a")), QStringLiteral("3,1"));
    clickRowHeader(*a, 5);
    EXPECT_EQ(editor->rememberedCell(QStringLiteral("a")), QString());
    EXPECT_EQ(a->state()->selectedCell(), std::nullopt);
    EXPECT_EQ(a->state()->selectedRow(), 5);

    // New models under the same ids: the row selection has to survive the reload, just as a cell
    // does.
    editor->updateSheets(models({"a", "b"}));
    EXPECT_EQ(a->state()->selectedCell(), std::nullopt);
    EXPECT_EQ(a->state()->selectedRow(), 5);
}

// Shows the editor twice in French, first empty for the hint, then as administrator for the full
// menu with its nine entries.
TEST_F(SheetTabsEditorTest, TheBarAndTheMenuInFrenchWithTheirColours)
{
    useLanguage("fr");
    show({});
    EXPECT_EQ(findWidget<QLabel>(*editor, "firstSheetHintText")->text(), QStringLiteral("Créer votre première feuille"));
    EXPECT_EQ(editor->addButton()->toolTip(), QStringLiteral("Ajouter une feuille"));

    admin = true;
    show(models({"a", "b"}));
    QMenu *menu = rightClickTab(*editor, 0);
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Modifier", "Données d'exemple", "Déplacer à gauche", "Déplacer à droite",
                         "Exporter les données", "Importer des données", "Générer un PDF", "Effacer", "Supprimer"}));
    EXPECT_EQ(disabledEntries(menu), QStringList{QStringLiteral("move_left")});
    // Finds the entry by its object name, which does not depend on the language, unlike its text.
    const auto colour = [menu](const char *entry) {
        return GridHeaderMenu::entryColor(menu->findChild<QAction *>(QLatin1String(entry)));
    };
    // The value is read as alpha, red, green, blue: FF is opaque, followed by the orange FF9800.
    EXPECT_EQ(colour("clear_sheet"), QColor::fromRgba(0xFFFF9800));
    EXPECT_EQ(colour("delete_sheet"), QColor::fromRgba(material::red));
    EXPECT_NE(colour("edit_sheet"), QColor::fromRgba(material::red));
    closeTabMenu(*editor);
}
