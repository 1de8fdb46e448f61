/*
 * Pins down the Sheet model: which cells count as stored, how typed text becomes a value, and what
 * happens to cells, names, configurations, labels and keys when columns or rows move. Later tests
 * build the same sheet twice, once cell by cell and once over rows shared with a list, and demand
 * that both behave alike. Sharing needs shareColumns first and then shareRow in ascending row
 * order. Removing a row takes two steps, takeRowShift and then applyRowShift, and writes made
 * between them are left alone. Tests that parse or format numbers and dates fix the user locale
 * first.
 */
#include "data_editor/viewer/sheet.h"

#include "model/row_values.h"
#include "store/async/mock_store_api.h"

#include "support/qstring_printer.h"
#include "support/scoped_user_locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>


using namespace tabulon;
using tabulon::test::ScopedUserLocale;

namespace {

// The default descriptor has no format pattern, which leaves the value's kind as the point of
// interest.
UIValue numberValue(const QString &text)
{
    return UINumberValue(text, NumberFormatDescriptor{});
}

// Starts without cells, column settings or row keys. The last argument, 103, is the row count,
// which does not depend on how many rows hold cells.
Sheet smallSheet()
{
    return Sheet(QStringLiteral("Orders"), QStringLiteral("Orders"), QStringLiteral("All orders"), 103);
}

} // namespace

// The letters have no zero digit, so this is not plain base 26: after Z (25) comes AA (26), not
// BA. Two letters reach up to 26 + 26 * 26 - 1 = 701, ZZ, and 702 needs a third.
TEST(GridSheetTest, ColumnLettersCountLikeASpreadsheet)
{
    const std::pair<int, const char *> cases[] = {
        {0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}};
    const Sheet sheet = smallSheet();
    for (const auto &[column, letters] : cases)
        EXPECT_EQ(sheet.getColumnName(column), QLatin1String(letters)) << column;
}

TEST(GridSheetTest, ColumnNameIsTrimmedAndABlankNameGivesTheLettersBack)
{
    Sheet sheet = smallSheet();
    sheet.setColumnName(2, QStringLiteral("  Amount \t"));
    EXPECT_EQ(sheet.getColumnName(2), QStringLiteral("Amount"));
    EXPECT_EQ(sheet.customColumnNames().size(), 1u);
    // Trimming leaves nothing, so the entry is removed instead of storing an empty name. Column 2
    // shows its letter C again and the map of custom names is empty.
    sheet.setColumnName(2, QStringLiteral("   "));
    EXPECT_EQ(sheet.getColumnName(2), QStringLiteral("C"));
    EXPECT_TRUE(sheet.customColumnNames().empty());
}

TEST(GridSheetTest, ReadOnlyColumnRefusesUnforcedWritesAndForcedOnesDropTheLabel)
{
    Sheet sheet = smallSheet();
    // The cell is filled before the column becomes read-only; afterwards this same call would be
    // refused.
    sheet.setCell(4, 1, UIValue(QStringLiteral("K1")), QStringLiteral("Alice"));
    sheet.setColumnReadonly(1);

    // Both ways of writing are refused silently, and the label "Bob" is refused along with its
    // value, so value and label cannot drift apart.
    sheet.setCell(4, 1, UIValue(QStringLiteral("K2")), QStringLiteral("Bob"));
    sheet.setCellFromString(4, 1, QStringLiteral("K3"));
    EXPECT_EQ(sheet.getCell(4, 1).text(), QStringLiteral("K1"));
    EXPECT_EQ(sheet.getCellReferenceLabel(4, 1), QStringLiteral("Alice"));

    // A forced write without a label removes "Alice", which described K1 and would be wrong beside
    // K2.
    sheet.setCellForced(4, 1, UIValue(QStringLiteral("K2")));
    EXPECT_EQ(sheet.getCell(4, 1).text(), QStringLiteral("K2"));
    EXPECT_EQ(sheet.getCellReferenceLabel(4, 1), QString());
}

TEST(GridSheetTest, AnEmptyLabelRemovesTheOneStoredBefore)
{
    Sheet sheet = smallSheet();
    sheet.setCell(0, 3, UIValue(QStringLiteral("K1")), QStringLiteral("Alice"));
    sheet.setCell(0, 4, UIValue(QStringLiteral("K2")), QStringLiteral("Bob"));
    // Only the label of the written cell goes; its neighbour in the same row keeps "Bob".
    sheet.setCell(0, 3, UIValue(QStringLiteral("K9")), QString());
    EXPECT_EQ(sheet.getCellReferenceLabel(0, 3), QString());
    EXPECT_EQ(sheet.getCellReferenceLabel(0, 4), QStringLiteral("Bob"));
}

