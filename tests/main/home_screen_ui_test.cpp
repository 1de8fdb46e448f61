// The home screen as a person sees and uses it: the app bar, the status bar in its forms, the sync
// icon's colours, the view cards, the spreadsheet drop-down and the banner of a spreadsheet written
// by a newer application.

#include "main/home_fixture.h"

#include "main/home_body.h"
#include "main/home_status_bar.h"
#include "store/front/front_store_access.h"
#include "widgets/list_route_factory.h"
#include "store/async/binary_async_store.h"
#include "utils/app_version.h"
#include "ui_kit/theme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// What the view cards opened: a page of the test per list, with the parameters it was given.
struct OpenedLists {
    OpenedLists()
    {
        // The registered function holds `this`, so the object must stay in place, neither copied
        // nor moved, for as long as a click on a card can call the route.
        registerListRoute([this](const ListRouteParams &params) {
            // Kept before the page is built and in the order of the calls: `opened.size()` is the
            // number of lists opened and `opened[0]` the first one.
            opened.append(params);
            auto *page = new Page(params.title);
            page->setObjectName(QStringLiteral("testListPage"));
            return page;
        });
    }
    // Registers an empty route in place of the one that holds `this`, which would otherwise point
    // at a destroyed object in the tests that follow.
    ~OpenedLists() { registerListRoute({}); }
    QList<ListRouteParams> opened;
};

// The helpers look their widgets up anew at each call and keep no pointer between calls, because a
// test may destroy the window and start another one. They need a window: call them only after a
// start.
class HomeScreenTest : public HomeTest {
protected:
    FirstRoute &home() const { return *window->home(); }
    HomeStatusBar &statusBar() const { return *widget<HomeStatusBar>("homeStatusBar"); }

    // Reads the colour from the button's dynamic property, not from its pixels. If the property is
    // missing, the result is an invalid QColor, which equals none of the expected colours, so the
    // comparison fails instead of passing by chance.
    QColor syncColor() const { return widget<QToolButton>("syncButton")->property("iconColor").value<QColor>(); }

    // Opens the "Admin data" menu as a click does; its export and import enabling, then closes it.
    std::pair<bool, bool> adminDataEnabling() const
    {
        QTest::mouseClick(widget<QToolButton>("adminDataButton"), Qt::LeftButton);
        auto *menu = widget<QMenu>("adminDataMenu");
        // EXPECT and not ASSERT, since GoogleTest's ASSERT macros return without a value and so
        // compile only in functions returning void.
        EXPECT_TRUE(runUntil([&] { return menu->isVisible(); }));
        // Read while the menu is open. Callers change the state without a redraw() before calling,
        // so the values are right only if opening the menu brings the enabling up to date.
        const std::pair<bool, bool> enabling{widget<QAction>("exportZipAction")->isEnabled(),
                                             widget<QAction>("importZipAction")->isEnabled()};
        menu->close();
        return enabling;
    }

    // Chooses the drop-down's item at `index` through its open list, as a click does.
    void chooseInDropDown(int index) const
    {
        // An ASSERT that fails in this helper leaves the helper only, not the test that called it.
        // Callers therefore still wait for the result they need.
        auto *dropDown = widget<QComboBox>("spreadsheetDropDown");
        QTest::mouseClick(dropDown, Qt::LeftButton);
        QAbstractItemView *list = dropDown->view();
        ASSERT_TRUE(runUntil([&] { return list->isVisible(); }));
        // The open list ignores a release that follows its opening as closely as a double click,
        // unless the pointer has moved away from where it opened the list, as a person's does on
        // the way to the item.
        const QRect item = list->visualRect(list->model()->index(index, 0));
        // Two moves, so that the second one really moves the pointer even if it already was over
        // the item. The positions are in the viewport's coordinates, the ones visualRect() gives;
        // the corner is taken two pixels inside to stay within the list.
        QTest::mouseMove(list->viewport(), list->viewport()->rect().bottomRight() - QPoint(2, 2));
        QTest::mouseMove(list->viewport(), item.center());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
        // Waits for the list to close, no further: the change of spreadsheet that the choice sets
        // off may still be running on return.
        ASSERT_TRUE(runUntil([&] { return !list->isVisible(); }));
    }
};

} // namespace

