#include "model/row_values.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace tabulon;

namespace {

TEST(RowValuesTest, RowsOfOneRegistryHoldTheirOwnCells)
{
    const auto keys = std::make_shared<RowKeys>();
    RowValues first(keys);
    RowValues second(keys);
    first.insert(QStringLiteral("ID"), UIValue(QStringLiteral("1")));
    first.insert(QStringLiteral("Name"), UIValue(QStringLiteral("Ann")));
    second.insert(QStringLiteral("ID"), UIValue(QStringLiteral("2")));

    EXPECT_EQ(keys->indexOf(QStringLiteral("Name")), 1);
    ASSERT_NE(first.text(QStringLiteral("Name")), nullptr);
    EXPECT_EQ(*first.text(QStringLiteral("Name")), QStringLiteral("Ann"));
    // The name is in the registry, not in the second row.
    EXPECT_FALSE(second.contains(QStringLiteral("Name")));
    EXPECT_EQ(second.valueAt(keys->indexOf(QStringLiteral("Name"))), nullptr);
    EXPECT_EQ(*second.valueAt(keys->indexOf(QStringLiteral("ID"))), UIValue(QStringLiteral("2")));
    EXPECT_EQ(second.count(), 1);
    EXPECT_EQ(second.valueAt(-1), nullptr);
    EXPECT_EQ(second.value(QStringLiteral("Unknown")), nullptr);
}

TEST(RowValuesTest, ACopySharesItsCellsUntilEitherSideChanges)
{
    RowValues original;
    original.insert(QStringLiteral("ID"), UIValue(QStringLiteral("1")));
    original.insert(QStringLiteral("Name"), UIValue(QStringLiteral("Ann")));
    RowValues edited = original;
    EXPECT_EQ(std::as_const(edited).value(QStringLiteral("ID")), original.valueAt(0)) << "the copy holds no cells of its own";

    edited.value(QStringLiteral("Name"))->setText(QStringLiteral("Bob"));
    edited.insert(QStringLiteral("City"), UIValue(QStringLiteral("Lyon")));
    RowValues emptied = original;
    emptied.remove(QStringLiteral("ID"));
    EXPECT_EQ(*original.text(QStringLiteral("Name")), QStringLiteral("Ann"));
    EXPECT_FALSE(original.contains(QStringLiteral("City")));
    EXPECT_TRUE(original.contains(QStringLiteral("ID")));
    EXPECT_EQ(*edited.text(QStringLiteral("Name")), QStringLiteral("Bob"));
    EXPECT_EQ(emptied.count(), 1);
    EXPECT_EQ(original.count(), 2);
}

TEST(RowValuesTest, InsertReplacesRemoveForgetsAndNamesFollowSlots)
{
    RowValues row;
    row.insert(QStringLiteral("B"), UIValue(QStringLiteral("b")));
    row.insert(QStringLiteral("A"), UIValue(QStringLiteral("a")));
    row.insert(QStringLiteral("B"), UIValue(QStringLiteral("b2")));
    EXPECT_EQ(row.count(), 2);
    EXPECT_EQ(row.names(), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
    EXPECT_EQ(*row.text(QStringLiteral("B")), QStringLiteral("b2"));

    EXPECT_TRUE(row.remove(QStringLiteral("B")));
    EXPECT_FALSE(row.remove(QStringLiteral("B")));
    EXPECT_EQ(row.count(), 1);
    EXPECT_EQ(row.names(), QStringList{QStringLiteral("A")});

    row.value(QStringLiteral("A"))->setUserEnteredValue(QStringLiteral("changed"));
    EXPECT_EQ(*row.text(QStringLiteral("A")), QStringLiteral("changed"));
}

TEST(RowValuesTest, EqualityIgnoresTheRegistryAndCloneIsIndependent)
{
    RowValues shared(std::make_shared<RowKeys>());
    shared.insert(QStringLiteral("X"), UIValue(QStringLiteral("0")));
    shared.insert(QStringLiteral("ID"), UIValue(QStringLiteral("1")));
    RowValues own;
    own.insert(QStringLiteral("ID"), UIValue(QStringLiteral("1")));
    EXPECT_NE(own, shared);
    own.insert(QStringLiteral("X"), UIValue(QStringLiteral("0")));
    EXPECT_EQ(own, shared);

    RowValues clone = shared.clone();
    clone.value(QStringLiteral("ID"))->setText(QStringLiteral("9"));
    EXPECT_EQ(*shared.text(QStringLiteral("ID")), QStringLiteral("1"));
    EXPECT_EQ(clone.keys(), shared.keys());
}

TEST(RowValuesTest, EmptySlotsHoldNothingWhateverTheValuesAroundThem)
{
    const NumberFormatDescriptor number{QStringLiteral("#,##0.00")};
    const DateSpecificDescriptor dateAndTime{{}, true, false};
    const auto keys = std::make_shared<RowKeys>();
    for (const char *name : {"A", "B", "C", "D"})
        keys->add(QString::fromUtf8(name));
    RowValues row(keys);
    // An empty text is a value; the slots between hold nothing.
    row.insertAt(3, UIValue(QString()));
    row.insertAt(1, UIDateValue(QStringLiteral("2024-03-01 10:15"), dateAndTime));
    EXPECT_EQ(row.count(), 2);
    EXPECT_EQ(row.valueAt(0), nullptr);
    EXPECT_EQ(row.valueAt(2), nullptr);
    EXPECT_EQ(row.valueAt(4), nullptr);
    ASSERT_NE(row.valueAt(3), nullptr);
    EXPECT_EQ(row.valueAt(3)->text(), QString());
    ASSERT_NE(row.valueAt(1), nullptr);
    EXPECT_TRUE(row.valueAt(1)->isDate());
    ASSERT_NE(row.valueAt(1)->dateSettings(), nullptr);
    EXPECT_EQ(*row.valueAt(1)->dateSettings(), dateAndTime);
    EXPECT_EQ(row.names(), (QStringList{QStringLiteral("B"), QStringLiteral("D")}));

    row.insertAt(0, UINumberValue(QStringLiteral("3"), number));
    EXPECT_TRUE(row.remove(QStringLiteral("D")));
    EXPECT_EQ(row.valueAt(3), nullptr);
    QStringList visited;
    row.forEach([&](const QString &name, const UIValue &) { visited.append(name); });
    EXPECT_EQ(visited, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    ASSERT_NE(row.valueAt(0), nullptr);
    EXPECT_TRUE(row.valueAt(0)->isNumber());
    EXPECT_EQ(*row.valueAt(0)->numberSettings(), number);

    // A clone leaves the same slots empty.
    const RowValues clone = row.clone();
    EXPECT_EQ(clone.count(), 2);
    EXPECT_EQ(clone.valueAt(2), nullptr);
    EXPECT_EQ(clone.valueAt(3), nullptr);
    EXPECT_EQ(clone, row);
}

TEST(RowValuesTest, ACellSharesItsTextWithItsSourceAndAChangeStaysOnItsSide)
{
    QStringList source = {QStringLiteral("K1"), QStringLiteral("Ann")};
    RowValues row;
    row.insert(QStringLiteral("ID"), UIValue(source[0]));
    row.insert(QStringLiteral("NAME"), UIValue(source[1]));
    const RowValues copy = row;
    // One copy of each text: the row's cells point at the source's characters.
    EXPECT_EQ(row.text(QStringLiteral("NAME"))->constData(), source[1].constData());
    EXPECT_EQ(copy.text(QStringLiteral("NAME"))->constData(), source[1].constData());

    source[1] = QStringLiteral("Bob");
    row.value(QStringLiteral("ID"))->setUserEnteredValue(QStringLiteral("K9"));
    EXPECT_EQ(*row.text(QStringLiteral("NAME")), QStringLiteral("Ann"));
    EXPECT_EQ(*row.text(QStringLiteral("ID")), QStringLiteral("K9"));
    EXPECT_EQ(*copy.text(QStringLiteral("ID")), QStringLiteral("K1"));
    EXPECT_EQ(source[0], QStringLiteral("K1"));
}

} // namespace
