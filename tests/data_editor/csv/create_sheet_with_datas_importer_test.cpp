// The CSV sheet importer over the local service: the columns, names, labels, key, view and rows
// it creates from what the wizard collected.

#include "data_editor/csv/create_sheet_with_datas_importer.h"
#include "data_editor/sheet_transfer_fixture.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Runs the asynchronous read to its end. The rows are shared and const, so several importers can
// be built over one parsed file.
std::shared_ptr<const CsvRows> rowsOf(const QByteArray &csv)
{
    return std::make_shared<const CsvRows>(runTask(CsvRows::read(csv)));
}

// Name, label and key flag of each column, "NAME:Label" with a "*" after the key.
QStringList columnsOf(const SheetDescriptor &sheet)
{
    QStringList columns;
    for (const auto &[name, column] : sheet.columns)
        columns.append(name + qs(":") + column.label + (column.primaryKey ? qs("*") : QString()));
    return columns;
}

class CsvImporterTest : public SheetTransferTest {
protected:
    void SetUp() override
    {
        // After the base set-up, each test starts from a service holding one sheet without rows,
        // so an import adds to an existing structure.
        SheetTransferTest::SetUp();
        MetaDatas metadata;
        metadata.sheets.insert({kItems, sheetOf({stored(qs("ID")), stored(qs("NAME"))}, qs("Items"))});
        publish(metadata, {{kItems, {}}});
        openPage();
    }

    CreateSheetWithDatasImporter importer(const QString &sheetName, bool createKey, QStringList labels, bool hasHeader,
                                          const QByteArray &csv, int keyIndex = 0) const
    {
        // The sheet's label is its name in lower case: CLIENT_LIST gets "client_list", which the
        // expectations below rely on.
        return CreateSheetWithDatasImporter(front, sheetName, sheetName.toLower(), createKey, std::move(labels),
                                            hasHeader, rowsOf(csv), keyIndex);
    }
};

} // namespace

TEST_F(CsvImporterTest, TheColumnsTheirNamesLabelsAndKeyFollowTheLabels)
{
    // Names are made from the labels: "order-line_id" loses its hyphen and becomes ORDERLINE_ID,
    // labelled "Order line". Labels that give the same name get _1, _2 in order but keep their own
    // text. An empty label takes its position, so the second column becomes COL_1.
    const struct {
        const char *name;
        bool createKey;
        QStringList labels;
        // Picks the key among the labels when no key is created. In the first case a key is
        // created, and index 0 does not mark NAME.
        int keyIndex;
        QStringList columns;
        // The column that stands for a row to the user: the first one that is not the key, so
        // ORDERLINE_ID when TITLE is the key and NAME when NAME_1 is. A sheet with its key alone
        // falls back to that key.
        QString labelColumn;
    } cases[] = {
        {"a created key named after the sheet", true, {qs("Name"), qs("City")}, 0,
         {qs("CLIENT_LIST_ID:Client_list*"), qs("NAME:Name"), qs("CITY:City")}, qs("NAME")},
        {"labels ending in _id", false, {qs("order-line_id"), qs("_id"), qs("Title")}, 2,
         {qs("ORDERLINE_ID:Order line"), qs("_ID:Id"), qs("TITLE:Title*")}, qs("ORDERLINE_ID")},
        {"labels that name alike", false, {qs("Name"), qs("name"), qs("NAME")}, 1,
         {qs("NAME:Name"), qs("NAME_1:name*"), qs("NAME_2:NAME")}, qs("NAME")},
        {"one label without a created key", false, {qs("Code")}, 0, {qs("CODE:Code*")}, qs("CODE")},
        {"an empty label beside others", false, {qs("Code"), QString(), qs("")}, 0,
         {qs("CODE:Code*"), qs("COL_1:col_1"), qs("COL_2:col_2")}, qs("COL_1")},
    };
    for (const auto &c : cases) {
        // The file holds a single value whatever the case, which shows that the columns follow the
        // labels and not the width of the file.
        CreateSheetWithDatasImporter built = importer(qs("CLIENT_LIST"), c.createKey, c.labels, false, "x\n", c.keyIndex);
        const SheetDescriptor &sheet = built.descriptor();
        EXPECT_EQ(columnsOf(sheet), c.columns) << c.name;
        EXPECT_EQ(sheet.refDisplayName, QStringList{c.labelColumn}) << c.name;
        EXPECT_EQ(sheet.label, qs("client_list")) << c.name;
        for (const auto &[name, column] : sheet.columns) {
            EXPECT_EQ(column.type, column_type::string()) << c.name;
            EXPECT_FALSE(column.mandatory || column.cascadeDelete || column.synchronized
                         || column.preventRemoveIfReferenced || column.preventLinkExisting)
                << c.name;
            EXPECT_TRUE(column.reference.isEmpty()) << c.name;
        }
        const FormDescriptor &view = built.mainView();
        EXPECT_EQ(view.sheet, qs("CLIENT_LIST")) << c.name;
        EXPECT_EQ(view.label, qs("client_list")) << c.name;
        EXPECT_EQ(view.columns, QStringList{c.labelColumn}) << c.name;
        EXPECT_TRUE(view.refCol.isEmpty() && view.condition.isEmpty() && view.sortColumn.isEmpty()) << c.name;
    }
}

