// The table figures of the list page: column widths, whether the columns fit, the slots and the
// text of each cell, on results built as the store lists them.

#include "views/layouts/table_layout_methods.h"

#include "store/front/list_datas.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace tabulon;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// An empty label falls back to the name, so a test that needs to tell a title from a column name
// must pass a label of its own. The comparison with ID makes that flag true for the ID column
// alone.
PersistentColumnDescriptor storedColumn(const QString &name, const QString &type, std::optional<double> width = std::nullopt,
                                        const QString &label = {})
{
    PersistentColumnOptions options;
    options.width = width;
    return PersistentColumnDescriptor(name, type, TypeSpecificDescriptor{}, label.isEmpty() ? name : label, {},
                                      name == QLatin1String("ID"), false, false, false, options);
}

// The name serves as the label too, and the last argument is the same for every computed column:
// the tests put a computed column's value straight into the line through lineOf.
VirtualColumnDescriptor virtualColumn(const QString &name, const QString &type, std::optional<double> width = std::nullopt)
{
    return VirtualColumnDescriptor(name, type, TypeSpecificDescriptor{}, name, {}, width, s("1"));
}

// A result over ID, NAME, AMOUNT (number), DUE (date), CLIENT (reference), PHOTO, FILE and the
// computed TOTAL, listed through a view of the given columns.
ListDatas resultOf(const QStringList &viewColumns)
{
    // The view's columns are taken as given, without checking them against the columns built here.
    // That lets a test name one the result lacks, such as GONE, or add its definition afterwards.
    ListDatas result;
    result.primaryKey = s("ID");
    // ID alone has a label unlike its name, "Key", so a title taken from the key column's label
    // cannot be mistaken for one taken from a column name.
    for (const auto &column :
         {storedColumn(s("ID"), column_type::string(), std::nullopt, s("Key")), storedColumn(s("NAME"), column_type::string()),
          storedColumn(s("AMOUNT"), column_type::number()), storedColumn(s("DUE"), column_type::date()),
          storedColumn(s("CLIENT"), column_type::reference()), storedColumn(s("PHOTO"), column_type::picture()),
          storedColumn(s("FILE"), column_type::document())})
        result.columns.insert({column.name, column});
    result.virtualColumns.insert({s("TOTAL"), virtualColumn(s("TOTAL"), column_type::number())});
    result.view.sheet = s("Items");
    result.view.columns = viewColumns;
    return result;
}

// A column left out of the values has no value at all, which differs from one given as an empty
// string; the tests use both. Labels are keyed by the name of the reference column, not by the key
// it refers to.
FilteredLine lineOf(std::initializer_list<std::pair<const char *, const char *>> values,
                    std::initializer_list<std::pair<const char *, const char *>> labels = {})
{
    FilteredLine line;
    for (const auto &[name, text] : values)
        line.values.insert(s(name), UIValue(s(text)));
    for (const auto &[name, label] : labels)
        line.referenceLabels.insert({s(name), s(label)});
    // The key is copied from the ID value, so a line built without ID has an empty primary key.
    line.primaryKey = line.values.text(s("ID")) ? *line.values.text(s("ID")) : QString();
    return line;
}

} // namespace

TEST(TableLayoutMethodsTest, AColumnIsAsWideAsItsStoredThenVirtualWidthElseAHundred)
{
    // The view can stay empty because the widths are asked for by column name.
    ListDatas result = resultOf({});
    const auto setStored = [&](const char *name, std::optional<double> width) {
        result.columns.at(s(name)).width = width;
    };
    setStored("NAME", 150);
    setStored("AMOUNT", 0);
    setStored("DUE", -20);
    // A stored name that a virtual column shares: the stored width wins when above 0.
    result.virtualColumns.insert({s("NAME"), virtualColumn(s("NAME"), column_type::string(), 300)});
    result.virtualColumns.insert({s("AMOUNT"), virtualColumn(s("AMOUNT"), column_type::number(), 120)});
    // TOTAL already exists in the virtual columns, so its width is changed in place, while NAME
    // and AMOUNT need virtual entries of their own beside the stored ones.
    result.virtualColumns.at(s("TOTAL")).width = 80;

    const struct {
        const char *column;
        double width;
    } cases[] = {
        {"NAME", 150},   // stored
        {"AMOUNT", 120}, // stored 0: the virtual one
        {"DUE", 100},    // negative
        {"ID", 100},     // missing
        {"TOTAL", 80},   // virtual only
        {"GONE", 100},   // unknown
    };
    for (const auto &c : cases)
        EXPECT_EQ(TableLayoutMethods::getColumnWidth(result, s(c.column)), c.width) << c.column;
}

