// The options menu of the current spreadsheet as a person uses it: the items each role sees and
// may use, closing (with and without unsent changes), copying, sharing, and the pages that other
// screens register.

#include "main/home_fixture.h"
#include "store/front/front_store_access.h"
#include "utils/json.h"

#include "widgets/page_factories.h"
#include "settings/permission_page.h"
#include "settings/versions_page.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "store/back/impl/cloud/helper/user_spreadsheet_services.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The items an owner sees, in the order of the menu and without dividers. Tests compare whole
// lists, so a new item or a changed order has to be entered here as well as in the lists of the
// role test.
const QStringList kAllItems{"manageDatasAction",    "manageViewsAction", "editPropertiesAction",
                            "shareAction",          "manageVersionsAction", "deleteAction",
                            "closeAction",          "copyAction",        "searchSpreadsheetAction",
                            "createSpreadsheetAction"};

// Drives the options menu for one signed-in user per test and checks what its items do in the
// window, in the stored records and at the service. The item helpers read the menu as it stands,
// so a test changes the role, the store or the connection first and then opens the menu.
// PageFactories is state shared by the whole process: the tests that need the data page or the
// views editor register them through TestPages, and TearDown takes them out again.
class SpreadsheetOptionsTest : public HomeTest {
protected:
    // The registered factories point to a TestPages object local to the test, which is gone by
    // now. They are removed before the base class takes down its part, so nothing can call them
    // any more, and the next test starts without pages.
    void TearDown() override
    {
        PageFactories::setDataPage({});
        PageFactories::setViewsPage({});
        HomeTest::TearDown();
    }

    // The items of the open menu, in order; "-" for a divider.
    QStringList items() const
    {
        QStringList names;
        for (QAction *action : menu()->actions())
            names.append(action->isSeparator() ? QStringLiteral("-") : action->objectName());
        return names;
    }
    // Comparable with enabledItems(), which has no dividers either: where the two lists are equal,
    // the whole menu is enabled.
    QStringList itemsWithoutDividers() const
    {
        QStringList names = items();
        names.removeAll(QStringLiteral("-"));
        return names;
    }
    // Dividers are actions too and are enabled by default, so they have to be left out explicitly.
    QStringList enabledItems() const
    {
        QStringList names;
        for (QAction *action : menu()->actions())
            if (!action->isSeparator() && action->isEnabled())
                names.append(action->objectName());
        return names;
    }
    // Null when the menu has no item of that name.
    QAction *item(const QString &name) const { return menu()->findChild<QAction *>(name); }

    // Saves the record with this role, as a refresh from the service would.
    void setRole(const SpreadsheetStore &record, const QString &role) const
    {
        SpreadsheetStore changed = record;
        changed.userRole = role;
        // Runs the update to its end, so the menu opened next already finds the new role.
        runTask(state().storesMgr->updateStore(changed));
    }

    // Asks the stores manager directly; empty when no record is current, as after the last one was
    // closed.
    QString currentId() const
    {
        const auto current = state().storesMgr->getCurrentStore();
        return current ? current->spreadSheetId : QString();
    }
    SnackBar *snackBar() const { return SnackBar::of(window.get()); }

    // The rows of the sheet at the service, as a fresh client reads them.
    static SheetMatrix serviceRows(const LocalService::User &user, const SpreadsheetStore &record, const QString &sheet)
    {
        // An account object and a delta cache of its own keep the window's stores out of it, so a
        // change is found here only if it really reached the service.
        const std::shared_ptr<CloudAccount> account = HomePublisher::accountOf(user);
        const auto spreadsheet = runTask(UserSpreadsheetsService(account).getSpreadsheetById(record.spreadSheetId.toLongLong()));
        // Sheets are read by id and not by name, so the id is looked up first; it stays 0 when no
        // sheet has the name.
        qint64 sheetId = 0;
        for (const auto &summary : spreadsheet.sheets)
            if (summary.name == sheet)
                sheetId = summary.id;
        // Captures the shared pointer by value, so the account lives as long as the function does,
        // however long the reading goes on.
        const auto sync = [account](std::optional<QString> version, std::optional<qint64> lastKnown, qint64 id) {
            return SheetSyncService(account).sync(version, lastKnown, id);
        };
        return runTask(readSheetDelta(sync, std::make_shared<SheetDeltaCacheMap>(), sheetId, sheet, std::nullopt)).matrix;
    }
    // For "Items" these are the keys of the rows in order, such as "i1" and "i2".
    static QStringList firstColumn(const SheetMatrix &rows)
    {
        QStringList keys;
        for (const SheetMatrix::Row &row : rows)
            keys.append(row.value(0));
        return keys;
    }

