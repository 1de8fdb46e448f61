// The grid's search: which cells a query finds, and the panel as a person uses it.

#include "data_editor/viewer/grid_search_index.h"
#include "data_editor/viewer/grid_search_panel.h"

#include "data_editor/viewer/grid_test_driver.h"
#include "data_editor/viewer/grid_test_models.h"
#include "support/qstring_printer.h"
#include "support/screenshot.h"
#include "support/scoped_user_locale.h"

#include <QAction>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>

#include <ctime>
#include <limits>

using namespace tabulon;
using namespace tabulon::test;

namespace tabulon {
// GoogleTest finds this printer through the namespace of its argument, so it has to stay in the
// namespace of CellMatch. Without it a failed comparison would print raw bytes in place of
// positions.
void PrintTo(const CellMatch &match, std::ostream *out)
{
    *out << "(" << match.row << ", " << match.column << ")";
}
} // namespace tabulon

namespace {

// Column indexes in the sheet that searchModel() builds. The larger sheets further down lay out
// their columns differently and use plain numbers.
constexpr int kAddress = 0;
constexpr int kTown = 1;
constexpr int kAmount = 2;
constexpr int kClient = 3;

// Addresses, towns, amounts and references with labels.
std::shared_ptr<Sheet> searchModel()
{
    // The sheet has 120 rows and four are filled, which leaves empty rows for tests that add cells
    // of their own.
    auto sheet = std::make_shared<Sheet>(QStringLiteral("S"), QStringLiteral("S"), QStringLiteral("S"), 120);
    const auto row = [&](int r, const char *address, const char *town, const char *amount, const char *key,
                         const char *label) {
        sheet->setCell(r, kAddress, UIValue(QString::fromUtf8(address)));
        sheet->setCell(r, kTown, UIValue(QString::fromUtf8(town)));
        sheet->setCell(r, kAmount, amountValue(QString::fromUtf8(amount)));
        sheet->setCell(r, kClient, UIValue(QString::fromUtf8(key)), QString::fromUtf8(label));
    };
    // "North" is in three cells on purpose: both texts of this row and the address of the next.
    // Many tests step through those three matches in row order, then column order.
    row(0, "12 North Street", "Northampton", "1250.5", "C1", "Acme Corporation");
    row(1, "North", "Leeds", "3", "C2", "Été Industries");
    // Neighbouring cells "ab" and "cd" show whether a query can match across the boundary between
    // two cells.
    row(2, "ab", "cd", "", "", "");
    // The key and the label both hold "Acme", so a cell that matches twice has to be reported
    // once.
    row(3, "5 South Road", "York", "7", "Acme", "Acme Limited");
    sheet->setColumnAsText(kAddress);
    sheet->setColumnAsText(kTown);
    sheet->setColumnAsNumber(kAmount);
    sheet->setColumnAsReference(kClient, {{ColumnConfig::columnReference(), QStringLiteral("Clients")}});
    return sheet;
}

// Amounts ("1,234.50") and texts ("Item 1234") in more rows than the window's thread formats at
// once.
std::shared_ptr<Sheet> largeSearchModel()
{
    constexpr int rows = 9000;
    auto sheet = std::make_shared<Sheet>(QStringLiteral("L"), QStringLiteral("L"), QStringLiteral("L"), rows + 100);
    for (int r = 0; r < rows; ++r) {
        // Stored as "1234.5" but shown as "1,234.50", so a query with the comma finds the cell
        // only through its formatted text.
        sheet->setCell(r, 0, amountValue(QString::number(r) + QStringLiteral(".5")));
        sheet->setCell(r, 1, UIValue(QStringLiteral("Item %1").arg(r)));
    }
    sheet->setColumnAsNumber(0);
    sheet->setColumnAsText(1);
    return sheet;
}

// Runs a whole search over the first 20 columns with a new index, without a grid or a panel.
QList<CellMatch> search(const Sheet &sheet, const QString &query)
{
    return GridSearchIndex(sheet, 20).find(searchWords(query));
}

// Drives the search through the visible panel. openPanel() has to come before type(), because the
// keys go to the panel's field and the helper returns only once that field has the focus.
class GridSearchTest : public GridTest {
public:
    GridSearchPanel *panel() const { return grid->searchPanel(); }
    QString status() const { return panel()->status()->text(); }
    // The position, or "" while it is hidden.
    QString position() const { return panel()->position()->isVisibleTo(panel()) ? panel()->position()->text() : QString(); }

    void openPanel()
    {
        // Goes through the navigation menu as a person would. The search item also belongs to the
        // path under test, so the panel is not shown directly.
        pickNavigationItem(*grid, "search");
        // The closed menu leaves no window active on the offscreen platform; the desktop gives
        // the activation back to the grid's window.
        grid->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(grid.get()));
        ASSERT_TRUE(runUntil([this] { return panel()->isVisible() && panel()->field()->hasFocus(); }));
    }