TEST(GridSheetTest, TypedTextFollowsTheValueHeld)
{
    // The decimal comma is read by the user's locale, so the test fixes French; under English
    // rules "3,5" would not mean three and a half.
    const ScopedUserLocale french(QStringLiteral("fr"));
    Sheet sheet = smallSheet();
    sheet.setCell(0, 0, numberValue(QStringLiteral("1.25")));
    sheet.setCell(1, 0, numberValue(QStringLiteral("8")));

    // Into a number value: the French decimal comma becomes the stored point, the kind stays.
    sheet.setCellFromString(0, 0, QStringLiteral("3,5"));
    EXPECT_EQ(sheet.getCell(0, 0).text(), QStringLiteral("3.5"));
    EXPECT_TRUE(sheet.getCell(0, 0).isNumber());

    // Into an empty cell: a plain value with the text as typed.
    sheet.setCellFromString(2, 0, QStringLiteral("3,5"));
    EXPECT_EQ(sheet.getCell(2, 0).text(), QStringLiteral("3,5"));
    EXPECT_EQ(sheet.getCell(2, 0).kind(), UIValue::Kind::plain);

    // An empty text replaces even a number value with a plain "".
    sheet.setCellFromString(1, 0, QString());
    // Clearing by typing leaves a stored cell with an empty text. It does not remove the cell, and
    // hasCell stays true.
    ASSERT_TRUE(sheet.hasCell(1, 0));
    EXPECT_EQ(sheet.getCell(1, 0).text(), QString());
    EXPECT_EQ(sheet.getCell(1, 0).kind(), UIValue::Kind::plain);
}

TEST(GridSheetTest, TypedTextTakesItsReferenceLabel)
{
    Sheet sheet = smallSheet();
    sheet.setCellFromString(5, 2, QStringLiteral("K7"), false, QStringLiteral("Carol"));
    EXPECT_EQ(sheet.getCellReferenceLabel(5, 2), QStringLiteral("Carol"));
    // Typing without a label removes "Carol", just as setCell does with an empty label.
    sheet.setCellFromString(5, 2, QString());
    EXPECT_EQ(sheet.getCellReferenceLabel(5, 2), QString());
}

TEST(GridSheetTest, UnsetCellReadsAsEmptyAndIsNotStored)
{
    Sheet sheet = smallSheet();
    UIValue value = sheet.getCell(7, 2);
    EXPECT_EQ(value.text(), QString());
    // getCell returns a value of its own, so changing it must neither create the cell nor count a
    // stored row.
    value.setText(QStringLiteral("changed"));
    EXPECT_FALSE(sheet.hasCell(7, 2));
    EXPECT_TRUE(sheet.cells().empty());
    EXPECT_EQ(sheet.storedRowCount(), 0);
}

// Whether a cell exists depends on its having been stored, not on its text. A null QString is
// therefore a legitimate content and must not be taken as a sign of an unset cell.
TEST(GridSheetTest, AStoredEmptyValueIsACellEvenWithANullText)
{
    Sheet sheet = smallSheet();
    sheet.setCell(3, 5, UIValue(QString()));
    EXPECT_TRUE(sheet.hasCell(3, 5));
    EXPECT_FALSE(sheet.hasCell(3, 4));
    EXPECT_EQ(sheet.cells().size(), 1u);
    // Entering a null text keeps it a cell as well.
    EXPECT_TRUE(sheet.enterIntoCell(3, 5, QString()));
    EXPECT_TRUE(sheet.hasCell(3, 5));
    // enterIntoCell changes only a cell that already exists. For an unset one it returns false and
    // writes nothing, unlike setCellFromString, which creates the cell.
    EXPECT_FALSE(sheet.enterIntoCell(3, 4, QStringLiteral("x")));
    EXPECT_FALSE(sheet.hasCell(3, 4));
}

TEST(GridSheetTest, StoredValuesKeepTheirKindSettingsAndStore)
{
    const ScopedUserLocale english(QStringLiteral("en"));
    Sheet sheet = smallSheet();
    // Values hand their store out through a weak pointer, so this local must keep it alive until
    // the lock at the end.
    const std::shared_ptr<StoreApi> store = std::make_shared<MockStoreApi>(MetaDatas{});
    const UIValue amount = UINumberValue(QStringLiteral("1234.5"), NumberFormatDescriptor{QStringLiteral("#,##0.00")}, store);
    const UIValue when = UIDateValue(QStringLiteral("2024-12-31 14:05"), DateSpecificDescriptor{{}, true, false});
    const UIValue dateOnly = UIDateValue(QStringLiteral("2024-12-31"), std::nullopt);
    sheet.setCell(0, 0, amount);
    sheet.setCell(0, 1, when);
    sheet.setCell(0, 2, dateOnly);

    EXPECT_EQ(sheet.getCell(0, 0), amount);
    EXPECT_EQ(sheet.getCell(0, 1), when);
    EXPECT_EQ(sheet.getCell(0, 2), dateOnly);
    EXPECT_EQ(sheet.getCell(0, 1).dateSettings()->includeTime, true);
    // The pattern and the English locale turn 1234.5 into "1,234.50". cellDisplay applies such
    // formatting, while cellText returns the text as stored.
    EXPECT_EQ(sheet.cellDisplay(0, 0), (UIFormattedValue{QStringLiteral("1,234.50"), false}));
    EXPECT_EQ(sheet.cellDisplay(0, 2), (UIFormattedValue{QStringLiteral("12/31/2024"), false}));
    EXPECT_EQ(sheet.cellText(0, 1), QStringLiteral("2024-12-31 14:05"));
    // The store goes with every value of the sheet.
    EXPECT_EQ(sheet.getCell(0, 2).store().lock(), store);
}

