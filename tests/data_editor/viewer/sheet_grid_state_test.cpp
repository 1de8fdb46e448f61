/*
 * Checks how SheetGridState derives its answers from a Sheet and how it reacts to selection and
 * column resizing. The static helpers are called with a sheet alone, while the stateful tests
 * build a grid state over a shared sheet and drive it through selectCell, openers, completions and
 * widths. Openers run from the Qt event loop, so these tests select a cell first, call
 * processEvents next and only then read what was recorded. Callbacks record into locals captured
 * by reference.
 */
#include "data_editor/viewer/sheet_grid_state.h"

#include "data_editor/viewer/grid_test_models.h"
#include "support/qstring_printer.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace tabulon;
using namespace tabulon::test;
namespace col = tabulon::test::grid_columns;

namespace {

std::shared_ptr<Sheet> keyedSheet()
{
    auto sheet = std::make_shared<Sheet>(QStringLiteral("S"), QStringLiteral("S"), QStringLiteral("S"), 110);
    for (int column = 0; column < 4; ++column)
        sheet->setColumnAsText(column);
    return sheet;
}

void markPrimaryKey(Sheet &sheet, int column)
{
    // getColumnConfig hands out a copy, so the flag takes effect only once the configuration is
    // set back.
    ColumnConfig config = sheet.getColumnConfig(column);
    config.isPrimaryKey = true;
    sheet.setColumnConfig(column, config);
}

} // namespace

