// Local writes never wait on the network: the sync engine reads the service without the cache
// lock, which it takes only to install what it read. With the loops off, nothing but the exchange
// under test takes the lock, so a request made while it is held is one made under it.

#include "store/back/impl/cloud/helper/service_request.h"
#include "store/files/web_files_store.h"
#include "sync_fixture.h"

#include <QTimer>

#include <functional>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Calls `onRequest` with the method and path of each request as it is handed over, before
// anything is sent.
class RequestWatcher : public QObject {
public:
    using OnRequest = std::function<void(const QByteArray &, const QString &)>;
    explicit RequestWatcher(OnRequest onRequest) { ServiceCall::observeSentForTesting(std::move(onRequest)); }
    ~RequestWatcher() override { ServiceCall::observeSentForTesting({}); }
};

RawRow client(const QString &id, const QString &name)
{
    RawRow values;
    values.insert({QStringLiteral("ID"), id});
    values.insert({QStringLiteral("NAME"), name});
    return values;
}

class LocalWritesDuringSyncTest : public SyncServiceTest {};

struct Exchange {
    const char *name;
    // Sets the scene, then runs the exchange.
    std::function<void()> prepare;
    std::function<void()> run;
};

} // namespace

TEST_F(LocalWritesDuringSyncTest, NoExchangeWithTheServiceAsksItAnythingWhileTheCacheLockIsHeld)
{
    // Made offline, sent by the pass: each send is followed by the refresh of the sheet it changed.
    const auto offlineChanges = [this] {
        globalState->setOnline(false);
        runTask(store->modifyDatas(kClients, client("c1", "Ann 2"), {}, false));
        runTask(store->createDatas(kClients, client("c3", "Cid"), {}, false));
        runTask(store->removeData(kOrders, QStringLiteral("o2"), false));
        globalState->setOnline(true);
    };
    const auto passOf = [this](SyncPassShape shape) {
        return [this, shape] { runTask(store->synchronizeDatas(shape)); };
    };
    const auto refresh = [this] { runTask(store->checkAndRefresh()); };
    const Exchange exchanges[] = {
        {"a pass sending a change, a creation and a removal", offlineChanges,
         passOf(SyncPassShape::synchronizeDatas)},
        {"the sync loop's pass", offlineChanges, passOf(SyncPassShape::syncLoop)},
        {"a refresh after another client's rows",
         [this] {
             otherClient({BatchOperation::appendRows({{"o3", "c1", "30"}}, sheetIdOf(kOrders))});
         },
         refresh},
        {"a refresh after another client's structure",
         [this] {
             MetaDatas metadata = clientsAndOrders();
             metadata.sheets.at(kOrders).columns.insert({QStringLiteral("NOTE"), stored(QStringLiteral("NOTE"))});
             otherClientSavesStructure(metadata);
         },
         refresh},
    };
    for (const Exchange &exchange : exchanges) {
        SCOPED_TRACE(exchange.name);
        publishShop();
        const auto opened = openStore();
        exchange.prepare();

        int requests = 0;
        int underLock = 0;
        {
            RequestWatcher watcher([&](const QByteArray &, const QString &) {
                ++requests;
                if (opened->cacheLock().isLocked())
                    ++underLock;
            });
            exchange.run();
        }
        EXPECT_GT(requests, 0);
        EXPECT_EQ(underLock, 0) << underLock << " of " << requests << " requests made under the cache lock";
        EXPECT_TRUE(journal().isEmpty());

        opened->stop();
        runUntilIdle();
        store.reset();
        spreadsheetId = runTask(UserSpreadsheetsService(account).createSpreadsheet({}, QStringLiteral("en"),
                                                                                 QStringLiteral("Shop")))
                            .id;
    }
}