TEST(GridSheetTest, SnapshotsDoNotMoveWithTheModel)
{
    Sheet sheet = smallSheet();
    sheet.setCell(1, 1, UIValue(QStringLiteral("b")));
    sheet.setCell(0, 2, UIValue(QStringLiteral("a")));
    sheet.setColumnWidth(2, 140);
    sheet.setColumnAsNumber(2);

    // These are copies taken before the writes that follow. A caller can hold them while the sheet
    // changes, but has to ask again to see the changes.
    const auto cells = sheet.cells();
    const auto widths = sheet.columnWidths();
    const auto configs = sheet.columnConfigs();
    sheet.setCell(5, 0, UIValue(QStringLiteral("later")));
    sheet.setColumnWidth(2, 60);
    sheet.setColumnAsText(2);

    ASSERT_EQ(cells.size(), 2u);
    // Rows in order, then columns in order.
    EXPECT_EQ(cells.begin()->first, QStringLiteral("0,2"));
    EXPECT_EQ(cells.at(QStringLiteral("1,1")).text(), QStringLiteral("b"));
    EXPECT_EQ(widths.at(2), 140);
    EXPECT_EQ(configs.at(2).type, ColumnType::number);
    EXPECT_EQ(sheet.cells().size(), 3u);
}

TEST(GridSheetTest, UnconfiguredColumnReadsAsTextWithoutBeingStored)
{
    Sheet sheet = smallSheet();
    ColumnConfig config = sheet.getColumnConfig(9);
    EXPECT_EQ(config.type, ColumnType::text);
    EXPECT_TRUE(config.parameters.empty());
    EXPECT_FALSE(config.isVirtual);
    EXPECT_FALSE(config.isPrimaryKey);
    // Changes the returned copy only. The column stays unconfigured and reads as text again on the
    // next call.
    config.type = ColumnType::date;
    EXPECT_FALSE(sheet.hasColumnConfig(9));
    EXPECT_EQ(sheet.getColumnConfig(9).type, ColumnType::text);
}

TEST(GridSheetTest, ConfigurationsReplaceEachOtherAndKeepTheirParameters)
{
    Sheet sheet = smallSheet();
    ColumnConfig flagged = sheet.getColumnConfig(0);
    flagged.isPrimaryKey = true;
    sheet.setColumnConfig(0, flagged);
    // Sets a fresh configuration instead of changing just the type, so the key flag set before is
    // lost. Code that wants to keep flags has to copy the configuration and change the copy.
    sheet.setColumnAsText(0);
    EXPECT_FALSE(sheet.getColumnConfig(0).isPrimaryKey);

    sheet.setColumnAsReference(1, {{ColumnConfig::columnReference(), QStringLiteral("Clients")},
                                      {ColumnConfig::columnCode(), QStringLiteral("CLIENT")}});
    sheet.setColumnAsParagraph(2, {{ColumnConfig::linesCount(), 5}});
    EXPECT_EQ(sheet.getColumnConfig(1).type, ColumnType::reference);
    EXPECT_EQ(sheet.getColumnConfig(1).textParameter(ColumnConfig::columnReference()), QStringLiteral("Clients"));
    EXPECT_EQ(sheet.getColumnConfig(2).parameters.at(ColumnConfig::linesCount()).toInt(), 5);
    // An absent parameter reads as an empty text, so callers need not look for it first.
    EXPECT_EQ(sheet.getColumnConfig(2).textParameter(QStringLiteral("absent")), QString());
}

TEST(GridSheetTest, ColumnTypesPrintWithTheirEnumerationName)
{
    const std::pair<ColumnType, const char *> cases[] = {{ColumnType::text, "ColumnType.text"},
        {ColumnType::number, "ColumnType.number"}, {ColumnType::date, "ColumnType.date"},
        {ColumnType::image, "ColumnType.image"}, {ColumnType::document, "ColumnType.document"},
        {ColumnType::reference, "ColumnType.reference"}, {ColumnType::paragraph, "ColumnType.paragraph"}};
    // The expected strings of the opener tests for the grid state have this same form.
    for (const auto &[type, text] : cases)
        EXPECT_EQ(toString(type), QLatin1String(text));
}

// A key is exactly two non-negative numbers with one comma between them. The refused texts break
// this one way at a time: nothing at all, no comma, letters, no column, a negative row and a third
// part.
TEST(GridSheetTest, CellKeysReadBackAndRefuseOtherTexts)
{
    EXPECT_EQ(cellKey(12, 3), QStringLiteral("12,3"));
    EXPECT_EQ(parseCellKey(QStringLiteral("12,3")), (std::pair{12, 3}));
    for (const char *bad : {"", "12", "a,3", "1,", "-1,2", "1,2,3"})
        EXPECT_FALSE(parseCellKey(QLatin1String(bad)).has_value()) << bad;
}

TEST(GridSheetTest, EmptyValuesOfNumberAndDateColumnsAreKeptByColumn)
{
    Sheet sheet = smallSheet();
    // The result is a pointer, null for a column that was given no empty value, so it has to be
    // checked before use.
    EXPECT_EQ(sheet.columnEmptyValue(4), nullptr);
    sheet.setColumnEmptyValue(4, numberValue(QString()));
    ASSERT_NE(sheet.columnEmptyValue(4), nullptr);
    // The value has no text, but its number kind must survive.
    EXPECT_TRUE(sheet.columnEmptyValue(4)->isNumber());
}

