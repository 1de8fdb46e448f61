/*
 * Checks the grid's header menus without showing a grid: where a menu opens, which column entries
 * it lists and enables, and how entries are worded and coloured. Placement has two steps, tested
 * apart: a first position taken from the header, or from the grid when the header is not laid out,
 * then a clamp into the window. The first step may leave the window, as (310, -125) does, and the
 * clamp brings that back to (310, 0). The entries are asked of SheetGridState from a model alone,
 * while the last test builds real menus under faked shell hooks.
 */
#include "data_editor/viewer/grid_header_menu.h"

#include "data_editor/viewer/grid_header_driver.h"
#include "data_editor/viewer/grid_test_models.h"
#include "support/qstring_printer.h"
#include "ui_kit/theme.h"

#include <gtest/gtest.h>

using namespace tabulon;
using namespace tabulon::test;
namespace col = tabulon::test::grid_columns;
using E = ColumnMenuEntry;

namespace {

const QSize kWindow(1000, 800);

// Returns an optional so that it shares a table column with std::nullopt, which stands for a
// header not laid out. The fixed height of 32 enters the expected y values below.
std::optional<QRect> headerAt(int x, int y, int width)
{
    return QRect(x, y, width, 32);
}

} // namespace

// The expected points fit a menu 150 wide and 60 high, placed 10 right of the header and 5 below
// it: (10 + 50 + 10, 100 + 32 + 5) is (70, 137). A header at x 900 would give 960, so the menu is
// pulled back to 1000 - 150 - 10 = 840. A header at y 760 would give 797 and overrun the window,
// so the menu goes above: 760 - 60 - 5 = 695.
TEST(GridHeaderMenuTest, RowMenuOpensBesideTheHeaderOrFromTheGridAndStaysInTheWindow)
{
    struct Case {
        const char *name;
        std::optional<QRect> header;
        std::optional<QRect> grid;
        // Counts only when the header has no rectangle. Each row adds 32 to the y of the first:
        // 109 for 0 rows, 109 + 96 = 205 for 3. For 20 rows 749 is too low, and the menu moves up
        // by 60 + 5 to 684.
        int rowsBelowFirst;
        QSize window;
        // Empty when neither rectangle is known: there is then nothing to place the menu by.
        std::optional<QPoint> expected;
    };
    const QRect grid(20, 40, 900, 700);
    const Case cases[] = {
        {"beside the header", headerAt(10, 100, 50), grid, 0, kWindow, QPoint(70, 137)},
        {"too far right", headerAt(900, 100, 50), grid, 0, kWindow, QPoint(840, 137)},
        {"too low: above the header", headerAt(10, 760, 50), grid, 0, kWindow, QPoint(70, 695)},
        {"header not laid out", std::nullopt, grid, 3, kWindow, QPoint(80, 205)},
        {"header not laid out, too low", std::nullopt, grid, 20, kWindow, QPoint(80, 684)},
        {"header not laid out, narrow window", std::nullopt, grid, 0, QSize(200, 800), QPoint(40, 109)},
        {"grid not laid out", std::nullopt, std::nullopt, 0, kWindow, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rowMenuPositionFromIcon(c.header, c.grid, c.rowsBelowFirst, c.window), c.expected) << c.name;

    // The furthest corner allowed is the window less the menu: 1000 - 150 = 850 and 800 - 60 =
    // 740. In the 100 by 50 window that limit is negative and zero wins, so the menu's top left
    // stays in view.
    const std::tuple<QPoint, QSize, QPoint> clamps[] = {
        {QPoint(-5, -7), kWindow, QPoint(0, 0)},
        {QPoint(990, 790), kWindow, QPoint(850, 740)},
        {QPoint(300, 200), kWindow, QPoint(300, 200)},
        {QPoint(30, 30), QSize(100, 50), QPoint(0, 0)},
    };
    for (const auto &[position, window, expected] : clamps)
        EXPECT_EQ(clampRowMenuPosition(position, window), expected) << position.x() << "," << position.y();
}

// Here the points fit a menu 200 wide and 160 high, starting 10 in from the header's left edge:
// (300 + 10, 40 + 32 + 5) is (310, 77). From x 850 it is pulled back to 1000 - 200 - 10 = 790. In
// a window 200 high it goes above the header, 40 - 160 - 5 = -125, and stays negative at this
// step.
TEST(GridHeaderMenuTest, ColumnMenuOpensUnderTheHeaderOrFromTheGridAndStaysInTheWindow)
{
    struct Case {
        const char *name;
        std::optional<QRect> header;
        std::optional<QRect> grid;
        // Stands in for the header's left edge when there is no header: 20 + 60 + 250 = 330. When
        // too low, this path moves up by 165 from the position below, 77 - 165 = -88, and so
        // differs from the -125 of a known header.
        double leftInView;
        QSize window;
        std::optional<QPoint> expected;
    };
    const QRect grid(20, 40, 900, 700);
    const Case cases[] = {
        {"under the header", headerAt(300, 40, 100), grid, 0, kWindow, QPoint(310, 77)},
        {"too far right", headerAt(850, 40, 100), grid, 0, kWindow, QPoint(790, 77)},
        {"too low: above the header", headerAt(300, 40, 100), grid, 0, QSize(1000, 200), QPoint(310, -125)},
        {"header not laid out", std::nullopt, grid, 250, kWindow, QPoint(330, 77)},
        {"header not laid out, too far right", std::nullopt, grid, 900, kWindow, QPoint(790, 77)},
        {"header not laid out, too low", std::nullopt, grid, 250, QSize(1000, 200), QPoint(330, -88)},
        {"grid not laid out", std::nullopt, std::nullopt, 0, kWindow, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(columnMenuPositionFromIcon(c.header, c.grid, c.leftInView, c.window), c.expected) << c.name;

    const std::tuple<QPoint, QSize, QPoint> clamps[] = {
        {QPoint(310, -125), QSize(1000, 200), QPoint(310, 0)},
        {QPoint(990, 790), kWindow, QPoint(800, 640)},
        {QPoint(-3, 500), kWindow, QPoint(0, 500)},
        {QPoint(30, 30), QSize(150, 100), QPoint(0, 0)},
    };
    for (const auto &[position, window, expected] : clamps)
        EXPECT_EQ(clampColumnMenuPosition(position, window), expected) << position.x() << "," << position.y();
}

// The list of entries depends only on the column's kind; its place decides what is enabled. Moves
// stay among columns of one kind, so the last stored column cannot go right although virtual ones
// follow it. A virtual column can be added after a stored one only where the stored columns end,
// and a primary key cannot be deleted wherever it stands.
TEST(GridHeaderMenuTest, ColumnMenuEntriesKeepTheirPlacesAndThoseThatDoNotApplyAreDisabled)
{
    // Stored columns 0 (the primary key) to 8, virtual columns 9 to 11, nothing from 12 on.
    const auto orders = gridModelOfEveryKind(3);
    // A primary key between stored columns, and one virtual column.
    auto keyInside = std::make_shared<Sheet>(QStringLiteral("S"), QStringLiteral("S"), QStringLiteral("S"), 10);
    for (int column = 0; column < 3; ++column)
        keyInside->setColumnAsText(column);
    keyInside->setColumnConfig(1, {ColumnType::text, {}, false, true});
    // The third value makes the column virtual, the fourth makes it the primary key, as on column
    // 1 above.
    keyInside->setColumnConfig(3, {ColumnType::number, {}, true, false});

    const QList<E> stored{E::addVirtualColumnAfter, E::divider, E::addColumnBefore, E::addColumnAfter, E::editColumn,
        E::moveColumnLeft, E::moveColumnRight, E::deleteColumn};
    const QList<E> virtuals{E::addVirtualColumnBefore, E::addVirtualColumnAfter, E::moveVirtualColumnLeft,
        E::moveVirtualColumnRight, E::divider, E::editColumn, E::deleteColumn};
    struct Case {
        const char *name;
        const Sheet &sheet;
        int column;
        QList<E> entries;
        // The entries that apply; the others show disabled.
        QList<E> enabled;
    };
    const Case cases[] = {
        {"first stored, the primary key", *orders, col::id, stored,
            {E::addColumnBefore, E::addColumnAfter, E::editColumn, E::moveColumnRight}},
        {"middle stored", *orders, col::client, stored,
            {E::addColumnBefore, E::addColumnAfter, E::editColumn, E::moveColumnLeft, E::moveColumnRight,
                E::deleteColumn}},
        {"last stored", *orders, col::owner, stored,
            {E::addVirtualColumnAfter, E::addColumnBefore, E::addColumnAfter, E::editColumn, E::moveColumnLeft,
                E::deleteColumn}},
        {"first virtual", *orders, col::total, virtuals,
            {E::addVirtualColumnBefore, E::addVirtualColumnAfter, E::moveVirtualColumnRight, E::editColumn,
                E::deleteColumn}},
        {"middle virtual", *orders, col::scan, virtuals,
            {E::addVirtualColumnBefore, E::addVirtualColumnAfter, E::moveVirtualColumnLeft, E::moveVirtualColumnRight,
                E::editColumn, E::deleteColumn}},
        {"last virtual", *orders, col::manager, virtuals,
            {E::addVirtualColumnBefore, E::addVirtualColumnAfter, E::moveVirtualColumnLeft, E::editColumn,
                E::deleteColumn}},
        {"unconfigured", *orders, 15, {}, {}},
        {"primary key between stored columns", *keyInside, 1, stored,
            {E::addColumnBefore, E::addColumnAfter, E::editColumn, E::moveColumnLeft, E::moveColumnRight}},
        {"the only virtual column", *keyInside, 3, virtuals,
            {E::addVirtualColumnBefore, E::addVirtualColumnAfter, E::editColumn, E::deleteColumn}},
    };
    for (const Case &c : cases) {
        const QList<E> entries = SheetGridState::columnMenuEntries(c.sheet, 20, c.column);
        EXPECT_EQ(entries, c.entries) << c.name;
        QList<E> enabled;
        for (const E entry : entries) {
            // Dividers are asked about too and must not apply: they stand in the expected entries
            // but in none of the enabled lists. The enabled entries are gathered in menu order, so
            // the expected lists must keep that order.
            if (SheetGridState::columnMenuEntryApplies(c.sheet, 20, c.column, entry))
                enabled << entry;
        }
        EXPECT_EQ(enabled, c.enabled) << c.name;
    }
}

TEST(GridHeaderMenuTest, EntriesSpeakBothLanguagesVirtualOnesInPurpleDeletionsInRed)
{
    // Declared before the hooks, which hold a pointer to one of the languages, so that the hooks
    // are destroyed first.
    const AppLocalizationsEn english;
    const AppLocalizationsFr french;
    const ScopedFakeShellHooks hooks;
    const QList<E> every = {E::addVirtualColumnBefore, E::addVirtualColumnAfter, E::moveVirtualColumnLeft,
        E::moveVirtualColumnRight, E::divider, E::addColumnBefore, E::addColumnAfter, E::editColumn, E::moveColumnLeft,
        E::moveColumnRight, E::deleteColumn};
    struct Case {
        const AppLocalizations *language;
        QStringList column;
        QString removeRow;
    };
    const Case cases[] = {
        {&english,
            {"Add Virtual Column Before", "Add Virtual Column After", "Move Left", "Move Right", "--",
                "Add Column Before", "Add Column After", "Edit Column", "Move Left", "Move Right", "Delete Column"},
            QStringLiteral("Remove Row")},
        {&french,
            {"Ajouter une colonne virtuelle avant", "Ajouter une colonne virtuelle après", "Déplacer à gauche",
                "Déplacer à droite", "--", "Ajouter une colonne avant", "Ajouter une colonne après",
                "Modifier la colonne", "Déplacer à gauche", "Déplacer à droite", "Supprimer la colonne"},
            QStringLiteral("Supprimer la ligne")},
    };
    for (const Case &c : cases) {
        // Must be set before the menus are built below, as each language is checked on menus of
        // its own.
        hooks->activeLocalizations = c.language;
        // Built without a parent, so the test has to own and delete the menu.
        std::unique_ptr<GridHeaderMenu> columnMenu(GridHeaderMenu::columnMenu(every, nullptr));
        EXPECT_EQ(menuTexts(columnMenu.get()), c.column);
        const QList<QAction *> actions = columnMenu->actions();
        // The indexes follow `every`: 0 to 3 are the virtual entries, 4 is the divider and is
        // skipped, 5 to 9 are the plain ones and 10 is the deletion.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(GridHeaderMenu::entryColor(actions[i]), QColor::fromRgba(material::purple)) << i;
        for (int i = 5; i < 10; ++i) {
            EXPECT_NE(GridHeaderMenu::entryColor(actions[i]), QColor::fromRgba(material::purple)) << i;
            EXPECT_NE(GridHeaderMenu::entryColor(actions[i]), QColor::fromRgba(material::red)) << i;
        }
        EXPECT_EQ(GridHeaderMenu::entryColor(actions[10]), QColor::fromRgba(material::red));
        // The action carries its enum value as an int, which tells apart entries with the same
        // text, such as the two "Move Left".
        EXPECT_EQ(ColumnMenuEntry(actions[10]->data().toInt()), E::deleteColumn);

        std::unique_ptr<GridHeaderMenu> rowMenu(GridHeaderMenu::rowMenu(nullptr));
        EXPECT_EQ(menuTexts(rowMenu.get()), QStringList{c.removeRow});
        EXPECT_EQ(GridHeaderMenu::entryColor(rowMenu->actions().constFirst()), QColor::fromRgba(material::red));
    }
}