TEST_F(CsvImporterTest, RowsTakeTheirValuesByPositionAndSkipEmptyOrRepeatedKeys)
{
    // The second label is the key: rows keyed A (the first), "" and A again are left out, B stays.
    CreateSheetWithDatasImporter keyed = importer(qs("CODES"), false, {qs("Note"), qs("Code")}, false,
                                                  "n1,A\nn2,\nn3,A\nn4,B\nn5\n", 1);
    // Three of five rows go: n2 has an empty key, n3 repeats A, and n5 is too short to reach the
    // key column, which counts as empty. The count is known before run().
    EXPECT_EQ(keyed.skippedRowCount(), 3);
    runTask(keyed.run());
    EXPECT_EQ(serviceRows(qs("CODES")), (SheetMatrix{{qs("n1"), qs("A")}, {qs("n4"), qs("B")}}));

    // Short rows store what they hold, long rows lose their extra values; every row gets a key.
    CreateSheetWithDatasImporter created = importer(qs("WIDTHS"), true, {qs("A"), qs("B")}, false,
                                                    "1\n1,2\n1,2,3,4\n");
    EXPECT_EQ(created.skippedRowCount(), 0);
    // The created key column comes first, empty: the store draws its keys.
    EXPECT_EQ(created.storedLists(), (QList<QStringList>{{QString(), qs("1"), QString()},
                                                         {QString(), qs("1"), qs("2")},
                                                         {QString(), qs("1"), qs("2")}}));
    runTask(created.run());
    const SheetMatrix rows = serviceRows(qs("WIDTHS"));
    ASSERT_EQ(rows.size(), 3);
    // The keys are drawn by the store and cannot be predicted, so the test checks their length
    // and, through the set, that the three differ.
    QSet<QString> keys;
    for (const SheetMatrix::Row &row : rows) {
        EXPECT_EQ(row.value(0).size(), 6);
        keys.insert(row.value(0));
    }
    EXPECT_EQ(keys.size(), 3);
    EXPECT_EQ(rows[0].value(1) + qs("|") + rows[0].value(2), qs("1|"));
    EXPECT_EQ(rows[2].value(1) + qs("|") + rows[2].value(2), qs("1|2"));
}