// The search stops at the lowest key column, even when its text is empty. Row 1 has "not this one"
// in the second key column 3, yet the result is no key, since column 2 comes first and is empty.
// The column count bounds the search too: with 2 columns just 0 and 1 are looked at, so the key in
// column 2 stays out of reach.
TEST(SheetGridStateTest, RowPrimaryKeyIsTheTextOfTheFirstKeyColumn)
{
    auto sheet = keyedSheet();
    markPrimaryKey(*sheet, 2);
    markPrimaryKey(*sheet, 3);
    sheet->setCell(0, 2, UIValue(QStringLiteral("K0")));
    sheet->setCell(0, 3, UIValue(QStringLiteral("other")));
    sheet->setCell(1, 2, UIValue(QString()));
    sheet->setCell(1, 3, UIValue(QStringLiteral("not this one")));
    auto withoutKey = keyedSheet();
    withoutKey->setCell(0, 0, UIValue(QStringLiteral("K0")));

    struct Case {
        const char *name;
        // A reference, so the sheets above must live as long as the table.
        const Sheet &model;
        int columnCount, row;
        std::optional<QString> key;
    };
    const Case cases[] = {
        {"first key column", *sheet, 20, 0, QStringLiteral("K0")},
        {"empty key", *sheet, 20, 1, std::nullopt},
        {"row without cells", *sheet, 20, 50, std::nullopt},
        {"no key column", *withoutKey, 20, 0, std::nullopt},
        {"key column outside the grid", *sheet, 2, 0, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SheetGridState::rowPrimaryKey(c.model, c.columnCount, c.row), c.key) << c.name;
}

// The map goes from a column's code to the cell's text and leaves out the column asked about.
// CLIENT is therefore absent when the client column asks and present when the owner column does.
// The virtual manager column counts as a reference like the others.
TEST(SheetGridStateTest, SiblingValuesAreTheOtherReferencesWithACodeAndAText)
{
    auto sheet = gridModelOfEveryKind(3);
    // A reference column without code, and one whose cell is empty in row 1.
    sheet->setColumnAsReference(col::name, {{ColumnConfig::columnReference(), QStringLiteral("Clients")}});
    sheet->setCell(1, col::owner, UIValue(QString()));

    EXPECT_EQ(SheetGridState::referenceSiblingValues(*sheet, 20, 0, col::client),
        (OrderedMap<QString, QString>{{QStringLiteral("OWNER"), QStringLiteral("U0")},
            {QStringLiteral("MANAGER"), QStringLiteral("M0")}}));
    EXPECT_EQ(SheetGridState::referenceSiblingValues(*sheet, 20, 1, col::client),
        (OrderedMap<QString, QString>{{QStringLiteral("MANAGER"), QStringLiteral("M1")}}));
    EXPECT_EQ(SheetGridState::referenceSiblingValues(*sheet, 20, 0, col::owner),
        (OrderedMap<QString, QString>{{QStringLiteral("CLIENT"), QStringLiteral("C0")},
            {QStringLiteral("MANAGER"), QStringLiteral("M0")}}));
    // The model has three rows, so row 50 holds no cells and gives an empty map.
    EXPECT_TRUE(SheetGridState::referenceSiblingValues(*sheet, 20, 50, col::client).empty());
}

// Only a doubled line break separates parts. With three parts the last becomes the expression and
// the first two stay joined by their blank line. A single line break leaves the whole message as
// text, with no expression.
TEST(SheetGridStateTest, ErrorMessageSplitsAtBlankLinesAndKeepsTheLastPartAsExpression)
{
    struct Case {
        const char *name;
        QString message;
        QString text;
        std::optional<QString> expression;
    };
    const Case cases[] = {
        {"message and expression", QStringLiteral("msg\n\nA + B"), QStringLiteral("msg"), QStringLiteral("A + B")},
        {"no blank line", QStringLiteral("msg\nA + B"), QStringLiteral("msg\nA + B"), std::nullopt},
        {"three parts", QStringLiteral("one\n\ntwo\n\nA + B"), QStringLiteral("one\n\ntwo"), QStringLiteral("A + B")},
    };
    for (const Case &c : cases) {
        const auto [text, expression] = SheetGridState::splitErrorMessage(c.message);
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(expression, c.expression) << c.name;
    }
}

TEST(SheetGridStateTest, LastRowWithTextSkipsEmptyValuesAndColumnsOutsideTheGrid)
{
    EXPECT_EQ(SheetGridState({.sheet = gridModelWithTextInRow(200, 7)}).lastRowWithText(), 7);
    EXPECT_EQ(SheetGridState({.sheet = gridModelWithTextInRow(200, std::nullopt)}).lastRowWithText(), std::nullopt);
    // The cell in row 9 lies lower than row 7 but in column 25, past the grid's 20 columns, so row
    // 7 must still win.
    auto wide = gridModelWithTextInRow(200, 7);
    wide->setCell(9, 25, UIValue(QStringLiteral("beyond the grid")));
    EXPECT_EQ(SheetGridState({.sheet = wide}).lastRowWithText(), 7);
}

// Selecting has an immediate part and a deferred one. The selected cell is set at once, while the
// opener waits for the event loop. The expected strings hold the column type, then row and column:
// picture cell 1,5 gives "ColumnType.image 1,5". The virtual picture still opens, whereas the
// virtual reference opens nothing.
TEST(SheetGridStateTest, SelectionTellsTheKeyAndOpensOnlyWhatTheColumnCallsFor)
{
    auto sheet = gridModelOfEveryKind(5);
    QStringList told;
    SheetGridState state({.sheet = sheet, .onCellSelected = [&](const QString &key) { told << key; }});
    QStringList opened;
    state.setOpenerFactory(recordingOpeners(opened));

    const SelectionCase cases[] = {
        {"text", 1, col::name, {}, true},
        {"picture", 1, col::photo, {QStringLiteral("ColumnType.image 1,5")}},
        {"virtual picture", 1, col::scan, {QStringLiteral("ColumnType.image 1,10")}},
        {"virtual reference", 1, col::manager, {}},
        {"reference", 2, col::client, {QStringLiteral("ColumnType.reference 2,4")}},
        {"paragraph", 0, col::notes, {QStringLiteral("ColumnType.paragraph 0,7")}},
        {"unconfigured", 1, 16, {}},
    };
    for (const SelectionCase &c : cases) {
        opened.clear();
        state.selectCell(c.row, c.column);
        EXPECT_EQ(state.selectedCell(), cellKey(c.row, c.column)) << c.name;
        EXPECT_TRUE(opened.isEmpty()) << c.name << ": opened before the next frame";
        // Runs the opener that the selection queued; without this the list would still be empty.
        QCoreApplication::processEvents();
        EXPECT_EQ(opened, c.opened) << c.name;
        EXPECT_EQ(told.last(), cellKey(c.row, c.column)) << c.name;
        EXPECT_EQ(state.editingCell().has_value(), c.edits) << c.name;
        // The next selection would only end the edit.
        state.stopEditingWithoutSubmit();
    }
    // Selected without starting anything: nothing opens.
    opened.clear();
    // The third argument suppresses the opening, although the same photo cell opened in the table
    // above.
    state.selectCell(1, col::photo, false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.isEmpty());
}

// The second selection comes before the event loop has run, so the call queued for the photo cell
// finds another cell selected and is dropped. Without that check a picture would open for a cell
// the user has already left.
TEST(SheetGridStateTest, AnOpenerIsCalledOnlyWhileItsCellIsStillSelected)
{
    auto sheet = gridModelOfEveryKind(5);
    SheetGridState state({.sheet = sheet});
    int calls = 0;
    state.setOpenerFactory([&](SheetGridState &, ColumnType, int, int) -> CellOpener { return [&calls] { ++calls; }; });
    state.selectCell(0, col::photo);
    state.selectCell(1, col::name);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

TEST(SheetGridStateTest, OpenersAreThoseOfTheWindowsCells)
{
    auto sheet = gridModelOfEveryKind(100);
    SheetGridState state({.sheet = sheet});
    state.setOpenerFactory([](SheetGridState &, ColumnType, int, int) -> CellOpener { return [] {}; });
    // The first window: rows 0 to 30, columns 0 to 10; one picture column and one virtual one.
    EXPECT_EQ(state.openerCount(ColumnType::image), 2 * 31);
    EXPECT_EQ(state.openerCount(ColumnType::reference), 2 * 31);
    EXPECT_TRUE(state.opener(ColumnType::image, QStringLiteral("30,5")));
    EXPECT_FALSE(state.opener(ColumnType::image, QStringLiteral("31,5")));
    // Openers are kept by column type as well as by cell key: cell 0,5 has one as a picture and
    // none as a paragraph.
    EXPECT_FALSE(state.opener(ColumnType::paragraph, QStringLiteral("0,5")));
    // Registered by hand (a cell's registration function), replacing the one held.
    int calls = 0;
    state.registerOpener(ColumnType::image, QStringLiteral("0,5"), [&calls] { ++calls; });
    state.opener(ColumnType::image, QStringLiteral("0,5"))();
    EXPECT_EQ(calls, 1);
}

TEST(SheetGridStateTest, CompletionTellsTheTabsEditorTheGivenValuesOrTheGridsOwn)
{
    QList<std::pair<std::optional<QString>, std::optional<QString>>> notices;
    auto state = std::make_unique<SheetGridState>(SheetGridParams{.sheet = gridModelOfEveryKind(3),
        .notifyUpdate = [&](std::optional<QString> cell, std::optional<QString> id) { notices.append({cell, id}); }});
    // Taken before anything is selected, yet the first notice below tells cell 1,1: the callback
    // looks up the selection when it is called, not when it is made.
    const GridCompletion done = state->completion();
    state->selectCell(1, col::name, false);
    done(std::nullopt, std::nullopt);
    // Given values take precedence over the grid's own, here over the selected cell 1,1 and the
    // sheet "Orders".
    done(QStringLiteral("2,2"), QStringLiteral("Other"));
    // The callback has to stay callable after the state is destroyed, as an update may finish
    // later than the grid lives.
    state.reset();
    done(std::nullopt, std::nullopt);
    ASSERT_EQ(notices.size(), 3);
    EXPECT_EQ(notices[0], std::pair(std::optional(QStringLiteral("1,1")), std::optional(QStringLiteral("Orders"))));
    EXPECT_EQ(notices[1], std::pair(std::optional(QStringLiteral("2,2")), std::optional(QStringLiteral("Other"))));
    // The grid is gone: no selection to tell, the sheet it showed.
    EXPECT_EQ(notices[2], std::pair(std::optional<QString>(), std::optional(QStringLiteral("Orders"))));
}

TEST(SheetGridStateTest, WidthsInUseStayBetweenFiftyAndFiveHundredAndMoveTheColumns)
{
    auto sheet = gridModelOfEveryKind(3);
    SheetGridState state({.sheet = sheet});
    EXPECT_EQ(state.getColumnWidth(col::name), 140);
    // Column 0 is 100 wide and the name column 140, so the amount column starts at 240.
    EXPECT_EQ(state.getColumnLeft(col::amount), 240);
    EXPECT_EQ(state.getTotalWidth(), 18 * 100 + 140 + 180);
    state.setColumnWidthInUse(col::name, 20);
    EXPECT_EQ(state.getColumnWidth(col::name), 50);
    state.setColumnWidthInUse(col::name, 900);
    EXPECT_EQ(state.getColumnWidth(col::name), 500);
    // The name column starts at 100 and is now 500 wide, so it covers 100 to 599, and 600 already
    // belongs to the next column. The total width is itself outside, which gives -1.
    EXPECT_EQ(state.columnAt(100 + 499), col::name);
    EXPECT_EQ(state.columnAt(100 + 500), col::amount);
    EXPECT_EQ(state.columnAt(state.getTotalWidth()), -1);
    // The model keeps its own width until the drag ends.
    EXPECT_EQ(sheet->columnWidths().at(col::name), 140);
    // Reading the widths from the sheet again discards the width in use, 500, and brings back the
    // stored 140.
    state.loadColumnWidths();
    EXPECT_EQ(state.getColumnWidth(col::name), 140);
}