    // A journal record of a new row of "Items".
    static FileUpdate newItem(const QString &key)
    {
        FileUpdate update;
        update.action = QStringLiteral("create");
        update.sheetName = kItems;
        // For the key "i2" the row has the ID "i2" and the NAME "item i2".
        update.datas.insert({QStringLiteral("ID"), key});
        update.datas.insert({QStringLiteral("NAME"), QStringLiteral("item ") + key});
        return update;
    }
};

// The data page and the views editor as their screens would register them: a page that remembers
// what it was opened with, and for the views a "Save" that closes it with true.
struct TestPages {
    // What the last opening passed in. The tests compare these pointers with the current store to
    // see that the page got that very object.
    std::shared_ptr<FrontStore> dataStore;
    int dataPages = 0;
    std::shared_ptr<FrontStore> viewsStore;
    QStringList viewLabels;
    int viewsPages = 0;

    // Both factories capture this, so the object has to stay in place, neither copied nor moved,
    // for as long as the menu can open a page.
    TestPages()
    {
        PageFactories::setDataPage([this](std::shared_ptr<FrontStore> store) {
            dataStore = store;
            ++dataPages;
            auto *page = new Page(QStringLiteral("Test data page"));
            page->setObjectName(QStringLiteral("testDataPage"));
            return page;
        });
        PageFactories::setViewsPage([this](MetaDatas metadatas, std::shared_ptr<FrontStore> store) {
            viewsStore = store;
            // Starts over at each opening, so the labels are those of the last one and do not pile
            // up.
            viewLabels.clear();
            for (const FormDescriptor &view : metadatas.views)
                viewLabels.append(view.label);
            ++viewsPages;
            auto *page = new Page(QStringLiteral("Test views page"));
            page->setObjectName(QStringLiteral("testViewsPage"));
            auto *save = new QPushButton(QStringLiteral("Save"));
            save->setObjectName(QStringLiteral("saveViewsButton"));
            // Finishing with true stands for a saved change; leaving by the back button ends the
            // page without a value. The home screen reacts differently to the two.
            QObject::connect(save, &QPushButton::clicked, page, [page] { page->finish(true); });
            page->setBody(save);
            return page;
        });
    }
};

} // namespace

