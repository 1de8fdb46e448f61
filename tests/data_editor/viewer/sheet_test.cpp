#include "data_editor/viewer/sheet.h"

#include "store/async/mock_store_api.h"

#include "support/qstring_printer.h"
#include "support/scoped_user_locale.h"

#include <gtest/gtest.h>

#include <memory>


using namespace tabulon;
using tabulon::test::ScopedUserLocale;

namespace {

UIValue numberValue(const QString &text)
{
    return UINumberValue(text, NumberFormatDescriptor{});
}

Sheet smallSheet()
{
    return Sheet(QStringLiteral("Orders"), QStringLiteral("Orders"), QStringLiteral("All orders"), 103);
}

} // namespace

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
    sheet.setColumnName(2, QStringLiteral("   "));
    EXPECT_EQ(sheet.getColumnName(2), QStringLiteral("C"));
    EXPECT_TRUE(sheet.customColumnNames().empty());
}

TEST(GridSheetTest, ReadOnlyColumnRefusesUnforcedWritesAndForcedOnesDropTheLabel)
{
    Sheet sheet = smallSheet();
    sheet.setCell(4, 1, UIValue(QStringLiteral("K1")), QStringLiteral("Alice"));
    sheet.setColumnReadonly(1);

    sheet.setCell(4, 1, UIValue(QStringLiteral("K2")), QStringLiteral("Bob"));
    sheet.setCellFromString(4, 1, QStringLiteral("K3"));
    EXPECT_EQ(sheet.getCell(4, 1).text(), QStringLiteral("K1"));
    EXPECT_EQ(sheet.getCellReferenceLabel(4, 1), QStringLiteral("Alice"));

    sheet.setCellForced(4, 1, UIValue(QStringLiteral("K2")));
    EXPECT_EQ(sheet.getCell(4, 1).text(), QStringLiteral("K2"));
    EXPECT_EQ(sheet.getCellReferenceLabel(4, 1), QString());
}

TEST(GridSheetTest, AnEmptyLabelRemovesTheOneStoredBefore)
{
    Sheet sheet = smallSheet();
    sheet.setCell(0, 3, UIValue(QStringLiteral("K1")), QStringLiteral("Alice"));
    sheet.setCell(0, 4, UIValue(QStringLiteral("K2")), QStringLiteral("Bob"));
    sheet.setCell(0, 3, UIValue(QStringLiteral("K9")), QString());
    EXPECT_EQ(sheet.getCellReferenceLabel(0, 3), QString());
    EXPECT_EQ(sheet.getCellReferenceLabel(0, 4), QStringLiteral("Bob"));
}

TEST(GridSheetTest, TypedTextFollowsTheValueHeld)
{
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
    ASSERT_TRUE(sheet.hasCell(1, 0));
    EXPECT_EQ(sheet.getCell(1, 0).text(), QString());
    EXPECT_EQ(sheet.getCell(1, 0).kind(), UIValue::Kind::plain);
}

TEST(GridSheetTest, TypedTextTakesItsReferenceLabel)
{
    Sheet sheet = smallSheet();
    sheet.setCellFromString(5, 2, QStringLiteral("K7"), false, QStringLiteral("Carol"));
    EXPECT_EQ(sheet.getCellReferenceLabel(5, 2), QStringLiteral("Carol"));
    sheet.setCellFromString(5, 2, QString());
    EXPECT_EQ(sheet.getCellReferenceLabel(5, 2), QString());
}

TEST(GridSheetTest, UnsetCellReadsAsEmptyAndIsNotStored)
{
    Sheet sheet = smallSheet();
    UIValue value = sheet.getCell(7, 2);
    EXPECT_EQ(value.text(), QString());
    value.setText(QStringLiteral("changed"));
    EXPECT_FALSE(sheet.hasCell(7, 2));
    EXPECT_TRUE(sheet.cells().empty());
    EXPECT_EQ(sheet.storedRowCount(), 0);
}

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
    EXPECT_FALSE(sheet.enterIntoCell(3, 4, QStringLiteral("x")));
    EXPECT_FALSE(sheet.hasCell(3, 4));
}

TEST(GridSheetTest, StoredValuesKeepTheirKindSettingsAndStore)
{
    const ScopedUserLocale english(QStringLiteral("en"));
    Sheet sheet = smallSheet();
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
    sheet.setColumnAsText(0);
    EXPECT_FALSE(sheet.getColumnConfig(0).isPrimaryKey);

    sheet.setColumnAsReference(1, {{ColumnConfig::columnReference(), QStringLiteral("Clients")},
                                      {ColumnConfig::columnCode(), QStringLiteral("CLIENT")}});
    sheet.setColumnAsParagraph(2, {{ColumnConfig::linesCount(), 5}});
    EXPECT_EQ(sheet.getColumnConfig(1).type, ColumnType::reference);
    EXPECT_EQ(sheet.getColumnConfig(1).textParameter(ColumnConfig::columnReference()), QStringLiteral("Clients"));
    EXPECT_EQ(sheet.getColumnConfig(2).parameters.at(ColumnConfig::linesCount()).toInt(), 5);
    EXPECT_EQ(sheet.getColumnConfig(2).textParameter(QStringLiteral("absent")), QString());
}

TEST(GridSheetTest, ColumnTypesPrintWithTheirEnumerationName)
{
    const std::pair<ColumnType, const char *> cases[] = {{ColumnType::text, "ColumnType.text"},
        {ColumnType::number, "ColumnType.number"}, {ColumnType::date, "ColumnType.date"},
        {ColumnType::image, "ColumnType.image"}, {ColumnType::document, "ColumnType.document"},
        {ColumnType::reference, "ColumnType.reference"}, {ColumnType::paragraph, "ColumnType.paragraph"}};
    for (const auto &[type, text] : cases)
        EXPECT_EQ(toString(type), QLatin1String(text));
}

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
    EXPECT_EQ(sheet.columnEmptyValue(4), nullptr);
    sheet.setColumnEmptyValue(4, numberValue(QString()));
    ASSERT_NE(sheet.columnEmptyValue(4), nullptr);
    EXPECT_TRUE(sheet.columnEmptyValue(4)->isNumber());
}
