// The service's refusals as the data management page shows them, over the local service: each
// code the page can meet reaches the user as its translated message, in a red snack bar that
// stays until closed; "An error occurred" only for what nothing explains.

#include "data_editor/data_page_driver.h"
#include "data_editor/data_route_fixture.h"
#include "data_editor/sheet_tabs_driver.h"
#include "support/scoped_translated_errors.h"
#include "support/scoped_user_locale.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

// One sheet with two stored columns, ID then NAME, so each row of kItemRows has one cell per
// column. Both tests publish it, which puts the sheet at tab 0.
MetaDatas itemsStructure()
{
    MetaDatas metadata;
    metadata.sheets.insert({kItems, sheetOf({stored(qs("ID")), stored(qs("NAME"))}, qs("Items"))});
    return metadata;
}

const SheetMatrix kItemRows{{"i1", "one"}, {"i2", "two"}};

// "Clear" picked from the tab menu and confirmed, as a person does.
void clearFromTheMenu(SheetTabsEditor &editor)
{
    rightClickTab(editor, 0);
    pickTabMenuEntry(editor, "clear_sheet");
    answerConfirmationOver(editor, "confirmButton");
}

} // namespace

TEST_F(DataRouteTest, EveryRefusalTheServiceExplainsReachesTheUserAsItsMessageUntilClosed)
{
    // Page and service are set up once for all the cases: since each clear is refused, the same
    // two rows are there for the next one.
    publish(itemsStructure(), {{kItems, kItemRows}});
    DataRoute *page = openPage();
    SheetTabsEditor &editor = editorOf(page);
    const ScopedTranslatedErrors translated(service->port());

    // One answer played back by the service, the language it is read in, and the exact text
    // expected from the two.
    struct Case {
        const char *language;
        int status;
        const char *body;
        const char *message;
    };
    // The status alone does not choose the text: SERVICE_BUSY and DATABASE_UNAVAILABLE both come
    // with 503 and read differently. A limit in the reason is kept, 100000 in both languages, and
    // MEDIA_MAX_SIZE:32 carries its number after the colon.
    const Case cases[] = {
        {"en", 400, R"({"errorCode":"VALIDATION_ERROR","message":"A sheet holds at most 100000 rows"})",
         "The service refused the data: a sheet holds at most 100000 rows."},
        {"fr", 400, R"({"errorCode":"VALIDATION_ERROR","message":"A sheet holds at most 100000 rows"})",
         "Le service a refusé les données : une feuille contient au plus 100000 lignes."},
        {"fr", 400, R"({"errorCode":"VALIDATION_ERROR","message":"A cell holds at most 65536 bytes"})",
         "Le service a refusé les données : une cellule contient au plus 65536 octets."},
        {"en", 400, R"({"errorCode":"VALIDATION_ERROR","message":"A row holds at most 1000 cells"})",
         "The service refused the data: a row holds at most 1000 cells."},
        // A reason meant for a program: logged, not shown.
        {"fr", 400, R"({"errorCode":"VALIDATION_ERROR","message":"DELETE_ROWS needs deleteRows"})",
         "Le service a refusé les données."},
        {"en", 400, R"({"errorCode":"SHEET_NAME_TAKEN","message":"A sheet of that name already exists"})",
         "This sheet already exists"},
        {"fr", 400, R"({"errorCode":"SHEET_NAME_TAKEN","message":"A sheet of that name already exists"})",
         "Cette feuille existe déjà"},
        {"en", 400, R"({"errorCode":"MEDIA_MAX_SIZE:32","message":"The file is too large"})",
         "File size is limited to 32 megabytes"},
        {"en", 403, R"({"errorCode":"FORBIDDEN","message":"Access denied"})",
         "You don't have access to the requested resource"},
        {"fr", 403, R"({"errorCode":"FORBIDDEN","message":"Access denied"})",
         "Vous n'avez pas accès à la ressource demandée"},
        {"en", 413, R"({"errorCode":"PAYLOAD_TOO_LARGE","message":"The body is too large"})",
         "The data is too large for the service."},
        {"fr", 413, R"({"errorCode":"PAYLOAD_TOO_LARGE","message":"The body is too large"})",
         "Les données sont trop volumineuses pour le service."},
        {"en", 503, R"({"errorCode":"SERVICE_BUSY","message":"The service is busy; try again shortly"})",
         "The service is busy. Try again in a moment."},
        {"fr", 503, R"({"errorCode":"DATABASE_UNAVAILABLE","message":"The database is unavailable"})",
         "Le service ne peut pas joindre sa base de données pour le moment. Réessayez plus tard."},
        {"en", 500, R"({"errorCode":"INTERNAL_ERROR","message":"Internal error"})", "Server error code: 500"},
        {"en", 400, R"({"errorCode":"SOMETHING_NEW","message":"?"})", "An error occurred"},
    };
    for (const Case &c : cases) {
        const ScopedUserLocale locale(QLatin1String(c.language));
        // Clearing first leaves one fault in force per turn, the one set on the next line.
        service->clearFaults();
        service->setFault("DELETE", "/v1/sheets/rows/multiple", c.status, c.body);
        // A failure stays until closed, so without this the wait below would end at once on the
        // previous case's text.
        SnackBar::of(window.get())->dismiss();
        clearFromTheMenu(editor);
        // Waits for whatever text comes and compares afterwards, so a wrong message is reported
        // with its wording instead of as a timeout.
        ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty(); }, 20s)) << c.body;
        EXPECT_EQ(snackText(), QString::fromUtf8(c.message)) << c.language << " " << c.body;
        EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure) << c.body;
        EXPECT_TRUE(window->findChild<QToolButton *>(qs("snackBarClose"))->isVisible()) << c.body;
        // A refusal by the service belongs to the snack bar; the banner for blocked writes stays
        // empty.
        EXPECT_EQ(writeBlockedText(), QString()) << c.body;
        if (c.status == 413)
            expectScreenshot(window.get(), qs("data-page-refusal-") + QLatin1String(c.language));
    }
    service->clearFaults();
    // Refused each time: the rows are all there.
    EXPECT_EQ(serviceRows(kItems), kItemRows);
    // The page's own model must keep both keys too, not just the service.
    EXPECT_EQ(model(page, kItems)->rowKeys, (QStringList{qs("i1"), qs("i2")}));
    // An error goes when closed.
    EXPECT_TRUE(SnackBar::of(window.get())->isShowing());
    // The last case's message is still up, as the loop dismisses before a clear and not after it.
    // Here it is closed by its button, as the user would.
    QTest::mouseClick(window->findChild<QToolButton *>(qs("snackBarClose")), Qt::LeftButton);
    EXPECT_FALSE(SnackBar::of(window.get())->isShowing());
}