    // Sends one key event per character. Each character changes the query, so typing "york" runs
    // through "y", "yo" and "yor" first, which setting the text in one go would not do.
    void type(const QString &text) { QTest::keyClicks(panel()->field(), text); }
};

} // namespace

TEST(GridSearchIndexTest, FindsCellsWhoseDisplayOrElseLabelHoldsEveryWord)
{
    const auto sheet = searchModel();
    // All words must be in the display, or all in the label. For the key C1 labelled "Acme
    // Corporation", "corporation" is found, but "c1 corporation" is not, since neither text holds
    // both words. The expected cells are listed by row, then by column.
    struct Case {
        const char *name;
        QString query;
        QList<CellMatch> found;
    };
    const Case cases[] = {
        {"two words in any order and case", QStringLiteral("north 12"), {{0, kAddress}}},
        {"one word", QStringLiteral("NORTH"), {{0, kAddress}, {0, kTown}, {1, kAddress}}},
        {"a reference by its label", QStringLiteral("corporation"), {{0, kClient}}},
        {"a reference by its key", QStringLiteral("c2"), {{1, kClient}}},
        {"key and label of one cell: found once", QStringLiteral("acme"), {{0, kClient}, {3, kClient}}},
        {"letters outside ASCII, any case", QStringLiteral("ÉTÉ"), {{1, kClient}}},
        {"a number by its display", QStringLiteral("1,250.50"), {{0, kAmount}}},
        {"not by its stored text", QStringLiteral("1250.5"), {}},
        {"words of two cells", QStringLiteral("ab cd"), {}},
        {"across two cells", QStringLiteral("bc"), {}},
        {"across a display and its label", QStringLiteral("c1acme"), {}},
        {"display and label do not add up", QStringLiteral("c1 corporation"), {}},
        {"blanks only", QStringLiteral(" \t "), {}},
        {"empty", QString(), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(search(*sheet, c.query), c.found) << c.name;
}

// Numbers and dates of every kind of settings, including texts that do not read and texts a
// pattern rounds: a query finds the cells whose display, as the cell shows it, holds its words.
TEST(GridSearchIndexTest, NumbersAndDatesAreFoundAsTheirCellsShowThem)
{
    // Each entry becomes one column, and every text below is put into each column of its kind, so
    // every settings variant meets both readable and unreadable input.
    const std::vector<TypeSpecificSettings> columns = {NumberFormatDescriptor{QStringLiteral("#,##0.00")},
        NumberFormatDescriptor{}, NumberFormatDescriptor{QStringLiteral("#.")}, DateSpecificDescriptor{},
        DateSpecificDescriptor{{}, true, false}, DateSpecificDescriptor{QStringLiteral("dd.MM.yyyy")},
        DateSpecificDescriptor{{}, true, true}};
    constexpr int rows = 17;
    const char *numbers[rows] = {"1250.5", "-1250.5", "0", "-0", "1234567.891", "2.675", ".5", " 12 ", "lots", "",
        "1e3", "12345678901234567", "0.123456789012345", "1250.5", "99", "-0.001", "1000000"};
    const char *dates[rows] = {"2024-05-01", "2024-05-01 10:30", "2024-02-30", "2024-13-01", "2024-5-1",
        "2024-05-01 25:00", "2000-02-29", "1900-02-29", "0001-01-01", "9999-12-31 23:59", "none", "",
        "2024-05-01", "2024-05-01 00:00", "2024-05-01T10:30", "2024-05-01 10:45", "2024-05-02 10:30"};
    // Separators, digits and date order can depend on the locale. The sheet and the index are
    // built anew inside each round so that both work under the locale being tested.
    for (const char *locale : {"en", "fr", "ar"}) {
        const test::ScopedUserLocale user(QString::fromLatin1(locale));
        auto sheet = std::make_shared<Sheet>(QStringLiteral("S"), QStringLiteral("S"), QStringLiteral("S"), rows + 5);
        for (int column = 0; column < int(columns.size()); ++column) {
            // Exactly one of the two pointers is set, because the list holds just these two kinds
            // of settings. The else branches below rely on it; a third kind would make them follow
            // a null pointer.
            const auto *number = std::get_if<NumberFormatDescriptor>(&columns[size_t(column)]);
            const auto *date = std::get_if<DateSpecificDescriptor>(&columns[size_t(column)]);
            for (int row = 0; row < rows; ++row) {
                if (number)
                    sheet->setCell(row, column, UINumberValue(QString::fromLatin1(numbers[row]), *number));
                else
                    sheet->setCell(row, column, UIDateValue(QString::fromLatin1(dates[row]), *date));
            }
            if (number)
                sheet->setColumnAsNumber(column);
            else
                sheet->setColumnAsDate(column);
        }
        QStringList queries = {QStringLiteral("1,2"), QStringLiteral("2024"), QStringLiteral("05"),
            QStringLiteral(",5"), QStringLiteral("30"), QStringLiteral("lots 2"), QStringLiteral("2024 10:30")};
        // Beside the fixed queries, each of the 17 × 7 displayed texts becomes a query itself, so
        // the index is asked for exactly what each cell shows.
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < int(columns.size()); ++column)
                queries << sheet->cellDisplay(row, column).text;
        }
        const GridSearchIndex index(*sheet, int(columns.size()));
        int found = 0;
        for (const QString &query : std::as_const(queries)) {
            const QStringList words = searchWords(query);
            // The expected result is worked out the slow way: read each display, lower it, and
            // look for every word. The displays alone are enough, as no cell here has a label.
            QList<CellMatch> shown;
            // A query without words must find nothing. The check is needed because all_of is true
            // for an empty list and would otherwise accept every cell that shows something.
            for (int row = 0; row < rows && !words.isEmpty(); ++row) {
                for (int column = 0; column < int(columns.size()); ++column) {
                    const QString display = sheet->cellDisplay(row, column).text.toLower();
                    if (!display.isEmpty() && std::all_of(words.begin(), words.end(),
                                                  [&](const QString &word) { return display.contains(word); }))
                        shown.append({row, column});
                }
            }
            // The running total shows that the comparisons were not all between empty lists. It
            // must pass 119 − 17 = 102, which leaves room for cells that show nothing and so find
            // nothing.
            found += int(shown.size());
            EXPECT_EQ(index.find(words), shown) << query.toStdString() << " in " << locale;
        }
        // Each query of a display finds at least its own cell.
        EXPECT_GT(found, rows * int(columns.size()) - rows);
    }
}