// Goes through the roles with everything available, then the look, the French texts and the state
// without a connection, in one window. The steps build on each other: the last ones need the role
// "OWNER" set in the middle.
TEST_F(SpreadsheetOptionsTest, EachRoleSeesItsItemsAndTheyAreEnabledByAvailability)
{
    // Registers the two pages; without them the items for data and views would be disabled and the
    // comparison of enabled with shown items would fail.
    const TestPages pages;
    const auto user = service->createUser("ann@example.com");
    const SpreadsheetStore record = published(user, "Budget", {QStringLiteral("All items")});
    startSignedIn(user, {record}, record.spreadSheetId);
    quiet();

    // Ends without a divider, so "deleteAction" can be put between this list and the common one.
    // For an owner that makes 6 + 1 + 5 = 12 entries, two of them dividers, which leaves the ten
    // of kAllItems.
    const QStringList adminItems{"manageDatasAction", "manageViewsAction", "-", "editPropertiesAction",
                                 "shareAction", "manageVersionsAction"};
    const QStringList commonItems{"closeAction", "copyAction", "-", "searchSpreadsheetAction", "createSpreadsheetAction"};
    struct Case {
        QString role;
        QStringList shown;
    };
    // "EDIT", "VIEW" and no role at all give the same menu. The empty role is also what a public
    // spreadsheet's record carries.
    const QList<Case> cases{
        {QStringLiteral("OWNER"), adminItems + QStringList{"deleteAction"} + commonItems},
        {QStringLiteral("ADMIN"), adminItems + commonItems},
        {QStringLiteral("EDIT"), commonItems},
        {QStringLiteral("VIEW"), commonItems},
        {QString(), commonItems},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.role.toStdString());
        setRole(record, c.role);
        openMenu();
        EXPECT_EQ(items(), c.shown);
        EXPECT_EQ(enabledItems(), itemsWithoutDividers());
        // Closed before the next role is set, because the menu is checked as it looks when opened
        // anew.
        menu()->hide();
        settle();
    }

    // The menu's look: 300 wide, items 48 high, dividers 16, icons on the last two items only.
    setRole(record, QStringLiteral("OWNER"));
    openMenu();
    EXPECT_EQ(menu()->width(), 300);
    for (QAction *action : menu()->actions()) {
        SCOPED_TRACE(action->objectName().toStdString());
        EXPECT_EQ(menu()->actionGeometry(action).height(), action->isSeparator() ? 16 : 48);
        const bool iconed = action->objectName() == QLatin1String("searchSpreadsheetAction")
            || action->objectName() == QLatin1String("createSpreadsheetAction");
        EXPECT_EQ(!action->icon().isNull(), iconed);
    }
    EXPECT_EQ(item(QStringLiteral("manageDatasAction"))->text(), QStringLiteral("Manage datas"));
    EXPECT_EQ(item(QStringLiteral("copyAction"))->text(), QStringLiteral("Make a copy"));
    const QString path = saveScreenshot(menu(), QStringLiteral("options-menu-owner"));
    // Reads the saved picture back: an image that could not be loaded has the width 0, so this
    // also proves that the file was written.
    EXPECT_EQ(QImage(path).width(), 300);
    menu()->hide();
    settle();

    // In French.
    setUserLocale(QStringLiteral("fr"));
    // The language alone does not change what is already built; the redraw comes before the menu
    // is opened again.
    redraw();
    openMenu();
    QStringList texts;
    for (QAction *action : menu()->actions())
        if (!action->isSeparator())
            texts.append(action->text());
    EXPECT_EQ(texts, (QStringList{"Gérer les données", "Gérer les vues", "Modifier les propriétés", "Partager",
                                  "Gérer les versions", "Supprimer", "Fermer", "Faire une copie",
                                  "Rechercher un tableur", "Créer un nouveau tableur"}));
    menu()->hide();
    setUserLocale(QStringLiteral("en"));
    redraw();

    // Offline: everything but "Close" disabled.
    FirstRouteState::stopBackstoreForTests();
    openMenu();
    // Losing the connection hides nothing: an owner still sees the ten items, nine of them
    // disabled.
    EXPECT_EQ(itemsWithoutDividers(), kAllItems);
    EXPECT_EQ(enabledItems(), QStringList{"closeAction"});
    saveScreenshot(menu(), QStringLiteral("options-menu-offline"));
    menu()->hide();
    settle();
}

// Separates two reasons for disabled items: first the spreadsheet's store is gone, then the store
// is back but no pages are registered.
TEST_F(SpreadsheetOptionsTest, WithoutTheStoreOnlyCloseAndTheAccountWideItemsAreEnabled)
{
    const TestPages pages;
    const auto user = service->createUser("bob@example.com");
    const SpreadsheetStore record = published(user, "Budget");
    startSignedIn(user, {record}, record.spreadSheetId);
    quiet();

    // As while the store loads or after its load failed.
    state().currentStore.reset();
    redraw();
    openMenu();
    EXPECT_EQ(itemsWithoutDividers(), kAllItems);
    EXPECT_EQ(enabledItems(), (QStringList{"closeAction", "searchSpreadsheetAction", "createSpreadsheetAction"}));

    // Nothing registered for the data page and the views editor: those two items stay disabled.
    menu()->hide();
    PageFactories::setDataPage({});
    PageFactories::setViewsPage({});
    // Brings the store back, so that just the lack of registered pages can disable the two items.
    runTask(state().loadSheet());
    ASSERT_NE(state().currentStore, nullptr);
    openMenu();
    EXPECT_FALSE(item(QStringLiteral("manageDatasAction"))->isEnabled());
    EXPECT_FALSE(item(QStringLiteral("manageViewsAction"))->isEnabled());
    // The counter-check: an item that depends on the store but on no registered page works again.
    EXPECT_TRUE(item(QStringLiteral("shareAction"))->isEnabled());
    menu()->hide();
}