TEST_F(CsvImporterTest, RowsMadeInPartsAreTheRowsMadeInOnePass)
{
    // "NAME=value" per value of the row in the sheet's column order, empty values left out (the
    // store keeps no text for them), the rows one after the other.
    const auto textsOf = [](const QList<QStringList> &rows, const SheetDescriptor &sheet) {
        QStringList texts;
        for (const QStringList &row : rows) {
            QStringList cells;
            qsizetype at = 0;
            for (const auto &[name, column] : sheet.columns) {
                // The created key column is still empty at this point, so it drops out here and
                // the expected texts need not mention it. value() also gives an empty text past
                // the end of a short row.
                if (!row.value(at).isEmpty())
                    cells.append(name + qs("=") + row.value(at));
                // Moves on for empty values too, otherwise later values would be paired with the
                // wrong column.
                ++at;
            }
            texts.append(cells.join(qs(" ")));
        }
        return texts;
    };
    QByteArray many;
    QStringList manyRows;
    // 1,000 rows do not divide evenly into 3, 7 or 16 parts: they leave 1, 6 and 8 over, so parts
    // of unequal size are covered.
    for (int i = 0; i < 1000; ++i) {
        many += "r" + QByteArray::number(i) + ",v" + QByteArray::number(i) + "\n";
        manyRows.append(qs("A=r%1 B=v%1").arg(i));
    }
    const struct {
        const char *name;
        bool createKey;
        QStringList labels;
        bool hasHeader;
        QByteArray csv;
        int keyIndex;
        // In the ragged case the blank last line is a row of its own, expected as an empty text.
        // It is kept because its key is created; with a key from the file it would be left out.
        QStringList rows;
    } cases[] = {
        {"an empty file", true, {qs("A")}, false, "", 0, {}},
        {"a title row alone", true, {qs("A")}, true, "A\n", 0, {}},
        {"one row", true, {qs("A"), qs("B")}, false, "x,y\n", 0, {qs("A=x B=y")}},
        {"fewer rows than parts, after a title", true, {qs("A"), qs("B")}, true, "A,B\n1,2\n3,4\n5,6\n", 0,
         {qs("A=1 B=2"), qs("A=3 B=4"), qs("A=5 B=6")}},
        {"ragged rows", true, {qs("A"), qs("B")}, false, "1\n1,2\n1,2,3,4\n\n", 0,
         {qs("A=1"), qs("A=1 B=2"), qs("A=1 B=2"), QString()}},
        {"non-ASCII values", true, {qs("A"), qs("B")}, false, "\xc3\xa9t\xc3\xa9,\xe6\x97\xa5\xe6\x9c\xac\n\"a,\xc3\xbc\",\xf0\x9f\x98\x80\n", 0,
         {QString::fromUtf8("A=\xc3\xa9t\xc3\xa9 B=\xe6\x97\xa5\xe6\x9c\xac"), QString::fromUtf8("A=a,\xc3\xbc B=\xf0\x9f\x98\x80")}},
        {"a key from the file leaving rows out", false, {qs("Note"), qs("Code")}, false,
         "n1,A\nn2,\nn3,A\nn4,B\nn5\nn6,C\nn7,D\n", 1,
         {qs("NOTE=n1 CODE=A"), qs("NOTE=n4 CODE=B"), qs("NOTE=n6 CODE=C"), qs("NOTE=n7 CODE=D")}},
        {"a thousand rows split unevenly", true, {qs("A"), qs("B")}, false, many, 0, manyRows},
    };
    for (const auto &c : cases) {
        const std::shared_ptr<const CsvRows> rows = rowsOf(c.csv);
        // Up to 16 parts, so the small files also meet more parts than they have rows, the empty
        // file included.
        for (const int parts : {1, 2, 3, 7, 16}) {
            CreateSheetWithDatasImporter made(front, qs("PARTS"), qs("Parts"), c.createKey, c.labels, c.hasHeader, rows,
                                              c.keyIndex);
            // Repeated keys must be found across parts: n1 and n3 both carry A and may fall into
            // different ones, yet n3 has to go whatever the split.
            const QList<QStringList> lists = made.storedListsInParts(parts);
            EXPECT_EQ(textsOf(lists, made.descriptor()), c.rows) << c.name << ", " << parts << " parts";
            // Compared with the single pass as well, since the texts above hide empty values and
            // would miss a difference there.
            EXPECT_EQ(lists, made.storedLists()) << c.name << ", " << parts << " parts";
            for (const QStringList &list : lists)
                EXPECT_EQ(list.size(), qsizetype(made.descriptor().columns.size())) << c.name;
        }
    }
}

TEST_F(CsvImporterTest, TheTitleRowIsNeverStoredNotEvenOnARetry)
{
    const std::shared_ptr<const CsvRows> rows = rowsOf("Ref,Qty\nA1,3\n");
    // Builds a new importer at each call over the same shared rows, as a retry does.
    const auto attempt = [&] {
        return CreateSheetWithDatasImporter(front, qs("STOCK"), qs("Stock"), true, {qs("Ref"), qs("Qty")}, true, rows, 0);
    };
    // The fault strikes one request, so the first attempt fails and the second goes through.
    service->setFault("POST", "/v1/sheets/batchUpdate", 503, {}, 0, 1);
    EXPECT_THROW(runTask(attempt().run()), BackStoreHttpException);
    // The failed attempt must leave the shared rows as they were: the titles and one row of
    // values. Had it removed the title row, a second removal would lose A1.
    EXPECT_EQ(rows->rowCount(), 2);
    runTask(attempt().run());
    const QList<QStringList> stored = serviceRows(qs("STOCK"));
    ASSERT_EQ(stored.size(), 1);
    // The first value is the created key, unknown in advance, so the comparison starts after it.
    EXPECT_EQ(stored[0].mid(1), (QStringList{qs("A1"), qs("3")}));

    // A file of its title row alone makes the sheet without rows.
    runTask(CreateSheetWithDatasImporter(front, qs("TITLES"), qs("Titles"), true, {qs("Ref")}, true, rowsOf("Ref\n"), 0)
                .run());
    const MetaDatas metadata = runTask(front->getMetadatas());
    ASSERT_TRUE(metadata.sheets.contains(qs("TITLES")));
    EXPECT_EQ(columnsOf(metadata.sheets.at(qs("TITLES"))), (QStringList{qs("TITLES_ID:Titles*"), qs("REF:Ref")}));
    EXPECT_TRUE(serviceRows(qs("TITLES")).isEmpty());
    EXPECT_NE(sheetIdOf(qs("TITLES")), 0);
}