TEST(TableLayoutMethodsTest, TheColumnsFitWhenTheirWidthsAndMarginsAreAvailable)
{
    // ID has no width and counts 100; with the 150 of NAME the total is 250.
    ListDatas result = resultOf({s("ID"), s("NAME")});
    result.columns.at(s("NAME")).width = 150;
    const double total = TableLayoutMethods::getTotalColumnsWidth(result);
    // The figures below rest on this total: 250 needs 336, so 86 goes to margins, and the
    // available width is the given one less 16 (352 - 16 = 336).
    ASSERT_EQ(total, 250);

    // Given 352: 336 available, exactly what the columns need.
    const TableLayout fits = TableLayoutMethods::layoutTable(352, total);
    EXPECT_EQ(fits, (TableLayout{336, 336, true, 336}));
    // One less: the columns keep their widths and the table, 336 wide, scrolls.
    const TableLayout scrolls = TableLayoutMethods::layoutTable(351, total);
    EXPECT_EQ(scrolls, (TableLayout{335, 336, false, 336}));
    // Wider: the table takes the available width.
    EXPECT_EQ(TableLayoutMethods::layoutTable(1024, total).tableWidth, 1008);
}

TEST(TableLayoutMethodsTest, FittingColumnsShareTheLineInProportionOtherwiseKeepTheirWidths)
{
    // The widths act as shares of the line: 100 of 250 parts of 500 gives 200, and 150 parts give
    // 300. Each slot starts where the previous one ends.
    const QList<TableSlot> shared = TableLayoutMethods::wrapColumnSlots({100, 150}, 500, true);
    ASSERT_EQ(shared.size(), 2);
    EXPECT_DOUBLE_EQ(shared[0].x, 0);
    EXPECT_DOUBLE_EQ(shared[0].width, 200);
    EXPECT_DOUBLE_EQ(shared[1].x, 200);
    EXPECT_DOUBLE_EQ(shared[1].width, 300);

    // When the columns do not fit, the 500 plays no part and the fraction in 150.5 is kept, as no
    // rounding to shares takes place.
    const QList<TableSlot> fixed = TableLayoutMethods::wrapColumnSlots({100, 150.5}, 500, false);
    EXPECT_EQ(fixed, (QList<TableSlot>{{0, 100}, {100, 150.5}}));

    // Shares are the widths rounded half away from zero, kept within 1..100000.
    const struct {
        double width;
        int flex;
    } flexes[] = {{100.5, 101}, {100.4, 100}, {0.4, 1}, {-3, 1}, {1e9, 100000}};
    for (const auto &c : flexes)
        EXPECT_EQ(TableLayoutMethods::flexOf(c.width), c.flex) << c.width;
    // The shares become 1 and 3, so each part of the 40 is 10. Without the lower limit 0.4 would
    // round to 0 and its column would vanish; rounding 2.5 to 2 would give other widths too.
    const QList<TableSlot> clamped = TableLayoutMethods::wrapColumnSlots({0.4, 2.5}, 40, true);
    EXPECT_DOUBLE_EQ(clamped[0].width, 10);
    EXPECT_DOUBLE_EQ(clamped[1].width, 30);
}

TEST(TableLayoutMethodsTest, AViewWithoutColumnsShowsTheKeyColumnTitledWithItsLabelAndCountsTwoHundred)
{
    const ListDatas result = resultOf({});
    // The total for an empty view is a figure of its own: the one column shown below is only 100
    // wide.
    EXPECT_EQ(TableLayoutMethods::getTotalColumnsWidth(result), 200);
    const QList<TableColumn> columns = TableLayoutMethods::columnsOf(result);
    ASSERT_EQ(columns.size(), 1);
    // The type is empty although the result stores ID as a string column.
    EXPECT_EQ(columns[0], (TableColumn{s("ID"), s("Key"), QString(), 100, true}));
    EXPECT_EQ(TableLayoutMethods::cellOf(result, lineOf({{"ID", "k7"}, {"NAME", "seven"}}), columns[0]).text, s("k7"));
}

TEST(TableLayoutMethodsTest, AColumnTheResultLacksIsTitledWithTheKeyColumnsLabel)
{
    const ListDatas result = resultOf({s("NAME"), s("GONE")});
    const QList<TableColumn> columns = TableLayoutMethods::columnsOf(result);
    ASSERT_EQ(columns.size(), 2);
    EXPECT_EQ(columns[0].title, s("NAME"));
    EXPECT_EQ(columns[1].title, s("Key"));
    EXPECT_EQ(columns[1].type, QString());
    // The cell is still read from the line by column name, so a value shows even when the result
    // does not define its column.
    EXPECT_EQ(TableLayoutMethods::cellOf(result, lineOf({{"ID", "k1"}, {"GONE", "x"}}), columns[1]).text, s("x"));
}