// Three windows one after the other. Between two of them the order is the same: destroy the
// window, settle, reset StoresMgr, then sign in, so that no phase starts from the stores of the
// one before.
TEST_F(HomeScreenTest, AppBarShowsAdminDataOnlyToAdministratorsWithItsItemsEnabledAsTheServiceAllows)
{
    // Before any sign-in: the title alone over the prompt.
    start();
    EXPECT_TRUE(shown("homeTitle"));
    EXPECT_EQ(widget<QLabel>("homeTitle")->text(), QStringLiteral("Tabulon"));
    EXPECT_FALSE(shown("adminDataButton"));
    EXPECT_TRUE(shown("backstoreSwitcher"));
    // The window is destroyed next, so its initialisation is awaited first.
    ASSERT_TRUE(waitInitialised());
    window.reset();
    settle();

    // A signed-in user who is not an administrator.
    StoresMgr::resetForTesting();
    const auto user = service->createUser("ada@example.com");
    startSignedIn(user);
    EXPECT_TRUE(shown("homeContent"));
    EXPECT_FALSE(shown("adminDataButton"));
    window.reset();
    settle();

    // An administrator: without a current spreadsheet only the import, with one both, offline
    // neither.
    StoresMgr::resetForTesting();
    const SpreadsheetStore record = published(administrator(), "Admin's");
    startSignedIn(administrator(), {record}, record.spreadSheetId);
    // Both the general service and the spreadsheet's own back store must be up before the first
    // reading, which expects export and import enabled.
    ASSERT_TRUE(runUntil([&] { return state().globalState->available() && state().currentStore->backStore()->available(); }));
    redraw();
    ASSERT_TRUE(shown("adminDataButton"));
    EXPECT_EQ(widget<QToolButton>("adminDataButton")->toolTip(), QStringLiteral("Admin data"));
    EXPECT_EQ(widget<QAction>("exportZipAction")->text(), QStringLiteral("Export to ZIP"));
    EXPECT_EQ(widget<QAction>("importZipAction")->text(), QStringLiteral("Import from ZIP"));
    EXPECT_EQ(adminDataEnabling(), std::make_pair(true, true));
    // This copy keeps the facade alive while the state lets go of it, so that the very same object
    // can be put back below.
    const std::shared_ptr<FrontStore> current = state().currentStore;
    state().currentStore.reset();
    EXPECT_EQ(adminDataEnabling(), std::make_pair(false, true));
    // Put back before the service stops: the export found disabled in the last reading is then due
    // to the stop and not to a missing spreadsheet.
    state().currentStore = current;
    FirstRouteState::stopBackstoreForTests();
    EXPECT_EQ(adminDataEnabling(), std::make_pair(false, false));

    // The items are there to be chosen (their actions come with the ZIP pages).
    setUserLocale(QStringLiteral("fr"));
    // The texts are expected in the new language only after a redraw.
    redraw();
    EXPECT_EQ(widget<QToolButton>("adminDataButton")->toolTip(), QStringLiteral("Admin données"));
    EXPECT_EQ(widget<QAction>("exportZipAction")->text(), QStringLiteral("Exporter en ZIP"));
    EXPECT_EQ(widget<QAction>("importZipAction")->text(), QStringLiteral("Importer depuis ZIP"));
}