TEST_F(LocalWritesDuringSyncTest, SheetsWithoutALocalCopyAreReadOutsideTheCacheLockForTheirFirstBuild)
{
    publishShop();
    openStore();
    const std::optional<SheetMatrix> structure = runTask(store->filesStore()->loadSheetFile(QStringLiteral("META_DATAS")));
    ASSERT_TRUE(structure);
    store->stop();
    runUntilIdle();
    store.reset();

    // Another device's store, the structure copied and no sheet's rows: each sheet is read from
    // the service as the store starts.
    auto files = std::make_unique<WebFilesStore>();
    runTask(files->saveSheetFile(QStringLiteral("META_DATAS"), *structure));
    store = AsyncStore::create(backStore, FileItem{QString::number(spreadsheetId)}, AsyncStore::LocalFiles::memory,
                               std::move(files));
    backStore->setAsyncStore(store.get());
    store->setSyncLoopOn(false);
    store->binaryAsyncStore()->setLoopOn(false);
    int requests = 0;
    int underLock = 0;
    {
        RequestWatcher watcher([&](const QByteArray &, const QString &) {
            ++requests;
            if (store->cacheLock().isLocked())
                ++underLock;
        });
        runTask(store->start());
    }
    EXPECT_GT(requests, 0);
    EXPECT_EQ(underLock, 0) << underLock << " of " << requests << " requests made under the cache lock";
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("NAME")), QStringList({"Ann", "Bob"}));
    EXPECT_EQ(columnOf(*store->getSheetDatas(kOrders), QStringLiteral("AMOUNT")), QStringList({"10", "20"}));
    // The rows read are the sheets' copies now.
    EXPECT_EQ(runTask(store->filesStore()->loadSheetFile(kOrders)), (SheetMatrix{{"o1", "c1", "10"}, {"o2", "c2", "20"}}));
}

TEST_F(LocalWritesDuringSyncTest, AWriteMadeWhileThePassReadsTheServiceLandsBeforeTheReadIsInstalledAndIsSentNext)
{
    publishShop();
    openStore();
    globalState->setOnline(false);
    runTask(store->modifyDatas(kClients, client("c1", "Ann 2"), {}, false));
    globalState->setOnline(true);
    // The refresh after the send reads the summary slowly: the write below has ample time to land
    // meanwhile. The requests' time limit is not shrunk for this slow answer.
    const ScopedTimeFactor realTime(1.0);
    service().setFault("GET", "/v1/spreadsheets/.*", std::nullopt, {}, 3000);

    const std::size_t installsBefore = hooks->sheetStoreUpdates.size();
    std::optional<std::size_t> installsWhenWritten;
    bool started = false;
    const auto write = [](std::shared_ptr<AsyncStore> store, std::optional<std::size_t> &installs,
                          ScopedFakeShellHooks &hooks) -> QCoro::Task<> {
        co_await store->modifyDatas(kClients, client("c2", "Bob 2"), {}, false);
        installs = hooks->sheetStoreUpdates.size();
    };
    const QString summaryPath = QStringLiteral("/v1/spreadsheets/%1").arg(spreadsheetId);
    {
        // Looked at once the request is on its way.
        RequestWatcher watcher([&](const QByteArray &method, const QString &path) {
            QTimer::singleShot(0, &watcher, [&, method, path] {
                if (started || !store->updateInFlight())
                    return;
                if (method == "GET" && path == summaryPath) {
                    started = true;
                    spawn(write(store, installsWhenWritten, hooks));
                }
            });
        });
        pass(SyncPassShape::synchronizeDatas);
    }
    service().clearFaults();

    ASSERT_TRUE(started);
    ASSERT_TRUE(runUntil([&] { return installsWhenWritten.has_value(); }));
    EXPECT_EQ(*installsWhenWritten, installsBefore) << "the write waited for the refresh's install";
    // The install replayed the journal, the write included, over the rows it read; the pass then
    // sent the write after the record before it.
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("NAME")), QStringList({"Ann 2", "Bob 2"}));
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(serviceRows(kClients), (SheetMatrix{{"c1", "Ann 2"}, {"c2", "Bob 2"}}));
}
