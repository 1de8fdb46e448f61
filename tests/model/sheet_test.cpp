/*
 * Checks how sheet, column and whole-model descriptors are built, defaulted and cloned. Small
 * builders in the unnamed namespace fill in the arguments a test does not care about, so its body
 * shows the values that matter. The range cases run one body over a table and read the messages
 * kept by Logger, which the fixture clears before each case. The mutation tests save the text from
 * describe(), edit a clone, then describe the source again, so data shared between the two shows
 * up as a changed text.
 */
#include "model/sheet.h"

#include "store/front/descriptor_text.h"
#include "utils/logger.h"

#include <gtest/gtest.h>

using namespace tabulon;
using tabulon::test::describe;

namespace {

// The name doubles as the label and the reference is empty. The three flags after primaryKey
// (cascadeDelete, synchronized, mandatory) stay false, so the primary key is the one flag a test
// can vary here.
PersistentColumnDescriptor textColumn(const QString &name, bool primaryKey = false)
{
    return PersistentColumnDescriptor(
        name, column_type::string(), TypeSpecificDescriptor{}, name, QString(), primaryKey, false, false, false);
}

// Keys each column by its own name, so the map key and the column's name field cannot disagree.
// Columns go in following the list, which the primary key test needs because its result depends on
// their order.
PersistentColumns columnsOf(std::initializer_list<PersistentColumnDescriptor> list)
{
    PersistentColumns columns;
    for (const PersistentColumnDescriptor &column : list)
        columns.insert({column.name, column});
    return columns;
}

// Passes no columns, views or options, so sheets built from two texts can differ only by what was
// read from the range.
SheetDescriptor sheetWithRange(const QString &range)
{
    return SheetDescriptor::fromUserValues(QStringLiteral("Tasks"), {}, {}, {}, range, {});
}

// Looks for a substring, so the wording around the range can change without breaking the tests. An
// empty text would match any line; the caller avoids that by adding quotes around the range.
bool loggedContaining(const QString &text)
{
    for (const QString &line : Logger::debugMessages()) {
        if (line.contains(text))
            return true;
    }
    return false;
}

// One range text with the four bounds expected from it. The texts are UTF-8 and become QString in
// the test body.
struct RangeCase {
    const char *text;
    const char *startColumn;
    int startRow;
    const char *endColumn;
    int endRow;
    // True when the text must be reported in the debug messages. False asks for no message at all,
    // so the empty text has to take the default silently, while "everything" takes the same
    // default with a message.
    bool logged;
};

class SheetRangeTest : public ::testing::TestWithParam<RangeCase> {
protected:
    // A message left by an earlier test would fail the cases that expect an empty list.
    void SetUp() override { Logger::resetForTesting(); }
};

} // namespace

TEST_P(SheetRangeTest, ReadsTheRangeOrFallsBackToTheDefault)
{
    const RangeCase &c = GetParam();
    const SheetDescriptor sheet = sheetWithRange(QString::fromUtf8(c.text));
    EXPECT_EQ(sheet.startColumn, QString::fromUtf8(c.startColumn));
    EXPECT_EQ(sheet.startRow, c.startRow);
    EXPECT_EQ(sheet.endColumn, QString::fromUtf8(c.endColumn));
    EXPECT_EQ(sheet.endRow, c.endRow);
    // The quotes are part of the search: for " B2:F30" the message must show the leading space
    // right after the opening quote, which proves that the text was logged untrimmed.
    if (c.logged) {
        EXPECT_TRUE(loggedContaining(QLatin1Char('"') + QString::fromUtf8(c.text) + QLatin1Char('"')));
    } else {
        EXPECT_TRUE(Logger::debugMessages().empty());
    }
}

