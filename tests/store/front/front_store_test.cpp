// The facade's life and plain reads, and the account-wide facade without a spreadsheet.

#include "model/sheet.h"
#include "store/async/async_store.h"
#include "store/async/async_store_fixture.h"
#include "store/async/store_state.h"
#include "store/back/spreadsheet_infos.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"

#include <QFileInfo>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Tests FrontStore in two conditions: with nothing loaded, where spreadsheet calls are refused,
// and after loadSheet has bound a store to it. The loaded cases start from openFacade, which
// writes a structure and rows to the spreadsheet's directory and then loads from disk, so rows can
// be read while offline. runTask drives each coroutine to its result, and FrontStoreAccess reaches
// the store behind the facade so that both can be compared. Every case that loads a store also
// stops it before TearDown waits for its sync loop to leave.
const QString kClients = QStringLiteral("Clients");

MetaDatas clientsOnly()
{
    MetaDatas metadata;
    metadata.sheets.insert({kClients, sheetOf({stored(QStringLiteral("ID")), stored(QStringLiteral("NAME"))})});
    FormDescriptor view;
    view.sheet = kClients;
    view.label = QStringLiteral("All clients");
    metadata.views.append(view);
    return metadata;
}

// The task is created in the caller's argument, outside this try block, so only an exception that
// surfaces while runTask drives it is caught here. Any other exception type escapes and fails the
// test.
template <typename T>
void expectNoSpreadsheet(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
        ADD_FAILURE() << "served without a spreadsheet";
    } catch (const NoSpreadsheetException &e) {
        EXPECT_STREQ(e.what(), "No spreadsheet defined");
    }
}

class FrontStoreTest : public AsyncStoreTestBase {
protected:
    void TearDown() override
    {
        // A stopped store's sync loop leaves at its next scaled step: let it, while the time
        // factor is still the test's.
        EXPECT_TRUE(runOutDelays());
        AsyncStoreTestBase::TearDown();
    }

    // A facade over the offline back store, its spreadsheet's directory holding the structure and
    // rows that an earlier run left.
    std::unique_ptr<FrontStore> openFacade()
    {
        FileStore earlierRun(QString::fromLatin1(kSpreadsheetId));
        // The files must be in place before loadSheet reads them. Row values follow the column
        // order of clientsOnly, so "c1" is the ID and "Ann" the NAME.
        seed(earlierRun, clientsOnly(), {{kClients, {{"c1", "Ann"}, {"c2", "Bob"}}}}, {});
        auto facade = std::make_unique<FrontStore>(backStore);
        facade->loadSheet(FileItem{QString::fromLatin1(kSpreadsheetId)}, AsyncStore::LocalFiles::disk);
        return facade;
    }
};

} // namespace

TEST_F(FrontStoreTest, TheAccountWideFacadeServesNoSpreadsheetOperation)
{
    FrontStore facade(backStore);
    EXPECT_EQ(FrontStoreAccess::store(facade), nullptr);
    expectNoSpreadsheet(facade.getMetadatas());
    expectNoSpreadsheet(facade.getForms());
    expectNoSpreadsheet(facade.loadDescriptor(kClients));
    expectNoSpreadsheet(facade.getDatas(kClients));

    // Unlike the reads above, the state is served without a store: a default one, never null.
    const auto state = facade.getState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(*state, StoreState());
    EXPECT_NO_THROW(runTask(facade.stop()));
}

TEST_F(FrontStoreTest, TheBackStoreReadsGiveEmptyListsWhileTheServiceIsUnavailable)
{
    // Offline, and no account: a request would fail.
    FrontStore facade(backStore);
    EXPECT_TRUE(runTask(facade.allFileList()).isEmpty());
    EXPECT_TRUE(runTask(facade.getPublicSpreadsheets(QStringLiteral("x"))).isEmpty());
    EXPECT_TRUE(runTask(facade.getSheetsNames()).isEmpty());
}