// Starts on the second of three. Closing it leads on to the third; closing that one, with nothing
// after it, leads back to the first; closing the first leaves no spreadsheet.
TEST_F(SpreadsheetOptionsTest, CloseWithAnEmptyJournalOpensTheNextAndTheLastLeavesTheEmptyState)
{
    const auto user = service->createUser("cid@example.com");
    const SpreadsheetStore first = published(user, "First");
    const SpreadsheetStore second = published(user, "Second");
    const SpreadsheetStore third = published(user, "Third");
    startSignedIn(user, {first, second, third}, second.spreadSheetId);
    quiet();

    // The one that followed becomes current and loads.
    choose("closeAction");
    ASSERT_TRUE(runUntil([&] { return currentId() == third.spreadSheetId && state().currentStore != nullptr; }, 30s));
    EXPECT_EQ(storedIds(), (QStringList{first.spreadSheetId, third.spreadSheetId}));
    // The store of the closed spreadsheet has to leave the map along with its record.
    EXPECT_FALSE(state().stores.contains(second.spreadSheetId));
    EXPECT_EQ(state().currentStore, state().stores.at(third.spreadSheetId));
    // With nothing to send, closing shows neither the synchronizing message nor the warning.
    EXPECT_FALSE(snackBar()->isShowing());
    EXPECT_EQ(shownDialog("confirmDialog"), nullptr);

    // At the end of the list, the one before.
    choose("closeAction");
    ASSERT_TRUE(runUntil([&] { return currentId() == first.spreadSheetId && state().currentStore != nullptr; }, 30s));
    choose("closeAction");
    ASSERT_TRUE(runUntil([&] { return storedIds().isEmpty() && state().currentStore == nullptr; }, 30s));
    redraw();
    // Without a spreadsheet there is no options menu to offer, so its button is hidden.
    EXPECT_FALSE(shown("optionsButton"));
    EXPECT_EQ(widget<QLabel>("statusText")->text(), QStringLiteral("No spreadsheet loaded"));
    EXPECT_TRUE(state().stores.empty());
}

// The same closing is tried twice on one window, cancelled and then confirmed. The order matters,
// as the confirmed one removes the spreadsheet the other still needs.
TEST_F(SpreadsheetOptionsTest, CloseOfflineWithUnsentChangesWarnsAndOnlyConfirmLosesThem)
{
    // Set before the sign-in opens the store, because the test follows the spreadsheet's folder on
    // the disk.
    localFiles = AsyncStore::LocalFiles::disk;
    const auto user = service->createUser("dan@example.com");
    const SpreadsheetStore record = published(user, "Busy");
    startSignedIn(user, {record}, record.spreadSheetId);
    quiet();
    const std::shared_ptr<AsyncStore> store = FrontStoreAccess::store(*state().currentStore);
    // Written straight into the journal, past the user interface: a change that is stored locally
    // and still has to be sent.
    runTask(store->filesStore()->saveSheetUpdate(newItem(QStringLiteral("i2"))));
    FirstRouteState::stopBackstoreForTests();

    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        choose("closeAction");
        // The attempt to send is announced first, also without a connection; the warning follows
        // once it is clear that changes would be lost.
        ASSERT_TRUE(runUntil([&] { return snackBar()->isShowing(); }));
        EXPECT_EQ(snackBar()->text(), QStringLiteral("Synchronizing data..."));
        EXPECT_EQ(snackBar()->kind(), SnackBar::Kind::neutral);
        ASSERT_TRUE(runUntil([&] { return shownDialog("confirmDialog") != nullptr; }));
        QDialog *warning = shownDialog("confirmDialog");
        EXPECT_EQ(warning->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("Warning"));
        ASSERT_TRUE(clickInDialog("confirmDialog", confirm ? "confirmButton" : "cancelButton"));
        if (!confirm) {
            settle();
            EXPECT_EQ(storedIds(), QStringList{record.spreadSheetId});
            // The same store object as before, so cancelling did not close and reopen the
            // spreadsheet behind the scenes.
            EXPECT_EQ(FrontStoreAccess::store(*state().currentStore), store);
            EXPECT_TRUE(folderExists(record));
            // The unsent row has to be in the journal still, as one record.
            EXPECT_EQ(runTask(store->filesStore()->loadSheetUpdates()).size(), 1);
        }
    }
    // The folder goes on the disk's worker, while the close ends on the window's thread: wait for both.
    ASSERT_TRUE(runUntil([&] { return storedIds().isEmpty() && !folderExists(record) && state().currentStore == nullptr; },
                         30s));
    EXPECT_TRUE(state().stores.empty());
}

