// The store against the local service: the structure read from it, the double read of a sheet
// with an unfinished key, the data checksum the service accepts, what the back store hands back
// to its store, and a clear that late answers cannot undo.

#include "async_store_fixture.h"
#include "store/async/async_store.h"
#include "store/back/impl/cloud/helper/cloud_fixture.h"
#include "store/async/binary_async_store.h"
#include "store/back/spreadsheet_infos.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "utils/app_version.h"

#include <QFileInfo>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kClients = QStringLiteral("Clients");
const QString kOrders = QStringLiteral("Orders");

int occurrences(const std::string &text, const std::string &part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class AsyncStoreServiceTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        Logger::resetForTesting();
        account = accountOf(newUser());
        globalState->setOnline(true);
        globalState->setAccount(account);
        hooks->watch(globalState);
        spreadsheetId = runTask(UserSpreadsheetsService(account).createSpreadsheet({}, QStringLiteral("en"),
                                                                                 QStringLiteral("Shop"))).id;
    }

    // The structure and the sheets on the service, as another device left them.
    void publish(const MetaDatas &metadata, const QList<std::pair<QString, SheetMatrix>> &sheets)
    {
        createSheet(account, spreadsheetId, QStringLiteral("_METADATAS"), Parser().formatMetadatas(metadata));
        for (const auto &[name, rows] : sheets)
            createSheet(account, spreadsheetId, name, rows);
    }

    // A started store of the spreadsheet without its sync loop, its structure read from the service.
    std::shared_ptr<AsyncStore> openStore(AsyncStore::LocalFiles files = AsyncStore::LocalFiles::memory)
    {
        auto store = AsyncStore::create(backStore, FileItem{QString::number(spreadsheetId)}, files);
        backStore->setAsyncStore(store.get());
        store->setSyncLoopOn(false);
        store->binaryAsyncStore()->setLoopOn(false);
        runTask(store->start());
        runTask(store->loadMetadatas(false));
        return store;
    }

    void TearDown() override
    {
        // What a sync loop started in a test still waits for (a live-editor refresh) ends here,
        // not in the next test.
        EXPECT_TRUE(runOutDelays());
        CloudServiceTest::TearDown();
    }

    int sheetReads() const { return occurrences(service().log(), "POST /v1/sheets/sync "); }
    // The reads since `before` once the service's log has caught up with at least `expected`.
    int sheetReadsSince(int before, int expected) const
    {
        runUntil([&] { return sheetReads() - before >= expected; }, std::chrono::seconds(5));
        return sheetReads() - before;
    }

    ScopedFakeShellHooks hooks;
    ScopedSupportDir supportDir;
    // Short enough for a loop's waits to end within the test, long enough for a loaded machine's
    // service calls.
    ScopedTimeFactor timeFactor{0.05};
    std::shared_ptr<CloudAccount> account;
    std::shared_ptr<BackStoreGlobalState> globalState = std::make_shared<BackStoreGlobalState>();
    std::shared_ptr<CloudBackStore> backStore = std::make_shared<CloudBackStore>(globalState);
    qint64 spreadsheetId = 0;
};

} // namespace

TEST_F(AsyncStoreServiceTest, TheStructureReadFromTheServiceKeepsItsRevisionItsStatusAndALocalCopy)
{
    publish(clientsAndOrders(), {});
    // A newer application wrote the structure since: this one is warned.
    AppVersion::setVersionReaderForTesting([] { return std::optional<QString>(QStringLiteral("1.0.0")); });
    const qint64 metadataId = runTask(backStore->getSpreadsheetInfosById(QString::number(spreadsheetId)))
                                  .sheets.at(QStringLiteral("_METADATAS")).id;
    const SheetMatrix grid = Parser().formatMetadatas(clientsAndOrders());
    runTask(TransactionalUpdate(account).execute({BatchOperation::clearSheet(metadataId),
                                                  BatchOperation::appendRows(grid, metadataId)},
                                                 currentChecksum(account, spreadsheetId), QStringLiteral("9.0")));

    const auto store = openStore();
    AppVersion::setVersionReaderForTesting(nullptr);
    ASSERT_NE(store->metaDatasCache(), nullptr);
    EXPECT_EQ(store->metaDatasCache()->metaDatas.sheets.size(), 2u);
    const SpreadsheetInfos infos = runTask(store->getSpreadsheetInfos());
    EXPECT_EQ(store->metaDatasCache()->revision, infos.sheets.at(QStringLiteral("_METADATAS")).revision);
    EXPECT_EQ(store->lastMetadatasCode(), QStringLiteral("WARN"));
    MetaDatas published;
    published.sheets = Parser().parseDescriptors(grid);
    published.views = Parser().parseForms(grid);
    EXPECT_EQ(store->metaDatasCache()->metaDatas, published);
    const auto copy = runTask(store->filesStore()->loadSheetFile(QStringLiteral("META_DATAS")));
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(Parser().parseDescriptors(*copy), published.sheets);

    // Offline, the copy serves, with the empty revision of a local read.
    globalState->setOnline(false);
    runTask(store->loadMetadatas(false));
    EXPECT_EQ(store->metaDatasCache()->revision, QString());
    EXPECT_EQ(store->metaDatasCache()->metaDatas, published);
}

