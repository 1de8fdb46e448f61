// The metadata grid: what the writer produces cell for cell, what the reader makes of it, and the
// reader's handling of grids edited by other means.

#include "parser/parser.h"

#include "parser/grid_text.h"
#include "store/front/descriptor_text.h"
#include "utils/logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

using namespace tabulon;
using tabulon::test::describe;
using tabulon::test::expectSameGrid;
using tabulon::test::TextGrid;
using tabulon::test::toText;

namespace {

// An empty literal gives an empty QString, which compares equal to the default QString() used in
// other expectations.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QStringList names(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *name : list)
        out.append(s(name));
    return out;
}

// Files a descriptor under its own name, so key and name cannot disagree. The order of the calls
// matters: the expected grids list the columns as they were added, for example ID before Due.
template <typename Map, typename Column>
void add(Map &map, const Column &column)
{
    map.insert({column.name, column});
}

// Starts a stored column with an empty string and four false flags. Fixtures that need a
// reference, a primary key or another flag set it on the returned descriptor before adding it to
// the map.
PersistentColumnDescriptor stored(const char *name, const QString &type, TypeSpecificSettings settings,
    const char *label, PersistentColumnOptions options = {})
{
    return PersistentColumnDescriptor(
        s(name), type, std::move(settings), s(label), QString(), false, false, false, false, options);
}

// The inverse of toText. Blank rows and empty trailing cells are carried over as they are, because
// several reader cases depend on them.
GridRows toGrid(const TextGrid &text)
{
    GridRows rows;
    for (const auto &row : text) {
        GridRow cells;
        for (const std::string &cell : row)
            cells.append(QString::fromStdString(cell));
        rows.append(cells);
    }
    return rows;
}

// The example grid: one sheet Tasks with a primary key, a DATE column and a virtual column, and one
// main view All of Tasks.
MetaDatas tasksExample()
{
    PersistentColumns columns;
    PersistentColumnDescriptor id = stored("ID", column_type::string(), TypeSpecificDescriptor{}, "ID");
    // Must be set before add(), which stores a copy of the column in the map.
    id.primaryKey = true;
    add(columns, id);
    add(columns, stored("Due", column_type::date(), DateSpecificDescriptor{}, "Due date"));
    VirtualColumns virtualColumns;
    add(virtualColumns,
        VirtualColumnDescriptor(s("Late"), column_type::string(), TypeSpecificDescriptor{}, s("Late"), QString(),
            std::nullopt, s("the expression text")));
    MetaDatas metaDatas;
    // The empty range and the empty last list leave no trace in kTasksGrid: it has neither a RANGE
    // nor a REF_COLS row.
    metaDatas.sheets.insert(
        {s("Tasks"), SheetDescriptor::fromUserValues(s("My tasks"), columns, virtualColumns, {}, QString(), {})});
    // sortAscending keeps its default here, and the grid has no row for it. Only a descending view
    // gets a SORT_ASCENDING row, as the form view of realisticMetaDatas() shows.
    metaDatas.views.append(
        {.sheet = s("Tasks"), .label = s("All"), .columns = names({"ID", "Due"}), .sortColumn = s("Due")});
    return metaDatas;
}

// The number of empty leading cells is the depth of a row. A row with a key alone opens a section,
// and deeper rows with key and value are its properties. The first 17 rows are the sheet and the
// remaining 8 the view; FormViewsSitInsideTheirSheetOneCellFurtherRight splits the grid at that
// index, so adding or removing a sheet row here means changing the 17 there.
const TextGrid kTasksGrid{
    {"SHEET"},
    {"", "NAME", "Tasks"},
    {"", "LABEL", "My tasks"},
    {"", "COLUMN"},
    {"", "", "NAME", "ID"},
    {"", "", "LABEL", "ID"},
    {"", "", "TYPE", "STRING"},
    {"", "", "PRIMARY_KEY", "TRUE"},
    {"", "COLUMN"},
    {"", "", "NAME", "Due"},
    {"", "", "LABEL", "Due date"},
    {"", "", "TYPE", "DATE"},
    {"", "V_COLUMN"},
    {"", "", "NAME", "Late"},
    {"", "", "LABEL", "Late"},
    {"", "", "TYPE", "STRING"},
    {"", "", "EXPRESSION", "the expression text"},
    {"VIEW"},
    {"", "SHEET", "Tasks"},
    {"", "LABEL", "All"},
    {"", "SORT_COLUMN", "Due"},
    {"", "COLUMN"},
    {"", "", "NAME", "ID"},
    {"", "COLUMN"},
    {"", "", "NAME", "Due"},
};

