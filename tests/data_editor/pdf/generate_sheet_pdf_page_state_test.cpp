// The flat table as the PDF page builds it from the data page's grid model: its rows, their order
// under a condition and a sort, its pictures, and the grids whose keys a condition cannot use.

#include "data_editor/pdf/pdf_page_fixture.h"

#include "support/scoped_user_locale.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kStock = qs("Stock");
const QString kEmpty = qs("Empty");
const QString kLoose = qs("Loose");

// Stock (a name, a key, a quantity, a picture and a manual), Empty without rows, and Loose, whose
// grid has no key column.
MetaDatas stockStructure()
{
    MetaDatas metadata;
    metadata.sheets.insert({kStock, sheetOf({labelled(qs("NAME"), qs("Name")), labelled(qs("ID"), qs("Key")),
                                             labelled(qs("QTY"), qs("Quantity"), column_type::number()),
                                             labelled(qs("PHOTO"), qs("Photo"), column_type::picture()),
                                             labelled(qs("MANUAL"), qs("Manual"), column_type::document())},
                                            qs("Stock & shelves/2024"))});
    metadata.sheets.insert({kEmpty, sheetOf({labelled(qs("ID"), qs("Key")), labelled(qs("NAME"), qs("Name"))},
                                            qs("Nothing yet"))});
    metadata.sheets.insert({kLoose, sheetOf({labelled(qs("CODE"), qs("Code")), labelled(qs("NAME"), qs("Name"))},
                                            qs("Loose"))});
    return metadata;
}

const QList<std::pair<QString, SheetMatrix>> kStockRows{
    {kStock,
     {{"Chair", "s1", "3", "_media_1", ""},
      {"Table & <desk>", "s2", "10", "", "_media_9"},
      {"Bench", "s4", "1", " _media_2 ", ""}}},
    {kEmpty, {}},
    {kLoose, {{"a", "x"}, {"b", "y"}}}};

QString thumbnail(const char *id, const char *media)
{
    return qs("<a href=\"#%1\"><img class=\"thumb\" src=\"media:%2\"/></a>").arg(qs(id), qs(media));
}

} // namespace

// The data page's Stock grid with a row typed below the others and not saved yet: a row without
// key.
class FlatTableTest : public PdfPageTest {
protected:
    void openStock()
    {
        publish(stockStructure(), kStockRows);
        dataPage = openPage();
        const std::shared_ptr<Sheet> stock = model(dataPage, kStock);
        stock->setCell(3, 0, UIValue(qs("Ghost")));
        stock->setCell(3, 2, UIValue(qs("7")));
        ASSERT_EQ(stock->rowKeys.size(), 3);
    }
};

TEST_F(FlatTableTest, TheTableFollowsTheGridAndNumbersItsPicturesInRowThenColumnOrder)
{
    openStock();
    GenerateSheetPdfPage *page = openPdfPage(kStock);
    const QString document = flatTable(page);

    EXPECT_TRUE(document.contains(qs("@page { size: A4 landscape; margin: 1.5cm; }")));
    EXPECT_TRUE(document.contains(qs("<h1>Stock &amp; shelves&#47;2024</h1><table><tr><th>Name</th>")));
    EXPECT_EQ(tableRows(document),
              (QStringList{qs("Name|Key|Quantity|Photo|Manual"),
                           qs("Chair|s1|3|") + thumbnail("g0", "_media_1") + qs("|"),
                           qs("Table &amp; &lt;desk&gt;|s2|10||[file]"),
                           qs("Bench|s4|1|") + thumbnail("g1", "_media_2") + qs("|"),
                           qs("Ghost||7||")}));
    // Odd positions are shaded; picture columns take their own cell form.
    EXPECT_EQ(document.count(qs("<tr class=\"odd\">")), 2);
    EXPECT_EQ(document.count(qs("<td class=\"imgcell\">")), 4);
    EXPECT_TRUE(document.endsWith(
        qs("</table><div class=\"gallery\"><h2 id=\"g0\">Photo \u00B7 #1</h2><img class=\"full\" src=\"media:_media_1\"/>"
           "</div><div class=\"gallery\"><h2 id=\"g1\">Photo \u00B7 #3</h2><img class=\"full\" src=\"media:_media_2\"/>"
           "</div>\n</body></html>")));

    // A condition and a descending sort: the keyless row is gone, the rest in the sort's order,
    // and the first grid row's picture keeps its caption at its new place.
    typeCondition(page, qs("QTY > 2"));
    EXPECT_FALSE(page->state()->conditionHasErrors);
    sortBy(child(page, "sortRow"), qs("Name"), false);
    ASSERT_EQ(page->state()->root->sortColumn, qs("NAME"));
    EXPECT_FALSE(page->state()->root->ascending);
    const QString sorted = flatTable(page);
    EXPECT_EQ(tableRows(sorted), (QStringList{qs("Name|Key|Quantity|Photo|Manual"),
                                              qs("Table &amp; &lt;desk&gt;|s2|10||[file]"),
                                              qs("Chair|s1|3|") + thumbnail("g0", "_media_1") + qs("|")}));
    EXPECT_TRUE(sorted.contains(qs("<h2 id=\"g0\">Photo \u00B7 #1</h2>")));
    // The same sort ascending, and the sort alone without condition keeps the keyed rows only.
    clearCondition(page);
    EXPECT_EQ(page->state()->condition, QString());
    sortBy(child(page, "sortRow"), qs("Name"), true);
    EXPECT_EQ(tableRows(flatTable(page)).mid(1),
              (QStringList{qs("Bench|s4|1|") + thumbnail("g0", "_media_2") + qs("|"),
                           qs("Chair|s1|3|") + thumbnail("g1", "_media_1") + qs("|"),
                           qs("Table &amp; &lt;desk&gt;|s2|10||[file]")}));
}