// Crosses the two inputs, loading and availability, and sets both by hand in the state.
TEST_F(HomeScreenTest, StatusBarWithoutSpreadsheetFollowsLoadingAndTheService)
{
    const auto user = service->createUser("bea@example.com");
    startSignedIn(user);
    ASSERT_TRUE(runUntil([&] { return state().globalState->available(); }));
    quiet();

    // The first two fields are the inputs, the others what the bar must show for them.
    struct Case {
        bool loading;
        bool available;
        const char *text;
        bool progress;
        bool search;
        bool searchEnabled;
        bool add;
    };
    // The four rows amount to simple rules: the text and the progress follow `loading`, the search
    // button shows when not loading, it is enabled when available, and the add button needs both.
    // For {loading, not available} this gives "Loading spreadsheet", the progress indicator, no
    // search button and no add button.
    const Case cases[] = {
        {false, true, "No spreadsheet loaded", false, true, true, true},
        {false, false, "No spreadsheet loaded", false, true, false, false},
        {true, true, "Loading spreadsheet", true, false, true, false},
        {true, false, "Loading spreadsheet", true, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "loading " << c.loading << ", available " << c.available);
        state().loading = c.loading;
        state().globalState->setOnline(c.available);
        redraw();
        EXPECT_EQ(widget<QLabel>("statusText")->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(shown("statusProgress"), c.progress);
        EXPECT_EQ(shown("searchButton"), c.search);
        // Checked even when the button is hidden: with `loading` and `available` both true it is
        // not shown, yet must be enabled.
        EXPECT_EQ(widget<QToolButton>("searchButton")->isEnabled(), c.searchEnabled);
        EXPECT_EQ(shown("addButton"), c.add);
        // These three belong to a spreadsheet, and this user has none, whatever the inputs.
        EXPECT_FALSE(shown("syncButton"));
        EXPECT_FALSE(shown("spreadsheetDropDown"));
        EXPECT_FALSE(shown("optionsButton"));
    }
    EXPECT_EQ(widget<HomeStatusBar>("homeStatusBar")->height(), HomeStatusBar::kHeight);

    setUserLocale(QStringLiteral("fr"));
    state().loading = true;
    redraw();
    EXPECT_EQ(widget<QLabel>("statusText")->text(), QStringLiteral("Chargement du tableue"));
    state().loading = false;
    redraw();
    EXPECT_EQ(widget<QLabel>("statusText")->text(), QStringLiteral("Aucun tableur chargé"));
}

// Separates the stored record from its loaded store: the record alone brings the drop-down and the
// options button, while the sync button needs the store.
TEST_F(HomeScreenTest, StatusBarOfAStoredSpreadsheetWhoseStoreIsNotLoaded)
{
    const auto user = service->createUser("cid@example.com");
    const SpreadsheetStore record = published(user, "Budget");
    startSignedIn(user, {record}, record.spreadSheetId);
    ASSERT_TRUE(shown("syncButton"));
    EXPECT_FALSE(shown("searchButton"));
    EXPECT_FALSE(shown("addButton"));
    quiet();

    // Loading another store: the progress indicator at the end, no sync button.
    state().currentStore.reset();
    // The facade has just been dropped but the record stays current in the stores manager, which
    // is the state between choosing a spreadsheet and having it loaded.
    state().loading = true;
    redraw();
    EXPECT_TRUE(shown("spreadsheetDropDown"));
    EXPECT_TRUE(shown("optionsButton"));
    EXPECT_TRUE(shown("statusProgress"));
    EXPECT_FALSE(shown("syncButton"));
    EXPECT_FALSE(shown("searchButton"));
    EXPECT_FALSE(shown("statusText"));

    // The loading failed: the search button instead; still no add button (the options menu has it).
    state().loading = false;
    // A failed loading is the same state with `loading` false: still a record, still no store.
    redraw();
    EXPECT_FALSE(shown("statusProgress"));
    EXPECT_TRUE(shown("searchButton"));
    EXPECT_FALSE(shown("addButton"));
    EXPECT_FALSE(shown("syncButton"));
}

// Order of the cases: a store error gives the error colour whatever else holds; then offline, a
// required sign-in or media errors give the warning colour; with none of them the icon has the
// primary colour.
TEST_F(HomeScreenTest, SyncIconColourTakesTheFirstCaseThatHolds)
{
    const auto user = service->createUser("dan@example.com");
    const SpreadsheetStore record = published(user, "Stock");
    startSignedIn(user, {record}, record.spreadSheetId);
    const std::shared_ptr<FrontStore> front = state().currentStore;
    quiet();
    const std::shared_ptr<BinaryAsyncStore> media = front->getBinaryAsyncStore();
    ASSERT_NE(media, nullptr);

    struct Case {
        const char *name;
        bool storeError;
        bool online;
        bool signinRequired;
        bool mediaErrors;
        QRgb colour;
    };
    // The second row sets all four problems at once and expects the error colour, which shows that
    // the store error comes first. Each of the last three rows sets one problem alone, so each is
    // seen to be enough for the warning colour.
    const Case cases[] = {
        {"all well", false, true, false, false, primaryColor},
        {"store error even offline", true, false, true, true, HomeStatusBar::kSyncErrorColor},
        {"store error", true, true, false, false, HomeStatusBar::kSyncErrorColor},
        {"offline", false, false, false, false, HomeStatusBar::kSyncWarningColor},
        {"sign-in required", false, true, true, false, HomeStatusBar::kSyncWarningColor},
        {"media errors only", false, true, false, true, HomeStatusBar::kSyncWarningColor},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        front->getState()->hasError = c.storeError;
        state().onlineMode = c.online;
        state().signinRequired = c.signinRequired;
        // A new value for each case, handed over even when empty, so that a case states its own
        // media errors and does not rely on those of the case before.
        FilesSyncInfos files;
        if (c.mediaErrors)
            files.files.insert({QStringLiteral("_media_1"), FileSyncInfos(DateTime::nowLocal(), 500)});
        media->updateErrors(files);
        redraw();
        ASSERT_TRUE(shown("syncButton"));
        // fromRgba() keeps the alpha part of the value; the plain QColor constructor taking a QRgb
        // would ignore it.
        EXPECT_EQ(syncColor(), QColor::fromRgba(c.colour));
    }
    // Offline, the search button is disabled.
    state().onlineMode = true;
    FirstRouteState::stopBackstoreForTests();
    // Without its store the bar shows the search button in place of the sync button. `onlineMode`
    // is true here, so the disabled button comes from the stopped back store and not from that
    // flag.
    state().currentStore.reset();
    redraw();
    EXPECT_TRUE(shown("searchButton"));
    EXPECT_FALSE(widget<QToolButton>("searchButton")->isEnabled());
}

TEST_F(HomeScreenTest, ViewCardsInRowsOfTwoAndAClickOpensTheListOfTheView)
{
    // A local of the test, so the route is unregistered when the body ends, before the fixture
    // takes the window down.
    OpenedLists lists;
    const auto user = service->createUser("eve@example.com");
    const SpreadsheetStore one = published(user, "One view", {QStringLiteral("Everything")});
    const SpreadsheetStore three = published(user, "Three views", {QStringLiteral("All"), QStringLiteral("Open"), QStringLiteral("Done")});
    const SpreadsheetStore none = published(user, "No view");
    startSignedIn(user, {one, three, none}, one.spreadSheetId);
    ASSERT_TRUE(runUntil([&] { return cardsShow({QStringLiteral("Everything")}); }, 30s));
    settle();
    auto *area = widget<QScrollArea>("viewCardsArea");
    const int areaWidth = area->viewport()->width();
    // Searches by object name at each call, so the same lambda serves before and after the change
    // of spreadsheet without holding a pointer to a card of the former one.
    const auto card = [&](int i) { return window->findChild<QPushButton *>(QStringLiteral("viewCard%1").arg(i)); };
    // A single card takes half the width and is not stretched over the row. The tolerance leaves
    // room for margins and spacing: in an area 400 pixels wide, 184 to 216 would pass.
    EXPECT_NEAR(card(0)->width(), areaWidth / 2, 16);
    EXPECT_GE(card(0)->height(), HomeBody::kCardMinimumHeight);

    chooseInDropDown(1);
    ASSERT_TRUE(runUntil([&] { return cardsShow({QStringLiteral("All"), QStringLiteral("Open"), QStringLiteral("Done")}); }, 30s));
    settle();
    // A row of two, then a lone card on the left half.
    EXPECT_EQ(card(0)->y(), card(1)->y());
    EXPECT_LT(card(0)->x(), card(1)->x());
    // Three views give the rows (0, 1) and (2): card 2 lies lower, with the left edge and, within
    // two pixels, the width of card 0.
    EXPECT_GT(card(2)->y(), card(0)->y());
    EXPECT_EQ(card(2)->x(), card(0)->x());
    EXPECT_NEAR(card(2)->width(), card(0)->width(), 2);
    EXPECT_NEAR(card(0)->width(), areaWidth / 2, 16);

    // A click opens the list of the view, not awaited; closing it redraws nothing. The loops are
    // stopped and every read has ended first, so that nothing else redraws meanwhile.
    quiet();
    // Equal counters mean that no read is under way. Only then is the number of reads started a
    // fixed point to compare with after the list is closed.
    ASSERT_TRUE(runUntil([&] { return home().viewReadsEnded() == home().viewReadsStarted(); }));
    const int reads = home().viewReadsStarted();
    QTest::mouseClick(card(1), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() != nullptr; }));
    ASSERT_EQ(lists.opened.size(), 1);
    // The same facade as the current one, compared by pointer, and an index counted from 0: "Open"
    // is the second of the three views, hence 1.
    EXPECT_EQ(lists.opened[0].store, state().currentStore);
    EXPECT_EQ(lists.opened[0].title, QStringLiteral("Open"));
    EXPECT_EQ(lists.opened[0].viewIndex, 1);
    EXPECT_EQ(lists.opened[0].parentSheet, std::nullopt);
    EXPECT_EQ(lists.opened[0].context, Context());
    QTest::mouseClick(window->navigator()->topPage()->backButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == nullptr; }));
    settle();
    // Whatever the closing may have set off must have run before the counter is compared, or a
    // late read would go unnoticed.
    EXPECT_TRUE(runUntilIdle());
    EXPECT_EQ(home().viewReadsStarted(), reads);

    // No views: an empty area.
    chooseInDropDown(2);
    // The record's identifier is checked with the labels, so that the empty area is known to
    // belong to the newly chosen spreadsheet.
    ASSERT_TRUE(runUntil([&] { return state().currentRecord()->spreadSheetId == none.spreadSheetId && cardLabels().isEmpty(); }, 30s));
    // A spreadsheet without views still has its card area; the area with the hints is for a user
    // without a spreadsheet.
    EXPECT_TRUE(shown("viewCardsArea"));
    EXPECT_FALSE(shown("emptyStateArea"));
}