// Several sheets (not in name order), every column type and flag, virtual columns, form and main
// views with conditions, actions, unique constraints and exemptions, and the values that the grid
// cannot keep: a range, an empty sheet label, a stored column's hideDate, fractional widths.
MetaDatas realisticMetaDatas()
{
    // Sheets are inserted as Orders, Clients, Sellers, and kRealisticGrid lists them in that same
    // order, so a writer that sorted them by name would fail.
    MetaDatas metaDatas;
    {
        PersistentColumns columns;
        PersistentColumnDescriptor id = stored("ID", column_type::string(), {}, "ID");
        id.primaryKey = true;
        add(columns, id);
        PersistentColumnDescriptor client
            = stored("Client", column_type::reference(), {}, "Client", {.preventLinkExisting = true});
        client.reference = s("Clients");
        client.cascadeDelete = true;
        add(columns, client);
        PersistentColumnDescriptor seller
            = stored("Seller", column_type::reference(), {}, "Seller", {.preventRemoveIfReferenced = true});
        seller.reference = s("Sellers");
        seller.mandatory = true;
        add(columns, seller);
        add(columns, stored("Amount", column_type::number(), NumberFormatDescriptor{s("#,##0.00")}, "Amount"));
        add(columns, stored("Date", column_type::date(), DateSpecificDescriptor{}, "Date"));
        // A width of 60.4 is written as "60", which the round trip test has to repeat in its
        // expected structure.
        PersistentColumnDescriptor invoice = stored("Invoice", column_type::document(), {}, "Invoice", {.width = 60.4});
        invoice.synchronized = true;
        add(columns, invoice);
        add(columns, stored("Delivered", column_type::string(), {}, "Delivered"));

        VirtualColumns virtualColumns;
        // hideDate is set on a virtual column here and gets a HIDE_DATE row. The stored column
        // Since of the Clients sheet sets it too, but has no such row.
        add(virtualColumns,
            VirtualColumnDescriptor(s("Late"), column_type::date(), DateSpecificDescriptor{QString(), true, true},
                s("Late"), QString(), 90.0, s("Date < TODAY()")));
        add(virtualColumns,
            VirtualColumnDescriptor(s("Summary"), column_type::paragraph(), ParagraphDescriptor{2}, s("Summary"),
                QString(), std::nullopt, s("Client.Name & ' ' & Amount")));
        add(virtualColumns,
            VirtualColumnDescriptor(s("ClientRef"), column_type::reference(), {}, s("Client (ref)"), s("Clients"),
                std::nullopt, s("Client")));

        // The two exceptions cover both ends of the REF_CONSTRAINT encoding. Without a sheet and
        // text the first becomes "leaf:Client::", keeping its empty fields. The second joins its
        // path with "+" and ends in a text that itself holds a colon, "keep: the client", which
        // must come back whole.
        metaDatas.sheets.insert({s("Orders"),
            SheetDescriptor::fromUserValues(s("Orders"), columns, virtualColumns, {}, QString(),
                names({"ID", "Client"}),
                {.doneColumn = s("Delivered"),
                    .formVirtualColumns = names({"Late", "Summary"}),
                    .referenceConstraintExceptions
                    = {{RefExceptionKind::leaf, names({"Client"}), std::nullopt, QString()},
                        {RefExceptionKind::pinLevel, names({"Client", "Seller"}), s("Clients"), s("keep: the client")}},
                    .uniqueConstraints = {{names({"ID"})}, {names({"Client", "Date"})}}})});
    }
    {
        PersistentColumns columns;
        add(columns, stored("ID", column_type::string(), {}, "Id", {.width = 80.0}));
        // Changes the entry already in the map. The name must match the one just added.
        columns[s("ID")].primaryKey = true;
        PersistentColumnDescriptor name = stored("Name", column_type::string(), {}, "Name");
        name.mandatory = true;
        add(columns, name);
        add(columns, stored("Phone", column_type::string(), {}, "Phone"));
        // Carries two losses at once: hideDate is not written for a stored column, and the width
        // 120.5 becomes "121".
        add(columns,
            stored("Since", column_type::date(), DateSpecificDescriptor{s("dd/MM/yyyy"), true, true}, "Client since",
                {.width = 120.5}));
        PersistentColumnDescriptor logo = stored("Logo", column_type::picture(), {}, "Logo");
        logo.synchronized = true;
        add(columns, logo);
        // The empty label is written as a LABEL key without a value cell. The reader takes that
        // row for an empty section, so the label is still empty after the round trip.
        add(columns, stored("Notes", column_type::paragraph(), ParagraphDescriptor{5}, ""));

        VirtualColumns virtualColumns;
        add(virtualColumns,
            VirtualColumnDescriptor(s("OrderCount"), column_type::number(), NumberFormatDescriptor{s("0")}, s("Orders"),
                QString(), std::nullopt, s("COUNT(Orders)")));

        // A form view belongs to the sheet that shows it, here Clients, while its own sheet field
        // names the one whose rows it lists, here Orders. Its section is therefore written inside
        // the Clients section.
        const QList<FormDescriptor> formViews{{.sheet = s("Orders"),
            .label = s("Orders of the client"),
            .refCol = s("Client"),
            .columns = names({"ID", "Amount"}),
            .sortColumn = s("Date"),
            .sortAscending = false}};
        // The empty label and the range B2:F30 have no row in the grid. On reading, the label
        // falls back to the sheet's name and the range to the default one.
        metaDatas.sheets.insert({s("Clients"),
            SheetDescriptor::fromUserValues(QString(), columns, virtualColumns, formViews, s("B2:F30"), names({"Name"}),
                {.actions = {{ActionType::phoneCall, s("Phone")}, {ActionType::sms, s("Phone")}},
                    .formVirtualColumns = names({"OrderCount"}),
                    .uniqueConstraints = {{names({"Name", "Phone"})}}})});
    }
    {
        PersistentColumns columns;
        add(columns, stored("Code", column_type::string(), {}, "Code"));
        columns[s("Code")].primaryKey = true;
        metaDatas.sheets.insert(
            {s("Sellers"), SheetDescriptor::fromUserValues(s("Sellers"), columns, {}, {}, QString(), {})});
    }
    // The condition holds quotation marks and is expected in its cell exactly as given, without
    // escaping. Late is a virtual column, listed in the view like a stored one.
    metaDatas.views.append({.sheet = s("Orders"),
        .label = s("Open orders"),
        .condition = s("Delivered = \"\""),
        .columns = names({"ID", "Client", "Amount", "Late"}),
        .sortColumn = s("Amount")});
    // Without a sort column the view gets no SORT_COLUMN row.
    metaDatas.views.append({.sheet = s("Clients"), .label = s("All clients"), .columns = names({"ID", "Name"})});
    return metaDatas;
}

