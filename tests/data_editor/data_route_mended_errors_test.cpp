// The data page over the local service, driven by clicks and keys: a refused change's red message
// goes once its cause is gone (the next accepted change, another sheet shown), and the column
// menu draws the entries that do not apply to a column greyed, as disabled entries are, choosing
// them doing nothing.

#include "data_editor/data_page_driver.h"
#include "data_editor/data_route_fixture.h"
#include "data_editor/viewer/grid_header_menu.h"
#include "store/async/async_store_fixture.h"
#include "support/scoped_translated_errors.h"
#include "support/scoped_user_locale.h"
#include "support/screenshot.h"
#include "ui_kit/confirm_dialog.h"

#include <QPainter>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kPeople = qs("People");
const QString kMemos = qs("Memos");

// The columns of People as the grid shows them.
enum PeopleColumn { peopleId, peopleName, peopleCity };

// People whose NAME is unique, and memos.
MetaDatas peopleStructure()
{
    MetaDatas metadata;
    SheetDescriptor people =
        sheetOf({labelled(qs("ID"), qs("ID")), labelled(qs("NAME"), qs("Name")), labelled(qs("CITY"), qs("City"))},
                kPeople);
    people.uniqueConstraints.append(UniqueConstraint{{qs("NAME")}});
    metadata.sheets.insert({kPeople, people});
    metadata.sheets.insert({kMemos, sheetOf({stored(qs("ID")), stored(qs("TEXT"))}, kMemos)});
    return metadata;
}

// The darkest grey and the number of red pixels in a rectangle of an image.
struct Ink {
    int darkest = 255;
    int red = 0;
};

Ink inkIn(const QImage &image, const QRect &area)
{
    Ink ink;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            ink.darkest = std::min(ink.darkest, qGray(pixel));
            if (qRed(pixel) > 150 && qRed(pixel) - qGreen(pixel) > 80 && qRed(pixel) - qBlue(pixel) > 80)
                ++ink.red;
        }
    }
    return ink;
}

class DataRouteMendedErrorsTest : public DataRouteTest {
protected:
    SheetGrid *openPeople()
    {
        publish(peopleStructure(), {{kPeople, {{qs("p1"), qs("Ann"), qs("Lyon")}, {qs("p2"), qs("Bob"), qs("Nice")}}},
                                    {kMemos, {{qs("m1"), qs("first")}}}});
        page = openPage();
        showTab(kPeople);
        return gridOf(page);
    }

    // The sheet's tab clicked, and its grid shown.
    void showTab(const QString &name)
    {
        QTabBar *tabs = editorOf(page).tabBar();
        for (int index = 0; index < tabs->count(); ++index) {
            if (tabs->tabText(index) == name)
                QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
        }
        ASSERT_TRUE(runUntil([&] { return gridOf(page) && gridOf(page)->state()->sheet()->name == name; }));
        settle();
    }

    // The cell clicked, the text typed over it and Enter pressed, as a person does.
    void typeInto(int row, int column, const QString &text)
    {
        SheetGrid *grid = gridOf(page);
        ASSERT_NE(grid, nullptr);
        ASSERT_TRUE(runUntil([&] { return !page->busy(); }, 30s));
        // From another cell, so that the click selects it afresh: the keys typed then replace its text.
        click(*grid, row, peopleCity);
        ASSERT_TRUE(runUntil([&] { return grid->state()->selectedCell() == cellKey(row, peopleCity); }));
        pressKey(Qt::Key_Escape);
        ASSERT_TRUE(waitForNoEdit(*grid));
        click(*grid, row, column);
        ASSERT_TRUE(runUntil([&] { return grid->state()->selectedCell() == cellKey(row, column); }));
        typeKeys(text);
        pressKey(Qt::Key_Return);
        ASSERT_TRUE(waitForEditLeaving(*grid, row, column));
    }

    // The red message shown, once its text begins so.
    bool failureShows(const QString &beginning) const
    {
        return runUntil([&] {
            SnackBar *bar = SnackBar::of(window.get());
            return bar->isShowing() && bar->kind() == SnackBar::Kind::failure && bar->text().startsWith(beginning);
        }, 30s);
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

    QPointer<DataRoute> page;
};

} // namespace

