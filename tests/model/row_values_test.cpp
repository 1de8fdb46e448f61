#include "model/row_values.h"

#include "model/sheet_matrix.h"

#include "support/qstring_printer.h"

#include "model/type_specific_descriptor.h"
#include "utils/text_blocks.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <thread>

using namespace tabulon;

namespace {

int countOn(const QString &text)
{
    const auto *d = text.data_ptr().d;
    return d ? d->ref_.loadRelaxed() : 0;
}

bool sameStore(const UIValue::StoreRef &a, const UIValue::StoreRef &b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

// A store stand-in whose count block tells when the last reference to it is gone.
template <typename T>
struct CountingAllocator {
    using value_type = T;
    int *live;
    explicit CountingAllocator(int *live) : live(live) {}
    template <typename U>
    CountingAllocator(const CountingAllocator<U> &other) : live(other.live)
    {
    }
    T *allocate(size_t n)
    {
        ++*live;
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T *p, size_t n)
    {
        --*live;
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const CountingAllocator<U> &other) const
    {
        return live == other.live;
    }
};

// What a read gives back is the value put in: kind, settings, store, the same characters.
void expectSameValue(const UIValue &read, const UIValue &put)
{
    EXPECT_EQ(read, put);
    EXPECT_EQ(read.kind(), put.kind());
    EXPECT_EQ(read.settings(), put.settings());
    EXPECT_TRUE(sameStore(read.store(), put.store()));
    EXPECT_EQ(read.text().isNull(), put.text().isNull());
    EXPECT_EQ(read.text().size(), put.text().size());
    EXPECT_EQ(read.text().constData(), put.text().constData());
    EXPECT_EQ(read.getFormattedValue(), put.clone().getFormattedValue());
}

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

// A list's line shares its cached row and adds its computed columns: the shared cells are not
// copied for them, and every read, copy and change sees the row as one.
TEST(RowValuesTest, ACopyAddsValuesPastTheSharedCellsWithoutCopyingThem)
{
    const auto keys = std::make_shared<RowKeys>();
    RowValues cached(keys);
    cached.insert(QStringLiteral("ID"), UIValue(QStringLiteral("1")));
    cached.insert(QStringLiteral("Name"), UIValue(QStringLiteral("Ann")));
    const int total = keys->add(QStringLiteral("Total"));
    const int city = keys->add(QStringLiteral("City"));
    const int later = keys->add(QStringLiteral("Later"));

    RowValues line = cached;
    line.insertAt(city, UIValue(QStringLiteral("Lyon")));
    line.insertAt(total, UIValue(QStringLiteral("20")));
    EXPECT_EQ(std::as_const(line).value(QStringLiteral("Name")), std::as_const(cached).value(QStringLiteral("Name")))
        << "the cells past which the line added its values are still the cached row's";
    EXPECT_FALSE(cached.contains(QStringLiteral("Total")));
    EXPECT_EQ(cached.count(), 2);
    EXPECT_EQ(line.count(), 4);
    EXPECT_EQ(*line.text(QStringLiteral("Total")), QStringLiteral("20"));
    ASSERT_NE(line.valueAt(city), nullptr);
    EXPECT_EQ(line.valueAt(city)->text(), QStringLiteral("Lyon"));
    EXPECT_EQ(line.valueAt(later), nullptr);
    EXPECT_EQ(line.valueAt(later + 1), nullptr);
    EXPECT_EQ(line.names(), (QStringList{"ID", "Name", "Total", "City"}));
    QStringList visited;
    line.forEach([&](const QString &name, const UIValue &value) { visited.append(name + "=" + value.text()); });
    EXPECT_EQ(visited, (QStringList{"ID=1", "Name=Ann", "Total=20", "City=Lyon"}));

    RowValues plain;
    for (const auto &[name, text] : {std::pair{"ID", "1"}, {"Name", "Ann"}, {"Total", "20"}, {"City", "Lyon"}})
        plain.insert(QString::fromUtf8(name), UIValue(QString::fromUtf8(text)));
    EXPECT_EQ(line, plain);
    EXPECT_EQ(plain, line);
    EXPECT_NE(cached, line);
    const RowValues clone = line.clone();
    EXPECT_EQ(clone, plain);
    EXPECT_NE(clone.valueAt(0), line.valueAt(0));

    // A copy of the line shares what the line holds; a change on either side stays there.
    RowValues other = line;
    other.value(QStringLiteral("Total"))->setText(QStringLiteral("30"));
    other.insertAt(later, UIValue(QStringLiteral("x")));
    EXPECT_EQ(*line.text(QStringLiteral("Total")), QStringLiteral("20"));
    EXPECT_FALSE(line.contains(QStringLiteral("Later")));
    EXPECT_EQ(*other.text(QStringLiteral("Total")), QStringLiteral("30"));
    EXPECT_EQ(other.count(), 5);

    // A change of a shared cell makes the line's cells its own, its added values kept.
    line.value(QStringLiteral("Name"))->setText(QStringLiteral("Bob"));
    EXPECT_EQ(*cached.text(QStringLiteral("Name")), QStringLiteral("Ann"));
    EXPECT_EQ(*line.text(QStringLiteral("Name")), QStringLiteral("Bob"));
    EXPECT_EQ(*line.text(QStringLiteral("Total")), QStringLiteral("20"));
    EXPECT_EQ(line.valueAt(city)->text(), QStringLiteral("Lyon"));
    EXPECT_TRUE(line.remove(QStringLiteral("City")));
    EXPECT_EQ(line.names(), (QStringList{"ID", "Name", "Total"}));
    EXPECT_EQ(line.count(), 3);

    // The cached row's own change leaves a line that shares it as it was.
    RowValues second = cached;
    second.insertAt(later, UIValue(QStringLiteral("y")));
    cached.value(QStringLiteral("ID"))->setText(QStringLiteral("2"));
    cached.insert(QStringLiteral("Total"), UIValue(QStringLiteral("5")));
    EXPECT_EQ(*second.text(QStringLiteral("ID")), QStringLiteral("1"));
    EXPECT_FALSE(second.contains(QStringLiteral("Total")));
    EXPECT_EQ(second.names(), (QStringList{"ID", "Name", "Later"}));
    EXPECT_EQ(cached.names(), (QStringList{"ID", "Name", "Total"}));
}

// Lines that add the same values to their rows hold them once: a line takes another's added
// values as its own, counts and reads them, and a change on either side stays on that side.
TEST(RowValuesTest, ALineTakesTheValuesAnotherAddedPastItsCellsAndKeepsThemApart)
{
    const auto keys = std::make_shared<RowKeys>();
    RowValues first(keys);
    first.insert(QStringLiteral("ID"), UIValue(QStringLiteral("1")));
    first.insert(QStringLiteral("Name"), UIValue(QStringLiteral("Ann")));
    RowValues second(keys);
    second.insert(QStringLiteral("ID"), UIValue(QStringLiteral("2")));
    second.insert(QStringLiteral("Name"), UIValue(QStringLiteral("Bob")));
    const int total = keys->add(QStringLiteral("Total"));
    keys->add(QStringLiteral("Gap"));
    const int city = keys->add(QStringLiteral("City"));

    RowValues firstLine = first;
    firstLine.insertAt(total, UIValue(QString()));
    firstLine.insertAt(city, UIValue(QString()));
    RowValues secondLine = second;
    ASSERT_TRUE(secondLine.shareTailOf(firstLine));
    EXPECT_EQ(secondLine.count(), 4);
    EXPECT_EQ(secondLine.names(), (QStringList{"ID", "Name", "Total", "City"}));
    EXPECT_EQ(*secondLine.text(QStringLiteral("ID")), QStringLiteral("2"));
    EXPECT_EQ(secondLine.valueAt(total), firstLine.valueAt(total)) << "the added values are held once";
    EXPECT_EQ(secondLine.value(QStringLiteral("Gap")), nullptr);
    EXPECT_EQ(std::as_const(secondLine).value(QStringLiteral("Name")), second.valueAt(1));
    EXPECT_FALSE(second.contains(QStringLiteral("Total")));

    // A change on one line leaves the other as it was, whichever cells it touches.
    secondLine.value(QStringLiteral("Total"))->setText(QStringLiteral("9"));
    EXPECT_EQ(firstLine.valueAt(total)->text(), QString());
    EXPECT_EQ(secondLine.valueAt(total)->text(), QStringLiteral("9"));
    firstLine.value(QStringLiteral("Name"))->setText(QStringLiteral("Cleo"));
    EXPECT_EQ(*secondLine.text(QStringLiteral("Name")), QStringLiteral("Bob"));
    EXPECT_EQ(secondLine.valueAt(city)->text(), QString());
    EXPECT_TRUE(secondLine.remove(QStringLiteral("City")));
    EXPECT_EQ(secondLine.count(), 3);
    EXPECT_NE(firstLine.valueAt(city), nullptr);

    // Refused, nothing changed: a row with values of its own past its cells, a row of another
    // registry or with another number of cells, a line with nothing added.
    RowValues added = second;
    added.insertAt(city, UIValue(QStringLiteral("Lyon")));
    EXPECT_FALSE(added.shareTailOf(firstLine));
    EXPECT_EQ(added.count(), 3);
    EXPECT_EQ(added.value(QStringLiteral("Total")), nullptr);
    RowValues foreign;
    foreign.insert(QStringLiteral("ID"), UIValue(QStringLiteral("3")));
    foreign.insert(QStringLiteral("Name"), UIValue(QStringLiteral("Dan")));
    EXPECT_FALSE(foreign.shareTailOf(firstLine));
    EXPECT_EQ(foreign.count(), 2);
    RowValues longer(keys);
    longer.insert(QStringLiteral("ID"), UIValue(QStringLiteral("4")));
    longer.insert(QStringLiteral("City"), UIValue(QStringLiteral("Nice")));
    RowValues longerLine = longer;
    EXPECT_FALSE(longerLine.shareTailOf(firstLine));
    EXPECT_EQ(longerLine.count(), 2);
    RowValues plain = second;
    EXPECT_FALSE(plain.shareTailOf(second));
    EXPECT_EQ(plain.count(), 2);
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

// A cell keeps its text's own data, whatever form the text takes: what is read back is the value
// put in (kind, settings, store, null or empty), on the same characters, in the row and in a
// copy of it, until either is changed.
TEST(RowValuesTest, EveryKindOfValueReadsBackAsItWasPutOnTheSameCharacters)
{
    const NumberFormatDescriptor number{QStringLiteral("#,##0.00")};
    const DateSpecificDescriptor dateAndTime{{}, true, false};
    // A store is only carried along: any owner stands for one.
    const auto owner = std::make_shared<int>(0);
    const UIValue::StoreRef storeRef(std::shared_ptr<StoreApi>(owner, static_cast<StoreApi *>(nullptr)));
    QString offset = QStringLiteral("xxAnn").toUpper();
    offset.remove(0, 2); // the characters start past the head of their block
    ASSERT_GT(offset.data_ptr().freeSpaceAtBegin(), 0);
    QString allocated = QString::fromUtf8("Ann");
    QString reserved; // empty, with a block of its own

    reserved.reserve(8);
    const QString longText(70000, QLatin1Char('z'));
    // Greek, Japanese and a character outside the basic plane (two UTF-16 units).
    const QString nonLatin = QString::fromUtf8("Ωμέγα 東京 \xF0\x9F\x99\x82");
    struct Case {
        const char *name;
        UIValue value;
    };
    const std::vector<Case> cases = {
        {"allocated text", UIValue(allocated)},
        {"literal text", UIValue(QStringLiteral("TRUE"))},
        {"null text", UIValue(QString())},
        {"empty literal", UIValue(QString::fromLatin1(""))},
        {"empty with a block", UIValue(reserved)},
        {"text past its block's head", UIValue(offset)},
        {"text of 70,000 characters", UIValue(longText)},
        {"non-Latin text", UIValue(nonLatin)},
        {"non-Latin number text", UINumberValue(QString::fromUtf8("١٢٣"), number)},
        {"text with a store", UIValue(allocated, storeRef)},
        {"number", UINumberValue(QStringLiteral("1234.5"), number, storeRef)},
        {"date and time", UIDateValue(QStringLiteral("2024-03-01 10:15"), dateAndTime)},
        {"date without settings", UIDateValue(QString::fromUtf8("2024-03-01"), std::nullopt)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RowValues row;
        row.insert(QStringLiteral("A"), c.value);
        RowValues copy = row;
        const RowValues cloned = row.clone();
        for (const RowValues *held : std::initializer_list<const RowValues *>{&row, &copy, &cloned}) {
            const RowValues::ValueRef read = held->value(QStringLiteral("A"));
            ASSERT_TRUE(read);
            EXPECT_EQ(*read, c.value);
            EXPECT_EQ(read->kind(), c.value.kind());
            EXPECT_EQ(read->settings(), c.value.settings());
            EXPECT_EQ(read->text().isNull(), c.value.text().isNull());
            EXPECT_EQ(read->text().size(), c.value.text().size());
            EXPECT_EQ(read->text().constData(), c.value.text().constData()) << "the characters are not copied";
            EXPECT_FALSE(read->store().owner_before(c.value.store()) || c.value.store().owner_before(read->store()));
            EXPECT_EQ(read->getFormattedValue(), c.value.clone().getFormattedValue());
            // A copy taken from the row is a value of its own.
            const UIValue taken = *read;
            EXPECT_EQ(taken, c.value);
        }
        copy.value(QStringLiteral("A"))->setText(QStringLiteral("other"));
        EXPECT_EQ(*row.value(QStringLiteral("A")), c.value);
        EXPECT_EQ(copy.text(QStringLiteral("A"))->toStdString(), "other");
        EXPECT_EQ(copy.value(QStringLiteral("A"))->kind(), c.value.kind());
        // A read that makes the text end in a null character leaves the cell as it was.
        row.valueAt(0)->text().utf16();
        EXPECT_EQ(*row.valueAt(0), c.value);
    }
    // Held by the local text and two cases' values: the cells and reads gave back what they took.
    EXPECT_EQ(allocated.data_ptr().d_ptr()->ref_.loadRelaxed(), 3);
}

// A read lends the row's cell: what the read makes of its own (a display, the text ending in a
// null character) goes with it, and the cell's text is neither copied nor released.
TEST(RowValuesTest, ReadsLeaveNothingBehindInTheHeapOrTheCells)
{
    const NumberFormatDescriptor number{QStringLiteral("#,##0.00")};
    QString stored = QString::fromUtf8("1234.5");
    RowValues row;
    row.insert(QStringLiteral("N"), UINumberValue(stored, number));
    row.insert(QStringLiteral("L"), UIValue(QStringLiteral("literal")));
    const UIFormattedValue display = UINumberValue(stored, number).getFormattedValue();
    const auto readAll = [&row, &display] {
        const auto shown = row.valueAt(0);
        EXPECT_EQ(shown->getFormattedValue(), display);
        const auto literal = row.valueAt(1);
        EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t *>(literal->text().utf16())), QStringLiteral("literal"));
    };
    readAll(); // the number formats' caches are made on the first read
    const size_t before = mallinfo2().uordblks;
    constexpr int kReads = 20000;
    for (int read = 0; read < kReads; ++read)
        readAll();
    // A display or a text left behind per read would be 20,000 blocks of 40 bytes or more.
    EXPECT_LT(mallinfo2().uordblks, before + 64 * 1024);
    EXPECT_EQ(stored.data_ptr().d_ptr()->ref_.loadRelaxed(), 2) << "the local text and the row's cell";
    EXPECT_EQ(*row.valueAt(0), UINumberValue(stored, number));
}

// A cell is one word: the column's tag stays in the registry, and a value the word cannot hold
// with it (a text of its own, another kind, settings or store) holds a cell of its own. Whatever the
// form, the cell reads back, copies, changes and goes as the value put in, beside cells of other
// columns, and gives back every count it took.
TEST(RowValuesTest, EveryFormOfACellReadsBackCopiesChangesAndGivesBackItsCounts)
{
    const NumberFormatDescriptor number{QStringLiteral("#,##0.00")};
    const NumberFormatDescriptor otherNumber{QStringLiteral("0.0")};
    const DateSpecificDescriptor dateAndTime{{}, true, false};
    const auto owner = std::make_shared<int>(0);
    const UIValue::StoreRef store(std::shared_ptr<StoreApi>(owner, static_cast<StoreApi *>(nullptr)));
    const auto otherOwner = std::make_shared<int>(0);
    const UIValue::StoreRef otherStore(std::shared_ptr<StoreApi>(otherOwner, static_cast<StoreApi *>(nullptr)));
    TextBlocks blocks;
    const QString inBlock = blocks.copy(u"in a shared block");
    const QString allocated = QString::fromUtf8("1234.5");
    QString offset = QStringLiteral("xx12").toUpper();
    offset.remove(0, 2);
    ASSERT_GT(offset.data_ptr().freeSpaceAtBegin(), 0);
    const QString longText(70000, QLatin1Char('7'));
    struct Case {
        const char *name;
        UIValue value;
    };
    // Every case goes into the number column, whose tag the first row sets.
    const std::vector<Case> cases = {
        {"null text", UINumberValue(QString(), number, store)},
        {"empty literal", UINumberValue(QString::fromLatin1(""), number, store)},
        {"allocated text", UINumberValue(allocated, number, store)},
        {"text in a shared block", UINumberValue(inBlock, number, store)},
        {"raw literal", UINumberValue(QStringLiteral("12.5"), number, store)},
        {"text past its block's head", UINumberValue(offset, number, store)},
        {"text of 70,000 characters", UINumberValue(longText, number, store)},
        {"plain value", UIValue(allocated, store)},
        {"null plain value without a store", UIValue(QString())},
        {"other number settings", UINumberValue(allocated, otherNumber, store)},
        {"another store", UINumberValue(allocated, number, otherStore)},
        {"no store", UINumberValue(allocated, number)},
        {"date", UIDateValue(QStringLiteral("2024-03-01 10:15"), dateAndTime, store)},
    };
    const UIValue plainCell(QStringLiteral("p"), store);
    const UIValue numberCell = UINumberValue(QStringLiteral("1"), number, store);
    const UIValue dateCell = UIDateValue(QStringLiteral("2024-01-02 03:04"), dateAndTime, store);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int countBefore = countOn(c.value.text());
        {
            const auto keys = std::make_shared<RowKeys>();
            const int p = keys->add(QStringLiteral("P"));
            const int n = keys->add(QStringLiteral("N"));
            const int d = keys->add(QStringLiteral("D"));
            RowValues first(keys);
            first.insertAt(p, plainCell);
            first.insertAt(n, numberCell);
            first.insertAt(d, dateCell);
            RowValues row(keys);
            row.insertAt(p, plainCell);
            row.insertAt(d, dateCell);
            row.insertAt(n, c.value);
            RowValues copy = row;
            const RowValues cloned = row.clone();
            RowValues apart; // its own registry: the case's value sets its column's tag there
            apart.insert(QStringLiteral("N"), c.value);
            apart.insert(QStringLiteral("D"), dateCell);
            apart.insert(QStringLiteral("P"), plainCell);
            const auto expectRow = [&](const RowValues &held, const UIValue &cell) {
                ASSERT_EQ(held.count(), 3);
                const int at = held.keys()->indexOf(QStringLiteral("N"));
                ASSERT_TRUE(held.valueAt(at));
                expectSameValue(*held.valueAt(at), cell);
                ASSERT_TRUE(held.value(QStringLiteral("P")));
                expectSameValue(*held.value(QStringLiteral("P")), plainCell);
                ASSERT_TRUE(held.value(QStringLiteral("D")));
                expectSameValue(*held.value(QStringLiteral("D")), dateCell);
                QStringList visited;
                held.forEach([&](const QString &name, const UIValue &value) {
                    visited.append(name);
                    const UIValue &put = name == QLatin1String("N") ? cell : name == QLatin1String("P") ? plainCell : dateCell;
                    EXPECT_EQ(value.kind(), put.kind());
                    EXPECT_EQ(value.settings(), put.settings());
                    EXPECT_TRUE(sameStore(value.store(), put.store()));
                });
                EXPECT_EQ(visited, &held == &apart ? (QStringList{"N", "D", "P"}) : (QStringList{"P", "N", "D"}));
            };
            for (const RowValues *held : std::initializer_list<const RowValues *>{&row, &copy, &cloned, &apart}) {
                SCOPED_TRACE(held == &row ? "row" : held == &copy ? "copy" : held == &cloned ? "clone" : "apart");
                expectRow(*held, c.value);
            }
            expectRow(first, numberCell);
            EXPECT_EQ(row, apart);
            EXPECT_EQ(apart, row);
            EXPECT_EQ(cloned, row);
            EXPECT_EQ(row == first, c.value == numberCell);

            // A change keeps the value's kind, settings and store, and stays on its side.
            {
                const RowValues::ValueEdit edited = copy.value(QStringLiteral("N"));
                ASSERT_TRUE(edited);
            }
            expectRow(copy, c.value);
            copy.value(QStringLiteral("N"))->setText(QStringLiteral("7"));
            UIValue changed = c.value;
            changed.setText(QStringLiteral("7"));
            expectRow(copy, changed);
            expectRow(row, c.value);
            EXPECT_NE(copy, row);
            // The first row's cell read back, copied and set into the changed cell's slot.
            copy.insertAt(n, *first.valueAt(n));
            expectRow(copy, numberCell);
            copy.insertAt(n, c.value);
            expectRow(copy, c.value);

            // A removed cell is no value, not a null text.
            EXPECT_TRUE(copy.remove(QStringLiteral("N")));
            EXPECT_EQ(copy.valueAt(n), nullptr);
            EXPECT_FALSE(copy.contains(QStringLiteral("N")));
            EXPECT_EQ(copy.text(QStringLiteral("N")), nullptr);
            EXPECT_EQ(copy.count(), 2);
            EXPECT_EQ(copy.names(), (QStringList{"P", "D"}));
            EXPECT_NE(copy, row);
            EXPECT_FALSE(copy.remove(QStringLiteral("N")));
            expectRow(row, c.value);
            RowValues removed = row.clone();
            removed.remove(QStringLiteral("N"));
            EXPECT_EQ(removed.clone().valueAt(n), nullptr);
        }
        EXPECT_EQ(countOn(c.value.text()), countBefore) << "every count a cell took is given back";
    }
}

// The rows of a sheet are built on two threads over one registry: each thread's values carry
// blocks of their own, yet the column's tag is set once and serves every cell of both, which is
// then a single word; the registry gives its count back when it goes.
TEST(RowValuesTest, RowsBuiltOnTwoThreadsOverOneRegistryHoldTheirCellsInOneWord)
{
    const NumberFormatDescriptor number{QStringLiteral("#,##0.00")};
    const DateSpecificDescriptor dateAndTime{{}, true, false};
    int liveStores = 0;
    {
        // Only the building threads make values of this store: their kept blocks go with them.
        auto owner = std::allocate_shared<int>(CountingAllocator<int>(&liveStores), 0);
        const UIValue::StoreRef store(std::shared_ptr<StoreApi>(owner, static_cast<StoreApi *>(nullptr)));
        owner.reset();
        ASSERT_EQ(liveStores, 1);
        constexpr int kRows = 20000;
        const auto keys = std::make_shared<RowKeys>();
        const int p = keys->add(QStringLiteral("P"));
        const int n = keys->add(QStringLiteral("N"));
        const int d = keys->add(QStringLiteral("D"));
        std::vector<RowValues> halves[2];
        halves[0].reserve(kRows);
        halves[1].reserve(kRows);
        std::atomic<int> ready{0};
        const auto build = [&](std::vector<RowValues> &rows) {
            ready.fetch_add(1);
            while (ready.load() < 2)
                std::this_thread::yield();
            for (int i = 0; i < kRows; ++i) {
                RowValues row(keys);
                row.insertAt(p, UIValue(QStringLiteral("plain"), store));
                row.insertAt(n, UINumberValue(QStringLiteral("1.5"), number, store));
                row.insertAt(d, UIDateValue(QStringLiteral("2024-03-01 10:15"), dateAndTime, store));
                rows.push_back(std::move(row));
            }
        };
        const size_t heapBefore = mallinfo2().uordblks;
        std::thread one(build, std::ref(halves[0]));
        std::thread other(build, std::ref(halves[1]));
        one.join();
        other.join();
        const size_t heapAfter = mallinfo2().uordblks;

        // Fresh registries whose first cell both threads store at once: whichever thread sets the
        // column's tag, the other's count goes back.
        constexpr int kRaces = 2000;
        std::vector<std::shared_ptr<RowKeys>> raced(kRaces);
        for (auto &registry : raced) {
            registry = std::make_shared<RowKeys>();
            registry->add(QStringLiteral("N"));
        }
        std::atomic<int> arrived{0};
        const auto race = [&] {
            for (int round = 0; round < kRaces; ++round) {
                RowValues row(raced[size_t(round)]);
                UIValue value = UINumberValue(QStringLiteral("2"), number, store);
                // Both at the line before going on, so that both often find the tag unset.
                arrived.fetch_add(1);
                while (arrived.load() < 2 * (round + 1))
                    std::this_thread::yield();
                row.insertAt(0, std::move(value));
                EXPECT_EQ(row.valueAt(0)->text(), QStringLiteral("2"));
                EXPECT_TRUE(sameStore(row.valueAt(0)->store(), store));
            }
        };
        std::thread first(race);
        std::thread second(race);
        first.join();
        second.join();
        raced.clear();
        // A row is a block of three words and its head (48 bytes with the allocator's); a cell of
        // its own would add 48 bytes more per cell.
        EXPECT_LT(heapAfter - heapBefore, size_t(2 * kRows) * 96);

        for (const std::vector<RowValues> &rows : halves) {
            for (const RowValues &row : rows) {
                ASSERT_EQ(row.count(), 3);
                const RowValues::ValueRef plain = row.valueAt(p);
                const RowValues::ValueRef amount = row.valueAt(n);
                const RowValues::ValueRef date = row.valueAt(d);
                ASSERT_TRUE(plain && amount && date);
                ASSERT_EQ(plain->kind(), UIValue::Kind::plain);
                ASSERT_EQ(plain->settings(), nullptr);
                ASSERT_EQ(amount->kind(), UIValue::Kind::number);
                ASSERT_EQ(*amount->numberSettings(), number);
                ASSERT_EQ(date->kind(), UIValue::Kind::date);
                ASSERT_EQ(*date->dateSettings(), dateAndTime);
                ASSERT_TRUE(sameStore(plain->store(), store) && sameStore(amount->store(), store)
                            && sameStore(date->store(), store));
                ASSERT_EQ(amount->text(), QStringLiteral("1.5"));
            }
        }
    }
    EXPECT_EQ(liveStores, 0) << "the rows' and the registry's counts are all given back";
}

// A row takes a row of the copy as its cells when each word reads as a cell of its slot: the
// block is then shared and reads as the cells set one by one, and a change on either side stays
// on that side. Words a cell would read otherwise are refused.
TEST(RowValuesTest, ARowTakesACopysRowAsItsCellsOnlyWhenEachWordReadsAsACell)
{
    const NumberFormatDescriptor number{QStringLiteral("#,##0.00")};
    const auto keys = std::make_shared<RowKeys>();
    for (const char *name : {"ID", "AMOUNT", "NOTE"})
        keys->add(QString::fromUtf8(name));
    ASSERT_TRUE(keys->takesTagOf(0, UIValue()));
    ASSERT_TRUE(keys->takesTagOf(1, UINumberValue(QString(), number)));
    ASSERT_TRUE(keys->takesTagOf(2, UIValue()));
    ASSERT_FALSE(keys->takesTagOf(1, UIValue())) << "the column's tag is set once";
    SheetMatrix matrix = {{"K1", "12.5", ""},
                          {"K2", "2", QString(70000, QLatin1Char('n'))},
                          {"K3", "3", "c", "past the registry's slots"},
                          {"K4", QString(), "d"}};
    RowValues built(keys);
    built.insertAt(0, UIValue(QStringLiteral("K1")));
    built.insertAt(1, UINumberValue(QStringLiteral("12.5"), number));
    built.insertAt(2, UIValue(QString::fromLatin1("")));

    RowValues taken(keys);
    ASSERT_TRUE(taken.takeCells(matrix.at(0).block()));
    EXPECT_EQ(taken.cellsBlock(), matrix.at(0).block());
    EXPECT_EQ(taken.count(), 3);
    EXPECT_EQ(taken.names(), (QStringList{"ID", "AMOUNT", "NOTE"}));
    EXPECT_EQ(taken, built);
    ASSERT_TRUE(taken.value(QStringLiteral("AMOUNT")));
    EXPECT_TRUE(taken.value(QStringLiteral("AMOUNT"))->isNumber());
    EXPECT_EQ(*taken.value(QStringLiteral("AMOUNT"))->numberSettings(), number);
    EXPECT_FALSE(taken.text(QStringLiteral("NOTE"))->isNull());
    EXPECT_EQ(taken.text(QStringLiteral("ID"))->constData(), matrix.at(0).lend(0)->constData());
    RowValues nullCell(keys);
    ASSERT_TRUE(nullCell.takeCells(matrix.at(3).block()));
    ASSERT_TRUE(nullCell.value(QStringLiteral("AMOUNT")));
    EXPECT_TRUE(nullCell.text(QStringLiteral("AMOUNT"))->isNull());

    // Refused, nothing taken: a text the copy holds as a QString of its own, more words than
    // slots, a row that holds cells, a registry without its columns' tags, no words.
    RowValues own(keys);
    EXPECT_FALSE(own.takeCells(matrix.at(1).block()));
    RowValues longer(keys);
    EXPECT_FALSE(longer.takeCells(matrix.at(2).block()));
    RowValues holding(keys);
    holding.insertAt(0, UIValue(QStringLiteral("K9")));
    EXPECT_FALSE(holding.takeCells(matrix.at(0).block()));
    const auto untagged = std::make_shared<RowKeys>();
    for (const char *name : {"ID", "AMOUNT", "NOTE"})
        untagged->add(QString::fromUtf8(name));
    RowValues fresh(untagged);
    EXPECT_FALSE(fresh.takeCells(matrix.at(0).block()));
    RowValues none(keys);
    EXPECT_FALSE(none.takeCells(nullptr));
    for (const RowValues *refused : {&own, &longer, &fresh, &none}) {
        EXPECT_EQ(refused->count(), 0);
        EXPECT_EQ(refused->cellsBlock(), nullptr);
    }
    EXPECT_EQ(holding.count(), 1);
    EXPECT_EQ(*holding.text(QStringLiteral("ID")), QStringLiteral("K9"));

    // A change on either side stays there.
    RowValues changed = taken;
    changed.value(QStringLiteral("AMOUNT"))->setText(QStringLiteral("3"));
    EXPECT_NE(changed.cellsBlock(), matrix.at(0).block());
    EXPECT_EQ(matrix.text(0, 1), QStringLiteral("12.5"));
    EXPECT_EQ(*taken.text(QStringLiteral("AMOUNT")), QStringLiteral("12.5"));
    EXPECT_TRUE(changed.value(QStringLiteral("AMOUNT"))->isNumber());
    SheetMatrix edited = matrix;
    edited.setCell(0, 0, QStringLiteral("K0"));
    EXPECT_EQ(*taken.text(QStringLiteral("ID")), QStringLiteral("K1"));
    EXPECT_EQ(taken, built);

    // The row keeps the words when the copy goes, and then changes them in place.
    const WordBlock *block = taken.cellsBlock();
    matrix = SheetMatrix();
    edited = SheetMatrix();
    EXPECT_EQ(taken, built);
    taken.value(QStringLiteral("NOTE"))->setText(QStringLiteral("now"));
    EXPECT_EQ(taken.cellsBlock(), block) << "the row alone holds the block";
    EXPECT_EQ(*taken.text(QStringLiteral("NOTE")), QStringLiteral("now"));
    EXPECT_EQ(*nullCell.text(QStringLiteral("NOTE")), QStringLiteral("d"));
}

} // namespace