namespace {

// Row 0 holds "r0c1" … in columns 1, 2 and 3; column c is named "N<c>", configured as a number
// column when odd, read-only from 2 on, and has an empty value and width of its own; row 0 has a
// label in column 3.
Sheet sheetWithColumnsOneToFour()
{
    Sheet sheet = smallSheet();
    for (int column = 1; column <= 4; ++column) {
        // Column 4 gets no cell in row 0, which gives the move tests an empty slot to exchange
        // with.
        if (column < 4)
            sheet.setCell(0, column, UIValue(QStringLiteral("r0c%1").arg(column)), column == 3 ? QStringLiteral("L3") : QString());
        sheet.setCell(1, column, UIValue(QStringLiteral("r1c%1").arg(column)));
        sheet.setColumnName(column, QStringLiteral("N%1").arg(column));
        sheet.setColumnConfig(column, {column % 2 ? ColumnType::number : ColumnType::text});
        sheet.setColumnEmptyValue(column, UIValue(QStringLiteral("e%1").arg(column)));
        sheet.setColumnWidth(column, 100 + column);
        // Comes after the cells of the column are set, since a read-only column would refuse them.
        if (column >= 2)
            sheet.setColumnReadonly(column);
    }
    return sheet;
}

// "-" stands for a cell that is not stored, which keeps it apart from a stored empty text. Six
// columns take in the untouched columns 0 and 5 on both sides of the filled ones.
QStringList rowTexts(const Sheet &sheet, int row, int columns = 6)
{
    QStringList texts;
    for (int column = 0; column < columns; ++column)
        texts << (sheet.hasCell(row, column) ? sheet.cellText(row, column) : QStringLiteral("-"));
    return texts;
}

QStringList names(const Sheet &sheet)
{
    QStringList list;
    for (int column = 0; column < 6; ++column)
        list << sheet.getColumnName(column);
    return list;
}

} // namespace

// Column 3 becomes 2 and column 4 becomes 3, together with names, read-only flags, configurations
// and empty values. The read-only set {2, 3, 4} thus shrinks to {2, 3}, and position 4 has neither
// name nor configuration left, so it shows the letter E. Cells are shifted in each row by
// themselves: row 0 had none in column 4 and ends up with a gap in column 3.
TEST(GridSheetTest, DeletingAColumnMovesEverythingOfTheLaterColumnsLeftButWidthsAndLabels)
{
    Sheet sheet = sheetWithColumnsOneToFour();
    const quint64 revision = sheet.revision();
    sheet.deleteColumn(2);

    // The revision has to grow with the change, so that a reader comparing it can tell that the
    // sheet is different.
    EXPECT_GT(sheet.revision(), revision);
    EXPECT_EQ(rowTexts(sheet, 0), (QStringList{"-", "r0c1", "r0c3", "-", "-", "-"}));
    EXPECT_EQ(rowTexts(sheet, 1), (QStringList{"-", "r1c1", "r1c3", "r1c4", "-", "-"}));
    EXPECT_EQ(names(sheet), (QStringList{"A", "N1", "N3", "N4", "E", "F"}));
    EXPECT_EQ(sheet.readOnlyColumns(), (QSet<int>{2, 3}));
    EXPECT_EQ(sheet.getColumnConfig(2).type, ColumnType::number);
    EXPECT_EQ(sheet.getColumnConfig(3).type, ColumnType::text);
    EXPECT_FALSE(sheet.hasColumnConfig(4));
    EXPECT_EQ(sheet.columnEmptyValue(2)->text(), QStringLiteral("e3"));
    EXPECT_EQ(sheet.columnEmptyValue(4), nullptr);
    // Left at their positions: the page hands over models rebuilt from the store.
    EXPECT_EQ(sheet.columnWidths().at(2), 102);
    EXPECT_EQ(sheet.columnWidths().at(4), 104);
    EXPECT_EQ(sheet.getCellReferenceLabel(0, 3), QStringLiteral("L3"));
    EXPECT_EQ(sheet.getCellReferenceLabel(0, 2), QString());
}