TEST_F(DataRouteMendedErrorsTest, ARefusedChangesMessageGoesWithTheNextAcceptedChangeAndWithAnotherSheetShown)
{
    ASSERT_NE(openPeople(), nullptr);
    const ScopedTranslatedErrors translated(service->port());
    const struct {
        const char *language;
        const char *blocked;
        const char *mended;
    } cases[] = {{"en", "Change blocked: ", "Bert"}, {"fr", "Modification bloquée : ", "Bruno"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        const ScopedUserLocale locale{qs(c.language)};
        const QString blocked = QString::fromUtf8(c.blocked);

        // "Ann" is taken: refused, in red.
        typeInto(1, peopleName, qs("Ann"));
        ASSERT_TRUE(failureShows(blocked)) << snackText().toStdString();
        EXPECT_TRUE(snackText().contains(qs("Ann"))) << snackText().toStdString();
        saveScreenshot(window.get(), qs("change-blocked-%1").arg(qs(c.language)));

        // A name nobody has: stored, and the refusal is no longer on screen.
        typeInto(1, peopleName, qs(c.mended));
        EXPECT_TRUE(runUntil([&] { return serviceRow(kPeople, qs("p2")).value(peopleName) == qs(c.mended); }, 30s));
        EXPECT_TRUE(runUntil([&] { return snackText().isEmpty(); })) << "still shown: " << snackText().toStdString();
        saveScreenshot(window.get(), qs("accepted-change-%1").arg(qs(c.language)));

        // Refused again, then another sheet shown: the refusal goes, and does not come back with
        // the sheet it was about.
        typeInto(0, peopleName, qs(c.mended));
        ASSERT_TRUE(failureShows(blocked)) << snackText().toStdString();
        showTab(kMemos);
        EXPECT_TRUE(runUntil([&] { return snackText().isEmpty(); })) << "still shown: " << snackText().toStdString();
        saveScreenshot(window.get(), qs("other-sheet-%1").arg(qs(c.language)));
        showTab(kPeople);
        EXPECT_EQ(snackText(), QString());
        EXPECT_EQ(model(page, kPeople)->cellText(0, peopleName), qs("Ann"));
    }
    EXPECT_EQ(serviceKeys(kPeople), (QStringList{qs("p1"), qs("p2")}));
    EXPECT_EQ(serviceRow(kPeople, qs("p1")).value(peopleName), qs("Ann"));
}

TEST_F(DataRouteMendedErrorsTest, ColumnMenuEntriesThatDoNotApplyAreDrawnGreyedAndChoosingThemDoesNothing)
{
    SheetGrid *grid = openPeople();
    ASSERT_NE(grid, nullptr);
    window->resize(900, 700);
    settle();
    for (const char *language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        const ScopedUserLocale locale{qs(language)};

        // The name column: every entry of the stored columns applies but "Add Virtual Column After".
        clickColumnHeader(*grid, peopleName, Qt::RightButton);
        ASSERT_TRUE(runUntil([] { return openHeaderMenu() != nullptr; }));
        GridHeaderMenu *menu = openHeaderMenu();
        ASSERT_TRUE(runUntil([&] { return menu->isVisible() && !menu->grab().isNull(); }));
        QImage drawn = menu->grab().toImage();
        const auto inkOf = [&](GridHeaderMenu *shown, const QImage &image, const char *entry) {
            QAction *action = shown->findChild<QAction *>(QLatin1String(entry));
            EXPECT_NE(action, nullptr) << entry;
            return action ? inkIn(image, shown->actionGeometry(action)) : Ink{};
        };
        const Ink deleteApplies = inkOf(menu, drawn, "delete_column");
        const Ink leftApplies = inkOf(menu, drawn, "move_column_left");
        // What tells the entries' colours apart: the red delete, the dark grey of the others.
        ASSERT_GT(deleteApplies.red, 0);
        ASSERT_LT(leftApplies.darkest, 110);
        closeHeaderMenu(*grid);

        // The key column: it cannot move left nor be deleted.
        clickColumnHeader(*grid, peopleId, Qt::RightButton);
        ASSERT_TRUE(runUntil([] { return openHeaderMenu() != nullptr; }));
        menu = openHeaderMenu();
        ASSERT_TRUE(runUntil([&] { return menu->isVisible() && !menu->grab().isNull(); }));
        drawn = menu->grab().toImage();
        for (const char *entry : {"move_column_left", "delete_column"}) {
            SCOPED_TRACE(entry);
            QAction *action = menu->findChild<QAction *>(QLatin1String(entry));
            ASSERT_NE(action, nullptr);
            EXPECT_FALSE(action->isEnabled());
            const Ink ink = inkOf(menu, drawn, entry);
            // Greyed: neither red nor the dark grey of an entry that acts.
            EXPECT_EQ(ink.red, 0);
            EXPECT_GT(ink.darkest, leftApplies.darkest + 40)
                << "darkest " << ink.darkest << " against " << leftApplies.darkest << " where it applies";
        }
        // The entries that apply keep their colours.
        EXPECT_LT(inkOf(menu, drawn, "move_column_right").darkest, 110);
        EXPECT_LT(inkOf(menu, drawn, "edit_column").darkest, 110);
        saveWithMenu(menu, qs("key-column-menu-%1").arg(qs(language)));

        // Chosen, a greyed entry does nothing: no question, no change.
        QAction *remove = menu->findChild<QAction *>(qs("delete_column"));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
        settle();
        ASSERT_TRUE(runUntilIdle());
        EXPECT_EQ(shownDialog<ConfirmDialog>(), nullptr);
        EXPECT_FALSE(page->busy());
        closeHeaderMenu(*grid);
    }
    EXPECT_EQ(namesOf(serviceStructure().sheets.at(kPeople).columns), (QStringList{qs("ID"), qs("NAME"), qs("CITY")}));
    EXPECT_EQ(model(page, kPeople)->getColumnConfig(peopleId).name, qs("ID"));
}