TEST_F(AsyncStoreServiceTest, ASheetHoldingAnUnfinishedKeyIsReadTwiceAndOtherSheetsOnce)
{
    publish(clientsAndOrders(), {{kClients, {{"c1", "Ann"}, {"?", "Pending"}, {"c3"}}}, {kOrders, {{"o1", "c1"}, {}}}});
    const auto store = openStore();

    int before = sheetReads();
    runTask(store->_loadUISheetDatas(kClients));
    EXPECT_EQ(sheetReadsSince(before, 2), 2);
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("Clients contains empty identifier")));
    // The second reading is kept as it is, "?" included, and saved as the local copy.
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("ID")), QStringList({"c1", "?", "c3"}));
    EXPECT_EQ(runTask(store->filesStore()->loadSheetFile(kClients))->size(), 3);

    before = sheetReads();
    runTask(store->_loadUISheetDatas(kOrders));
    EXPECT_EQ(sheetReadsSince(before, 1), 1);

    // Rows as last read come from the kept copy, without a request...
    before = sheetReads();
    DatasCache reads;
    EXPECT_EQ(runTask(store->getDataCache(reads, kClients, false)).size(), 3);
    EXPECT_EQ(sheetReads(), before);
    // ...and a refused read names the sheet.
    service().setFault("POST", "/v1/sheets/sync", 500, R"({"errorCode":"FORCED"})", 0, 1);
    try {
        runTask(store->loadBackstoreDatas(clientsAndOrders(), kClients));
        ADD_FAILURE() << "a refused read went through";
    } catch (const StoreSheetException &e) {
        EXPECT_EQ(e.sheetName(), kClients);
    }
    try {
        runTask(store->loadBackstoreDatas(clientsAndOrders(), QStringLiteral("Unknown")));
        ADD_FAILURE() << "a sheet outside the structure was read";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "sheet not defined");
    }
}

TEST_F(AsyncStoreServiceTest, TheServiceAcceptsTheChecksumOnceEveryListedSheetIsCachedFromIt)
{
    publish(clientsAndOrders(), {{kClients, {{"c1", "Ann", ""}}}, {kOrders, {{"o1", "c1"}}}});
    const auto store = openStore();
    runTask(store->_loadUISheetDatas(kClients));
    OrderedMap<QString, QString> newMedia;

    // Written as the sync pass does: to the sheet as listed, over the rows the store last read.
    const std::optional<qint64> sheetId = runTask(backStore->_getSheetFileId(kClients));
    ASSERT_TRUE(sheetId.has_value());
    OrderedMap<QString, QString> uploaded;

    // Orders not cached: the checksum leaves it out, the service covers it.
    const auto stale = httpFailure(backStore->saveData(clientsAndOrders(), kClients, rawRowOf({{"ID", "c1"}, {"NAME", "Anna"}}),
                                                       {}, *sheetId, runTask(store->getLastSheetMatrix(kClients, false)),
                                                       uploaded, newMedia, runTask(store->computeSheetsChecksum())));
    ASSERT_TRUE(stale.has_value());
    EXPECT_EQ(stale->statusCode(), 409);

    runTask(store->_loadUISheetDatas(kOrders));
    const QString checksum = runTask(store->computeSheetsChecksum());
    CustomFileStates files;
    files.insert({CustomFileState::keyOf(2), CustomFileState{true, QStringLiteral("_LOCAL_Clients_pic"), QByteArray("png")}});
    const RawRow values = rawRowOf({{"ID", "c1"}, {"NAME", "Anna"}, {"PHOTO", "_LOCAL_Clients_pic"}});
    EXPECT_EQ(runTask(backStore->saveData(clientsAndOrders(), kClients, values, files, *sheetId,
                                          runTask(store->getLastSheetMatrix(kClients, false)), uploaded, newMedia,
                                          checksum)),
              0);
    ASSERT_TRUE(uploaded.contains(QStringLiteral("_LOCAL_Clients_pic")));
    EXPECT_TRUE(uploaded.at(QStringLiteral("_LOCAL_Clients_pic")).startsWith(QStringLiteral("_media_")));
}

