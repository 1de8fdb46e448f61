// The operations of the header menus, picked as a person picks them: the page's callbacks, the
// grid's own update of its model and selection, the confirmation of a deletion, the log lines.

#include "data_editor/viewer/grid_header_driver.h"
#include "data_editor/viewer/grid_test_models.h"
#include "support/qstring_printer.h"
#include "support/screenshot.h"

#include "ui_kit/snack_bar.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace tabulon;
using namespace tabulon::test;
namespace col = tabulon::test::grid_columns;

namespace {

// Text columns 0 to 2; rows 0, 1 and 2 hold "v<row>" in column 0 with the label "L<row>", and
// keys K0 to K2.
std::shared_ptr<Sheet> threeRows()
{
    auto sheet = std::make_shared<Sheet>(QStringLiteral("S"), QStringLiteral("S"), QStringLiteral("S"), 103);
    for (int column = 0; column < 3; ++column)
        sheet->setColumnAsText(column);
    for (int row = 0; row < 3; ++row) {
        sheet->setCell(row, 0, UIValue(QStringLiteral("v%1").arg(row)), QStringLiteral("L%1").arg(row));
        sheet->rowKeys << QStringLiteral("K%1").arg(row);
    }
    return sheet;
}

// Marks a missing cell with "-", so that it can be told from a cell that is there but empty.
QStringList columnTexts(const Sheet &sheet, int column, int rows)
{
    QStringList texts;
    for (int row = 0; row < rows; ++row)
        texts << (sheet.hasCell(row, column) ? sheet.cellText(row, column) : QStringLiteral("-"));
    return texts;
}

// Everything a model shows of its cells, labels and columns.
QStringList snapshot(const Sheet &sheet)
{
    QStringList lines;
    for (const auto &[key, value] : sheet.cells()) {
        const auto [row, column] = *parseCellKey(key);
        lines << key + QLatin1Char('=') + value.text() + QLatin1Char('|') + sheet.getCellReferenceLabel(row, column);
    }
    // Goes past the configured columns, so that a configuration moved or left behind at a higher
    // index shows up as well.
    for (int column = 0; column < 20; ++column)
        lines << sheet.getColumnName(column) + QLatin1Char(':') + toString(sheet.getColumnConfig(column).type);
    lines << sheet.rowKeys;
    return lines;
}

} // namespace

TEST_F(GridHeaderTest, RemovingARowMovesTheRowsBelowUpAndClearsTheSelection)
{
    // Row 2 is selected while the menu is opened on row 0, so the test also shows that the removal
    // acts on the menu's row and not on the row clicked before.
    showWithHeaders(threeRows());
    clickRowHeader(*grid, 2);
    clickRowHeader(*grid, 0, Qt::RightButton);
    pickHeaderMenuEntry("remove_row");
    ASSERT_TRUE(runUntil([&] { return !state()->selectedRow(); }));

    EXPECT_EQ(headerCalls.calls, QList<HeaderCall>{(HeaderCall{QStringLiteral("onRowRemoved"), 0})});
    // Row 2 keeps an empty cell after its text moved up to row 1, whereas row 3 never had a cell.
    EXPECT_EQ(columnTexts(*model, 0, 4), (QStringList{"v1", "v2", "", "-"}));
    // The labels do not move up with their rows: L1 and L2 are gone too, not just the label of the
    // removed row.
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(model->getCellReferenceLabel(row, 0), QString()) << row;
    EXPECT_EQ(model->rowKeys, (QStringList{"K1", "K2"}));
    // The row count is not reduced by a removal; only the contents and the keys close up.
    EXPECT_EQ(model->rowCount, 103);
    EXPECT_EQ(state()->selectedCell(), std::nullopt);
}