// A query that narrows the one before reads only its matches, a cell at a time here, and finds
// what a whole search finds: plain texts, displays and labels.
TEST(GridSearchIndexTest, ANarrowingSearchFindsWhatAWholeSearchFinds)
{
    // The cases below depend on English formatting, such as grouping commas and dates with the
    // month first.
    const test::ScopedUserLocale english(QStringLiteral("en"));
    auto sheet = searchModel();
    sheet->setCell(4, kAmount, amountValue(QStringLiteral("1234567.5")));
    // The word "Twelve" is in the label alone, so narrowing from "e" to "twelve" has to carry a
    // match found through a label.
    sheet->setCell(5, kAmount, amountValue(QStringLiteral("12")), QStringLiteral("Twelve"));
    sheet->setCell(6, kTown, UIDateValue(QStringLiteral("2024-05-01"), DateSpecificDescriptor{}));
    const GridSearchIndex index(*sheet, 10);
    struct Case {
        const char *earlier;
        const char *later;
        // Whether the later query may be answered from the earlier matches. In these cases that
        // holds when each earlier word is part of some later word: "12" is in "north 12", but
        // "north 12" asks for a "12" that "north" no longer does.
        bool narrows;
    };
    const Case cases[] = {
        {"n", "north", true},
        {"north", "north 12", true},
        {"12", "north 12", true},
        {"1", "1,2", true},
        {"1,2", "1,234,567", true},
        {"acme", "acme corporation", true},
        {"c", "c1", true},
        {"e", "twelve", true},
        {"05", "05/01", true},
        {"o", "north road", true},
        {"north", "north", true},
        {"north 12", "north", false},
        {"ab", "a", false},
        {"1", "2", false},
        {"acme corporation", "acme", false},
    };
    for (const Case &c : cases) {
        GridSearchIndex::Scan earlier = index.startFind(searchWords(QString::fromUtf8(c.earlier)));
        // findMore() returns true when the scan is complete. A limit of 1 forces a stop after each
        // cell, so resuming is tested at every possible place.
        while (!index.findMore(earlier, 1)) {
        }
        const QStringList later = searchWords(QString::fromUtf8(c.later));
        EXPECT_EQ(GridSearchIndex::narrows(earlier, later), c.narrows) << c.earlier << " then " << c.later;
        // Searching among the earlier matches is valid only when the query narrows. Otherwise
        // cells outside those matches could be missed, so these cases end here.
        if (!c.narrows)
            continue;
        GridSearchIndex::Scan among = index.startFindAmong(later, earlier);
        // Counts the calls that left work over. With one cell a call, staying within the number of
        // earlier matches shows that no others were read.
        int pieces = 0;
        while (!index.findMore(among, 1))
            ++pieces;
        EXPECT_EQ(among.matches(), index.find(later)) << c.earlier << " then " << c.later;
        // Narrowed twice: the second search reads the first one's matches.
        GridSearchIndex::Scan again = index.startFindAmong(later, among);
        while (!index.findMore(again, 1)) {
        }
        EXPECT_EQ(again.matches(), index.find(later)) << c.earlier << " then " << c.later << ", again";
        EXPECT_LE(pieces, earlier.matches().size()) << c.earlier << " then " << c.later;
    }
    // Fixed results for the added cells. The loop compares one search with another and would not
    // notice if both missed the same cell.
    EXPECT_EQ(index.find(searchWords(QStringLiteral("1,234,567"))), (QList<CellMatch>{{4, kAmount}}));
    EXPECT_EQ(index.find(searchWords(QStringLiteral("twelve"))), (QList<CellMatch>{{5, kAmount}}));
    EXPECT_EQ(index.find(searchWords(QStringLiteral("05/01"))), (QList<CellMatch>{{6, kTown}}));
}