// Properties come in the writer's fixed order, not in the order the fixture sets them. Flags
// appear only when they are TRUE. Column lists are joined with commas in FORM_VIRTUAL_COLUMNS and
// REF_COLS but with "+" in UNIQUE, and each action, exception or unique constraint has a row of
// its own.
const TextGrid kRealisticGrid{
    {"SHEET"},
    {"", "NAME", "Orders"},
    {"", "LABEL", "Orders"},
    {"", "DONE_COLUMN", "Delivered"},
    {"", "FORM_VIRTUAL_COLUMNS", "Late,Summary"},
    {"", "REF_CONSTRAINT", "leaf:Client::"},
    {"", "REF_CONSTRAINT", "pinLevel:Client+Seller:Clients:keep: the client"},
    {"", "UNIQUE", "ID"},
    {"", "UNIQUE", "Client+Date"},
    {"", "REF_COLS", "ID,Client"},
    {"", "COLUMN"},
    {"", "", "NAME", "ID"},
    {"", "", "LABEL", "ID"},
    {"", "", "TYPE", "STRING"},
    {"", "", "PRIMARY_KEY", "TRUE"},
    {"", "COLUMN"},
    {"", "", "NAME", "Client"},
    {"", "", "LABEL", "Client"},
    {"", "", "TYPE", "REFERENCE"},
    {"", "", "REFERENCE", "Clients"},
    {"", "", "CASCADE_DELETE", "TRUE"},
    {"", "", "PREVENT_LINK_EXISTING", "TRUE"},
    {"", "COLUMN"},
    {"", "", "NAME", "Seller"},
    {"", "", "LABEL", "Seller"},
    {"", "", "TYPE", "REFERENCE"},
    {"", "", "REFERENCE", "Sellers"},
    {"", "", "PREVENT_REMOVE_IF_REFERENCED", "TRUE"},
    {"", "", "MANDATORY", "TRUE"},
    {"", "COLUMN"},
    {"", "", "NAME", "Amount"},
    {"", "", "LABEL", "Amount"},
    {"", "", "TYPE", "NUMBER"},
    {"", "", "NUMBER_FORMAT", "#,##0.00"},
    {"", "COLUMN"},
    {"", "", "NAME", "Date"},
    {"", "", "LABEL", "Date"},
    {"", "", "TYPE", "DATE"},
    {"", "COLUMN"},
    {"", "", "NAME", "Invoice"},
    {"", "", "LABEL", "Invoice"},
    {"", "", "TYPE", "DOCUMENT"},
    {"", "", "SYNCHRONIZED", "TRUE"},
    {"", "", "WIDTH", "60"},
    {"", "COLUMN"},
    {"", "", "NAME", "Delivered"},
    {"", "", "LABEL", "Delivered"},
    {"", "", "TYPE", "STRING"},
    {"", "V_COLUMN"},
    {"", "", "NAME", "Late"},
    {"", "", "LABEL", "Late"},
    {"", "", "TYPE", "DATE"},
    {"", "", "INCLUDE_TIME", "TRUE"},
    {"", "", "HIDE_DATE", "TRUE"},
    {"", "", "WIDTH", "90"},
    {"", "", "EXPRESSION", "Date < TODAY()"},
    {"", "V_COLUMN"},
    {"", "", "NAME", "Summary"},
    {"", "", "LABEL", "Summary"},
    {"", "", "TYPE", "PARAGRAPH"},
    {"", "", "LINES_COUNT", "2"},
    {"", "", "EXPRESSION", "Client.Name & ' ' & Amount"},
    {"", "V_COLUMN"},
    {"", "", "NAME", "ClientRef"},
    {"", "", "LABEL", "Client (ref)"},
    {"", "", "TYPE", "REFERENCE"},
    {"", "", "REFERENCE", "Clients"},
    {"", "", "EXPRESSION", "Client"},
    {"SHEET"},
    {"", "NAME", "Clients"},
    {"", "FORM_VIRTUAL_COLUMNS", "OrderCount"},
    {"", "ACTION", "phoneCall:Phone"},
    {"", "ACTION", "sms:Phone"},
    {"", "UNIQUE", "Name+Phone"},
    {"", "REF_COLS", "Name"},
    {"", "COLUMN"},
    {"", "", "NAME", "ID"},
    {"", "", "LABEL", "Id"},
    {"", "", "TYPE", "STRING"},
    {"", "", "PRIMARY_KEY", "TRUE"},
    {"", "", "WIDTH", "80"},
    {"", "COLUMN"},
    {"", "", "NAME", "Name"},
    {"", "", "LABEL", "Name"},
    {"", "", "TYPE", "STRING"},
    {"", "", "MANDATORY", "TRUE"},
    {"", "COLUMN"},
    {"", "", "NAME", "Phone"},
    {"", "", "LABEL", "Phone"},
    {"", "", "TYPE", "STRING"},
    {"", "COLUMN"},
    {"", "", "NAME", "Since"},
    {"", "", "LABEL", "Client since"},
    {"", "", "TYPE", "DATE"},
    {"", "", "DATE_FORMAT", "dd/MM/yyyy"},
    {"", "", "INCLUDE_TIME", "TRUE"},
    {"", "", "WIDTH", "121"},
    {"", "COLUMN"},
    {"", "", "NAME", "Logo"},
    {"", "", "LABEL", "Logo"},
    {"", "", "TYPE", "PICTURE"},
    {"", "", "SYNCHRONIZED", "TRUE"},
    {"", "COLUMN"},
    {"", "", "NAME", "Notes"},
    {"", "", "LABEL"},
    {"", "", "TYPE", "PARAGRAPH"},
    {"", "", "LINES_COUNT", "5"},
    {"", "V_COLUMN"},
    {"", "", "NAME", "OrderCount"},
    {"", "", "LABEL", "Orders"},
    {"", "", "TYPE", "NUMBER"},
    {"", "", "NUMBER_FORMAT", "0"},
    {"", "", "EXPRESSION", "COUNT(Orders)"},
    {"", "VIEW"},
    {"", "", "SHEET", "Orders"},
    {"", "", "LABEL", "Orders of the client"},
    {"", "", "REF_COL", "Client"},
    {"", "", "SORT_COLUMN", "Date"},
    {"", "", "SORT_ASCENDING", "FALSE"},
    {"", "", "COLUMN"},
    {"", "", "", "NAME", "ID"},
    {"", "", "COLUMN"},
    {"", "", "", "NAME", "Amount"},
    {"SHEET"},
    {"", "NAME", "Sellers"},
    {"", "LABEL", "Sellers"},
    {"", "COLUMN"},
    {"", "", "NAME", "Code"},
    {"", "", "LABEL", "Code"},
    {"", "", "TYPE", "STRING"},
    {"", "", "PRIMARY_KEY", "TRUE"},
    {"VIEW"},
    {"", "SHEET", "Orders"},
    {"", "LABEL", "Open orders"},
    {"", "CONDITION", "Delivered = \"\""},
    {"", "SORT_COLUMN", "Amount"},
    {"", "COLUMN"},
    {"", "", "NAME", "ID"},
    {"", "COLUMN"},
    {"", "", "NAME", "Client"},
    {"", "COLUMN"},
    {"", "", "NAME", "Amount"},
    {"", "COLUMN"},
    {"", "", "NAME", "Late"},
    {"VIEW"},
    {"", "SHEET", "Clients"},
    {"", "LABEL", "All clients"},
    {"", "COLUMN"},
    {"", "", "NAME", "ID"},
    {"", "COLUMN"},
    {"", "", "NAME", "Name"},
};