// The counterpart with a connection: the journal is sent without a question, and only then is the
// spreadsheet closed.
TEST_F(SpreadsheetOptionsTest, CloseOnlineSendsTheUnsentChangesFirst)
{
    const auto user = service->createUser("eve@example.com");
    const SpreadsheetStore record = published(user, "Sent");
    startSignedIn(user, {record}, record.spreadSheetId);
    quiet();
    runTask(FrontStoreAccess::store(*state().currentStore)->filesStore()->saveSheetUpdate(newItem(QStringLiteral("i2"))));

    choose("closeAction");
    ASSERT_TRUE(runUntil([&] { return storedIds().isEmpty(); }, 30s));
    EXPECT_EQ(shownDialog("confirmDialog"), nullptr);
    // "i1" was published with the spreadsheet, "i2" existed only in the journal. Finding it at the
    // service proves that closing did not throw it away.
    EXPECT_EQ(firstColumn(serviceRows(user, record, kItems)), (QStringList{"i1", "i2"}));
}

// The connection is there but the service refuses the rows. Then closing has to give up and lose
// nothing, without asking the user whether to discard the changes.
TEST_F(SpreadsheetOptionsTest, ACloseWhoseSendingFailsLeavesTheSpreadsheetOpen)
{
    const auto user = service->createUser("eli@example.com");
    const SpreadsheetStore record = published(user, "Refused");
    startSignedIn(user, {record}, record.spreadSheetId);
    quiet();
    const std::shared_ptr<FrontStore> front = state().currentStore;
    runTask(FrontStoreAccess::store(*front)->filesStore()->saveSheetUpdate(newItem(QStringLiteral("i2"))));
    // Covers each method on the paths below /v1/sheets/, so reading and sending rows both fail,
    // while requests for the spreadsheet itself are answered as usual.
    service->setFault("*", "/v1/sheets/.*", 500, R"({"message":"boom"})");

    // Taken before closing, as the log may hold entries of this kind already; only a rise counts.
    const int failures = logCount(QStringLiteral("==> ASYNC "));
    choose("closeAction");
    ASSERT_TRUE(runUntil([&] { return front->getState()->hasError; }, 30s));
    // The close ends with the sending's failure, which reaches the error handler.
    ASSERT_TRUE(runUntil([&] { return logCount(QStringLiteral("==> ASYNC ")) > failures; }, 30s));
    EXPECT_EQ(shownDialog("confirmDialog"), nullptr);
    EXPECT_EQ(storedIds(), QStringList{record.spreadSheetId});
    EXPECT_EQ(state().currentStore, front);
    // The refused change stays in the journal, where a later attempt can pick it up.
    EXPECT_EQ(runTask(FrontStoreAccess::store(*front)->filesStore()->loadSheetUpdates()).size(), 1);
}

// bob copies as an administrator, so the dialog offers him to take the permissions along. Finding
// cid, who could only view the source, among the users of the copy proves that it did.
TEST_F(SpreadsheetOptionsTest, AnAdminsCopyTakesThePermissionsAndAFailedCopyShowsRed)
{
    const auto ann = service->createUser("fay@example.com");
    const auto bob = service->createUser("gus@example.com");
    const auto cid = service->createUser("hal@example.com");
    SpreadsheetStore record = published(ann, "Budget");
    service->grant(ann.token, record.spreadSheetId.toLongLong(), bob.email, "ADMIN");
    service->grant(ann.token, record.spreadSheetId.toLongLong(), cid.email, "VIEW");
    record.userRole = QStringLiteral("ADMIN");
    startSignedIn(bob, {record}, record.spreadSheetId);
    quiet();

    choose("copyAction");
    ASSERT_TRUE(runUntil([&] { return shownDialog("copySpreadsheetDialog") != nullptr; }));
    QDialog *dialog = shownDialog("copySpreadsheetDialog");
    dialog->activateWindow();
    auto *check = dialog->findChild<QCheckBox *>(QStringLiteral("copyPermissionsCheck"));
    ASSERT_NE(check, nullptr);
    // A check box reacts on its box and label and not over its whole width, so the click goes to
    // the left end at half height instead of the centre.
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));
    ASSERT_TRUE(check->isChecked());
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("copyNameField"));
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Budget plan"));
    ASSERT_TRUE(clickInDialog("copySpreadsheetDialog", "copyButton"));
    ASSERT_TRUE(runUntil([&] { return snackBar()->isShowing(); }, 30s));
    EXPECT_EQ(snackBar()->text(), QStringLiteral("Spreadsheet copied to Budget plan"));
    EXPECT_EQ(snackBar()->kind(), SnackBar::Kind::success);

    // The copy is bob's, shared with the original's other users; the original stays current.
    const Json list = Json::parse(service->call("GET", "spreadsheets?filter=plan", bob.token).body);
    ASSERT_EQ(list.size(), 1u);
    const std::string copyId = std::to_string(list.at(0).at("id").get<qint64>());
    const Json permissions = Json::parse(service->call("GET", "spreadsheets/" + copyId + "/permissions", bob.token).body);
    QStringList emails;
    for (const Json &permission : permissions)
        emails.append(QString::fromStdString(permission.at("email").get<std::string>()));
    EXPECT_TRUE(emails.contains(QString::fromStdString(cid.email))) << emails.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(currentId(), record.spreadSheetId);
    EXPECT_EQ(storedIds(), QStringList{record.spreadSheetId});

    // Refused by the service: the red snack bar, nothing opened.
    snackBar()->dismiss();
    // Matches the copy request of any spreadsheet, whatever its id; the other requests still get
    // through.
    service->setFault("POST", "/v1/spreadsheets/[0-9]+/copy", 500, R"({"message":"boom"})");
    choose("copyAction");
    ASSERT_TRUE(runUntil([&] { return shownDialog("copySpreadsheetDialog") != nullptr; }));
    ASSERT_TRUE(clickInDialog("copySpreadsheetDialog", "copyButton"));
    ASSERT_TRUE(runUntil([&] { return snackBar()->isShowing(); }, 30s));
    EXPECT_EQ(snackBar()->kind(), SnackBar::Kind::failure);
    EXPECT_FALSE(snackBar()->text().isEmpty());
    EXPECT_EQ(storedIds(), QStringList{record.spreadSheetId});
}