TEST(GridSearchIndexTest, WordsAreTheLowerCasedQuerySplitAtRunsOfBlanks)
{
    // The no-break space splits words as a tab or a space does, and blanks at either end or in a
    // row produce no empty words.
    EXPECT_EQ(searchWords(QStringLiteral("  North\t 12\u00a0Street ")),
        (QStringList{QStringLiteral("north"), QStringLiteral("12"), QStringLiteral("street")}));
    EXPECT_TRUE(searchWords(QStringLiteral("   ")).isEmpty());
}

TEST(GridSearchIndexTest, OnlyTheGridsColumnsAndTheModelsRowsAreRead)
{
    auto sheet = searchModel();
    // Column 25 lies beyond the 20 columns that search() reads, and row 150 in the next line lies
    // beyond the sheet's 120 rows.
    sheet->setCell(5, 25, UIValue(QStringLiteral("far right")));
    sheet->setCell(150, 0, UIValue(QStringLiteral("far below")));
    EXPECT_TRUE(search(*sheet, QStringLiteral("far")).isEmpty());
    // With 30 columns the cell in column 25 is found. The one in row 150 still isn't, because the
    // row limit comes from the sheet and not from the index's argument.
    EXPECT_EQ(GridSearchIndex(*sheet, 30).find({QStringLiteral("far")}), (QList<CellMatch>{{5, 25}}));
}