// Goes over the same rows twice, since the parser reads views and sheets separately: parseForms
// gives the top-level views, and parseDescriptors the sheets together with the form views inside
// them.
MetaDatas readBack(const GridRows &rows)
{
    const Parser parser;
    MetaDatas metaDatas;
    metaDatas.views = parser.parseForms(rows);
    metaDatas.sheets = parser.parseDescriptors(rows);
    return metaDatas;
}

} // namespace

// Compares with a grid written by hand instead of reading the output back, so a mistake shared by
// writer and reader cannot cancel itself out.
TEST(MetadataGridWriterTest, WritesTheTasksExampleCellForCell)
{
    expectSameGrid(toText(Parser().formatMetadatas(tasksExample())), kTasksGrid);
}

TEST(MetadataGridWriterTest, FormViewsSitInsideTheirSheetOneCellFurtherRight)
{
    MetaDatas metaDatas = tasksExample();
    // Copies the view into the sheet before the main views are cleared, as views[0] no longer
    // exists afterwards.
    metaDatas.sheets[s("Tasks")].formDescriptors.append(metaDatas.views[0]);
    metaDatas.views.clear();

    // The sheet's own 17 rows stay unchanged, because form views come after all its columns.
    TextGrid expected(kTasksGrid.begin(), kTasksGrid.begin() + 17);
    for (auto row = kTasksGrid.begin() + 17; row != kTasksGrid.end(); ++row) {
        expected.push_back(*row);
        // One more empty cell moves a row one level deeper: {"", "LABEL", "All"} becomes {"", "",
        // "LABEL", "All"}.
        expected.back().insert(expected.back().begin(), "");
    }
    expectSameGrid(toText(Parser().formatMetadatas(metaDatas)), expected);
}

TEST(MetadataGridWriterTest, FormatViewsAppendsAtTheDepthOfItsOwner)
{
    // The row already present must survive, since formatViews adds to the grid it is given. With
    // an owning sheet the VIEW key sits at depth 1, and with std::nullopt at depth 0.
    GridRows rows{{s("existing")}};
    const QList<FormDescriptor> views{{.sheet = s("S"), .label = s("V"), .columns = names({"C"})}};
    Parser().formatViews(rows, s("S"), views);
    Parser().formatViews(rows, std::nullopt, views);
    const TextGrid expected{
        {"existing"},
        {"", "VIEW"},
        {"", "", "SHEET", "S"},
        {"", "", "LABEL", "V"},
        {"", "", "COLUMN"},
        {"", "", "", "NAME", "C"},
        {"VIEW"},
        {"", "SHEET", "S"},
        {"", "LABEL", "V"},
        {"", "COLUMN"},
        {"", "", "NAME", "C"},
    };
    expectSameGrid(toText(rows), expected);
}

TEST(MetadataGridWriterTest, WidthsAreRoundedHalfAwayFromZero)
{
    struct WidthCase {
        double width;
        const char *written;
    };
    // 120.5 and 0.5 go up and -2.5 goes down to -3, so halves move away from zero. -0.4 must give
    // "0" and not "-0", and 1e12 must be written out in full, without an exponent and beyond the
    // range of a 32-bit integer.
    const WidthCase cases[] = {
        {120.5, "121"}, {80, "80"}, {80.49, "80"}, {-2.5, "-3"}, {-0.4, "0"}, {0.5, "1"}, {1e12, "1000000000000"}};
    for (const auto &c : cases) {
        MetaDatas metaDatas;
        SheetDescriptor sheet{.label = s("S")};
        add(sheet.columns, stored("C", column_type::string(), {}, "C", {.width = c.width}));
        metaDatas.sheets.insert({s("S"), sheet});
        const GridRows rows = Parser().formatMetadatas(metaDatas);
        // The grid holds a single column without flags, so WIDTH is its last row.
        EXPECT_EQ(toText(rows).back(), (std::vector<std::string>{"", "", "WIDTH", c.written})) << c.width;
        const MetaDatas read = readBack(rows);
        // The width read back is the rounded one: 120.5 goes out as "121" and returns as 121.
        EXPECT_EQ(read.sheets.at(s("S")).columns.at(s("C")).width, std::stod(c.written)) << c.width;
    }
}

TEST(MetadataGridWriterTest, AWidthThatIsNotFiniteIsLeftOut)
{
    MetaDatas metaDatas;
    SheetDescriptor sheet{.label = s("S")};
    add(sheet.columns, stored("C", column_type::string(), {}, "C", {.width = std::numeric_limits<double>::infinity()}));
    metaDatas.sheets.insert({s("S"), sheet});
    // WIDTH would follow TYPE, so a grid that ends with the TYPE row shows that no WIDTH row was
    // written.
    EXPECT_EQ(toText(Parser().formatMetadatas(metaDatas)).back(), (std::vector<std::string>{"", "", "TYPE", "STRING"}));
}

