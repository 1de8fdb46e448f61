// The data page as a desktop user meets it, over the local service: the reference picker opened
// by a double click takes the keys typed at once, "New sheet" hands the keyboard back to the label
// it refused, and a tab's menu keeps each entry in its place from tab to tab, the ones that do not
// apply there disabled and doing nothing.

#include "data_editor/data_page_driver.h"
#include "data_editor/sheet_tabs_driver.h"
#include "data_editor/sheet_transfer_fixture.h"
#include "data_editor/viewer/grid_header_menu.h"
#include "data_editor/viewer/grid_test_driver.h"
#include "store/async/async_store_fixture.h"
#include "support/screenshot.h"
#include "widgets/reference/reference_dialog.h"

#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QStyleHints>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kClients = qs("Clients");
const QString kTasks = qs("Tasks");
const QString kNotes = qs("Notes");

// The name of the widget that holds the keyboard; "none" when none does.
std::string keyboardHolderName()
{
    const QWidget *holder = QApplication::focusWidget();
    return holder ? holder->objectName().toStdString() : std::string("none");
}

// Clients named by their NAME, Tasks whose Client refers to them, and Notes.
MetaDatas tasksStructure()
{
    MetaDatas metadata;
    PersistentColumns clients;
    for (const auto &column : {stored(qs("ID")), stored(qs("NAME"))})
        clients.insert({column.name, column});
    metadata.sheets.insert({kClients, SheetDescriptor::fromUserValues(kClients, clients, {}, {}, QString(), {qs("NAME")})});
    metadata.sheets.insert(
        {kTasks, sheetOf({stored(qs("ID")), referenceTo(qs("Client"), kClients, false), stored(qs("TITLE"))}, kTasks)});
    metadata.sheets.insert({kNotes, sheetOf({stored(qs("ID")), stored(qs("TEXT"))}, kNotes)});
    return metadata;
}

// Enough tasks to fill the window: t1 to t40.
SheetMatrix taskRows()
{
    SheetMatrix rows;
    for (int i = 1; i <= 40; ++i)
        rows.append({qs("t%1").arg(i), QString(), qs("Call %1").arg(i)});
    return rows;
}

class DataRouteKeysTest : public SheetTransferTest {
protected:
    DataRoute *openTasks()
    {
        publish(tasksStructure(), {{kClients, {{"c1", "Alice"}, {"c2", "Bob"}}},
                                   {kTasks, taskRows()},
                                   {kNotes, {{"n1", "first"}}}});
        page = openPage();
        return page;
    }

    SheetTabsEditor &editor() const { return editorOf(page); }

    QStringList tabTexts() const
    {
        QStringList texts;
        for (int i = 0; i < editor().tabBar()->count(); ++i)
            texts.append(editor().tabBar()->tabText(i));
        return texts;
    }

    // The tab of that label made current by a click on it.
    void clickTab(const QString &label)
    {
        const int index = int(tabTexts().indexOf(label));
        ASSERT_GE(index, 0) << label.toStdString();
        QTest::mouseClick(editor().tabBar(), Qt::LeftButton, {}, editor().tabBar()->tabRect(index).topLeft() + QPoint(14, 14));
        ASSERT_TRUE(runUntil([&] { return gridOf(page) && gridOf(page)->state()->sheet()->label == label; }));
        settle();
    }

    QDialog *waitForDialog(const char *name) const
    {
        QDialog *dialog = nullptr;
        EXPECT_TRUE(runUntil([&] { return (dialog = shownDialog(name)) != nullptr; })) << name;
        return dialog;
    }

    // The window with the open menu drawn over it, as the screen shows them.
    void saveWithMenu(QMenu *menu, const QString &name) const
    {
        QImage image = window->grab().toImage();
        {
            QPainter painter(&image);
            painter.drawPixmap(menu->pos() - window->mapToGlobal(QPoint(0, 0)), menu->grab());
        }
        EXPECT_FALSE(saveScreenshotImage(image, name).isEmpty());
    }

    DataRoute *page = nullptr;
};

} // namespace