TEST_F(DataRouteTest, SampleDataPastTheServicesRowLimitSaysSoAndAddsNothing)
{
    // A service whose sheets hold at most 1,500 rows: the second 1,000 sample rows pass it.
    service = std::make_unique<LocalService>(LocalService::Options{.extraArgs = {"--max-rows", "1500"}, .env = {}});
    // The fixture's service has just been replaced, so the address and the administrator are taken
    // again before anything is published or opened.
    pointAt(*service);
    owner = administrator();
    publish(itemsStructure(), {{kItems, kItemRows}});
    DataRoute *page = openPage();
    SheetTabsEditor &editor = editorOf(page);
    const ScopedTranslatedErrors translated(service->port());

    editor.loadSampleData(0);
    // 2 published rows and 1000 samples make 1002, under the limit of 1500.
    ASSERT_TRUE(runUntil([&] { return snackText() == qs("Sample data loaded into Items"); }, 60s)) << snackText().toStdString();
    ASSERT_EQ(serviceRows(kItems).size(), 1002);

    editor.loadSampleData(0);
    // The text alone would not do, as the first load's success message may still be showing; the
    // kind tells the two apart.
    ASSERT_TRUE(runUntil([&] { return SnackBar::of(window.get())->kind() == SnackBar::Kind::failure && !snackText().isEmpty(); }, 60s));
    EXPECT_EQ(snackText(), qs("The service refused the data: a sheet holds at most 1500 rows."));
    // 1002 + 1000 = 2002 passes 1500, and the load is refused whole: the count stays at 1002
    // rather than being filled up to 1500.
    EXPECT_EQ(serviceRows(kItems).size(), 1002);
    EXPECT_FALSE(page->busy());
}