TEST_F(GridHeaderTest, FailedOperationsAreLoggedShownOnceAndLeaveTheGridAsItWas)
{
    struct Case {
        const char *name;
        const char *callback;
        // Takes the fixture as an argument, because the table is built before the grid of each
        // case is shown.
        std::function<void(GridHeaderTest &)> pick;
        // The selection the pick made, kept by the failure.
        std::optional<int> row;
        std::optional<int> column;
    };
    const Case cases[] = {
        {"row removal", "onRowRemoved",
            [](GridHeaderTest &t) {
                clickRowHeader(*t.grid, 1);
                // The menu button shows only on a selected row or column, hence the click or
                // selectColumn first. That selection is what the failure must keep.
                clickRowMenuButton(*t.grid, 1);
                pickHeaderMenuEntry("remove_row");
            },
            1, std::nullopt},
        {"column move", "onColumnMoved",
            [](GridHeaderTest &t) {
                selectColumn(*t.grid, 1);
                clickColumnMenuButton(*t.grid, 1);
                pickHeaderMenuEntry("move_column_right");
            },
            std::nullopt, 1},
        {"column deletion", "onColumnDeleted",
            [](GridHeaderTest &t) {
                selectColumn(*t.grid, 1);
                clickColumnMenuButton(*t.grid, 1);
                pickHeaderMenuEntry("delete_column");
                // Without the confirmation the page would not be called, and there would be no
                // failure to check.
                answerConfirmation(*t.grid, "confirmButton");
            },
            std::nullopt, 1},
    };
    for (const Case &c : cases) {
        showWithHeaders(threeRows());
        headerCalls.fail = true;
        // Drops the lines of the previous case, so that the line looked for below can only come
        // from this one.
        Logger::resetForTesting();
        const QStringList before = snapshot(*model);
        c.pick(*this);
        ASSERT_TRUE(headerCalls.waitForAnswers(1)) << c.name;
        // The answer is counted just before the exception is thrown, so pending events are run
        // before looking at how the grid took it.
        QCoreApplication::processEvents();
        EXPECT_TRUE(logged(QStringLiteral("Error in %1 callback: refused by the page").arg(QLatin1String(c.callback))))
            << c.name;
        // The grid may change its model only once the page has succeeded; a change made ahead of
        // the answer would show here.
        EXPECT_EQ(snapshot(*model), before) << c.name;
        EXPECT_EQ(model->getCellReferenceLabel(1, 0), QStringLiteral("L1")) << c.name;
        EXPECT_EQ(state()->selectedRow(), c.row) << c.name;
        EXPECT_EQ(state()->selectedColumn(), c.column) << c.name;
        // The failure told once, in red.
        SnackBar *bar = SnackBar::of(grid.get());
        EXPECT_TRUE(bar->isShowing()) << c.name;
        EXPECT_EQ(bar->kind(), SnackBar::Kind::failure) << c.name;
        EXPECT_EQ(bar->text(), QStringLiteral("refused by the page")) << c.name;
        // Clears the count, the failure flag and the calls for the next case. Assigning in place
        // keeps the recorder's address, which the installed callbacks hold.
        headerCalls = {};
    }
}