// The fallback is all or nothing: "B2:F" gives A1:Z1000, not B2 with a default end. In
// "B2:F99999999999" the digits are well formed but the number does not fit an int, and that also
// drops the valid start. The ends are not put in order either: "AA007:zz1" keeps start row 7 and
// end row 1.
INSTANTIATE_TEST_SUITE_P(Ranges, SheetRangeTest,
    ::testing::Values(RangeCase{"", "A", 1, "Z", 1000, false}, // what creators pass
        RangeCase{"A1:Z1000", "A", 1, "Z", 1000, false}, // what creators pass
        RangeCase{"B2:F30", "B", 2, "F", 30, false}, //
        RangeCase{"B2:F30 and more", "B", 2, "F", 30, false}, // not anchored at the end
        RangeCase{"AA007:zz1", "AA", 7, "zz", 1, false}, // case kept, zeros read
        RangeCase{"2:30", "", 2, "", 30, false}, // letters may be missing
        RangeCase{"everything", "A", 1, "Z", 1000, true}, // no match
        RangeCase{" B2:F30", "A", 1, "Z", 1000, true}, // anchored at the start
        RangeCase{"B:F30", "A", 1, "Z", 1000, true}, // start row missing
        RangeCase{"B2:F", "A", 1, "Z", 1000, true}, // end row missing
        RangeCase{"B2:F99999999999", "A", 1, "Z", 1000, true}, // overflows
        RangeCase{"É2:F30", "A", 1, "Z", 1000, true})); // ASCII letters only

// Two flagged columns are accepted, not refused. Code is flagged first and Ref later, so Ref
// replaces it; the unflagged Notes after it changes nothing.
TEST(SheetDescriptorTest, PrimaryKeyIsTheLastFlaggedColumnInColumnOrder)
{
    const SheetDescriptor sheet = SheetDescriptor::fromUserValues(QStringLiteral("People"),
        columnsOf({textColumn(QStringLiteral("Code"), true), textColumn(QStringLiteral("Name")),
            textColumn(QStringLiteral("Ref"), true), textColumn(QStringLiteral("Notes"))}),
        {}, {}, QString(), {});
    EXPECT_EQ(sheet.primaryKey, QStringLiteral("Ref"));
}

// The sheet holds just a Name column, so the resulting key names a column that does not exist.
// Code that looks up primaryKey in columns has to allow for a miss.
TEST(SheetDescriptorTest, PrimaryKeyIsIdWhenNoColumnIsFlaggedEvenWithoutSuchColumn)
{
    const SheetDescriptor sheet = SheetDescriptor::fromUserValues(
        QStringLiteral("People"), columnsOf({textColumn(QStringLiteral("Name"))}), {}, {}, QString(), {});
    EXPECT_EQ(sheet.primaryKey, QStringLiteral("ID"));
}

TEST(SheetDescriptorTest, FromUserValuesTakesEveryOtherArgumentUnchanged)
{
    const QList<FormDescriptor> views{
        {.sheet = QStringLiteral("Lines"), .label = QStringLiteral("Lines"), .refCol = QStringLiteral("Order")}};
    VirtualColumns virtualColumns;
    virtualColumns.insert({QStringLiteral("Total"),
        VirtualColumnDescriptor(QStringLiteral("Total"), column_type::number(),
            NumberFormatDescriptor{QStringLiteral("0.00")}, QStringLiteral("Total"), QString(), 90.0,
            QStringLiteral("SUM(Lines.Amount)"))});
    // The options are an aggregate filled with designated initialisers, which C++ requires in the
    // order the fields are declared. Reordering those fields breaks this call at compile time.
    const SheetDescriptor sheet
        = SheetDescriptor::fromUserValues(QStringLiteral("Orders"), columnsOf({textColumn(QStringLiteral("ID"))}),
            virtualColumns, views, QStringLiteral("A1:Z1000"), {QStringLiteral("ID")},
            {.actions = {{ActionType::email, QStringLiteral("Mail")}},
                .doneColumn = QStringLiteral("Shipped"),
                .formVirtualColumns = {QStringLiteral("Total")},
                .referenceConstraintExceptions = {{RefExceptionKind::pinLevel, {QStringLiteral("Client")},
                    QStringLiteral("Clients"), QStringLiteral("pinned")}},
                .uniqueConstraints = {{{QStringLiteral("ID"), QStringLiteral("Shipped")}}}});

    EXPECT_EQ(sheet.label, QStringLiteral("Orders"));
    EXPECT_EQ(sheet.columns.size(), 1u);
    EXPECT_EQ(sheet.virtualColumns, virtualColumns);
    EXPECT_EQ(sheet.formDescriptors, views);
    EXPECT_EQ(sheet.refDisplayName, QStringList{QStringLiteral("ID")});
    EXPECT_EQ(sheet.doneColumn, QStringLiteral("Shipped"));
    EXPECT_EQ(sheet.formVirtualColumns, QStringList{QStringLiteral("Total")});
    // ASSERT stops the test here if the list is empty; with EXPECT the next line would index past
    // its end. The two later size checks do the same job.
    ASSERT_EQ(sheet.actions.size(), 1);
    EXPECT_EQ(sheet.actions[0].column, QStringLiteral("Mail"));
    ASSERT_EQ(sheet.referenceConstraintExceptions.size(), 1);
    EXPECT_EQ(sheet.referenceConstraintExceptions[0].level, QStringLiteral("Clients"));
    ASSERT_EQ(sheet.uniqueConstraints.size(), 1);
    EXPECT_EQ(sheet.uniqueConstraints[0].columns.size(), 2);
}