// A viewer may copy, but the check box for the permissions is not even created. Confirming without
// typing also shows the suggested name, "Copy of Shared".
TEST_F(SpreadsheetOptionsTest, AViewerCopiesWithoutThePermissionsOption)
{
    const auto ann = service->createUser("ida@example.com");
    const auto bob = service->createUser("jon@example.com");
    SpreadsheetStore record = published(ann, "Shared");
    service->grant(ann.token, record.spreadSheetId.toLongLong(), bob.email, "VIEW");
    record.userRole = QStringLiteral("VIEW");
    startSignedIn(bob, {record}, record.spreadSheetId);
    quiet();

    choose("copyAction");
    ASSERT_TRUE(runUntil([&] { return shownDialog("copySpreadsheetDialog") != nullptr; }));
    EXPECT_EQ(shownDialog("copySpreadsheetDialog")->findChild<QCheckBox *>(QStringLiteral("copyPermissionsCheck")), nullptr);
    ASSERT_TRUE(clickInDialog("copySpreadsheetDialog", "copyButton"));
    ASSERT_TRUE(runUntil([&] { return snackBar()->isShowing(); }, 30s));
    EXPECT_EQ(snackBar()->text(), QStringLiteral("Spreadsheet copied to Copy of Shared"));
    EXPECT_EQ(Json::parse(service->call("GET", "spreadsheets?filter=Copy", bob.token).body).size(), 1u);
}