TEST_F(FrontStoreTest, LoadingASpreadsheetBindsItsStoreWhichStartsOnItsOwn)
{
    const auto facade = openFacade();
    ASSERT_NE(FrontStoreAccess::store(*facade), nullptr);
    EXPECT_EQ(backStore->asyncStore(), FrontStoreAccess::store(*facade).get());

    // The structure is read with no wait and no explicit start, whereas the row reads below first
    // wait for the caches.
    EXPECT_EQ(runTask(facade->getMetadatas()).sheets.size(), 1u);
    EXPECT_EQ(runTask(facade->getForms()).at(0).label, QStringLiteral("All clients"));
    EXPECT_EQ(runTask(facade->loadDescriptor(kClients))->primaryKey, QStringLiteral("ID"));
    // An unknown sheet is an empty optional here, but an exception from getDatas.
    EXPECT_EQ(runTask(facade->loadDescriptor(QStringLiteral("Unknown"))), std::nullopt);

    runTask(FrontStoreAccess::store(*facade)->waitForStoreCachesAvailable());
    const auto datas = runTask(facade->getDatas(kClients));
    EXPECT_EQ(datas, FrontStoreAccess::store(*facade)->getSheetDatas(kClients));
    EXPECT_EQ(columnOf(*datas, QStringLiteral("NAME")), QStringList({"Ann", "Bob"}));
    EXPECT_THROW(runTask(facade->getDatas(QStringLiteral("Unknown"))), UnavailableSheetsException);

    // The flag is set on the store's side and read through the facade, which must hand out the
    // same state object and not a copy.
    FrontStoreAccess::store(*facade)->state()->hasError = true;
    EXPECT_TRUE(facade->getState()->hasError);
    EXPECT_EQ(facade->getState(), FrontStoreAccess::store(*facade)->state());
    runTask(facade->stop());
}

TEST_F(FrontStoreTest, StopClosesClearsAndStopsTheStoreForGood)
{
    const auto facade = openFacade();
    runTask(FrontStoreAccess::store(*facade)->waitForStoreCachesAvailable());
    const auto store = FrontStoreAccess::store(*facade);
    // Leaves a pending change, c3, for stop to discard; the reopening at the end checks that it is
    // gone.
    runTask(store->filesStore()->saveSheetUpdate(journalRecord("create", kClients, {{"ID", "c3"}})));
    const QString directory = supportDir.spreadsheetDir(QString::fromLatin1(kSpreadsheetId));
    // Without this check, the later test for a missing directory could pass because it had never
    // existed.
    ASSERT_TRUE(QFileInfo(directory).isDir());

    runTask(facade->stop());
    EXPECT_EQ(FrontStoreAccess::store(*facade), store);
    EXPECT_TRUE(store->isStopped());
    EXPECT_FALSE(store->syncLoopOn());
    EXPECT_FALSE(QFileInfo::exists(directory));
    EXPECT_TRUE(store->sheetCaches().empty());

    // Late work writes nothing and brings nothing back.
    runTask(store->saveLocalSheetCopy(kClients, {{"late"}}));
    runTask(store->filesStore()->saveSheetUpdate(journalRecord("create", kClients, {{"ID", "c4"}})));
    runTask(store->filesStore()->saveFile(QStringLiteral("_LOCAL_Clients_x"), QByteArray("bytes")));
    EXPECT_FALSE(QFileInfo::exists(directory));
    // The stopped store stays bound, so the read fails as stopped and not as having no
    // spreadsheet.
    EXPECT_THROW(runTask(facade->getMetadatas()), StoreStoppedException);

    // The next opening of the spreadsheet finds no journal.
    FrontStore reopened(backStore);
    reopened.loadSheet(FileItem{QString::fromLatin1(kSpreadsheetId)}, AsyncStore::LocalFiles::disk);
    // Neither c3, journaled before the stop, nor c4, sent after it, may show up as an update.
    EXPECT_FALSE(runTask(FrontStoreAccess::store(reopened)->hasUpdates()));
    runTask(reopened.stop());
}