// A page may reload and hand over a new model before its callback returns. That model already has
// the operation in it, so if the grid applied its own update as well, a row would be removed or a
// column moved twice.
TEST_F(GridHeaderTest, ModelsHandedOverDuringTheCallbackAreLeftAsTheStoreMadeThem)
{
    struct Case {
        const char *name;
        std::function<void(GridHeaderTest &)> pick;
        // The selection still follows a moved column although the grid leaves the cells alone:
        // `amount` moved right ends at `ordered`. Removals end with no column selected.
        std::optional<int> selectedColumn;
    };
    const Case cases[] = {
        {"row removal",
            [](GridHeaderTest &t) {
                clickRowHeader(*t.grid, 1, Qt::RightButton);
                pickHeaderMenuEntry("remove_row");
            },
            std::nullopt},
        {"column move",
            [](GridHeaderTest &t) {
                clickColumnHeader(*t.grid, col::amount, Qt::RightButton);
                pickHeaderMenuEntry("move_column_right");
            },
            col::ordered},
        {"column deletion",
            [](GridHeaderTest &t) {
                clickColumnHeader(*t.grid, col::amount, Qt::RightButton);
                pickHeaderMenuEntry("delete_column");
                answerConfirmation(*t.grid, "confirmButton");
            },
            std::nullopt},
    };
    for (const Case &c : cases) {
        showWithHeaders(gridModelOfEveryKind(6));
        const QStringList before = snapshot(*model);
        // Keeps hold of the first model, so that it can be inspected after the grid has gone over
        // to the other.
        const auto started = model;
        auto reloaded = gridModelOfEveryKind(6);
        // One differing text keeps the two models apart, so a mix-up between them shows in the
        // snapshots.
        reloaded->setCell(0, col::name, UIValue(QStringLiteral("as stored")));
        const QStringList stored = snapshot(*reloaded);
        // Runs inside the callback, after its short wait and before the answer, so the grid
        // changes models while it is still waiting. It captures locals by reference and must not
        // outlive this pass; the reset at the end of the loop drops it.
        headerCalls.during = [&] { handOver(reloaded); };

        c.pick(*this);
        ASSERT_TRUE(headerCalls.waitForAnswers(1)) << c.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(state()->sheet(), reloaded) << c.name;
        EXPECT_EQ(snapshot(*reloaded), stored) << c.name;
        EXPECT_EQ(snapshot(*started), before) << c.name << ": no longer the grid's";
        EXPECT_EQ(state()->selectedColumn(), c.selectedColumn) << c.name;
        headerCalls = {};
    }
}

// With no new model handed over, the grid makes the move itself: the column and its neighbour
// change places, with texts and configuration, and the selection goes to the new index.
TEST_F(GridHeaderTest, ColumnMovesCallThePageAndTakeTheSelectionAlong)
{
    struct Case {
        const char *name;
        int column;
        const char *entry;
        HeaderCall call;
        // The index next to `column` in the direction of the move, where the column must end up.
        int target;
    };
    const Case cases[] = {
        {"stored column right", col::ordered, "move_column_right", {QStringLiteral("onColumnMoved"), col::ordered, QStringLiteral("right")},
            col::client},
        {"stored column left", col::ordered, "move_column_left", {QStringLiteral("onColumnMoved"), col::ordered, QStringLiteral("left")},
            col::amount},
        {"virtual column left", col::scan, "move_virtual_column_left",
            {QStringLiteral("onVirtualColumnMoved"), col::scan, QStringLiteral("left")}, col::total},
    };
    for (const Case &c : cases) {
        showWithHeaders(gridModelOfEveryKind(6));
        // Read before the move, because the same indexes hold each other's contents afterwards.
        const QString movedText = model->cellText(2, c.column);
        const QString neighbourText = model->cellText(2, c.target);
        const ColumnType movedType = model->getColumnConfig(c.column).type;
        // Selects a cell first, so that the check for no selected cell at the end has something to
        // clear.
        click(*grid, 2, col::name);
        selectColumn(*grid, c.column);
        clickColumnMenuButton(*grid, c.column);
        pickHeaderMenuEntry(c.entry);
        // Waits on the selection and not on the recorder, since the grid moves it only after the
        // page has answered.
        ASSERT_TRUE(runUntil([&] { return state()->selectedColumn() == c.target; })) << c.name;

        EXPECT_EQ(headerCalls.calls, QList<HeaderCall>{c.call}) << c.name;
        EXPECT_EQ(model->cellText(2, c.target), movedText) << c.name;
        EXPECT_EQ(model->cellText(2, c.column), neighbourText) << c.name;
        EXPECT_EQ(model->getColumnConfig(c.target).type, movedType) << c.name;
        EXPECT_EQ(state()->selectedCell(), std::nullopt) << c.name;
        headerCalls = {};
    }
}