TEST(GridSheetTest, MovingAColumnExchangesItWithItsNeighbour)
{
    struct Case {
        const char *name;
        int column;
        const char *direction;
        QStringList row0, row1, names;
        QList<ColumnType> types;
    };
    // The expected rows, names and types are written out as they stand after the exchange. In "4
    // right" the neighbour, column 5, has no name or configuration, so position 4 falls back to
    // the letter E and reads as text, while N4 moves to position 5.
    const Case cases[] = {
        {"3 right", 3, "right", {"-", "r0c1", "r0c2", "-", "r0c3", "-"}, {"-", "r1c1", "r1c2", "r1c4", "r1c3", "-"},
            {"A", "N1", "N2", "N4", "N3", "F"}, {ColumnType::number, ColumnType::text, ColumnType::text, ColumnType::number}},
        {"2 left", 2, "left", {"-", "r0c2", "r0c1", "r0c3", "-", "-"}, {"-", "r1c2", "r1c1", "r1c3", "r1c4", "-"},
            {"A", "N2", "N1", "N3", "N4", "F"}, {ColumnType::text, ColumnType::number, ColumnType::number, ColumnType::text}},
        // A cell moves into a column that held none, and the empty slot comes back.
        {"4 right", 4, "right", {"-", "r0c1", "r0c2", "r0c3", "-", "-"}, {"-", "r1c1", "r1c2", "r1c3", "-", "r1c4"},
            {"A", "N1", "N2", "N3", "E", "N4"}, {ColumnType::number, ColumnType::text, ColumnType::number, ColumnType::text}},
    };
    for (const Case &c : cases) {
        // A fresh sheet for each case, so that one move does not build on another.
        Sheet sheet = sheetWithColumnsOneToFour();
        const quint64 revision = sheet.revision();
        sheet.moveColumn(c.column, QLatin1String(c.direction));
        EXPECT_GT(sheet.revision(), revision) << c.name;
        EXPECT_EQ(rowTexts(sheet, 0), c.row0) << c.name;
        EXPECT_EQ(rowTexts(sheet, 1), c.row1) << c.name;
        EXPECT_EQ(names(sheet), c.names) << c.name;
        // The type list starts with column 1, hence the index one lower.
        for (int column = 1; column <= 4; ++column)
            EXPECT_EQ(sheet.getColumnConfig(column).type, c.types[column - 1]) << c.name << " column " << column;
        // Widths and labels stay where they were.
        EXPECT_EQ(sheet.columnWidths().at(3), 103) << c.name;
        EXPECT_EQ(sheet.getCellReferenceLabel(0, 3), QStringLiteral("L3")) << c.name;
    }

    // Two moves in a row on one sheet. Columns 3 and 4 are both read-only, so exchanging them
    // leaves the set as it was. Then 1, which is writable, changes places with 2, which is not:
    // the flag goes to 1 and leaves 2. The empty values follow, e1 to column 2 and e2 to column 1.
    Sheet sheet = sheetWithColumnsOneToFour();
    sheet.moveColumn(3, QStringLiteral("right"));
    EXPECT_EQ(sheet.readOnlyColumns(), (QSet<int>{2, 3, 4})) << "both read-only";
    sheet.moveColumn(1, QStringLiteral("right"));
    EXPECT_EQ(sheet.readOnlyColumns(), (QSet<int>{1, 3, 4}));
    EXPECT_EQ(sheet.columnEmptyValue(2)->text(), QStringLiteral("e1"));
    EXPECT_EQ(sheet.columnEmptyValue(1)->text(), QStringLiteral("e2"));

    // Nothing lies left of column 0.
    Sheet unchanged = sheetWithColumnsOneToFour();
    // The call is ignored; it must neither fail nor wrap around to the far end.
    unchanged.moveColumn(0, QStringLiteral("left"));
    EXPECT_EQ(rowTexts(unchanged, 0), (QStringList{"-", "r0c1", "r0c2", "r0c3", "-", "-"}));
}

TEST(GridSheetTest, RowShiftMovesTheRowsBelowUpAsTheyStoodWhenTaken)
{
    Sheet sheet = smallSheet();
    sheet.setColumnReadonly(1);
    for (int row = 0; row < 3; ++row) {
        sheet.setCell(row, 0, UIValue(QStringLiteral("v%1").arg(row)), QStringLiteral("label %1").arg(row));
        // Column 1 is already read-only here, so only a forced write gets in. The shift later has
        // to move these cells in spite of the flag.
        sheet.setCellForced(row, 1, numberValue(QString::number(row)));
        sheet.rowKeys << QStringLiteral("K%1").arg(row);
    }
    sheet.setCell(0, 2, UIValue(QStringLiteral("only in row 0")));
    sheet.setCell(1, 3, UIValue(QStringLiteral("only in row 1")));

    // Records the removal of row 0 from the cells as they stand now. Nothing in the sheet changes
    // until the shift is applied.
    const Sheet::RowShift shift = sheet.takeRowShift(0);
    // Written after the shift was taken: not part of it, and left in place.
    sheet.setCell(5, 2, UIValue(QStringLiteral("later")));
    const quint64 revision = sheet.revision();
    sheet.applyRowShift(shift);

    EXPECT_GT(sheet.revision(), revision);
    // Row 0 takes over row 1. Its own text in column 2 has no cell below to replace it, so it
    // becomes a stored empty text and not an unset cell. Column 2 of row 1 had no cell before and
    // gets none, which is why "-" appears there and "" here. Row 2 has nothing below it and is
    // emptied.
    EXPECT_EQ(rowTexts(sheet, 0, 4), (QStringList{"v1", "1", "", "only in row 1"}));
    EXPECT_EQ(rowTexts(sheet, 1, 4), (QStringList{"v2", "2", "-", ""}));
    EXPECT_EQ(rowTexts(sheet, 2, 4), (QStringList{"", "", "-", "-"}));
    EXPECT_EQ(sheet.cellText(5, 2), QStringLiteral("later"));
    // The moved value keeps its kind; the emptied read-only cell was written too.
    EXPECT_EQ(sheet.cellKind(0, 1), UIValue::Kind::number);
    EXPECT_EQ(sheet.cellKind(2, 1), UIValue::Kind::plain);
    // Labels do not travel with the values: "label 1" is not found in row 0 either.
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(sheet.getCellReferenceLabel(row, 0), QString()) << row;
    // The key of the removed row goes and the later ones move up, keeping keys and rows aligned.
    // The row count stays at 103, since the shift concerns cells and keys only.
    EXPECT_EQ(sheet.rowKeys, (QStringList{"K1", "K2"}));
    EXPECT_EQ(sheet.rowCount, 103);
}

