// A column read by slot along a scan answers what a read by name answers, row by row, whatever
// registry each row is over.

#include "model/sheet_datas.h"
#include "store/async/ref_data_source.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tabulon;

namespace {

// The names enter the given registry as the cells are inserted, so rows built over one registry
// share its slots, and the order of the calls decides which slot a name gets.
RowValues rowOver(const std::shared_ptr<RowKeys> &keys, std::initializer_list<std::pair<const char *, const char *>> cells)
{
    RowValues row(keys);
    for (const auto &[name, text] : cells)
        row.insert(QString::fromUtf8(name), UIValue(QString::fromUtf8(text)));
    return row;
}

TEST(RefRowsTest, AColumnReadBySlotAnswersAsTheReadByName)
{
    const auto shared = std::make_shared<RowKeys>();
    // Another registry where EMAIL sits at another slot, and one where a row lacks it.
    const auto other = std::make_shared<RowKeys>();
    // The two names added first push EMAIL to slot 2 here, counting from 0, while in the shared
    // registry it follows ID at slot 1.
    other->add(QStringLiteral("NOTE"));
    other->add(QStringLiteral("PHONE"));
    const auto late = std::make_shared<RowKeys>();
    // The registry changes along the scan (shared, other, late, shared again), so a slot
    // remembered from the row before would read a wrong cell after a change. Row d is built before
    // its registry knows EMAIL, and row e then adds it.
    std::vector<RowValues> rows;
    rows.push_back(rowOver(shared, {{"ID", "a"}, {"EMAIL", "a@x"}}));
    rows.push_back(rowOver(shared, {{"ID", "b"}}));
    rows.push_back(rowOver(other, {{"EMAIL", "c@x"}, {"ID", "c"}}));
    rows.push_back(rowOver(late, {{"ID", "d"}}));
    rows.push_back(rowOver(late, {{"ID", "e"}, {"EMAIL", "e@x"}}));
    rows.push_back(rowOver(shared, {{"ID", "f"}, {"EMAIL", ""}}));
    rows.push_back(rowOver(shared, {{"ID", "g"}, {"EMAIL", "g@x"}}));
    const RefRows refRows(std::make_shared<const SheetDatas>(std::move(rows), PersistentColumns{}, VirtualColumns{},
                                                             QStringLiteral("ID"), QStringList{}));

    const RefColumn email(QStringLiteral("EMAIL"));
    const RefColumn missing(QStringLiteral("FAX"));
    const QStringList expected = {"a@x", "<none>", "c@x", "<none>", "e@x", "", "g@x"};
    ASSERT_EQ(refRows.size(), expected.size());
    for (int r = 0; r < refRows.size(); ++r) {
        const auto bySlot = refRows.text(r, email);
        const auto byName = refRows.text(r, QStringLiteral("EMAIL"));
        EXPECT_EQ(bySlot ? *bySlot : QStringLiteral("<none>"), expected[r]) << "row " << r;
        EXPECT_EQ(bySlot == nullptr, byName == nullptr) << "row " << r;
        EXPECT_EQ(refRows.text(r, missing), nullptr) << "row " << r;
    }
}

TEST(RefRowsTest, RowsReadForOneCheckAnswerByName)
{
    RawRows rows;
    rows.append(RawRow{{QStringLiteral("ID"), QStringLiteral("a")}, {QStringLiteral("EMAIL"), QStringLiteral("a@x")}});
    rows.append(RawRow{{QStringLiteral("ID"), QStringLiteral("b")}});
    // Rows given as names and texts must answer the same RefColumn, with null when a row lacks the
    // name.
    const RefRows refRows(rows);
    const RefColumn email(QStringLiteral("EMAIL"));
    ASSERT_NE(refRows.text(0, email), nullptr);
    EXPECT_EQ(*refRows.text(0, email), QStringLiteral("a@x"));
    EXPECT_EQ(refRows.text(1, email), nullptr);
}

} // namespace