// Two reads overlap: the first one started ends last and must not replace the cards of the second.
// The end of the test then makes a read fail.
TEST_F(HomeScreenTest, OnlyTheLatestReadOfTheViewsSetsThemAndAFailedReadShowsNone)
{
    const auto user = service->createUser("fay@example.com");
    const SpreadsheetStore slow = published(user, "Slow", {QStringLiteral("Late")});
    const SpreadsheetStore quick = published(user, "Quick", {QStringLiteral("First"), QStringLiteral("Second")});
    // The slow spreadsheet's structure comes late.
    service->setFault("GET", "/v1/spreadsheets/" + slow.spreadSheetId.toStdString() + ".*", std::nullopt, {}, 3000);
    // The delay is set before the sign-in, so that the very first read of the slow spreadsheet
    // already meets it.
    startSignedIn(user, {slow, quick}, slow.spreadSheetId);
    // Kept because the current store changes below, while the arrival of the slow structure must
    // still be watched on this one.
    const std::shared_ptr<FrontStore> slowStore = state().currentStore;
    // Shows that the slow read is still pending. Had its structure already come, the two reads
    // would not overlap and the test would prove nothing.
    EXPECT_EQ(FrontStoreAccess::store(*slowStore)->metaDatasCache(), nullptr);
    EXPECT_TRUE(cardLabels().isEmpty());

    // Another spreadsheet chosen meanwhile: its read, started later, wins.
    chooseInDropDown(1);
    ASSERT_TRUE(runUntil([&] { return cardsShow({QStringLiteral("First"), QStringLiteral("Second")}); }, 30s));
    // The late structure has to arrive while the other cards are shown; only from then on could
    // the slow read wrongly set its own.
    ASSERT_TRUE(runUntil([&] { return FrontStoreAccess::store(*slowStore)->metaDatasCache() != nullptr; }, 30s));
    // The slow read has had its structure and ended: it was dropped.
    ASSERT_TRUE(runUntil([&] { return home().viewReadsEnded() == home().viewReadsStarted(); }, 30s));
    settle();
    EXPECT_EQ(cardLabels(), (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));

    // Once a read has completed, none starts by itself: what its cards posted has run, and no
    // read has started.
    const int reads = home().viewReadsStarted();
    processPostedEvents();
    EXPECT_EQ(home().viewReadsStarted(), reads);

    // A read that fails (the store stopped before its structure came): no cards, no message.
    chooseInDropDown(0);
    // Shown this time, since this read is now the latest. The same structure was dropped before
    // because of the order of the reads, not because of its content.
    ASSERT_TRUE(runUntil([&] { return cardsShow({QStringLiteral("Late")}); }, 30s));
    const SpreadsheetStore stuck = published(user, "Stuck", {QStringLiteral("Never")});
    // Set before the store is added, so that no request for the structure of this spreadsheet can
    // succeed earlier.
    service->setFault("GET", "/v1/spreadsheets/" + stuck.spreadSheetId.toStdString() + ".*", 500);
    runTask(state().storesMgr->addStore(stuck));
    // The redraw brings the added record into the drop-down as its third item, the index 2 chosen
    // next.
    redraw();
    chooseInDropDown(2);
    // Waits for the facade as well as the record: stop() below must reach the store of "Stuck" and
    // not the one still current from "Slow".
    ASSERT_TRUE(runUntil([&] { return state().currentStore && state().currentStore != slowStore
                                      && state().currentRecord()->spreadSheetId == stuck.spreadSheetId; }, 30s));
    settle();
    runTask(state().currentStore->stop());
    ASSERT_TRUE(runUntil([&] { return cardLabels().isEmpty(); }, 10s));
    EXPECT_EQ(shownDialog(), nullptr);
}