TEST(GridSheetTest, RowShiftOfTheLastRowWithCellsOnlyEmptiesItAndSparesTheRowsAbove)
{
    Sheet sheet = smallSheet();
    sheet.setCell(0, 0, UIValue(QStringLiteral("top")), QStringLiteral("kept label"));
    sheet.setCell(1, 0, UIValue(QStringLiteral("last")));
    // Just one key for two rows, so removing row 1 points past the end of the key list.
    sheet.rowKeys << QStringLiteral("K0");
    sheet.applyRowShift(sheet.takeRowShift(1));
    EXPECT_EQ(rowTexts(sheet, 0, 1), QStringList{"top"});
    EXPECT_EQ(sheet.getCellReferenceLabel(0, 0), QStringLiteral("kept label"));
    EXPECT_EQ(rowTexts(sheet, 1, 1), QStringList{""});
    // A row past the keys leaves them alone.
    EXPECT_EQ(sheet.rowKeys, QStringList{"K0"});

    // A row past every cell changes no cell.
    sheet.applyRowShift(sheet.takeRowShift(40));
    EXPECT_EQ(rowTexts(sheet, 0, 1), QStringList{"top"});
    // The emptied row still counts as stored, because its cell holds an empty text.
    EXPECT_EQ(sheet.storedRowCount(), 2);
}

TEST(GridSheetTest, ACellSharesTheTextOfTheValueItWasGivenAndAChangeStaysInTheGrid)
{
    Sheet sheet = smallSheet();
    // A row's value as the store's cache holds it: the grid keeps no second copy of its text.
    RowValues cached;
    cached.insert(QStringLiteral("NAME"), UIValue(QStringLiteral("Ann")));
    // as_const selects the read-only access; the other one, used below for the edit, allows the
    // value to be changed.
    const RowValues::ValueRef held = std::as_const(cached).value(QStringLiteral("NAME"));
    sheet.setCell(0, 0, *held);
    // Compares addresses, not contents: equal pointers show that the text was shared and not
    // copied. constData is used because data on a mutable QString could detach it and give another
    // address.
    EXPECT_EQ(sheet.cellTextView(0, 0).data(), held->text().constData());
    EXPECT_EQ(sheet.getCell(0, 0).text().constData(), held->text().constData());

    // An edit in the grid leaves the store's value as it was, and the other way round.
    cached.value(QStringLiteral("NAME"))->setText(QStringLiteral("Carl"));
    EXPECT_EQ(sheet.cellText(0, 0), QStringLiteral("Ann"));
    sheet.setCell(0, 0, UIValue(QStringLiteral("Bob")));
    EXPECT_EQ(sheet.cellText(0, 0), QStringLiteral("Bob"));
    EXPECT_EQ(*cached.text(QStringLiteral("NAME")), QStringLiteral("Carl"));
}

namespace {

// The rows a list hands the page: one registry whose order is not the model's (and without "N5").
struct ListedRows {
    // Shared by the rows and the sheet. It has to be the same object, because a sheet takes only
    // rows built over the registry given to shareColumns.
    std::shared_ptr<RowKeys> keys = std::make_shared<RowKeys>();
    QList<RowValues> rows;
    // The position in this list is the sheet's column, the text is the key in the registry. Column
    // 5 names a key the registry does not have, so it stays without values.
    QStringList columns{"N0", "N1", "N2", "N3", "N4", "N5"};

    ListedRows()
    {
        // N4 is added first but belongs in column 4, and N2 second but in column 2. Code that
        // confused a registry position with a column would thus show wrong cells instead of
        // passing by luck.
        for (const char *name : {"N4", "N2", "N0", "N3", "N1"})
            keys->add(QLatin1String(name));
        const auto row = [this](std::initializer_list<std::pair<const char *, UIValue>> cells) {
            RowValues values(keys);
            for (const auto &[name, value] : cells)
                values.insert(QLatin1String(name), value);
            rows.append(values);
        };
        // The four rows differ in which keys they fill and in kind: a number among texts, a full
        // run up to N4, a lone date and a lone last column. This puts gaps at both ends of a row.
        row({{"N1", numberValue(QStringLiteral("1.5"))}, {"N2", UIValue(QStringLiteral("r0c2"))},
             {"N3", UIValue(QStringLiteral("r0c3"))}});
        row({{"N1", UIValue(QStringLiteral("r1c1"))}, {"N2", UIValue(QStringLiteral("r1c2"))},
             {"N3", UIValue(QStringLiteral("r1c3"))}, {"N4", UIValue(QStringLiteral("r1c4"))}});
        row({{"N0", UIDateValue(QStringLiteral("2024-12-31"), std::nullopt)}});
        row({{"N4", UIValue(QStringLiteral("r3c4"))}});
    }