// A person's double click: the first click opens the picker at once, over the grid, and the
// second lands on whatever the picker shows there, a candidate. That click is the end of the one
// that opened it, not a choice: the picker stays, and the keys typed next go to its search.
TEST_F(DataRouteKeysTest, APickerOpenedByADoubleClickTakesTheKeysTypedAtOnce)
{
    // Room for the second click on a loaded machine: it comes as soon as the candidates show.
    QStyleHints *hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    hints->setMouseDoubleClickInterval(10000);
    const auto restore = qScopeGuard([&] { hints->setMouseDoubleClickInterval(interval); });
    openTasks();
    window->resize(600, 800);
    clickTab(kTasks);
    SheetGrid *grid = gridOf(page);

    // Where the picker lists its candidates: the cell of the Client column whose centre lies on
    // one of them is the one double-clicked.
    const auto cellCentre = [&](int row) { return grid->viewport()->mapToGlobal(grid->cellRect(row, 1).center()); };
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, window->mapFromGlobal(cellCentre(0)));
    ReferenceDialog *picker = nullptr;
    ASSERT_TRUE(runUntil([&] { return (picker = shownDialog<ReferenceDialog>()) != nullptr; }));
    ASSERT_TRUE(runUntil([&] { return !picker->field()->loading(); }, 30s));
    QListView *list = picker->field()->candidatesView();
    const QRect candidates = list->visualRect(list->model()->index(list->model()->rowCount() - 1, 0));
    const QRect listed(list->viewport()->mapToGlobal(QPoint(0, 0)),
                       list->viewport()->mapToGlobal(candidates.bottomRight()));
    picker->reject();
    ASSERT_TRUE(runUntil([&] { return shownDialog<QDialog>() == nullptr; }));
    settle();
    int row = 0;
    while (row < 40 && !listed.contains(cellCentre(row)))
        ++row;
    ASSERT_LT(row, 40) << "no cell of the Client column lies under the picker's candidates";

    for (const char *language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        const ScopedUserLocale locale{qs(language)};
        const QPoint at = cellCentre(row);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, window->mapFromGlobal(at));
        ASSERT_TRUE(runUntil([&] { return (picker = shownDialog<ReferenceDialog>()) != nullptr; }));
        ASSERT_TRUE(runUntil([&] { return !picker->field()->loading(); }, 30s));
        // The second click, on the window now on top there.
        ASSERT_TRUE(picker->frameGeometry().contains(at));
        const QPointer<ReferenceDialog> open(picker);
        QTest::mouseClick(picker->windowHandle(), Qt::LeftButton, {}, picker->mapFromGlobal(at));
        settle();
        ASSERT_TRUE(open && open->isVisible()) << "the second click chose a candidate";
        EXPECT_EQ(keyboardHolderName(), "referenceSearchField");
        typeKeys(qs("bo"));
        EXPECT_EQ(picker->field()->searchField()->text(), qs("bo"));
        ASSERT_TRUE(runUntil([&] { return !picker->field()->loading(); }, 30s));
        QStringList shown;
        for (const FormSuggestionItem &item : picker->field()->shownCandidates())
            shown.append(item.label);
        EXPECT_EQ(shown, QStringList{qs("Bob")});
        settle();
        saveScreenshot(picker, qs("picker-after-double-click-") + qs(language));
        picker->reject();
        ASSERT_TRUE(runUntil([&] { return shownDialog<QDialog>() == nullptr; }));
        settle();
    }
    // Nothing was picked.
    ASSERT_TRUE(runUntilIdle());
    EXPECT_EQ(gridOf(page)->state()->sheet()->cellText(row, 1), QString());
}

