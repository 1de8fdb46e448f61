/*
 * Checks how a list of removed rows is turned into positioned inserts and plain appends. The table
 * cases build their inserts with row, plan them against the key column and the positions of the
 * service rows, and compare the plan as the short texts of describe. An anchor may be a service
 * row or another row of the same list, so a row's place can depend on a whole chain. Rows whose
 * chain ends on no service row go to the appends, while rows on a cycle or without a key are left
 * out.
 */
#include "store/back/impl/cloud/anchored_inserts.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tabulon;

namespace {

// An insert of key `key` (none: a row without key) before the row keyed `anchor` (none: no anchor).
BatchEntityInsert row(std::optional<QString> key, std::optional<QString> anchor = std::nullopt,
                      const QString &sheet = QStringLiteral("S"))
{
    BatchEntityInsert insert;
    insert.sheetName = sheet;
    // A row without key gets no ID entry at all, which is not the same as an empty ID.
    if (key)
        insert.values.insert_or_assign(QStringLiteral("ID"), *key);
    insert.values.insert_or_assign(QStringLiteral("NOTE"), QStringLiteral("n"));
    insert.anchor = std::move(anchor);
    return insert;
}

// "key@index" for the inserts, then "+key" for the appends, in order.
QStringList describe(const AnchoredInsertPlan &plan)
{
    QStringList text;
    // Each planned row must have an ID to be read here, so this relies on the plan having left out
    // the rows without key.
    for (const auto &insert : plan.inserts)
        text.append(insert.values.at(QStringLiteral("ID")) + QLatin1Char('@') + QString::number(insert.rowIndex));
    for (const auto &values : plan.appends)
        text.append(QLatin1Char('+') + values.at(QStringLiteral("ID")));
    return text;
}

// Service rows K0…K9 at positions 0…9.
QHash<QString, qint64> serviceRows()
{
    QHash<QString, qint64> positions;
    for (int i = 0; i < 10; ++i)
        positions.insert(QStringLiteral("K%1").arg(i), i);
    return positions;
}

struct PlanCase {
    std::string name;
    QList<BatchEntityInsert> inserts;
    QStringList expected;
};

} // namespace