    // Row 0 has a label in column 3; column 4 is read-only once the cells are in.
    Sheet sheet(bool shared) const
    {
        Sheet sheet = smallSheet();
        // The columns are announced before the first row, as shareRow depends on their registry.
        // The unshared sheet skips this and gets separate cells.
        if (shared)
            sheet.shareColumns(keys, columns);
        for (int row = 0; row < rows.size(); ++row) {
            const QString label = row == 0 ? QStringLiteral("L3") : QString();
            if (shared) {
                std::vector<std::pair<int, QString>> labels;
                if (!label.isEmpty())
                    labels.emplace_back(3, label);
                // Rows go in from the top down, since a row that is not past those already held
                // would be refused. The labels are passed along as pairs of column and text.
                EXPECT_TRUE(sheet.shareRow(row, rows[row], std::move(labels)));
            } else {
                for (int column = 0; column < columns.size(); ++column) {
                    // A key without a value gives null here, and the cell stays unset just as in
                    // the shared row.
                    if (const auto value = rows[row].value(columns[column]))
                        sheet.setCell(row, column, *value, column == 3 ? label : QString());
                }
            }
            sheet.rowKeys << QStringLiteral("K%1").arg(row);
        }
        // Set last, because setCell would refuse the values for column 4 in the copied sheet.
        sheet.setColumnReadonly(4);
        return sheet;
    }
};

// Flattens what a reader can see of the sheet into one list, so that two sheets compare in a
// single step. A stored cell gives text, kind, displayed text and label; an unset one gives "-".
// Six rows and seven columns reach past the four filled rows and the six shared columns.
QStringList everything(const Sheet &sheet)
{
    QStringList seen;
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 7; ++column) {
            if (!sheet.hasCell(row, column)) {
                seen << QStringLiteral("-");
                continue;
            }
            const UIFormattedValue shown = sheet.cellDisplay(row, column);
            seen << sheet.cellText(row, column) + QLatin1Char('|') + QString::number(int(*sheet.cellKind(row, column)))
                        + QLatin1Char('|') + shown.text + QLatin1Char('|') + sheet.getCellReferenceLabel(row, column);
        }
    }
    // Adds the snapshot as a second way of reading. It must agree in content and order, and it
    // also reveals cells outside the range walked above.
    for (const auto &[key, value] : sheet.cells())
        seen << key + QLatin1Char('=') + value.text();
    seen << sheet.rowKeys;
    return seen;
}

} // namespace

// Each change is applied to two sheets with the same content, one copied and one shared. The
// copied one serves as the reference, so no expected texts are written out here. A new operation
// on Sheet that touches cells, labels or keys belongs in this table.
TEST(GridSheetTest, RowsThatShareTheListsCellsBehaveAsRowsGivenCellByCell)
{
    const ScopedUserLocale english(QStringLiteral("en"));
    const ListedRows listed;
    const std::pair<const char *, std::function<void(Sheet &)>> cases[] = {
        {"as read", [](Sheet &) {}},
        {"delete column 2", [](Sheet &s) { s.deleteColumn(2); }},
        {"move 3 right", [](Sheet &s) { s.moveColumn(3, QStringLiteral("right")); }},
        {"move 5 right, past the registry", [](Sheet &s) { s.moveColumn(5, QStringLiteral("right")); }},
        {"move 1 left", [](Sheet &s) { s.moveColumn(1, QStringLiteral("left")); }},
        {"shift of row 0", [](Sheet &s) { s.applyRowShift(s.takeRowShift(0)); }},
        {"shift of row 2", [](Sheet &s) { s.applyRowShift(s.takeRowShift(2)); }},
        {"edit in a shared row",
            [](Sheet &s) {
                // The three edits cover three situations: a plain replacement, typed text read
                // into the number 1.5, and typed text read into the date in row 2. The English
                // locale decides how the last two are parsed.
                s.setCell(1, 2, UIValue(QStringLiteral("new")));
                s.setCellFromString(0, 1, QStringLiteral("2,000.25"));
                s.enterIntoCell(2, 0, QStringLiteral("1/2/2025"));
            }},
        {"refused and forced writes in a read-only column",
            [](Sheet &s) {
                s.setCell(1, 4, UIValue(QStringLiteral("refused")));
                s.setCellForced(3, 4, UIValue(QStringLiteral("forced")));
            }},
        {"a cell past the shared columns, then a shift",
            [](Sheet &s) {
                // Column 6 lies past the six shared columns, so the row has to hold a cell the
                // list knows nothing about. The shift then carries it from row 3 to row 2.
                s.setCell(3, 6, UIValue(QStringLiteral("far")));
                s.applyRowShift(s.takeRowShift(1));
            }},
        {"delete then move",
            [](Sheet &s) {
                // Deleting column 0 brings N1, N2 and N3 to columns 0, 1 and 2; the move then
                // exchanges N2 and N3. The final write hits column 0, which now holds N1, so a
                // wrong mapping of columns after two changes would show.
                s.deleteColumn(0);
                s.moveColumn(2, QStringLiteral("left"));
                s.setCell(0, 0, UIValue(QStringLiteral("x")));
            }},
    };
    for (const auto &[name, change] : cases) {
        Sheet copied = listed.sheet(false);
        Sheet shared = listed.sheet(true);
        const quint64 revision = shared.revision();
        change(copied);
        change(shared);
        EXPECT_EQ(everything(shared), everything(copied)) << name;
        // Reading alone is left out, as it changes nothing and gives the revision no reason to
        // grow.
        if (std::string_view(name) != "as read") {
            EXPECT_GT(shared.revision(), revision) << name;
        }
    }
}