TEST_F(HomeScreenTest, DropDownSwitchesTheCurrentSpreadsheetAndKeepsTheFacadeWhenChosenAgain)
{
    const auto user = service->createUser("gus@example.com");
    const SpreadsheetStore first = published(user, "First with a rather long name that the drop-down cuts");
    const SpreadsheetStore second = published(user, "Second");
    startSignedIn(user, {first, second}, first.spreadSheetId);
    // This pointer is used again after the change of spreadsheet, so the drop-down has to be the
    // same widget throughout, updated and not replaced.
    auto *dropDown = widget<QComboBox>("spreadsheetDropDown");
    ASSERT_EQ(dropDown->count(), 2);
    EXPECT_EQ(dropDown->itemText(0), first.spreadSheetName);
    EXPECT_EQ(dropDown->itemData(1).toString(), second.spreadSheetId);
    EXPECT_EQ(dropDown->currentIndex(), 0);
    EXPECT_LE(dropDown->width(), HomeStatusBar::kDropDownMaximumWidth);

    const std::shared_ptr<FrontStore> firstStore = state().currentStore;
    chooseInDropDown(1);
    ASSERT_TRUE(runUntil([&] { return state().currentStore && state().currentStore != firstStore; }, 30s));
    // The change must agree in three places: the record current in the stores manager, the facade
    // in the state and the one in the `stores` map under the same identifier.
    EXPECT_EQ(state().storesMgr->getCurrentStore()->spreadSheetId, second.spreadSheetId);
    EXPECT_EQ(state().currentStore, state().stores.at(second.spreadSheetId));
    settle();
    EXPECT_EQ(dropDown->currentIndex(), 1);

    // The current one again: saved again, the same facade.
    const std::shared_ptr<FrontStore> secondStore = state().currentStore;
    // Counted before the choice, so that the wait below sees a new loading and not an earlier one.
    const int loads = logCount(QStringLiteral("loadSheet()"));
    // Emptied so that a save can be seen: the value would be the same before and after, and only a
    // fresh write makes it non-empty again.
    preferences->setString(QString::fromLatin1(StoresMgr::kStoresPreference), QString());
    // Item 1 is already current, and QComboBox emits currentIndexChanged only when the index
    // differs. Choosing it again is noticed only through a signal such as activated.
    chooseInDropDown(1);
    ASSERT_TRUE(runUntil([&] { return logCount(QStringLiteral("loadSheet()")) > loads; }));
    settle();
    EXPECT_FALSE(preferences->getString(QString::fromLatin1(StoresMgr::kStoresPreference)).value_or(QString()).isEmpty());
    EXPECT_EQ(state().currentStore, secondStore);
    EXPECT_EQ(state().storesMgr->getCurrentStore()->spreadSheetId, second.spreadSheetId);
}