// The home screen reads its views again after the data page closes in any case, but after the
// views editor only when that one reports a saved change.
TEST_F(SpreadsheetOptionsTest, TheDataPageAndTheViewsEditorOpenWithTheStoreAndTheHomeReadsItsViewsAgain)
{
    TestPages pages;
    const auto user = service->createUser("kim@example.com");
    const SpreadsheetStore record = published(user, "Views", {QStringLiteral("All items"), QStringLiteral("Open items")});
    startSignedIn(user, {record}, record.spreadSheetId);
    quiet();
    Navigator *navigator = window->navigator();
    FirstRoute &home = *window->home();

    // The data page, with the current store; closing it makes the home screen read its views.
    choose("manageDatasAction");
    ASSERT_TRUE(runUntil([&] { return navigator->pages().size() == 1; }));
    EXPECT_EQ(navigator->topPage()->objectName(), QStringLiteral("testDataPage"));
    EXPECT_EQ(pages.dataStore, state().currentStore);
    // The counter only goes up, so the test remembers its value and looks for a rise.
    int reads = home.viewReadsStarted();
    QTest::mouseClick(navigator->topPage()->backButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return navigator->pages().isEmpty(); }));
    ASSERT_TRUE(runUntil([&] { return home.viewReadsStarted() > reads; }));

    // The views editor, with the structure as read and the store; closed without saving: no read.
    choose("manageViewsAction");
    ASSERT_TRUE(runUntil([&] { return navigator->pages().size() == 1; }));
    EXPECT_EQ(navigator->topPage()->objectName(), QStringLiteral("testViewsPage"));
    // The labels come from the structure handed to the editor, in the order in which the views
    // were published.
    EXPECT_EQ(pages.viewLabels, (QStringList{"All items", "Open items"}));
    EXPECT_EQ(pages.viewsStore, state().currentStore);
    reads = home.viewReadsStarted();
    QTest::mouseClick(navigator->topPage()->backButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return navigator->pages().isEmpty(); }));
    // The menu's task learns that the page closed without a value from the event it posts.
    processPostedEvents();
    EXPECT_EQ(home.viewReadsStarted(), reads);

    // Saved: read again.
    choose("manageViewsAction");
    ASSERT_TRUE(runUntil([&] { return navigator->pages().size() == 1; }));
    QTest::mouseClick(navigator->topPage()->findChild<QPushButton *>(QStringLiteral("saveViewsButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return navigator->pages().isEmpty(); }));
    // Still compared with the value taken before the first opening of the editor, which closing
    // without saving has left unchanged.
    ASSERT_TRUE(runUntil([&] { return home.viewReadsStarted() > reads; }));
    // Opened twice for the views and once for the data: no click on the menu opened a page a
    // second time.
    EXPECT_EQ(pages.viewsPages, 2);
    EXPECT_EQ(pages.dataPages, 1);
}

// The list holds the people a spreadsheet is shared with and not its owner: with one grant to bob
// it has one entry, although ann is signed in.
TEST_F(SpreadsheetOptionsTest, ShareOpensThePermissionsOfTheCurrentSpreadsheet)
{
    const auto ann = service->createUser("lea@example.com");
    const auto bob = service->createUser("max@example.com");
    const SpreadsheetStore record = published(ann, "Shared");
    service->grant(ann.token, record.spreadSheetId.toLongLong(), bob.email, "EDIT");
    startSignedIn(ann, {record}, record.spreadSheetId);
    quiet();

    choose("shareAction");
    Navigator *navigator = window->navigator();
    ASSERT_TRUE(runUntil([&] { return navigator->pages().size() == 1; }));
    auto *page = qobject_cast<PermissionPage *>(navigator->topPage());
    ASSERT_NE(page, nullptr);
    // The page appears before its data does; permissions() has no value until the load is done.
    ASSERT_TRUE(runUntil([&] { return page->permissions().has_value(); }, 30s));
    ASSERT_EQ(page->permissions()->size(), 1);
    EXPECT_EQ(page->permissions()->at(0).email, QString::fromStdString(bob.email));
}

// Opens the four dialogs one after another and leaves each without confirming. What they do when
// confirmed is not checked here, just that the menu leads to the right one and that leaving
// changes nothing.
TEST_F(SpreadsheetOptionsTest, TheDialogItemsOpenTheirDialogs)
{
    const auto user = service->createUser("ned@example.com");
    const SpreadsheetStore record = published(user, "Budget");
    startSignedIn(user, {record}, record.spreadSheetId);
    quiet();

    // Properties in update mode, with the owner field; the same dialog without it for a creation.
    choose("editPropertiesAction");
    ASSERT_TRUE(runUntil([&] { return shownDialog("editSpreadsheetDialog") != nullptr; }, 30s));
    QDialog *properties = shownDialog("editSpreadsheetDialog");
    EXPECT_EQ(properties->findChild<QLineEdit *>(QStringLiteral("nameField"))->text(), QStringLiteral("Budget"));
    EXPECT_NE(properties->findChild<QWidget *>(QStringLiteral("ownerField")), nullptr);
    ASSERT_TRUE(clickInDialog("editSpreadsheetDialog", "cancelButton"));
    // Editing and creating use the same object name, so the first dialog has to be gone before the
    // next wait, which would otherwise find the old one.
    ASSERT_TRUE(runUntil([&] { return shownDialog("editSpreadsheetDialog") == nullptr; }));

    choose("createSpreadsheetAction");
    ASSERT_TRUE(runUntil([&] { return shownDialog("editSpreadsheetDialog") != nullptr; }, 30s));
    // The owner field is what tells the two uses of the dialog apart.
    EXPECT_EQ(shownDialog("editSpreadsheetDialog")->findChild<QWidget *>(QStringLiteral("ownerField")), nullptr);
    ASSERT_TRUE(clickInDialog("editSpreadsheetDialog", "cancelButton"));
    ASSERT_TRUE(runUntil([&] { return shownDialog("editSpreadsheetDialog") == nullptr; }));

    choose("deleteAction");
    ASSERT_TRUE(runUntil([&] { return shownDialog("deleteSpreadsheetDialog") != nullptr; }, 30s));
    ASSERT_TRUE(clickInDialog("deleteSpreadsheetDialog", "cancelButton"));
    ASSERT_TRUE(runUntil([&] { return shownDialog("deleteSpreadsheetDialog") == nullptr; }));

    choose("searchSpreadsheetAction");
    ASSERT_TRUE(runUntil([&] { return shownDialog("chooseFileDialog") != nullptr; }, 30s));
    QDialog *open = shownDialog("chooseFileDialog");
    open->activateWindow();
    QTest::keyClick(open, Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return shownDialog("chooseFileDialog") == nullptr; }));

    // Nothing was changed by any of them.
    EXPECT_EQ(storedIds(), QStringList{record.spreadSheetId});
    // The deletion was cancelled, so the service still has the spreadsheet.
    EXPECT_EQ(service->call("GET", "spreadsheets/" + record.spreadSheetId.toStdString(), user.token).status, 200);
}