TEST_F(AsyncStoreServiceTest, AReadAnsweredAfterTheFacadeStoppedWritesNothingAndMakesNoDirectory)
{
    publish(clientsAndOrders(), {{kClients, {{"c1", "Ann"}}}, {kOrders, {}}});
    FrontStore facade(backStore);
    facade.loadSheet(FileItem{QString::number(spreadsheetId)}, AsyncStore::LocalFiles::disk);
    const auto store = FrontStoreAccess::store(facade);
    store->binaryAsyncStore()->setLoopOn(false);
    runTask(store->loadMetadatas(false));
    const QString directory = supportDir.spreadsheetDir(QString::number(spreadsheetId));
    ASSERT_TRUE(QFileInfo(directory).isDir());

    // Every sheet read answers late, the sync loop's as well as this one.
    service().setFault("POST", "/v1/sheets/sync", std::nullopt, {}, 400);
    QCoro::Task<> lateRead = store->_loadUISheetDatas(kClients);
    runTask(facade.stop());
    EXPECT_FALSE(QFileInfo::exists(directory));
    try {
        runTask(std::move(lateRead));
    } catch (const StoreStoppedException &) {
        // Queued behind the loop's refresh, the read found the structure gone with the store.
    }
    ASSERT_TRUE(runUntil([&] { return !store->running(); }));
    EXPECT_FALSE(QFileInfo::exists(directory));
    EXPECT_TRUE(store->sheetCaches().empty());
    service().clearFaults();

    FrontStore reopened(backStore);
    reopened.loadSheet(FileItem{QString::number(spreadsheetId)}, AsyncStore::LocalFiles::disk);
    EXPECT_FALSE(runTask(FrontStoreAccess::store(reopened)->hasUpdates()));
    runTask(reopened.stop());
}

TEST_F(AsyncStoreServiceTest, TheFacadesBackStoreReadsAnswerOnlineAndGiveEmptyListsOffline)
{
    publish(clientsAndOrders(), {{kClients, {}}});
    FrontStore searchFacade(backStore);
    EXPECT_EQ(runTask(searchFacade.allFileList()).size(), 1);
    EXPECT_EQ(runTask(searchFacade.getPublicSpreadsheets()).size(), 0);

    // The sheet names come from the store that the back store serves.
    const auto store = openStore();
    FrontStore facade(backStore);
    EXPECT_EQ(runTask(facade.getSheetsNames()), QStringList({"_METADATAS", "Clients"}));

    // A network failure switches the shell offline: nothing is asked of the service.
    runTask(ShellHooks::instance()->notifyException(std::make_exception_ptr(NetworkException(QNetworkReply::ConnectionRefusedError, QStringLiteral("down")))));
    ASSERT_FALSE(globalState->online());
    const int before = occurrences(service().log(), "GET /v1/spreadsheets");
    EXPECT_TRUE(runTask(searchFacade.allFileList()).isEmpty());
    EXPECT_TRUE(runTask(searchFacade.getPublicSpreadsheets()).isEmpty());
    EXPECT_TRUE(runTask(facade.getSheetsNames()).isEmpty());
    EXPECT_EQ(occurrences(service().log(), "GET /v1/spreadsheets"), before);
    hooks->goOnline();
    EXPECT_EQ(runTask(searchFacade.allFileList()).size(), 1);
}