TEST_F(HomeScreenTest, BannerOfASpreadsheetWrittenByANewerApplicationAndItsHelp)
{
    OpenedLists lists;
    // Fixes the application at 1.0.0 against the 9.0 given to "Newer". Set before the sign-in,
    // because the first refresh already yields the status.
    AppVersion::setVersionReaderForTesting([] { return std::optional<QString>(QStringLiteral("1.0.0")); });
    const auto user = service->createUser("hal@example.com");
    const SpreadsheetStore newer = published(user, "Newer", {QStringLiteral("Clients"), QStringLiteral("Orders"), QStringLiteral("Invoices")},
                                            QStringLiteral("9.0"));
    const SpreadsheetStore same = published(user, "Same");
    startSignedIn(user, {same, newer}, newer.spreadSheetId);
    // The first refresh brings the status "WARN" into the stored record.
    ASSERT_TRUE(runUntil([&] { return shown("metadatasCodeBanner"); }, 30s));
    EXPECT_EQ(state().storesMgr->getCurrentStore()->metadatasCode, QStringLiteral("WARN"));
    EXPECT_EQ(widget<QLabel>("bannerText")->text(), QStringLiteral("Your application must be updated"));
    // The banner and the cards may come at different times; the screenshot needs both.
    ASSERT_TRUE(runUntil([&] { return cardLabels().size() == 3; }, 30s));
    settle();
    expectScreenshot(window.get(), QStringLiteral("home-views"));

    QTest::mouseClick(widget<QToolButton>("bannerHelpButton"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !notice().first.isEmpty(); }));
    EXPECT_EQ(notice().first, QStringLiteral("Your application must be updated"));
    // Only the beginning and the end of the message are compared; what stands between them is left
    // open.
    EXPECT_TRUE(notice().second.startsWith(QStringLiteral("The version of this spreadsheet may not be supported by this app.")));
    EXPECT_TRUE(notice().second.endsWith(QStringLiteral("Some features may be disabled or degraded.")));
    ASSERT_TRUE(clickInDialog("noticeDialog", "okButton"));
    ASSERT_TRUE(runUntil([&] { return noticesShown() == 0; }));

    // "OK", "ERROR" and none show no banner.
    quiet();
    // The absent code is a case of its own, distinct from an empty string. Since "WARN" showed the
    // banner above, the first pass also checks that it goes away.
    for (const std::optional<QString> &code :
         {std::optional<QString>(QStringLiteral("OK")), std::optional<QString>(QStringLiteral("ERROR")), std::optional<QString>()}) {
        // A copy of the current record with the code alone changed, saved through the manager. The
        // loops are stopped by then, so no refresh is expected to write "WARN" back before the
        // redraw.
        SpreadsheetStore record = *state().storesMgr->getCurrentStore();
        record.metadatasCode = code;
        runTask(state().storesMgr->updateStore(record));
        redraw();
        EXPECT_FALSE(shown("metadatasCodeBanner")) << code.value_or(QStringLiteral("none")).toStdString();
    }
    // The reader is set on the class and not on the window, so it would outlast this test.
    AppVersion::setVersionReaderForTesting(nullptr);
}