// The page gets the index at which the new column is to stand: the clicked index for "before", one
// more for "after". So "after" on `owner`, the last stored column, gives the first virtual index.
// The grid changes nothing itself here, whether the page succeeds or fails.
TEST_F(GridHeaderTest, AddsAndEditsCallThePageWithTheirIndexesLeaveTheModelAndLogFailures)
{
    struct Case {
        int column;
        const char *entry;
        HeaderCall call;
    };
    const Case cases[] = {
        {col::owner, "add_column_before", {QStringLiteral("onColumnAdded"), col::owner}},
        {col::owner, "add_column_after", {QStringLiteral("onColumnAdded"), col::owner + 1}},
        {col::owner, "add_virtual_column_after", {QStringLiteral("onVirtualColumnAdded"), col::owner + 1}},
        {col::scan, "add_virtual_column_before", {QStringLiteral("onVirtualColumnAdded"), col::scan}},
        {col::scan, "edit_column", {QStringLiteral("onColumnEdited"), col::scan}},
    };
    showWithHeaders(gridModelOfEveryKind(6));
    // One grid serves all the cases in both passes, so a single comparison at the end covers the
    // ten operations.
    const quint64 revision = model->revision();
    for (const bool fail : {false, true}) {
        for (const Case &c : cases) {
            headerCalls.calls.clear();
            headerCalls.fail = fail;
            Logger::resetForTesting();
            // The count runs on from case to case, as only the calls and the flag are reset; each
            // case therefore waits for one answer more than it started with.
            const int answered = headerCalls.answered;
            clickColumnHeader(*grid, c.column, Qt::RightButton);
            pickHeaderMenuEntry(c.entry);
            ASSERT_TRUE(headerCalls.waitForAnswers(answered + 1)) << c.entry;
            QCoreApplication::processEvents();
            EXPECT_EQ(headerCalls.calls, QList<HeaderCall>{c.call}) << c.entry;
            // Checks both ways: the line must be there when the page fails and must be absent when
            // it succeeds.
            EXPECT_EQ(logged(QStringLiteral("Error in ") + c.call.callback + QStringLiteral(" callback: refused by the page")),
                fail)
                << c.entry;
        }
    }
    EXPECT_EQ(model->revision(), revision);
}

// Cancels first and then confirms on the same grid, so the second half also shows that a cancelled
// deletion leaves the column ready to be deleted.
TEST_F(GridHeaderTest, DeletingAColumnAsksFirstAndOnlyDeleteGoesOn)
{
    for (const std::string language : {"en", "fr"}) {
        // Set before the grid is shown and its dialog opened, so that the dialog's texts are in
        // this language.
        useLanguage(language);
        showWithHeaders(gridModelOfEveryKind(6));
        const QStringList before = snapshot(*model);
        selectColumn(*grid, col::client);
        clickColumnMenuButton(*grid, col::client);
        pickHeaderMenuEntry("delete_column");
        ASSERT_TRUE(runUntil([&] { return shownConfirmation(*grid) != nullptr; }));
        ConfirmDialog *dialog = shownConfirmation(*grid);
        // Looks the labels up by object name, which stays the same in both languages, unlike the
        // texts. A missing name would give a null pointer here.
        const auto text = [&](const char *name) { return dialog->findChild<QLabel *>(QLatin1String(name))->text(); };
        const auto button = [&](const char *name) { return dialog->findChild<QPushButton *>(QLatin1String(name))->text(); };
        if (language == "en") {
            EXPECT_EQ(text("dialogTitle"), QStringLiteral("Delete Column"));
            EXPECT_EQ(text("dialogText"), QStringLiteral("Are you sure you want to delete column Client?"));
            EXPECT_EQ(button("confirmButton"), QStringLiteral("Delete"));
            EXPECT_EQ(button("cancelButton"), QStringLiteral("Cancel"));
        } else {
            EXPECT_EQ(text("dialogTitle"), QStringLiteral("Supprimer la colonne"));
            EXPECT_EQ(text("dialogText"), QStringLiteral("Êtes-vous sûr de vouloir supprimer la colonne Client ?"));
            EXPECT_EQ(button("confirmButton"), QStringLiteral("Supprimer"));
            EXPECT_EQ(button("cancelButton"), QStringLiteral("Annuler"));
        }
        // The suffix keeps the French picture from replacing the English one.
        saveScreenshot(dialog, QStringLiteral("grid-delete-column") + (language == "fr" ? QStringLiteral("-fr") : QString()));

        answerConfirmation(*grid, "cancelButton");
        ASSERT_TRUE(runUntil([&] { return shownConfirmation(*grid) == nullptr; }));
        // Gives a call set off wrongly by the cancel a chance to arrive before the list is checked
        // for being empty.
        QCoreApplication::processEvents();
        EXPECT_TRUE(headerCalls.calls.isEmpty());
        EXPECT_EQ(snapshot(*model), before);
        // The column must still be selected, as its menu button is clicked again below without a
        // new selection.
        EXPECT_EQ(state()->selectedColumn(), col::client);

        // The closed dialog may leave the window inactive, so it is made active before the next
        // click.
        grid->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(grid.get()));
        clickColumnMenuButton(*grid, col::client);
        pickHeaderMenuEntry("delete_column");
        answerConfirmation(*grid, "confirmButton");
        ASSERT_TRUE(runUntil([&] { return !state()->selectedColumn(); }));
        // Exactly one call in the list: the cancelled attempt has left none.
        EXPECT_EQ(headerCalls.calls, QList<HeaderCall>{(HeaderCall{QStringLiteral("onColumnDeleted"), col::client})});
        // The columns to the right close up by one: the index of `client` now has the name, type
        // and text of the photo column, and the index of `photo` has those of the column after it.
        // `name` lies to the left and stays.
        EXPECT_EQ(model->getColumnName(col::client), QStringLiteral("Photo"));
        EXPECT_EQ(model->getColumnConfig(col::client).type, ColumnType::image);
        EXPECT_EQ(model->cellText(2, col::client), QStringLiteral("_media_p2"));
        EXPECT_EQ(model->cellText(2, col::photo), QStringLiteral("_media_d2"));
        EXPECT_EQ(model->cellText(2, col::name), QStringLiteral("Name 2"));
        headerCalls = {};
    }
}