// A row read at once gives what its cells read one by one give, shared or not, also after the
// changes that move a shared row's cells or make it a row of its own.
TEST(GridSheetTest, ARowReadAtOnceGivesItsCellsAndLabelsAsReadOneByOne)
{
    const ScopedUserLocale english(QStringLiteral("en"));
    const ListedRows listed;
    const std::pair<const char *, std::function<void(Sheet &)>> cases[] = {
        {"as read", [](Sheet &) {}},
        {"delete column 2", [](Sheet &s) { s.deleteColumn(2); }},
        {"move 5 right, past the registry", [](Sheet &s) { s.moveColumn(5, QStringLiteral("right")); }},
        {"edit in a shared row", [](Sheet &s) { s.setCell(1, 2, UIValue(QStringLiteral("new")), QStringLiteral("L")); }},
        {"a cell past the shared columns, then a shift",
            [](Sheet &s) {
                s.setCell(3, 6, UIValue(QStringLiteral("far")));
                s.applyRowShift(s.takeRowShift(1));
            }},
    };
    for (const bool shared : {true, false}) {
        for (const auto &[name, change] : cases) {
            Sheet sheet = listed.sheet(shared);
            change(sheet);
            // Starts at -1 and runs past the last filled row: rows that do not exist must give no
            // cells and no labels, without failing.
            for (int row = -1; row < 6; ++row) {
                // None at all, a limit inside the shared columns, and one past their end.
                for (const int columns : {0, 3, 7}) {
                    QStringList atOnce;
                    // The callback gets only stored cells. Since the two lists are compared in
                    // order, it must also get them by ascending column.
                    sheet.forEachCell(row, columns, [&](int column, UIValue::Kind kind, QStringView text) {
                        atOnce << QStringLiteral("%1|%2|%3").arg(column).arg(int(kind)).arg(text);
                    });
                    QStringList oneByOne;
                    for (int column = 0; column < columns; ++column) {
                        if (const auto kind = sheet.cellKind(row, column))
                            oneByOne << QStringLiteral("%1|%2|%3").arg(column).arg(int(*kind)).arg(sheet.cellTextView(row, column));
                    }
                    EXPECT_EQ(atOnce, oneByOne) << name << (shared ? ", shared" : ", own") << ", row " << row;
                }
                // Null when the row has no labels, so it is checked before the search. A column
                // that is not in the list then counts as an empty label, which is what
                // getCellReferenceLabel returns.
                const std::vector<std::pair<int, QString>> *labels = sheet.rowLabels(row);
                for (int column = 0; column < 7; ++column) {
                    QString label;
                    if (labels) {
                        const auto found = std::find_if(labels->begin(), labels->end(),
                            [column](const auto &entry) { return entry.first == column; });
                        if (found != labels->end())
                            label = found->second;
                    }
                    EXPECT_EQ(label, sheet.getCellReferenceLabel(row, column)) << name << ", row " << row;
                }
            }
        }
    }
    const Sheet labelled = listed.sheet(true);
    ASSERT_NE(labelled.rowLabels(0), nullptr);
    EXPECT_EQ(*labelled.rowLabels(0), (std::vector<std::pair<int, QString>>{{3, QStringLiteral("L3")}}));
    EXPECT_EQ(labelled.rowLabels(1), nullptr);
}

TEST(GridSheetTest, ASharedRowReadsTheStoresTextsInPlaceAndItsChangesStayInTheGrid)
{
    const ScopedUserLocale english(QStringLiteral("en"));
    const ListedRows listed;
    Sheet sheet = listed.sheet(true);
    const RowValues::ValueRef stored = listed.rows[1].value(QStringLiteral("N2"));
    // Equal addresses again: the shared row shows the list's own buffer, with no copy of the text.
    EXPECT_EQ(sheet.cellTextView(1, 2).data(), stored->text().constData());
    EXPECT_EQ(sheet.getCell(0, 1), numberValue(QStringLiteral("1.5")));
    EXPECT_EQ(sheet.cellDisplay(0, 1), numberValue(QStringLiteral("1.5")).getFormattedValue());

    // The edit has to live in the sheet alone. The shift that follows removes row 0 and brings the
    // edited row up, so "edited" is read from row 0, while the list keeps "r1c2" and "1.5" in the
    // rows it handed over.
    sheet.setCell(1, 2, UIValue(QStringLiteral("edited")));
    sheet.applyRowShift(sheet.takeRowShift(0));
    EXPECT_EQ(sheet.cellText(0, 2), QStringLiteral("edited"));
    EXPECT_EQ(*listed.rows[1].text(QStringLiteral("N2")), QStringLiteral("r1c2"));
    EXPECT_EQ(*listed.rows[0].text(QStringLiteral("N1")), QStringLiteral("1.5"));

    // Rows over another registry, or not past the rows held, are not taken.
    const QStringList before = everything(sheet);
    // Built without the list's registry. It uses the known name N1, and is refused nevertheless:
    // the registry object decides, not the names in it.
    RowValues other;
    other.insert(QStringLiteral("N1"), UIValue(QStringLiteral("elsewhere")));
    EXPECT_FALSE(sheet.shareRow(10, other));
    // Right registry, but row 1 is already held. Both refusals return false and leave the sheet as
    // it was, so a caller has to check the result and can then set the cells one by one.
    EXPECT_FALSE(sheet.shareRow(1, listed.rows[3]));
    EXPECT_FALSE(sheet.hasCell(10, 1));
    EXPECT_EQ(everything(sheet), before);
}