TEST_F(FlatTableTest, ARowlessSheetAndAConditionThatSelectsNoRowGiveTheNote)
{
    publish(stockStructure(), kStockRows);
    GenerateSheetPdfPage *empty = openPdfPage(kEmpty);
    const QString note = qs("<h1>Nothing yet</h1><p class=\"note\">This sheet has no data.</p>\n</body></html>");
    EXPECT_TRUE(flatTable(empty).endsWith(qs("<body>\n") + note)) << flatTable(empty).toStdString();
    leave(empty);

    GenerateSheetPdfPage *stock = openPdfPage(kStock);
    typeCondition(stock, qs("QTY > 100"));
    EXPECT_TRUE(flatTable(stock).endsWith(
        qs("<h1>Stock &amp; shelves&#47;2024</h1><p class=\"note\">This sheet has no data.</p>\n</body></html>")));
    EXPECT_FALSE(flatTable(stock).contains(qs("<table>")));

    const ScopedUserLocale french(qs("fr"));
    EXPECT_EQ(GenerateSheetPdfPage::noDataText(), qs("Cette feuille ne contient aucune donnée."));
    EXPECT_EQ(GenerateSheetPdfPage::alreadyListedText(), qs("(déjà listé ci-dessus)"));
}

TEST_F(FlatTableTest, WhileTheRelationsAreAnalysedTheTableCanBeMadeInGridOrder)
{
    openStock();
    OneShotEvent analysis;
    GenerateSheetPdfPageState::beforeAnalysisForTesting = [analysis] { return analysis.wait(); };
    GenerateSheetPdfPage *page = openPdfPage(kStock, false);
    ASSERT_TRUE(page->state()->analyzing);

    EXPECT_TRUE(visible(page, "analyzingRow"));
    EXPECT_EQ(child<QLabel>(page, "analyzingText")->text(), qs("Analyzing relations…"));
    EXPECT_FALSE(visible(page, "conditionCard"));
    EXPECT_FALSE(visible(page, "sortRow"));
    EXPECT_FALSE(visible(page, "relationTreeArea"));
    EXPECT_FALSE(visible(page, "noRelationsText"));
    EXPECT_TRUE(child<QPushButton>(page, "generatePdfButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(page, "generateRelatedButton")->isEnabled());
    expectScreenshot(window.get(), qs("pdf-page-analyzing"));
    EXPECT_EQ(tableRows(flatTable(page)).mid(1).size(), 4);
    EXPECT_TRUE(tableRows(flatTable(page)).value(4).startsWith(qs("Ghost||")));

    analysis.fire();
    EXPECT_TRUE(runUntil([&] { return !page->state()->analyzing; }));
    EXPECT_FALSE(visible(page, "analyzingRow"));
    EXPECT_TRUE(visible(page, "conditionCard"));
    EXPECT_TRUE(visible(page, "sortRow"));
    EXPECT_TRUE(child<QPushButton>(page, "generateRelatedButton")->isEnabled());
}

TEST_F(FlatTableTest, AConditionOnAGridWithoutKeyColumnIsRefusedRatherThanIgnored)
{
    publish(stockStructure(), kStockRows);
    GenerateSheetPdfPage *page = openPdfPage(kLoose);
    // Without condition nor sort the grid prints as it is.
    EXPECT_EQ(tableRows(flatTable(page)), (QStringList{qs("Code|Name"), qs("a|x"), qs("b|y")}));

    typeCondition(page, qs("NAME = 'x'"));
    ASSERT_FALSE(page->state()->conditionHasErrors);
    dialogs->saveAnswers.push_back(folder.filePath(qs("loose.pdf")));
    press(page, "generatePdfButton");
    EXPECT_EQ(snackText(), qs("This sheet has no identifier column: the condition and the sort cannot be applied."));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    EXPECT_TRUE(dialogs->saveCalls.empty());
    EXPECT_FALSE(QFile::exists(folder.filePath(qs("loose.pdf"))));
    EXPECT_TRUE(child<QPushButton>(page, "generatePdfButton")->isEnabled());
    EXPECT_TRUE(visible(page, "pdfPageScroll"));
}

TEST_F(FlatTableTest, ADocumentOverTheServicesLimitIsRefusedWithoutBeingSent)
{
    openStock();
    GenerateSheetPdfPage *page = openPdfPage(kStock);
    // One cell typed in the grid makes the document a little over 20 MiB.
    page->state()->sheet()->setCell(1, 0, UIValue(QString(20 * 1024 * 1024, QLatin1Char('x'))));
    dialogs->saveAnswers.push_back(folder.filePath(qs("stock.pdf")));
    press(page, "generatePdfButton");

    // Told how many of the report's rows one PDF holds, counted from the document's size.
    EXPECT_EQ(snackText(), qs("This report has 4 rows, more than one PDF can hold: about 3 of them fit. Print fewer "
                              "rows with a condition."));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    EXPECT_TRUE(dialogs->saveCalls.empty());
    EXPECT_EQ(service->log().find("/pdf"), std::string::npos);
    EXPECT_TRUE(child<QPushButton>(page, "generatePdfButton")->isEnabled());

    // Back under the limit, the same table is made.
    page->state()->sheet()->setCell(1, 0, UIValue(QString(1024, QLatin1Char('x'))));
    press(page, "generatePdfButton");
    EXPECT_EQ(snackText(), qs("PDF generated"));
    EXPECT_TRUE(QFile::exists(folder.filePath(qs("stock.pdf"))));
}

TEST_F(FlatTableTest, RowsWithAFormattedOrPaddedKeyStayInASortedTable)
{
    const ScopedUserLocale french(qs("fr"));
    MetaDatas metadata;
    metadata.sheets.insert({qs("Numbers"), sheetOf({labelled(qs("ID"), qs("Number"), column_type::number()),
                                                    labelled(qs("NAME"), qs("Name"))},
                                                   qs("Numbers"))});
    metadata.sheets.insert({qs("Padded"), sheetOf({labelled(qs("ID"), qs("Key")), labelled(qs("NAME"), qs("Name"))},
                                                  qs("Padded"))});
    publish(metadata, {{qs("Numbers"), {{"1.5", "b"}, {"2.25", "a"}, {"30", "c"}}},
                       {qs("Padded"), {{" K1 ", "z"}, {"K2", "y"}}}});

    GenerateSheetPdfPage *numbers = openPdfPage(qs("Numbers"));
    // The key cells show numbers as French writes them, which no listed key equals.
    const std::shared_ptr<Sheet> model = numbers->state()->sheet();
    EXPECT_EQ(model->cellDisplay(0, 0).text, qs("1,5"));
    sortBy(child(numbers, "sortRow"), qs("Name"), true);
    QStringList names;
    for (const QString &row : tableRows(flatTable(numbers)).mid(1))
        names.append(row.section(QLatin1Char('|'), 1, 1));
    EXPECT_EQ(names, (QStringList{qs("a"), qs("b"), qs("c")}));
    leave(numbers);

    GenerateSheetPdfPage *padded = openPdfPage(qs("Padded"));
    sortBy(child(padded, "sortRow"), qs("Name"), true);
    EXPECT_EQ(tableRows(flatTable(padded)).mid(1), (QStringList{qs("K2|y"), qs(" K1 |z")}));
}