TEST(MetadataGridRoundTripTest, RealisticStructureIsWrittenCellForCellAndReadBackWithTheDocumentedLosses)
{
    const MetaDatas source = realisticMetaDatas();
    const GridRows rows = Parser().formatMetadatas(source);
    expectSameGrid(toText(rows), kRealisticGrid);
    // Trailing empty cells are left out even for an empty value: the LABEL row of Notes ends with
    // its key.
    for (const GridRow &row : rows)
        EXPECT_FALSE(row.isEmpty() || row.last().isEmpty()) << "a row is padded or blank";

    // The expectation is the source with just the known losses applied, so any other difference
    // after reading fails the test.
    MetaDatas expected = source.clone();
    SheetDescriptor &clients = expected.sheets[s("Clients")];
    clients.label = s("Clients"); // an empty label becomes the name
    // Without a RANGE row the reader gives a sheet the range A1:Z1000.
    clients.startColumn = s("A"); // the range is not written
    clients.startRow = 1;
    clients.endColumn = s("Z");
    clients.endRow = 1000;
    clients.columns[s("Since")].typeSpecific
        = DateSpecificDescriptor{s("dd/MM/yyyy"), true, false}; // stored: no hideDate
    clients.columns[s("Since")].width = 121.0; // rounded
    // The fixture's 60.4 after rounding.
    expected.sheets[s("Orders")].columns[s("Invoice")].width = 60.0;

    const MetaDatas read = readBack(rows);
    // The descriptions are compared first because they make a mismatch readable; the next line
    // compares the structures themselves.
    EXPECT_EQ(describe(read), describe(expected));
    EXPECT_EQ(read, expected);
    // A second trip loses nothing more.
    EXPECT_EQ(readBack(Parser().formatMetadatas(read)), read);
}

TEST(MetadataGridRoundTripTest, TheTasksExampleReadsBackUnchanged)
{
    // Starts from the handwritten grid and leaves the writer out, so a failure here points to the
    // reader.
    const MetaDatas read = readBack(toGrid(kTasksGrid));
    EXPECT_EQ(read, tasksExample());
}

// ---------------------------------------------------------------------------------------------
// The reader's rules as a table: each case is a grid edited by other means and what it reads as.

