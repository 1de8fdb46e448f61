/*
 * Checks what a store made from a structure alone answers for a sheet: one row whose cell texts
 * depend on the column types, one empty row for a sheet without columns, and an exception for a
 * sheet the structure does not hold. metaDatas() builds the structure anew for each test, with an
 * Orders sheet of four column types and an Empty sheet, and each test makes its own store from it,
 * so nothing is shared between them. The row, the key name and the key index are all read from the
 * SheetDatas that getSheetDatas returns.
 */
#include "store/async/mock_store_api.h"

#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace tabulon;

namespace {

PersistentColumnDescriptor column(const QString &name, const QString &type, bool primaryKey = false)
{
    // The columns differ in name, type and key flag alone; the other arguments follow the same
    // pattern for each of them.
    return PersistentColumnDescriptor(name, type, TypeSpecificDescriptor{}, name, QString(), primaryKey, false, false,
                                      false);
}

MetaDatas metaDatas()
{
    PersistentColumns columns;
    for (const auto &c : {column(QStringLiteral("Code"), column_type::string(), true),
                          column(QStringLiteral("Amount"), column_type::number()),
                          column(QStringLiteral("When"), column_type::date()),
                          column(QStringLiteral("Photo"), column_type::picture())})
        columns.insert({c.name, c});
    MetaDatas meta;
    meta.sheets.insert({QStringLiteral("Orders"),
                        SheetDescriptor::fromUserValues(QStringLiteral("Orders"), columns, {}, {}, QString(),
                                                        {QStringLiteral("Code")})});
    meta.sheets.insert({QStringLiteral("Empty"),
                        SheetDescriptor::fromUserValues(QStringLiteral("Empty"), {}, {}, {}, QString(), {})});
    return meta;
}

TEST(MockStoreApiTest, GivesOneSampleRowPerSheet)
{
    const MockStoreApi store(metaDatas());
    const auto datas = store.getSheetDatas(QStringLiteral("Orders"));
    ASSERT_EQ(datas->rows().size(), 1u);
    const RowValues &row = datas->rows().front();
    EXPECT_EQ(row.names(), (QStringList{QStringLiteral("Code"), QStringLiteral("Amount"), QStringLiteral("When"),
                                        QStringLiteral("Photo")}));
    EXPECT_EQ(*row.text(QStringLiteral("Code")), QStringLiteral("sample"));
    EXPECT_EQ(*row.text(QStringLiteral("Amount")), QStringLiteral("0"));
    EXPECT_EQ(*row.text(QStringLiteral("When")), QStringLiteral("DATE('2024-01-01')"));
    EXPECT_EQ(*row.text(QStringLiteral("Photo")), QStringLiteral("sample"));
    // The number, date and picture cells must be plain too, although their columns have types of
    // their own.
    row.forEach([](const QString &, const UIValue &value) { EXPECT_EQ(value.kind(), UIValue::Kind::plain); });
    EXPECT_EQ(datas->primaryKey(), QStringLiteral("Code"));
    EXPECT_EQ(datas->refDisplayName(), QStringList{QStringLiteral("Code")});
    // The sample row must also be found through the key index: Code is a string column, so its
    // cell, and with it the row's key, is "sample", at row 0.
    EXPECT_EQ(datas->getIndiceByPrimaryKey(QStringLiteral("sample")), 0);
}

TEST(MockStoreApiTest, SheetWithoutColumnsGivesOneEmptyRow)
{
    const auto datas = MockStoreApi(metaDatas()).getSheetDatas(QStringLiteral("Empty"));
    ASSERT_EQ(datas->rows().size(), 1u);
    EXPECT_TRUE(datas->rows().front().isEmpty());
}

TEST(MockStoreApiTest, UnknownSheetIsUnavailable)
{
    const MockStoreApi store(metaDatas());
    try {
        store.getSheetDatas(QStringLiteral("Missing"));
        FAIL() << "no exception";
    } catch (const UnavailableSheetsException &error) {
        EXPECT_EQ(error.sheetNames(), QStringList{QStringLiteral("Missing")});
    }
}

} // namespace