TEST(AnchoredInsertsTest, RowsLandBeforeTheirAnchorsWhateverTheListOrder)
{
    const QString a = QStringLiteral("A"), b = QStringLiteral("B"), p = QStringLiteral("P"), q = QStringLiteral("Q");
    // An index is where the row stands once the inserts before it are in. With P before K3 and Q
    // before K7, P takes 3 and pushes K7 to 8, so Q gets 8 and not 7.
    const std::vector<PlanCase> cases = {
        {"a chain to a service row", {row(a, b), row(b, QStringLiteral("K5"))}, {"A@5", "B@6"}},
        {"the same chain listed last first", {row(b, QStringLiteral("K5")), row(a, b)}, {"A@5", "B@6"}},
        {"two anchors in ascending order", {row(p, QStringLiteral("K3")), row(q, QStringLiteral("K7"))}, {"P@3", "Q@8"}},
        {"two anchors in descending order", {row(p, QStringLiteral("K7")), row(q, QStringLiteral("K3"))}, {"Q@3", "P@8"}},
        {"a sheet's rows undone last first",
         {row(QStringLiteral("R3"), QStringLiteral("K2")), row(QStringLiteral("R2"), QStringLiteral("R3")),
          row(QStringLiteral("R1"), QStringLiteral("R2"))},
         {"R1@2", "R2@3", "R3@4"}},
        {"two chains interleaved",
         {row(QStringLiteral("X1"), QStringLiteral("X2")), row(a, QStringLiteral("K1")),
          row(QStringLiteral("X2"), QStringLiteral("K4"))},
         {"A@1", "X1@5", "X2@6"}},
        {"first row of the sheet", {row(a, QStringLiteral("K0"))}, {"A@0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(planAnchoredInserts(c.inserts, QStringLiteral("ID"), serviceRows())), c.expected);
    }
}

TEST(AnchoredInsertsTest, RowsThatReachNoServiceRowAreAppendedInAnchorOrder)
{
    const QString x = QStringLiteral("X"), y = QStringLiteral("Y"), z = QStringLiteral("Z");
    // Anchors among appended rows still set their order: Z, then Y before Z, then X before Y comes
    // out as X, Y, Z. An unknown anchor such as GONE does not drop the row, it only costs it its
    // position.
    const std::vector<PlanCase> cases = {
        {"anchor on a row that is itself appended", {row(x, y), row(y)}, {"+X", "+Y"}},
        {"anchor on nothing known", {row(x, QStringLiteral("GONE"))}, {"+X"}},
        {"plain rows keep their order", {row(z), row(x), row(y)}, {"+Z", "+X", "+Y"}},
        {"a chain of appended rows listed backwards", {row(z), row(y, z), row(x, y)}, {"+X", "+Y", "+Z"}},
        {"positioned and appended rows together", {row(x, QStringLiteral("K2")), row(y), row(z, y)}, {"X@2", "+Z", "+Y"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(planAnchoredInserts(c.inserts, QStringLiteral("ID"), serviceRows())), c.expected);
    }
}

TEST(AnchoredInsertsTest, RowsWithoutKeyOrOnlyOnACycleAreDropped)
{
    const QString x = QStringLiteral("X"), y = QStringLiteral("Y");
    // Nothing on a cycle can be placed: X waits for Y and Y for X, so both are left out, while P
    // beside them is still appended. A row without key is left out even where its anchor K1 is a
    // service row.
    const std::vector<PlanCase> cases = {
        {"no key, anchored", {row(std::nullopt, QStringLiteral("K1")), row(x, QStringLiteral("K1"))}, {"X@1"}},
        {"no key, plain", {row(std::nullopt), row(x)}, {"+X"}},
        {"a cycle of two", {row(x, y), row(y, x)}, {}},
        {"a cycle beside a plain row", {row(x, y), row(y, x), row(QStringLiteral("P"))}, {"+P"}},
        {"a row anchored on itself", {row(x, x)}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(planAnchoredInserts(c.inserts, QStringLiteral("ID"), serviceRows())), c.expected);
    }
}

TEST(AnchoredInsertsTest, InsertedRowsKeepTheirValuesAndComeInAscendingIndexes)
{
    BatchEntityInsert first = row(QStringLiteral("A"), QStringLiteral("K9"));
    first.values.insert_or_assign(QStringLiteral("NOTE"), QStringLiteral("last"));
    // The list runs from the bottom of the sheet up. B goes before K1 at 1, which moves K9 from 9
    // to 10, the index that A then takes.
    const auto plan = planAnchoredInserts({first, row(QStringLiteral("B"), QStringLiteral("K1"))}, QStringLiteral("ID"),
                                          serviceRows());
    ASSERT_EQ(plan.inserts.size(), 2);
    EXPECT_EQ(plan.inserts[0].rowIndex, 1);
    EXPECT_EQ(plan.inserts[1].rowIndex, 10);
    EXPECT_EQ(plan.inserts[1].values, first.values);
    EXPECT_TRUE(plan.appends.isEmpty());
}

TEST(AnchoredInsertsTest, LongChainListedLastFirstComesBackInSheetOrder)
{
    // R0 … R4999 removed from before K3, listed last first as an undo of a sheet's deletion lists them.
    const int count = 5000;
    // R4999 comes first and is the one row anchored on K3; each later one is anchored on the row
    // listed just before it. From R0 the chain to K3 is 5000 links long, and the rows are to take
    // the indexes 3 to 5002.
    QList<BatchEntityInsert> inserts;
    for (int i = count - 1; i >= 0; --i)
        inserts.append(row(QStringLiteral("R%1").arg(i),
                           i + 1 < count ? QStringLiteral("R%1").arg(i + 1) : QStringLiteral("K3")));
    const auto plan = planAnchoredInserts(inserts, QStringLiteral("ID"), serviceRows());
    ASSERT_EQ(plan.inserts.size(), count);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(plan.inserts[i].rowIndex, 3 + i);
        EXPECT_EQ(plan.inserts[i].values.at(QStringLiteral("ID")), QStringLiteral("R%1").arg(i));
    }
    EXPECT_TRUE(plan.appends.isEmpty());
}