TEST_F(GridSearchTest, PanelFindsAsYouTypeAndStepsThroughTheMatchesBothWays)
{
    show(searchModel());
    openPanel();
    EXPECT_TRUE(panel()->field()->text().isEmpty());
    EXPECT_EQ(status(), QStringLiteral("No matches found"));
    EXPECT_EQ(position(), QString());
    // The panel is 350 wide and sits 10 from the right edge of a 1280 grid, so it starts at x =
    // 920. Its height is compared with itself and so left open.
    EXPECT_EQ(panel()->geometry(), QRect(1280 - 10 - 350, 74, 350, panel()->height()));

    type(QStringLiteral("north"));
    // No waiting is needed: on a sheet this small the search is done before the keystroke returns.
    EXPECT_EQ(status(), QStringLiteral("3 matches found"));
    EXPECT_EQ(position(), QStringLiteral("1/3"));
    EXPECT_EQ(state()->selectedCell(), QStringLiteral("0,0"));
    // Moving to a match selects its cell without opening an editor, which could take the focus
    // from the search field.
    EXPECT_FALSE(state()->editingCell());

    struct Step {
        const char *name;
        std::function<void(GridSearchTest &)> act;
        QString position;
        QString selected;
    };
    // Takes the getter and not the button, so the button is asked for at the moment of the click,
    // from the panel that exists then.
    const auto clickButton = [](QToolButton *(GridSearchPanel::*button)() const) {
        return [button](GridSearchTest &t) { QTest::mouseClick((t.panel()->*button)(), Qt::LeftButton); };
    };
    // The steps build on one another and start at 1/3. Next goes round from the last match to the
    // first, previous from the first to the last, and Enter does the same as next.
    const Step steps[] = {
        {"next", clickButton(&GridSearchPanel::nextButton), QStringLiteral("2/3"), QStringLiteral("0,1")},
        {"next", clickButton(&GridSearchPanel::nextButton), QStringLiteral("3/3"), QStringLiteral("1,0")},
        {"next on the last", clickButton(&GridSearchPanel::nextButton), QStringLiteral("1/3"), QStringLiteral("0,0")},
        {"previous on the first", clickButton(&GridSearchPanel::previousButton), QStringLiteral("3/3"),
            QStringLiteral("1,0")},
        {"Enter", [](GridSearchTest &t) { QTest::keyClick(t.panel()->field(), Qt::Key_Return); }, QStringLiteral("1/3"),
            QStringLiteral("0,0")},
        {"Enter", [](GridSearchTest &t) { QTest::keyClick(t.panel()->field(), Qt::Key_Return); }, QStringLiteral("2/3"),
            QStringLiteral("0,1")},
    };
    for (const Step &step : steps) {
        step.act(*this);
        EXPECT_EQ(position(), step.position) << step.name;
        EXPECT_EQ(state()->selectedCell(), step.selected) << step.name;
    }

    // Each change of the text goes back to the first match.
    type(QStringLiteral(" 12"));
    // The query is now "north 12", which just the address in row 0 satisfies, although the current
    // match had been the second one.
    EXPECT_EQ(status(), QStringLiteral("1 matches found"));
    EXPECT_EQ(position(), QStringLiteral("1/1"));
    EXPECT_EQ(state()->selectedCell(), QStringLiteral("0,0"));

    // The clear button empties the field and searches.
    ASSERT_TRUE(panel()->clearAction()->isVisible());
    // The clear button is present only while the field has text, so after emptying the field it
    // hides itself.
    panel()->clearAction()->trigger();
    EXPECT_TRUE(panel()->field()->text().isEmpty());
    EXPECT_FALSE(panel()->clearAction()->isVisible());
    EXPECT_EQ(status(), QStringLiteral("No matches found"));
    EXPECT_TRUE(state()->matches().isEmpty());

    type(QStringLiteral("   "));
    EXPECT_EQ(status(), QStringLiteral("No matches found"));

    // Closed, then opened again: empty, and the field has the focus.
    QTest::mouseClick(panel()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(panel()->isVisible());
    openPanel();
    EXPECT_TRUE(panel()->field()->text().isEmpty());
    // −1 stands for no current match, so the old position is gone along with the old query.
    EXPECT_EQ(state()->currentMatch(), -1);
    EXPECT_EQ(status(), QStringLiteral("No matches found"));
}

TEST_F(GridSearchTest, PanelSpeaksEnglishAndFrench)
{
    struct Case {
        const char *language;
        QString title, hint, none, found, previous, next;
    };
    const Case cases[] = {
        {"en", QStringLiteral("Search in current sheet"), QStringLiteral("Search..."), QStringLiteral("No matches found"),
            QStringLiteral("3 matches found"), QStringLiteral("Previous"), QStringLiteral("Next")},
        {"fr", QStringLiteral("Rechercher dans la feuille courante"), QStringLiteral("Recherche..."),
            QStringLiteral("Aucun résultat trouvé"), QStringLiteral("3 résultat(s) trouvé(s)"), QStringLiteral("Précédent"),
            QStringLiteral("Suivant")},
    };
    for (const Case &c : cases) {
        // The language is set before the grid is shown, so the panel's texts are made in it.
        useLanguage(c.language);
        show(searchModel());
        openPanel();
        // The title has no accessor on the panel and is looked up by its object name; renaming the
        // label would break this line.
        EXPECT_EQ(panel()->findChild<QLabel *>(QStringLiteral("searchTitle"))->text(), c.title);
        EXPECT_EQ(panel()->field()->placeholderText(), c.hint);
        EXPECT_EQ(status(), c.none);
        type(QStringLiteral("north"));
        EXPECT_EQ(status(), c.found);
        EXPECT_EQ(panel()->previousButton()->toolTip(), c.previous);
        EXPECT_EQ(panel()->nextButton()->toolTip(), c.next);
        const QString suffix = QLatin1String(c.language) == QLatin1String("fr") ? QStringLiteral("-fr") : QString();
        EXPECT_FALSE(saveScreenshot(grid.get(), QStringLiteral("grid-search") + suffix).isEmpty());
    }
}

TEST_F(GridSearchTest, ANewModelWithThePanelOpenKeepsTheCurrentMatchOnItsCell)
{
    show(searchModel());
    openPanel();
    type(QStringLiteral("north"));
    QTest::keyClick(panel()->field(), Qt::Key_Return);
    // The second Enter leads from 2/3 to 3/3, the address in row 1. The last match is chosen so
    // that a new one can be put in front of it.
    QTest::keyClick(panel()->field(), Qt::Key_Return);
    ASSERT_EQ(state()->selectedCell(), QStringLiteral("1,0"));

    // The reload brings a match before it: the same cell stays current, one further on.
    auto reloaded = searchModel();
    // The new match in row 0, column 2 comes before (1,0) in reading order, which pushes that cell
    // from index 2 to index 3.
    reloaded->setCell(0, kAmount, UIValue(QStringLiteral("North gate")));
    grid->updateSheet(reloaded, {reloaded}, std::nullopt);
    ASSERT_TRUE(runUntil([this] { return state()->matches().size() == 4; }));
    EXPECT_EQ(state()->currentMatch(), 3);
    EXPECT_EQ(position(), QStringLiteral("4/4"));
    EXPECT_EQ(state()->selectedCell(), QStringLiteral("1,0"));
    // The index must belong to the new sheet. One left from the old sheet would go on answering
    // from cells that are no longer shown.
    EXPECT_EQ(state()->searchIndex()->model(), reloaded.get());

    // When that cell no longer matches, the first match is current.
    auto without = searchModel();
    // Takes the current cell out of the matches. The address and town of row 0 are left, and the
    // search falls back to the first of them.
    without->setCell(1, kAddress, UIValue(QStringLiteral("South")));
    grid->updateSheet(without, {without}, std::nullopt);
    ASSERT_TRUE(runUntil([this] { return state()->matches().size() == 2; }));
    EXPECT_EQ(state()->currentMatch(), 0);
}

TEST_F(GridSearchTest, AnEditOfTheModelIsFoundByTheNextSearch)
{
    show(searchModel());
    openPanel();
    type(QStringLiteral("york"));
    ASSERT_EQ(state()->matches().size(), 1);
    editWithFocus(2, kTown, QStringLiteral("New York"));
    // The check icon commits in place (Enter goes on to the cell below).
    QTest::mouseClick(grid->editOverlay()->checkButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForNoEdit());
    panel()->field()->setFocus();
    // Deleting the last letter and typing it again gives "york" once more, but as a new search,
    // which now sees the edited cell in row 2.
    QTest::keyClick(panel()->field(), Qt::Key_Backspace);
    type(QStringLiteral("k"));
    EXPECT_EQ(state()->matches(), (QList<CellMatch>{{2, kTown}, {3, kTown}}));
}

// A keystroke that narrows the query reads the former matches only while the model is as it was.
TEST_F(GridSearchTest, AnEditBetweenTwoKeystrokesIsFoundByTheNarrowerQuery)
{
    show(searchModel());
    openPanel();
    type(QStringLiteral("yor"));
    ASSERT_EQ(state()->matches(), (QList<CellMatch>{{3, kTown}}));
    editWithFocus(2, kTown, QStringLiteral("New York"));
    QTest::mouseClick(grid->editOverlay()->checkButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForNoEdit());
    panel()->field()->setFocus();
    // As text, "york" narrows "yor". Taken from the former matches, though, the answer would be
    // row 3 alone and would miss the edit in row 2, so the change to the model has to rule them
    // out.
    type(QStringLiteral("k"));
    EXPECT_EQ(state()->matches(), (QList<CellMatch>{{2, kTown}, {3, kTown}}));
    // "york n" narrows the fresh result: "New York" has an n and "York" has none.
    type(QStringLiteral(" n"));
    EXPECT_EQ(state()->matches(), (QList<CellMatch>{{2, kTown}}));
}

TEST_F(GridSearchTest, AMatchIsBroughtIntoViewItsColumnCentredAndItsRowNearTheTop)
{
    auto sheet = gridModelWithTextInRow(300, std::nullopt);
    sheet->setCell(5, 12, UIValue(QStringLiteral("target one")));
    // Out of view once row 5 is at the top (a match in view does not move the body).
    sheet->setCell(40, 12, UIValue(QStringLiteral("target two")));
    sheet->setCell(250, 1, UIValue(QStringLiteral("target three")));
    show(sheet);
    openPanel();
    type(QStringLiteral("target"));
    const int h = grid->height();
    // Rows 40 and 250 follow one sum: row × 32 + 16 − h / 2 − 90, where 16 is half a row; for row
    // 40 that is 1280 − h / 2 − 74. Row 5 instead ends with its own top, 160, at the top. For
    // column 1, 100 − 640 + 50 is negative, so x stops at 0.
    struct Case {
        const char *name;
        int x, y;
    };
    // Column 12 starts at 1200: 1200 − 1280 / 2 + 100 / 2.
    const Case cases[] = {
        {"row 5", 610, 5 * 32},
        {"row 40", 610, 1280 - h / 2 - 74},
        {"row 250, column 1", 0, 250 * 32 - h / 2 + 16 - 90},
    };
    for (const Case &c : cases) {
        // The scroll position is waited for, as it need not be reached by the time the key press
        // returns. On failure the message gives the place where the body stopped.
        EXPECT_TRUE(runUntil([&] { return state()->scrollOffset() == QPoint(c.x, c.y); }))
            << c.name << ": at " << state()->scrollOffset().x() << ", " << state()->scrollOffset().y();
        // Goes on to the next match for the next case. After the last case this leads back to the
        // first match, which is not checked.
        QTest::keyClick(panel()->field(), Qt::Key_Return);
    }
}

TEST_F(GridSearchTest, ALargeSheetsIndexIsMadeOffTheWindowsThreadAndAnswersWhatWasTypedMeanwhile)
{
    struct Case {
        const char *language;
        QString searching, foundOne, foundNinety;
    };
    const Case cases[] = {
        {"en", QStringLiteral("Searching..."), QStringLiteral("1 matches found"), QStringLiteral("90 matches found")},
        {"fr", QStringLiteral("Recherche en cours..."), QStringLiteral("1 résultat(s) trouvé(s)"),
            QStringLiteral("90 résultat(s) trouvé(s)")},
    };
    // Rows 99, 199, … 8999 show "…99.50": spread over every part the workers make.
    QList<CellMatch> ninety;
    // The rows 99, 199 and so on up to 8999 make 90 matches, all in the amount column, since "Item
    // 99" has no ".5".
    for (int r = 99; r < 9000; r += 100)
        ninety.append({r, 0});
    for (const Case &c : cases) {
        useLanguage(c.language);
        show(largeSearchModel());
        openPanel();
        // Every key reaches the panel before the window's thread goes back to its events.
        type(QStringLiteral("1,234.5"));
        // No events are processed between typing and these checks, so the index can't have been
        // taken in yet: no matches, no index, and a status that says so.
        EXPECT_EQ(status(), c.searching) << c.language;
        EXPECT_TRUE(state()->matches().isEmpty()) << c.language;
        EXPECT_EQ(state()->searchIndex(), nullptr) << c.language;
        const QString suffix = QLatin1String(c.language) == QLatin1String("fr") ? QStringLiteral("-fr") : QString();
        EXPECT_FALSE(saveScreenshot(grid.get(), QStringLiteral("grid-search-pending") + suffix).isEmpty());

        ASSERT_TRUE(runUntil([this] { return !state()->matches().isEmpty(); })) << c.language;
        // Typed before the index existed, the query is answered once it does. "1,234.5" is part of
        // "1,234.50", which only row 1234 shows.
        EXPECT_EQ(state()->matches(), (QList<CellMatch>{{1234, 0}})) << c.language;
        EXPECT_EQ(status(), c.foundOne) << c.language;
        EXPECT_EQ(state()->selectedCell(), QStringLiteral("1234,0")) << c.language;

        // The index made: the next query is answered at once.
        panel()->clearAction()->trigger();
        type(QStringLiteral("99.5"));
        // Checked without running the event loop, so the index must have been kept when the field
        // was cleared, and the whole search must finish within the keystroke.
        EXPECT_EQ(state()->matches(), ninety) << c.language;
        EXPECT_EQ(status(), c.foundNinety) << c.language;
    }
}

TEST_F(GridSearchTest, ALargeSheetsSearchGoesInPiecesAndStartsAgainWhenTheModelMoves)
{
    // Formatting the amounts is real work: room for a loaded machine.
    constexpr std::chrono::seconds kIndexing(60);
    // More cells than one piece of a search reads.
    constexpr int rows = 60000;
    auto sheet = std::make_shared<Sheet>(QStringLiteral("P"), QStringLiteral("P"), QStringLiteral("P"), rows + 100);
    for (int r = 0; r < rows; ++r) {
        sheet->setCell(r, 0, amountValue(QString::number(r) + QStringLiteral(".5")));
        sheet->setCell(r, 1, UIValue(QStringLiteral("Item %1").arg(r)));
    }
    sheet->setColumnAsNumber(0);
    sheet->setColumnAsText(1);
    show(sheet);
    openPanel();
    type(QStringLiteral("99.5"));
    // The first wait covers making the index. After it, a search that is still pending can be put
    // down to the searching itself.
    ASSERT_TRUE(runUntil([this] { return !state()->searchPending(); }, kIndexing));
    ASSERT_NE(state()->searchIndex(), nullptr);

    // The index made: the search itself leaves the window between its pieces, then answers
    // what a whole search finds.
    QList<CellMatch> expected;
    for (int r = 77; r < rows; r += 100)
        expected.append({r, 0});
    panel()->clearAction()->trigger();
    type(QStringLiteral("77.5"));
    // Although the index exists, this sheet is too large to be searched in one piece, so the query
    // is still open when the last key returns.
    EXPECT_TRUE(state()->searchPending());
    EXPECT_TRUE(state()->matches().isEmpty());
    EXPECT_EQ(status(), QStringLiteral("Searching..."));
    ASSERT_TRUE(runUntil([this] { return !state()->searchPending(); }, kIndexing));
    // Compared with a list worked out by hand and, in the next line, with a whole search by a new
    // index, so an error common to both kinds of search would still show.
    EXPECT_EQ(state()->matches(), expected);
    EXPECT_EQ(state()->matches(), GridSearchIndex(*sheet, state()->columnCount()).find(searchWords(QStringLiteral("77.5"))));
    EXPECT_EQ(state()->selectedCell(), QStringLiteral("77,0"));

    // The model moves while the pieces go: the search starts again over it and finds the change.
    panel()->clearAction()->trigger();
    type(QStringLiteral("77.5"));
    ASSERT_TRUE(state()->searchPending());
    // Changed while the search is between two pieces. The row lies behind the last expected match,
    // 59977, so the new cell belongs at the end of the list.
    sheet->setCell(rows - 2, 1, UIValue(QStringLiteral("note 77.5")));
    ASSERT_TRUE(runUntil([this] { return !state()->searchPending(); }, kIndexing));
    expected.append({rows - 2, 1});
    EXPECT_EQ(state()->matches(), expected);
}

TEST_F(GridSearchTest, ALargeSheetsFirstSearchTakesItsCellsAPieceAtATimeAndFindsWhatAWholeReadingFinds)
{
    constexpr std::chrono::seconds kIndexing(120);
    // Rows of their own (as after edits), their amounts copied when taken: far more cells than
    // one turn of the loop takes.
    constexpr int rows = 200000;
    auto sheet = std::make_shared<Sheet>(QStringLiteral("W"), QStringLiteral("W"), QStringLiteral("W"), rows + 100);
    for (int r = 0; r < rows; ++r) {
        // Shows "77.50" for row 77, so one row in a hundred matches the query "77.5". The second
        // column ends in ".25" and adds no matches, just more cells to take.
        sheet->setCell(r, 0, amountValue(QString::number(r) + QStringLiteral(".5")));
        sheet->setCell(r, 1, amountValue(QString::number(r % 1000) + QStringLiteral(".25")));
        sheet->setCell(r, 2, UIValue(QStringLiteral("Item %1").arg(r)));
    }
    sheet->setColumnAsNumber(0);
    sheet->setColumnAsNumber(1);
    sheet->setColumnAsText(2);
    show(sheet);
    openPanel();
    const int columns = state()->columnCount();

    // What the window's thread spends on taking every cell at once: the bound of one turn is a
    // fraction of it, however loaded the machine (thread time, not wall time).
    const auto threadMs = [] {
        // CPU time of this thread in milliseconds. Time spent waiting, or given to other threads
        // and programs, does not count.
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    };
    double whole = std::numeric_limits<double>::max();
    // The shortest of three runs is kept, as the one least disturbed. It also makes the limit
    // derived from it the strictest.
    for (int i = 0; i < 3; ++i) {
        const double before = threadMs();
        const GridSearchIndex::Source source(*sheet, columns);
        // Read while the source still exists, so the time covers taking the cells and not
        // releasing them.
        whole = std::min(whole, threadMs() - before);
    }

    struct Case {
        const char *name;
        // Written once the first turns have gone, while the cells are being taken; none: -1.
        int editedRow;
    };
    const Case cases[] = {{"unmoved", -1}, {"moved while taken", 1000}};
    for (const Case &c : cases) {
        // Empties the query left by the previous case and lets any search still running come to
        // its end before the index is dropped.
        panel()->clearAction()->trigger();
        ASSERT_TRUE(runUntil([this] { return !state()->searchPending(); }, kIndexing)) << c.name;
        // Dropping the panel drops the index: the next search is a first one.
        state()->toggleSearch();
        state()->toggleSearch();
        ASSERT_EQ(state()->searchIndex(), nullptr) << c.name;

        // Wakes the loop now and then should nothing else come.
        QTimer awake;
        // The loop below sleeps until an event comes. Without this timer it could sleep for good
        // if none came, and the time limit checked at its top would never be reached.
        awake.start(100);
        QElapsedTimer clock;
        clock.start();
        double before = threadMs();
        // Sets the whole query in one call, past the panel's field, so that a single search
        // starts. The time of this call counts as the first turn.
        state()->setSearchQuery(QStringLiteral("77.5"));
        double longest = threadMs() - before;
        int turns = 0;
        while (!state()->searchIndex()) {
            ASSERT_LT(clock.elapsed(), std::chrono::milliseconds(kIndexing).count()) << c.name;
            // The edit falls in the fourth pass, before the clock is read again, so its own cost
            // is not charged to a turn.
            if (turns == 3 && c.editedRow >= 0)
                sheet->setCell(c.editedRow, 2, UIValue(QStringLiteral("note 77.5")));
            before = threadMs();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            // The turn that takes the index in also runs the search's first piece.
            if (!state()->searchIndex())
                longest = std::max(longest, threadMs() - before);
            ++turns;
        }
        // No turn may take a fifth of the time needed for all cells together. The limit is a
        // ratio, so it holds on slow and fast machines alike.
        EXPECT_LT(longest, whole / 5) << c.name << ": one turn held the loop " << longest << " ms; every cell at once "
                                      << whole << " ms";
        ASSERT_TRUE(runUntil([this] { return !state()->searchPending(); }, kIndexing)) << c.name;
        // Made after the edit from the sheet as it now stands, so in the second case it contains
        // the note in row 1000.
        const QList<CellMatch> expected =
            GridSearchIndex(*sheet, columns).find(searchWords(QStringLiteral("77.5")));
        // Rows …77 of every piece, and the note.
        ASSERT_EQ(expected.size(), rows / 100 + (c.editedRow >= 0 ? 1 : 0)) << c.name;
        // Equality here means that taking the cells in pieces neither lost nor repeated one, and
        // that the change made halfway was picked up.
        EXPECT_EQ(state()->matches(), expected) << c.name;
    }
}