// Aggregate initialisation does not go through fromUserValues, so the range A1:Z1000 and the key
// ID must also come from the member defaults. This keeps the two ways of building a sheet in
// agreement.
TEST(SheetDescriptorTest, DefaultsHoldForADescriptorBuiltFromSomeFields)
{
    const SheetDescriptor sheet{.label = QStringLiteral("Notes")};
    EXPECT_EQ(sheet.startColumn, QStringLiteral("A"));
    EXPECT_EQ(sheet.startRow, 1);
    EXPECT_EQ(sheet.endColumn, QStringLiteral("Z"));
    EXPECT_EQ(sheet.endRow, 1000);
    EXPECT_EQ(sheet.primaryKey, QStringLiteral("ID"));
    EXPECT_TRUE(sheet.actions.isEmpty());
    EXPECT_TRUE(sheet.uniqueConstraints.isEmpty());

    const PersistentColumnDescriptor column;
    EXPECT_EQ(column.type, column_type::string());
    EXPECT_FALSE(column.width.has_value());
    // A column without settings of its own holds the plain alternative of the variant, so code
    // that visits typeSpecific has to handle it.
    EXPECT_TRUE(std::holds_alternative<TypeSpecificDescriptor>(column.typeSpecific));
    EXPECT_EQ(ParagraphDescriptor{}.linesCount, 3);
    EXPECT_TRUE(FormDescriptor{}.sortAscending);
}

// A field named in the argument of clone replaces the source's value, and a field left out is
// copied. With no argument the clone equals its source.
TEST(SheetDescriptorTest, CloneWithReplacementsTakesThemAndCopiesTheRest)
{
    // The range C3:D40 and the key Code both differ from the defaults, so a clone that fell back
    // to A1:Z1000 or ID would be noticed.
    SheetDescriptor source = SheetDescriptor::fromUserValues(QStringLiteral("People"),
        columnsOf({textColumn(QStringLiteral("Code"), true), textColumn(QStringLiteral("Name"))}), {}, {},
        QStringLiteral("C3:D40"), {QStringLiteral("Name")}, {.doneColumn = QStringLiteral("Name")});

    // The new columns flag another key: the copy still keeps the source's primary key and range.
    PersistentColumns newColumns = columnsOf({textColumn(QStringLiteral("Other"), true)});
    const SheetDescriptor copy = source.clone({.newColumns = newColumns,
        .newLabel = QStringLiteral("Persons"),
        .newUniqueConstraints = QList<UniqueConstraint>{{{QStringLiteral("Other")}}}});

    EXPECT_EQ(copy.columns, newColumns);
    EXPECT_EQ(copy.label, QStringLiteral("Persons"));
    EXPECT_EQ(copy.uniqueConstraints.size(), 1);
    EXPECT_EQ(copy.primaryKey, QStringLiteral("Code"));
    EXPECT_EQ(copy.startColumn, QStringLiteral("C"));
    EXPECT_EQ(copy.endRow, 40);
    EXPECT_EQ(copy.refDisplayName, source.refDisplayName);
    EXPECT_EQ(copy.doneColumn, QStringLiteral("Name"));
    // The text and operator== are two separate comparisons, so a field skipped by one of them can
    // still be caught by the other.
    EXPECT_EQ(describe(source.clone()), describe(source));
    EXPECT_EQ(source.clone(), source);
}