// The version is made at the service before the sign-in, so the page can show it only after
// reading it from there.
TEST_F(SpreadsheetOptionsTest, ManageVersionsOpensTheVersionsOfTheCurrentSpreadsheet)
{
    const auto user = service->createUser("ola@example.com");
    const SpreadsheetStore record = published(user, "Versioned");
    ASSERT_EQ(service->call("POST", "spreadsheets/" + record.spreadSheetId.toStdString() + "/versions", user.token,
                            R"({"name":"Before the move"})")
                  .status,
              201);
    startSignedIn(user, {record}, record.spreadSheetId);
    quiet();

    choose("manageVersionsAction");
    Navigator *navigator = window->navigator();
    ASSERT_TRUE(runUntil([&] { return navigator->pages().size() == 1; }));
    auto *page = qobject_cast<VersionsPage *>(navigator->topPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(runUntil([&] { return page->versions().has_value(); }, 30s));
    ASSERT_EQ(page->versions()->size(), 1);
    EXPECT_EQ(page->versions()->at(0).versionName, QStringLiteral("Before the move"));
}

// A menu is a window of its own and could reach past the edge of the main one as long as the
// screen has room. The test gives it that room and demands that it stay inside all the same, in
// both languages.
TEST_F(SpreadsheetOptionsTest, TheMenuOpensInsideTheWindowWhateverRoomTheScreenLeaves)
{
    const LocalService::User owner = service->createUser("owner@example.com");
    const SpreadsheetStore record = published(owner, "Shop");
    startSignedIn(owner, {record}, record.spreadSheetId);
    // The window's right edge well inside the screen: the screen has room for the menu past it.
    window->move(-400, 0);
    settle();
    // In screen coordinates, the ones in which the geometry of an opened menu is given, so the two
    // rectangles can be compared directly.
    const QRect inWindow(window->mapToGlobal(QPoint(0, 0)), window->size());
    for (const char *language : {"en", "fr"}) {
        setUserLocale(QLatin1String(language));
        redraw();
        QMenu *shown = openMenu();
        EXPECT_TRUE(inWindow.contains(shown->geometry())) << language << ": the menu at " << shown->x() << ","
                                                          << shown->y() << " " << shown->width() << "x"
                                                          << shown->height();
        // Grabbing the window does not take in the menu, which is a separate window; it is painted
        // on top to get one picture of both.
        QImage image = window->grab().toImage();
        {
            // The inner block ends the painter before the image is saved, as an image should not
            // be used elsewhere while it is being painted on.
            QPainter painter(&image);
            // From screen to window coordinates: a menu at x 500 over a window that starts at x
            // -400 belongs at 900 in the picture.
            painter.drawPixmap(shown->pos() - inWindow.topLeft(), shown->grab());
        }
        EXPECT_FALSE(saveScreenshotImage(image, QStringLiteral("options-menu-in-window-") + QLatin1String(language)).isEmpty());
        shown->hide();
        settle();
    }
    setUserLocale(QStringLiteral("en"));
}