TEST_F(HomeScreenTest, SignedInWithoutSpreadsheetShowsTheTwoHints)
{
    const auto user = service->createUser("ivy@example.com");
    startSignedIn(user);
    ASSERT_TRUE(runUntil([&] { return state().globalState->available(); }));
    redraw();
    EXPECT_TRUE(shown("emptyStateArea"));
    EXPECT_FALSE(shown("viewCardsArea"));
    EXPECT_FALSE(shown("metadatasCodeBanner"));
    // findChild() without a name gives the first label found inside the box, so the hint must be
    // the first label there.
    const QString first = widget<QFrame>("hintBox1")->findChild<QLabel *>()->text();
    const QString second = widget<QFrame>("hintBox2")->findChild<QLabel *>()->text();
    // The hints are rich text with icons inside the sentence. The comparison stops at "<img", so
    // the image's source and size can change without touching the test.
    EXPECT_TRUE(first.startsWith(QStringLiteral("For an overview of the features, browse the public examples: <img")));
    EXPECT_TRUE(first.endsWith(QStringLiteral(" + 'Public'")));
    EXPECT_TRUE(second.startsWith(QStringLiteral("To create a spreadsheet, click the icon <img")));
    EXPECT_LE(widget<QFrame>("hintBox1")->width(), HomeBody::kEmptyStateMaximumWidth);
    expectScreenshot(window.get(), QStringLiteral("home-empty"));

    setUserLocale(QStringLiteral("fr"));
    redraw();
    EXPECT_TRUE(widget<QFrame>("hintBox1")->findChild<QLabel *>()->text().startsWith(
        QStringLiteral("Pour un aperçu des fonctionnalités, parcourez les exemples publics : <img")));
    EXPECT_TRUE(widget<QFrame>("hintBox2")->findChild<QLabel *>()->text().startsWith(
        QStringLiteral("Pour créer un tableur, cliquez sur l'icône <img")));
}