TEST(TableLayoutMethodsTest, CellsShowTheirTextAsTheTypeWants)
{
    // The view lists all eight columns in a fixed order, and the cases below pick them by
    // position, from 0 for ID to 7 for TOTAL. A change of order here must be carried over to them.
    const ListDatas result = resultOf({s("ID"), s("NAME"), s("AMOUNT"), s("DUE"), s("CLIENT"), s("PHOTO"), s("FILE"), s("TOTAL")});
    const QList<TableColumn> columns = TableLayoutMethods::columnsOf(result);
    // Every column has a value, so the empty cells expected for PHOTO, FILE and TOTAL come from
    // the type or the failure, not from missing data. TOTAL is a number column, yet its failed
    // cell is expected on the left, unlike AMOUNT.
    const FilteredLine line = lineOf({{"ID", "k1"},
                                      {"NAME", "<b>x</b>"},
                                      {"AMOUNT", "12"},
                                      {"DUE", "2026-01-05"},
                                      {"CLIENT", "c1"},
                                      {"PHOTO", "p.png"},
                                      {"FILE", "f.pdf"},
                                      {"TOTAL", "__ERROR__Unknown variable NOPE"}},
                                     {{"CLIENT", "Ann"}});
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    const struct {
        int column;
        TableCell cell;
    } cases[] = {
        {0, {s("k1"), left}},
        {1, {s("<b>x</b>"), left}},   // markup is text
        {2, {s("12"), right}},        // numbers and dates on the right
        {3, {line.values.value(s("DUE"))->getFormattedValue().text, right}},
        {4, {s("Ann"), left}},        // a reference shows its label
        {5, {QString(), left}},       // pictures and documents have cells of their own
        {6, {QString(), left}},
        {7, {QString(), left}},       // a failed computation shows nothing, whatever the type
    };
    for (const auto &c : cases)
        EXPECT_EQ(TableLayoutMethods::cellOf(result, line, columns.at(c.column)), c.cell) << c.column;
    // A reference without a label for its column shows nothing, not its key.
    EXPECT_EQ(TableLayoutMethods::cellOf(result, lineOf({{"CLIENT", "c1"}}), columns.at(4)).text, QString());
}

TEST(TableLayoutMethodsTest, AOneColumnViewShowsTheKeyForAnEmptyCell)
{
    // The key stands in only when the view has exactly one column, marked with a leading #. An
    // empty string and a missing value are treated alike.
    const ListDatas single = resultOf({s("NAME")});
    const TableColumn name = TableLayoutMethods::columnsOf(single).first();
    EXPECT_EQ(TableLayoutMethods::cellOf(single, lineOf({{"ID", "K"}, {"NAME", ""}}), name).text, s("#K"));
    EXPECT_EQ(TableLayoutMethods::cellOf(single, lineOf({{"ID", "K"}}), name).text, s("#K"));
    EXPECT_EQ(TableLayoutMethods::cellOf(single, lineOf({{"ID", "K"}, {"NAME", "n"}}), name).text, s("n"));
    // Without a key value there is nothing to show.
    EXPECT_EQ(TableLayoutMethods::cellOf(single, lineOf({{"NAME", ""}}), name).text, QString());
    // A failed computation stays empty there too.
    const ListDatas computed = resultOf({s("TOTAL")});
    // The line does have a key, so the empty text shows that a failure is told apart from an empty
    // value before the key could stand in.
    EXPECT_EQ(TableLayoutMethods::cellOf(computed, lineOf({{"ID", "K"}, {"TOTAL", "__ERROR__x"}}),
                                         TableLayoutMethods::columnsOf(computed).first())
                  .text,
              QString());
    // Two columns: an empty cell stays empty.
    const ListDatas two = resultOf({s("NAME"), s("ID")});
    // NAME has no value and the line has the key K, as in the one-column case; the second column
    // alone makes the difference.
    EXPECT_EQ(TableLayoutMethods::cellOf(two, lineOf({{"ID", "K"}}), TableLayoutMethods::columnsOf(two).first()).text,
              QString());
}

TEST(TableLayoutMethodsTest, RowsAreTallerWhenTheViewShowsAPicture)
{
    // The result defines PHOTO here too, so the lower height shows that only the columns named by
    // the view count.
    EXPECT_EQ(TableLayoutMethods::rowHeightOf(resultOf({s("ID"), s("NAME")})), 45);
    EXPECT_EQ(TableLayoutMethods::rowHeightOf(resultOf({s("ID"), s("PHOTO")})), 110);
    EXPECT_EQ(TableLayoutMethods::rowHeightOf(resultOf({s("FILE")})), 45);
    // SHOT is in the view before it is defined; the virtual column added next gives it its picture
    // type, which raises the row just as a stored picture does.
    ListDatas computed = resultOf({s("SHOT")});
    computed.virtualColumns.insert({s("SHOT"), virtualColumn(s("SHOT"), column_type::picture())});
    EXPECT_EQ(TableLayoutMethods::rowHeightOf(computed), 110);
}