namespace {

// rule is shown with any failure of its case, grid is the input before toGrid, and check receives
// what readBack made of it.
struct ReaderCase {
    const char *rule;
    TextGrid grid;
    // An ASSERT inside the function leaves only that function, so the cases after a failed one
    // still run.
    std::function<void(const MetaDatas &)> check;
};

// Returns a reference into metaDatas, valid only as long as that object lives. With any other
// number of sheets it reports a failure and returns an empty descriptor, so the caller's
// expectations can go on without touching begin() of an empty map.
const SheetDescriptor &onlySheet(const MetaDatas &metaDatas)
{
    // Static because the function returns a reference, which must stay valid after the call.
    static const SheetDescriptor none;
    if (metaDatas.sheets.size() != 1) {
        ADD_FAILURE() << "expected one sheet, got " << metaDatas.sheets.size();
        return none;
    }
    return metaDatas.sheets.begin()->second;
}

const PersistentColumnDescriptor &onlyColumn(const MetaDatas &metaDatas)
{
    static const PersistentColumnDescriptor none;
    const SheetDescriptor &sheet = onlySheet(metaDatas);
    if (sheet.columns.size() != 1) {
        ADD_FAILURE() << "expected one column, got " << sheet.columns.size();
        return none;
    }
    return sheet.columns.begin()->second;
}

// Looks only at the virtual columns. One sheet can satisfy both this and onlyColumn(), as stored
// and virtual columns have separate maps.
const VirtualColumnDescriptor &onlyVirtualColumn(const MetaDatas &metaDatas)
{
    static const VirtualColumnDescriptor none;
    const SheetDescriptor &sheet = onlySheet(metaDatas);
    if (sheet.virtualColumns.size() != 1) {
        ADD_FAILURE() << "expected one virtual column, got " << sheet.virtualColumns.size();
        return none;
    }
    return sheet.virtualColumns.begin()->second;
}

// A sheet "S" holding one COLUMN section with these property rows (key, value) at depth 2.
TextGrid sheetWithColumn(
    std::initializer_list<std::pair<const char *, const char *>> properties, const char *section = "COLUMN")
{
    // The properties follow NAME in the order given and repeated keys are kept, which the cases on
    // repeated properties need. The section's header is the third row.
    TextGrid grid{{"SHEET"}, {"", "NAME", "S"}, {"", section}, {"", "", "NAME", "C"}};
    for (const auto &[key, value] : properties)
        grid.push_back({"", "", key, value});
    return grid;
}

// In these grids the first non-empty cell of a row is its key, the empty cells before it are its
// depth, and the last non-empty cell is its value.
const ReaderCase kReaderCases[] = {
    {"an empty grid gives nothing", {}, [](const MetaDatas &m) { EXPECT_EQ(m, MetaDatas{}); }},
    {"blank rows alone give nothing", {{}, {"", ""}, {}}, [](const MetaDatas &m) { EXPECT_EQ(m, MetaDatas{}); }},
    {"the last non-empty cell is the value, cells between are not looked at",
        {{"SHEET"}, {"", "NAME", "S"}, {"", "LABEL", "", "first", "", "second", "", ""}},
        [](const MetaDatas &m) { EXPECT_EQ(onlySheet(m).label, s("second")); }},
    {"a cell holding only blanks is a value", {{"SHEET"}, {"", "NAME", "S"}, {"", "LABEL", " "}},
        [](const MetaDatas &m) { EXPECT_EQ(onlySheet(m).label, s(" ")); }},
    {"a cell holding only blanks is a key: at depth 0 it ends the sheet",
        {{"SHEET"}, {"", "NAME", "S"}, {" ", "", "LABEL", "L"}},
        [](const MetaDatas &m) { EXPECT_EQ(onlySheet(m).label, s("S")); }},
    {"a SHEET section without NAME is skipped with its columns and views",
        {{"SHEET"}, {"", "LABEL", "Nameless"}, {"", "COLUMN"}, {"", "", "NAME", "C"}, {"", "VIEW"},
            {"", "", "SHEET", "X"}},
        [](const MetaDatas &m) { EXPECT_EQ(m, MetaDatas{}); }},
    {"the first sheet of a name wins",
        {{"SHEET"}, {"", "NAME", "S"}, {"", "LABEL", "first"}, {"SHEET"}, {"", "NAME", "T"}, {"SHEET"},
            {"", "NAME", "S"}, {"", "LABEL", "second"}},
        [](const MetaDatas &m) {
            // Three SHEET sections give two sheets: the second S is dropped whole, so its label
            // does not reach the first.
            ASSERT_EQ(m.sheets.size(), 2u);
            EXPECT_EQ(m.sheets.begin()->first, s("S"));
            EXPECT_EQ(m.sheets.at(s("S")).label, s("first"));
        }},
    {"the first column of a name wins",
        {{"SHEET"}, {"", "NAME", "S"}, {"", "COLUMN"}, {"", "", "NAME", "C"}, {"", "", "LABEL", "first"},
            {"", "COLUMN"}, {"", "", "NAME", "C"}, {"", "", "LABEL", "second"}, {"", "V_COLUMN"}, {"", "", "NAME", "C"},
            {"", "", "LABEL", "v"}},
        [](const MetaDatas &m) {
            EXPECT_EQ(onlyColumn(m).label, s("first"));
            EXPECT_EQ(onlyVirtualColumn(m).label, s("v")); // its own map
        }},
    {"a later single-valued property replaces an earlier one",
        {{"SHEET"}, {"", "NAME", "A"}, {"", "NAME", "S"}, {"", "DONE_COLUMN", "x"}, {"", "DONE_COLUMN", "y"}},
        [](const MetaDatas &m) {
            // The sheet is filed under its final name: the earlier A leaves no entry, and the
            // missing label is filled with S.
            EXPECT_TRUE(m.sheets.contains(s("S")));
            EXPECT_EQ(onlySheet(m).label, s("S"));
            EXPECT_EQ(onlySheet(m).doneColumn, s("y"));
        }},
    {"\"TRUE\" then \"FALSE\" stays true",
        sheetWithColumn(
            {{"MANDATORY", "TRUE"}, {"MANDATORY", "FALSE"}, {"PRIMARY_KEY", "FALSE"}, {"PRIMARY_KEY", "TRUE"}}),
        [](const MetaDatas &m) {
            // A column flag once set stays set, whichever order the rows come in. Views differ: a
            // later SORT_ASCENDING row can undo an earlier one.
            EXPECT_TRUE(onlyColumn(m).mandatory);
            EXPECT_TRUE(onlyColumn(m).primaryKey);
            // The sheet's primary key is the name of its flagged column.
            EXPECT_EQ(onlySheet(m).primaryKey, s("C"));
        }},
    {"booleans are exactly \"TRUE\"",
        sheetWithColumn({{"MANDATORY", "true"}, {"SYNCHRONIZED", "TRUE "}, {"CASCADE_DELETE", "yes"}}),
        [](const MetaDatas &m) {
            // Neither case nor blanks are forgiven: "true", "TRUE " with a trailing blank and
            // "yes" all leave the flag false.
            EXPECT_FALSE(onlyColumn(m).mandatory);
            EXPECT_FALSE(onlyColumn(m).synchronized);
            EXPECT_FALSE(onlyColumn(m).cascadeDelete);
        }},
    {"LINES_COUNT \"x\" gives 3", sheetWithColumn({{"TYPE", "PARAGRAPH"}, {"LINES_COUNT", "x"}}),
        [](const MetaDatas &m) {
            EXPECT_EQ(onlyColumn(m).typeSpecific, TypeSpecificSettings(ParagraphDescriptor{3}));
        }},
    {"LINES_COUNT that overflows gives 3", sheetWithColumn({{"TYPE", "PARAGRAPH"}, {"LINES_COUNT", "99999999999"}}),
        [](const MetaDatas &m) {
            // 99999999999 is beyond 2147483647, the largest 32-bit integer, and falls back to 3
            // like text that is no number.
            EXPECT_EQ(onlyColumn(m).typeSpecific, TypeSpecificSettings(ParagraphDescriptor{3}));
        }},
    {"LINES_COUNT with blanks gives 3; the last occurrence counts",
        sheetWithColumn({{"TYPE", "PARAGRAPH"}, {"LINES_COUNT", "7"}, {"LINES_COUNT", " 7"}}),
        [](const MetaDatas &m) {
            // The later " 7" replaces "7" before the conversion, which fails on the blank, so the
            // result is 3 and not the earlier 7. WIDTH works the other way: a bad value leaves the
            // earlier one in place.
            EXPECT_EQ(onlyColumn(m).typeSpecific, TypeSpecificSettings(ParagraphDescriptor{3}));
        }},
    {"LINES_COUNT reads a decimal integer", sheetWithColumn({{"LINES_COUNT", "07"}, {"TYPE", "PARAGRAPH"}}),
        [](const MetaDatas &m) {
            // LINES_COUNT comes before TYPE here, so the settings must not depend on the type
            // being known when their row is read.
            EXPECT_EQ(onlyColumn(m).typeSpecific, TypeSpecificSettings(ParagraphDescriptor{7}));
        }},
    {"SORT_ASCENDING is false only for exactly \"FALSE\"",
        {{"VIEW"}, {"", "SORT_ASCENDING", "false"}, {"VIEW"}, {"", "SORT_ASCENDING", "FALSE"}, {"VIEW"},
            {"", "SORT_ASCENDING", "FALSE "}, {"VIEW"}, {"", "SORT_ASCENDING", "FALSE"},
            {"", "SORT_ASCENDING", "TRUE"}},
        [](const MetaDatas &m) {
            ASSERT_EQ(m.views.size(), 4);
            EXPECT_TRUE(m.views[0].sortAscending);
            EXPECT_FALSE(m.views[1].sortAscending);
            EXPECT_TRUE(m.views[2].sortAscending);
            // FALSE followed by TRUE gives true, because the last row counts.
            EXPECT_TRUE(m.views[3].sortAscending);
        }},
    {"STRING with a REFERENCE reads as REFERENCE", sheetWithColumn({{"REFERENCE", "Clients"}}),
        [](const MetaDatas &m) {
            // Without a TYPE row the column would be STRING; the reference alone turns it into
            // REFERENCE.
            EXPECT_EQ(onlyColumn(m).type, s("REFERENCE"));
            EXPECT_EQ(onlyColumn(m).reference, s("Clients"));
            EXPECT_EQ(onlyColumn(m).typeSpecific, TypeSpecificSettings(TypeSpecificDescriptor{}));
        }},
    {"NUMBER with a REFERENCE stays NUMBER",
        sheetWithColumn({{"TYPE", "NUMBER"}, {"REFERENCE", "Clients"}, {"NUMBER_FORMAT", "0.0"}}),
        [](const MetaDatas &m) {
            // Only STRING gives way to a reference. The explicit NUMBER stays and keeps its number
            // format.
            EXPECT_EQ(onlyColumn(m).type, s("NUMBER"));
            EXPECT_EQ(onlyColumn(m).typeSpecific, TypeSpecificSettings(NumberFormatDescriptor{s("0.0")}));
        }},
    {"a column without TYPE is STRING, and a column without NAME is dropped",
        {{"SHEET"}, {"", "NAME", "S"}, {"", "COLUMN"}, {"", "", "LABEL", "nameless"}, {"", "COLUMN"},
            {"", "", "NAME", "C"}},
        [](const MetaDatas &m) {
            EXPECT_EQ(onlyColumn(m).type, s("STRING"));
            // A column without LABEL keeps an empty label, whereas a sheet takes its name instead.
            EXPECT_EQ(onlyColumn(m).label, QString());
        }},
    {"HIDE_DATE is ignored in COLUMN and read in V_COLUMN",
        {{"SHEET"}, {"", "NAME", "S"}, {"", "COLUMN"}, {"", "", "NAME", "C"}, {"", "", "TYPE", "DATE"},
            {"", "", "INCLUDE_TIME", "TRUE"}, {"", "", "HIDE_DATE", "TRUE"}, {"", "", "DATE_FORMAT", "yyyy"},
            {"", "V_COLUMN"}, {"", "", "NAME", "V"}, {"", "", "TYPE", "DATE"}, {"", "", "HIDE_DATE", "TRUE"}},
        [](const MetaDatas &m) {
            // The stored column keeps its format and time but not HIDE_DATE. The virtual column
            // has HIDE_DATE alone, so nothing from the section before it may carry over.
            EXPECT_EQ(onlyColumn(m).typeSpecific, TypeSpecificSettings(DateSpecificDescriptor{s("yyyy"), true, false}));
            EXPECT_EQ(onlyVirtualColumn(m).typeSpecific,
                TypeSpecificSettings(DateSpecificDescriptor{QString(), false, true}));
        }},
    {"stored-column flags are ignored in V_COLUMN and EXPRESSION in COLUMN",
        {{"SHEET"}, {"", "NAME", "S"}, {"", "V_COLUMN"}, {"", "", "NAME", "V"}, {"", "", "PRIMARY_KEY", "TRUE"},
            {"", "", "EXPRESSION", "1+1"}, {"", "COLUMN"}, {"", "", "NAME", "C"}, {"", "", "EXPRESSION", "2"}},
        [](const MetaDatas &m) {
            // ID is the sheet's default primary key when no stored column is flagged, even though
            // no column has that name here. The flag in V_COLUMN does not count.
            EXPECT_EQ(onlySheet(m).primaryKey, s("ID"));
            EXPECT_EQ(onlyVirtualColumn(m).expression, s("1+1"));
            EXPECT_FALSE(onlyColumn(m).primaryKey);
        }},
    {"a LABEL row without a value is an empty section: the label stays empty", sheetWithColumn({{"TYPE", "STRING"}}),
        [](const MetaDatas &m) { EXPECT_EQ(onlyColumn(m).label, QString()); }},
    {"a blank row inside a COLUMN ends it; a depth-2 NAME after it renames the sheet",
        {{"SHEET"}, {"", "NAME", "S"}, {"", "COLUMN"}, {"", "", "NAME", "C"}, {}, {"", "", "NAME", "Renamed"},
            {"", "", "LABEL", "Sheet label"}, {"", "", "TYPE", "NUMBER"}},
        [](const MetaDatas &m) {
            // The blank row closes COLUMN while SHEET stays open, so the deeper NAME and LABEL
            // rows go to the sheet. TYPE means nothing to a sheet and is ignored, which leaves the
            // column a STRING.
            ASSERT_TRUE(m.sheets.contains(s("Renamed")));
            EXPECT_EQ(onlySheet(m).label, s("Sheet label"));
            EXPECT_EQ(onlyColumn(m).name, s("C"));
            EXPECT_EQ(onlyColumn(m).type, s("STRING"));
        }},
    {"a blank row ends only the innermost section: a view's later columns stay in the view",
        {{"VIEW"}, {"", "LABEL", "V"}, {"", "COLUMN"}, {"", "", "NAME", "A"}, {"", "", "", ""}, {"", "COLUMN"},
            {"", "", "NAME", "B"}, {}, {}, {"", "LABEL", "outside"}},
        [](const MetaDatas &m) {
            // A row of empty cells counts as blank and closes column A, yet the view stays open
            // for B. Of the two blank rows at the end the first closes B and the second the view,
            // so the label "outside" belongs to nothing.
            ASSERT_EQ(m.views.size(), 1);
            EXPECT_EQ(m.views[0].columns, names({"A", "B"}));
            EXPECT_EQ(m.views[0].label, s("V"));
        }},
    {"a view column takes its last NAME and adds nothing without one",
        {{"VIEW"}, {"", "SHEET", "S"}, {"", "COLUMN"}, {"", "", "NAME", "A"}, {"", "", "NAME", "B"}, {"", "COLUMN"},
            {"", "", "LABEL", "x"}, {"", "COLUMN"}, {"", "", "NAME", "C"}},
        [](const MetaDatas &m) {
            ASSERT_EQ(m.views.size(), 1);
            // In the first section B replaces A, the second has no NAME and adds nothing, and the
            // third adds C.
            EXPECT_EQ(m.views[0].columns, names({"B", "C"}));
        }},
    {"any deeper row belongs to a section, whatever its depth",
        {{"SHEET"}, {"", "", "", "NAME", "S"}, {"", "", "COLUMN"}, {"", "", "", "", "", "NAME", "C"},
            {"", "LABEL", "L"}},
        [](const MetaDatas &m) {
            // Only the comparison with the header's depth matters. NAME at depth 3 is still inside
            // SHEET at 0, and LABEL at depth 1 is no deeper than COLUMN at 2, so it closes the
            // column and labels the sheet.
            EXPECT_EQ(onlySheet(m).label, s("L"));
            EXPECT_EQ(onlyColumn(m).name, s("C"));
        }},
    {"misplaced entries are ignored",
        {{"SHEET", "a value"}, {"COLUMN"}, {"", "NAME", "top"}, {"SHEET"}, {"", "NAME", "S"}, {"", "TYPE", "NUMBER"},
            {"", "SHEET"}, {"", "", "NAME", "Nested"}, {"", "NAME"}, {"", "VIEW", "value"}, {"", "COLUMN", "value"},
            {"", "COLUMN"}, {"", "", "COLUMN"}, {"", "", "", "NAME", "deep"}, {"VIEW"}, {"", "VIEW"},
            {"", "", "LABEL", "x"}},
        [](const MetaDatas &m) {
            // A section key with a value opens no section, so "SHEET" with "a value" gives no
            // sheet. The SHEET nested in S is skipped with its name, and NAME without a value does
            // not clear S.
            ASSERT_EQ(m.sheets.size(), 1u);
            // The name "deep" belongs to a COLUMN nested in another COLUMN, so the outer one
            // remains nameless and is dropped.
            EXPECT_TRUE(onlySheet(m).columns.empty());
            EXPECT_TRUE(onlySheet(m).formDescriptors.isEmpty());
            ASSERT_EQ(m.views.size(), 1);
            // The nested VIEW is ignored with its label, which leaves the outer view at its
            // defaults.
            EXPECT_EQ(m.views[0], FormDescriptor{});
        }},
    {"undecodable actions and constraints are dropped",
        {{"SHEET"}, {"", "NAME", "S"}, {"", "ACTION", "Sms:Phone"}, {"", "ACTION", "email:Mail"}, {"", "UNIQUE", "++"},
            {"", "UNIQUE", "A+B"}, {"", "REF_CONSTRAINT", "leaf:A"}, {"", "REF_CONSTRAINT", "excludeEdge:A::"}},
        [](const MetaDatas &m) {
            // Action names are case-sensitive: "Sms" is dropped while "email" is read.
            EXPECT_EQ(onlySheet(m).actions, (QList<ActionDescriptor>{{ActionType::email, s("Mail")}}));
            // "++" holds no column name at all, so it gives no constraint.
            EXPECT_EQ(onlySheet(m).uniqueConstraints, (QList<UniqueConstraint>{{names({"A", "B"})}}));
            // "leaf:A" lacks the last two fields and still reads, with no sheet and an empty text.
            // The excludeEdge row is dropped.
            EXPECT_EQ(onlySheet(m).referenceConstraintExceptions,
                (QList<ReferenceConstraintException>{{RefExceptionKind::leaf, names({"A"}), std::nullopt, QString()}}));
        }},
    {"FORM_VIRTUAL_COLUMNS is trimmed, REF_COLS is not",
        {{"SHEET"}, {"", "NAME", "S"}, {"", "FORM_VIRTUAL_COLUMNS", " a , ,b,"}, {"", "REF_COLS", "a, ,b,"}},
        [](const MetaDatas &m) {
            // " a , ,b," loses its blanks and its empty entries, leaving a and b.
            EXPECT_EQ(onlySheet(m).formVirtualColumns, names({"a", "b"}));
            // "a, ,b," is split at each comma and nothing is removed, so the blank entry and the
            // empty one after the last comma both stay, four in all.
            EXPECT_EQ(onlySheet(m).refDisplayName, names({"a", " ", "b", ""}));
        }},
    {"RANGE is read", {{"SHEET"}, {"", "NAME", "S"}, {"", "RANGE", "B2:F30"}},
        [](const MetaDatas &m) {
            // The writer leaves the range out, but a RANGE row added by other means still takes
            // effect.
            EXPECT_EQ(onlySheet(m).startColumn, s("B"));
            EXPECT_EQ(onlySheet(m).endRow, 30);
        }},
    {"a WIDTH that is not a finite number is ignored; an earlier one stays",
        sheetWithColumn({{"WIDTH", "1.5e2"}, {"WIDTH", "wide"}, {"WIDTH", "inf"}, {"WIDTH", " 80"}}),
        [](const MetaDatas &m) { EXPECT_EQ(onlyColumn(m).width, 150.0); }},
};

} // namespace