TEST_F(GridHeaderTest, AnOperationCommitsTheOpenEditBeforeRowsMove)
{
    showWithHeaders(gridModelForEditing(10));
    // Leaves the edit open with its text typed but not committed; opening the menu and picking the
    // entry must bring about the commit.
    editWithFocus(5, col::name, QStringLiteral("typed"));
    clickRowHeader(*grid, 2, Qt::RightButton);
    pickHeaderMenuEntry("remove_row");
    ASSERT_TRUE(headerCalls.waitForAnswers(1));
    ASSERT_TRUE(waitForNoEdit());
    QCoreApplication::processEvents();
    // The change is reported with row 5, the index before the removal. A commit made after the
    // rows moved would have hit the next record.
    EXPECT_EQ(recorder.calls, QList<CellChange>{(CellChange{5, col::name, QStringLiteral("typed")})});
    // Committed into row 5, which then moved up with its record.
    EXPECT_EQ(model->cellText(4, col::name), QStringLiteral("typed"));
    // Row 5 now shows the former row 6, so the typed text went along with its record and did not
    // stay at the index.
    EXPECT_EQ(model->cellText(5, col::name), QStringLiteral("Name 6"));
}

// A refresh while a menu is open hands the grid a model where the row or the column stands
// elsewhere: every entry acts on the record or the column the menu was opened on, and tells the
// page where that one stands now.
TEST_F(GridHeaderTest, EveryMenuEntryActsOnWhatItWasOpenedOnAfterARefreshMovedIt)
{
    // Every configured column named "C<index>", as the page names them.
    const auto named = [] {
        // Names made from the original index let a column be recognised after it has moved: "C3"
        // is still the one opened at index 3.
        std::shared_ptr<Sheet> sheet = gridModelOfEveryKind(6);
        for (int column = 0; column < col::count; ++column) {
            ColumnConfig config = sheet->getColumnConfig(column);
            config.name = QStringLiteral("C%1").arg(column);
            sheet->setColumnConfig(column, config);
        }
        return sheet;
    };
    struct Case {
        const char *entry;
        // The row (for "remove_row") or column the menu is opened on, and the neighbour it changes
        // places with in the model the refresh brings.
        int opened;
        int neighbour;
        // The index is where the entry acts in the refreshed model, the name is the row's key or
        // the column's name, and `after` marks an insertion behind it. For "add_column_after" on
        // index 3 moved to 2, that is index 2 + 1 = 3, name "C3" and `after` true. The move
        // entries give where the column stands now, not where it is going.
        HeaderTarget expected;
        const char *callback;
    };
    const auto at = [](int index, const QString &name, bool after = false) { return HeaderTarget{index, name, after}; };
    const Case cases[] = {
        {"remove_row", 2, 1, at(1, QStringLiteral("K2")), "onRowRemoved"},
        {"add_column_before", col::ordered, col::amount, at(col::amount, QStringLiteral("C3")), "onColumnAdded"},
        {"add_column_after", col::ordered, col::amount, at(col::ordered, QStringLiteral("C3"), true), "onColumnAdded"},
        {"edit_column", col::ordered, col::amount, at(col::amount, QStringLiteral("C3")), "onColumnEdited"},
        {"move_column_left", col::ordered, col::amount, at(col::amount, QStringLiteral("C3")), "onColumnMoved"},
        {"move_column_right", col::ordered, col::client, at(col::client, QStringLiteral("C3")), "onColumnMoved"},
        {"delete_column", col::ordered, col::amount, at(col::amount, QStringLiteral("C3")), "onColumnDeleted"},
        {"add_virtual_column_after", col::owner, col::notes, at(col::owner, QStringLiteral("C8"), true),
            "onVirtualColumnAdded"},
        {"add_virtual_column_before", col::scan, col::total, at(col::total, QStringLiteral("C10")),
            "onVirtualColumnAdded"},
        {"add_virtual_column_after", col::scan, col::total, at(col::scan, QStringLiteral("C10"), true),
            "onVirtualColumnAdded"},
        {"move_virtual_column_left", col::scan, col::total, at(col::total, QStringLiteral("C10")),
            "onVirtualColumnMoved"},
        {"move_virtual_column_right", col::scan, col::manager, at(col::manager, QStringLiteral("C10")),
            "onVirtualColumnMoved"},
    };
    for (const Case &c : cases) {
        // Gives the index too, because "add_virtual_column_after" is tried on both a stored and a
        // virtual column.
        SCOPED_TRACE(std::string(c.entry) + " on " + std::to_string(c.opened));
        showWithHeaders(named());
        const bool row = QLatin1String(c.entry) == QLatin1String("remove_row");
        if (row)
            clickRowHeader(*grid, c.opened, Qt::RightButton);
        else
            clickColumnHeader(*grid, c.opened, Qt::RightButton);
        ASSERT_TRUE(runUntil([] { return openHeaderMenu() != nullptr; }));

        // The refresh, while the menu is open.
        auto refreshed = named();
        if (row) {
            // Swapping the keys alone is enough, as the key is what identifies a record: "K2" goes
            // from index 2 to 1.
            refreshed->rowKeys.swapItemsAt(c.opened, c.neighbour);
        } else {
            // Moves by one place only, so the neighbour must be directly beside the opened column
            // for the two to change places.
            refreshed->moveColumn(c.opened, c.neighbour < c.opened ? QStringLiteral("left") : QStringLiteral("right"));
        }
        handOver(refreshed);
        // The refresh must not close the menu, or there would be nothing left to pick from.
        ASSERT_NE(openHeaderMenu(), nullptr);
        pickHeaderMenuEntry(c.entry);
        // Only the deletion asks first. Its dialog opens after the refresh, so the target has to
        // survive this step as well.
        if (QLatin1String(c.entry) == QLatin1String("delete_column"))
            answerConfirmation(*grid, "confirmButton");
        ASSERT_TRUE(headerCalls.waitForAnswers(1));
        // Compares the whole targets, because the recorded calls hold only the index and could not
        // show a wrong name or a missing `after`.
        EXPECT_EQ(headerCalls.targets, QList<HeaderTarget>{c.expected});
        // An assertion that ends the test, since first() on an empty list is not allowed.
        ASSERT_EQ(headerCalls.calls.size(), 1);
        EXPECT_EQ(headerCalls.calls.first().callback, QLatin1String(c.callback));
        headerCalls = {};
    }
}