// The edits go below the top level: a column inside the map, a list inside the first view and a
// list inside the first exception. A clone that shared such an inner part with its source would
// pass a test that replaced whole fields.
TEST(SheetDescriptorTest, MutatingAClonedSheetLeavesTheSourceUnchanged)
{
    const SheetDescriptor source = SheetDescriptor::fromUserValues(QStringLiteral("People"),
        columnsOf({textColumn(QStringLiteral("Name"))}), {},
        {{.sheet = QStringLiteral("People"), .columns = {QStringLiteral("Name")}}}, QString(), {QStringLiteral("Name")},
        {.actions = {{ActionType::sms, QStringLiteral("Name")}},
            .referenceConstraintExceptions
            = {{RefExceptionKind::leaf, {QStringLiteral("Name")}, std::nullopt, QString()}}});
    // Saved as text, not as another clone: a clone that shared data with the source would change
    // along with it, and the final comparison would pass wrongly.
    const std::string before = describe(source);

    SheetDescriptor copy = source.clone();
    // operator[] gives a reference to the stored column, so these lines edit it in place. The next
    // one also switches the variant to another alternative.
    copy.columns[QStringLiteral("Name")].label = QStringLiteral("changed");
    copy.columns[QStringLiteral("Name")].typeSpecific = ParagraphDescriptor{5};
    copy.columns.insert({QStringLiteral("Extra"), textColumn(QStringLiteral("Extra"))});
    copy.formDescriptors[0].columns.append(QStringLiteral("Extra"));
    copy.refDisplayName.append(QStringLiteral("Extra"));
    copy.actions[0].column = QStringLiteral("Extra");
    copy.referenceConstraintExceptions[0].columns[0] = QStringLiteral("Extra");

    EXPECT_EQ(describe(source), before);
}

TEST(MetaDatasTest, MutatingACloneLeavesTheSourceUnchanged)
{
    MetaDatas source;
    // B goes in before A on purpose: a container sorted by name would put A first and fail the
    // order check below.
    source.sheets.insert({QStringLiteral("B"),
        SheetDescriptor::fromUserValues(
            QStringLiteral("B"), columnsOf({textColumn(QStringLiteral("ID"))}), {}, {}, QString(), {})});
    source.sheets.insert(
        {QStringLiteral("A"), SheetDescriptor::fromUserValues(QStringLiteral("A"), {}, {}, {}, QString(), {})});
    source.views.append(
        {.sheet = QStringLiteral("B"), .label = QStringLiteral("All B"), .columns = {QStringLiteral("ID")}});
    const std::string before = describe(source);

    MetaDatas copy = source.clone();
    EXPECT_EQ(copy, source);
    // Insertion order, not name order.
    EXPECT_EQ(copy.sheets.begin()->first, QStringLiteral("B"));

    copy.sheets[QStringLiteral("B")].columns[QStringLiteral("ID")].mandatory = true;
    copy.sheets[QStringLiteral("B")].columns[QStringLiteral("ID")].width = 40;
    copy.sheets.erase(QStringLiteral("A"));
    copy.views[0].columns.clear();

    EXPECT_EQ(describe(source), before);
    // Proves that the edits took effect. If they had not, the unchanged source above would show
    // nothing.
    EXPECT_NE(copy, source);
}