TEST_F(DataRouteKeysTest, NewSheetHandsTheKeyboardBackToTheLabelItRefused)
{
    openTasks();
    const struct {
        const char *language;
        const char *refusal;
        const char *label;
    } cases[] = {{"en", "The sheet label must be set", "Memo"},
                 {"fr", "Le libellé de la feuille doit être défini", "Agenda"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        const ScopedUserLocale locale{qs(c.language)};
        const int tabs = editor().tabBar()->count();
        QTest::mouseClick(editor().addButton(), Qt::LeftButton);
        QDialog *choice = waitForDialog("addSheetChoice");
        ASSERT_NE(choice, nullptr);
        QTest::mouseClick(choice->findChild<QAbstractButton *>(qs("createEmptySheet")), Qt::LeftButton);
        QDialog *dialog = waitForDialog("createEmptySheetDialog");
        ASSERT_NE(dialog, nullptr);
        // It takes the activation as it opens, the keyboard in the label.
        ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == dialog; }));
        ASSERT_EQ(keyboardHolderName(), "sheetLabelField");
        // "Create" pressed with the mouse before any label was typed.
        QTest::mouseClick(dialog->findChild<QPushButton *>(qs("createButton")), Qt::LeftButton);
        auto *refusal = dialog->findChild<QLabel *>(qs("sheetLabelError"));
        ASSERT_TRUE(runUntil([&] { return refusal->isVisible(); }));
        EXPECT_EQ(refusal->text(), QString::fromUtf8(c.refusal));
        EXPECT_EQ(keyboardHolderName(), "sheetLabelField");
        saveScreenshot(dialog, qs("new-sheet-blank-label-") + qs(c.language));
        // The label typed straight away, then Enter.
        typeKeys(qs(c.label));
        pressKey(Qt::Key_Return);
        ASSERT_TRUE(runUntil([&] { return editor().tabBar()->count() == tabs + 1 && !shownDialog("createEmptySheetDialog"); },
                             60s));
        EXPECT_TRUE(tabTexts().contains(qs(c.label)));
    }
}

TEST_F(DataRouteKeysTest, EveryTabMenuHoldsTheSameEntriesInTheSamePlaces)
{
    openTasks();
    const QStringList names{qs("edit_sheet"), qs("move_left"), qs("move_right"), qs("export_data"), qs("import_data"),
                            qs("generate_pdf"), qs("clear_sheet"), qs("delete_sheet")};
    const struct {
        const char *language;
        QStringList texts;
    } cases[] = {
        {"en", {qs("Edit"), qs("Move Left"), qs("Move Right"), qs("Export data"), qs("Import data"), qs("Generate PDF"),
                qs("Clear"), qs("Delete")}},
        {"fr", {qs("Modifier"), qs("Déplacer à gauche"), qs("Déplacer à droite"), qs("Exporter les données"),
                qs("Importer des données"), qs("Générer un PDF"), qs("Effacer"), qs("Supprimer")}},
    };
    const QStringList order = tabTexts();
    ASSERT_EQ(order.size(), 3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        const ScopedUserLocale locale{qs(c.language)};
        for (int index = 0; index < 3; ++index) {
            SCOPED_TRACE(index);
            QMenu *menu = rightClickTab(editor(), index);
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(tabMenuEntryNames(menu), names);
            QStringList texts;
            for (const QAction *action : menu->actions())
                texts.append(action->text());
            EXPECT_EQ(texts, c.texts);
            for (const QAction *action : menu->actions()) {
                const bool applies = !(action->objectName() == qs("move_left") && index == 0)
                    && !(action->objectName() == qs("move_right") && index == 2);
                EXPECT_EQ(action->isEnabled(), applies) << action->objectName().toStdString();
                // Drawn as disabled: not in the colour of the entries that act.
                if (!applies) {
                    EXPECT_NE(GridHeaderMenu::entryColor(action),
                              GridHeaderMenu::entryColor(menu->findChild<QAction *>(qs("edit_sheet"))));
                }
            }
            if (index != 1)
                saveWithMenu(menu, qs("tab-menu-%1-%2").arg(index == 0 ? qs("first") : qs("last"), qs(c.language)));
            closeTabMenu(editor());
        }
    }

    // A click on the first tab's "Move Left", and on the last tab's "Move Right": nothing moves.
    for (const auto &[index, entry] : {std::pair{0, "move_left"}, std::pair{2, "move_right"}}) {
        QMenu *menu = rightClickTab(editor(), index);
        ASSERT_NE(menu, nullptr);
        QAction *action = menu->findChild<QAction *>(qs(entry));
        ASSERT_NE(action, nullptr) << entry;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        settle();
        EXPECT_FALSE(page->busy()) << entry;
        closeTabMenu(editor());
        ASSERT_TRUE(runUntilIdle());
        EXPECT_EQ(tabTexts(), order) << entry;
    }
    QStringList served;
    for (const auto &[name, sheet] : serviceStructure().sheets)
        served.append(sheet.label);
    EXPECT_EQ(served, order);
}