TEST(MetadataGridReaderTest, FollowsEachReadingRule)
{
    for (const ReaderCase &c : kReaderCases) {
        SCOPED_TRACE(c.rule);
        // The structure from readBack lives until check returns, so the references handed out by
        // onlySheet and its companions stay valid throughout.
        c.check(readBack(toGrid(c.grid)));
    }
}

TEST(MetadataGridReaderTest, MalformedWidthAndRangeAreLoggedOnce)
{
    // Messages gather across tests, and the table above also reads a WIDTH of "wide", so the count
    // has to start from an empty log.
    Logger::resetForTesting();
    TextGrid grid = sheetWithColumn({{"WIDTH", "wide"}});
    // Index 2 lies between the sheet's NAME and its COLUMN header, which makes RANGE a property of
    // the sheet. "B:F" is malformed because it has no row numbers.
    grid.insert(grid.begin() + 2, {"", "RANGE", "B:F"});
    // Only the logging matters, so the result is dropped. readBack goes over the grid twice, and
    // the counts of 1 below also require that the second pass does not repeat a message.
    readBack(toGrid(grid));

    const auto &lines = Logger::debugMessages();
    // Counts the messages that contain the text. The callers include the quotation marks, so only
    // the quoted value matches.
    const auto count = [&lines](const char *text) {
        return std::count_if(
            lines.begin(), lines.end(), [text](const QString &line) { return line.contains(s(text)); });
    };
    EXPECT_EQ(count("\"wide\""), 1);
    EXPECT_EQ(count("\"B:F\""), 1);
    // Leaves no messages behind for tests that run later.
    Logger::resetForTesting();
}