TEST(ColumnDescriptorTest, CopyWithChangesOnlyPreventLinkExisting)
{
    const PersistentColumnDescriptor source(QStringLiteral("Client"), column_type::reference(),
        TypeSpecificDescriptor{}, QStringLiteral("Client"), QStringLiteral("Clients"), false, true, false, true,
        {.preventRemoveIfReferenced = true, .width = 120.0});
    // The argument is the new value of preventLinkExisting, not a request to switch it.
    const PersistentColumnDescriptor linked = source.copyWith(true);
    EXPECT_TRUE(linked.preventLinkExisting);
    EXPECT_FALSE(source.preventLinkExisting);
    // Built from the source by setting the one field by hand. Comparing whole columns then shows
    // that the rest was carried over, including the width of 120 and preventRemoveIfReferenced.
    PersistentColumnDescriptor expected = source;
    expected.preventLinkExisting = true;
    EXPECT_EQ(linked, expected);
    EXPECT_EQ(linked.copyWith(false), source);
}

TEST(ColumnDescriptorTest, ConstructorPutsEachFlagInItsField)
{
    // Positional flags are easy to swap: each one set alone must land in its own field.
    const QString name = QStringLiteral("C");
    const auto build = [&](bool pk, bool cascade, bool sync, bool mandatory) {
        return PersistentColumnDescriptor(name, column_type::string(), {}, name, {}, pk, cascade, sync, mandatory);
    };
    EXPECT_TRUE(build(true, false, false, false).primaryKey);
    EXPECT_TRUE(build(false, true, false, false).cascadeDelete);
    EXPECT_TRUE(build(false, false, true, false).synchronized);
    EXPECT_TRUE(build(false, false, false, true).mandatory);
    EXPECT_EQ(describe(build(false, false, false, false)), "column \"C\" type=\"STRING\" label=\"C\" plain ref=\"\"");
    // The rarer options come in a trailing aggregate and are named at the call, so they cannot be
    // swapped by position as the four bools can.
    const PersistentColumnDescriptor options(
        name, column_type::string(), {}, name, {}, false, false, false, false, {.preventLinkExisting = true});
    EXPECT_TRUE(options.preventLinkExisting);
    EXPECT_FALSE(options.preventRemoveIfReferenced);
}

// Total is in both maps with different labels and types, which shows which map answered: "Stored
// total" with the number type, not "Computed Total" with the date type. Late is only virtual, so
// it reaches the second lookup.
TEST(MetaColDescriptorTest, StoredColumnWinsThenVirtualThenNone)
{
    const PersistentColumns columns
        = columnsOf({PersistentColumnDescriptor(QStringLiteral("Total"), column_type::number(),
            NumberFormatDescriptor{}, QStringLiteral("Stored total"), QString(), false, false, false, false)});
    VirtualColumns virtualColumns;
    for (const QString &name : {QStringLiteral("Total"), QStringLiteral("Late")})
        virtualColumns.insert({name,
            VirtualColumnDescriptor(name, column_type::date(), DateSpecificDescriptor{},
                QStringLiteral("Computed ") + name, QString(), std::nullopt, QStringLiteral("TODAY()"))});

    EXPECT_EQ(MetaColDescriptor::getDescriptor(columns, virtualColumns, QStringLiteral("Total")),
        (MetaColDescriptor{QStringLiteral("Stored total"), column_type::number()}));
    EXPECT_EQ(MetaColDescriptor::getDescriptor(columns, virtualColumns, QStringLiteral("Late")),
        (MetaColDescriptor{QStringLiteral("Computed Late"), column_type::date()}));
    // A name found in neither map gives an empty optional, not an exception or a blank descriptor.
    EXPECT_EQ(MetaColDescriptor::getDescriptor(columns, virtualColumns, QStringLiteral("Missing")), std::nullopt);
}

// The lists are compared position by position, so adding, removing or moving a type fails here.
TEST(ColumnTypeTest, PickersListTheSevenTypesInTheirOrder)
{
    EXPECT_EQ(column_type::pickerOrder(),
        (QStringList{QStringLiteral("STRING"), QStringLiteral("NUMBER"), QStringLiteral("DATE"),
            QStringLiteral("PICTURE"), QStringLiteral("DOCUMENT"), QStringLiteral("REFERENCE"),
            QStringLiteral("PARAGRAPH")}));
}
