#pragma once

// A spreadsheet's store against the local service, as the sync part sees it: a signed-in account,
// a spreadsheet published on the service with its structure and rows, the store opened over it
// with its loop off (tests run the passes themselves), and another client that changes the
// spreadsheet behind the store's back.

#include "async_store_fixture.h"
#include "store/back/impl/cloud/helper/cloud_fixture.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "store/live_manager.h"
#include "store/metrics.h"
#include "support/known_points.h"

#include <string>

namespace tabulon::test {

inline int occurrences(const std::string &text, const std::string &part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class SyncServiceTest : public CloudServiceTest {
protected:
    static inline const QString kClients = QStringLiteral("Clients");
    static inline const QString kOrders = QStringLiteral("Orders");

    void SetUp() override
    {
        CloudServiceTest::SetUp();
        Logger::resetForTesting();
        Metrics::resetForTesting();
        LiveManager::resetForTesting();
        LiveManager::instance().setKey(livePage);
        owner = newUser();
        account = accountOf(owner);
        globalState->setOnline(true);
        globalState->setAccount(account);
        hooks->watch(globalState);
        spreadsheetId = runTask(UserSpreadsheetsService(account).createSpreadsheet({}, QStringLiteral("en"),
                                                                                 QStringLiteral("Shop")))
                            .id;
    }

    void TearDown() override
    {
        // A pass under way ends before the service and the fixture go: nothing is left waiting.
        if (store) {
            store->stop();
            runUntilIdle();
        }
        LiveManager::resetForTesting();
        Metrics::resetForTesting();
        CloudServiceTest::TearDown();
    }

    static MetaDatas clientsAndOrders()
    {
        MetaDatas metadata;
        metadata.sheets.insert({kClients, sheetOf({stored(QStringLiteral("ID")), stored(QStringLiteral("NAME")),
                                                   stored(QStringLiteral("PHOTO"), column_type::picture())})});
        metadata.sheets.insert({kOrders, sheetOf({stored(QStringLiteral("ID")),
                                                  referenceTo(QStringLiteral("CLIENT"), kClients, true),
                                                  stored(QStringLiteral("AMOUNT"))})});
        return metadata;
    }

    // The structure and the sheets on the service, as another device left them.
    void publish(const MetaDatas &metadata, const QList<std::pair<QString, SheetMatrix>> &sheets)
    {
        createSheet(account, spreadsheetId, QStringLiteral("_METADATAS"), Parser().formatMetadatas(metadata));
        for (const auto &[name, rows] : sheets)
            createSheet(account, spreadsheetId, name, rows);
    }

    void publishShop()
    {
        publish(clientsAndOrders(), {{kClients, {{"c1", "Ann", ""}, {"c2", "Bob", ""}}},
                                     {kOrders, {{"o1", "c1", "10"}, {"o2", "c2", "20"}}}});
    }

    // The store of the spreadsheet, bound and started with its loop off, then refreshed from
    // the service; `files` in place of its local files store when given.
    std::shared_ptr<AsyncStore> openStore(AsyncStore::LocalFiles kind = AsyncStore::LocalFiles::memory,
                                          std::unique_ptr<AbstractFilesStore> files = nullptr)
    {
        store = AsyncStore::create(backStore, FileItem{QString::number(spreadsheetId)}, kind, std::move(files));
        backStore->setAsyncStore(store.get());
        store->setSyncLoopOn(false);
        store->binaryAsyncStore()->setLoopOn(false);
        runTask(store->start());
        runTask(store->checkAndRefresh());
        return store;
    }

    QList<FileUpdate> journal() const { return runTask(store->filesStore()->loadSheetUpdates()); }
    void addToJournal(const QList<FileUpdate> &records) const
    {
        runTask(store->filesStore()->saveMultipleSheetUpdates(records));
    }

    // A pass of the given shape, under the service lock as every pass runs.
    void pass(SyncPassShape shape) const { runTask(store->synchronizeDatas(shape)); }

    qint64 sheetIdOf(const QString &name) const
    {
        const auto spreadsheet = runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId));
        for (const auto &sheet : spreadsheet.sheets)
            if (sheet.name == name)
                return sheet.id;
        return 0;
    }

    QStringList serviceSheetNames() const
    {
        QStringList names;
        for (const auto &sheet : runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)).sheets)
            names.append(sheet.name);
        return names;
    }

    // The rows the service holds, read as a fresh client reads them.
    SheetMatrix serviceRows(const QString &name) const
    {
        const auto sync = [acc = account](std::optional<QString> version, std::optional<qint64> lastKnown, qint64 id) {
            return SheetSyncService(acc).sync(version, lastKnown, id);
        };
        return runTask(readSheetDelta(sync, std::make_shared<SheetDeltaCacheMap>(), sheetIdOf(name), name,
                                      std::nullopt))
            .matrix;
    }

    // The structure the service holds, read as a fresh client reads it.
    MetaDatas serviceStructure() const
    {
        const SheetMatrix grid = serviceRows(QStringLiteral("_METADATAS"));
        MetaDatas metadata;
        const Parser parser;
        metadata.sheets = parser.parseDescriptors(grid);
        metadata.views = parser.parseForms(grid);
        return metadata;
    }

    // A batch of another client, sent with the checksum the service expects.
    void otherClient(const QList<BatchOperation> &operations) const
    {
        runTask(TransactionalUpdate(account).execute(operations, currentChecksum(account, spreadsheetId)));
    }

    // Another client rewrites the structure.
    void otherClientSavesStructure(const MetaDatas &metadata, QList<BatchOperation> more = {}) const
    {
        const qint64 metadataId = sheetIdOf(QStringLiteral("_METADATAS"));
        more.append(BatchOperation::clearSheet(metadataId));
        more.append(BatchOperation::appendRows(Parser().formatMetadatas(metadata), metadataId));
        otherClient(more);
    }

    // Requests of the service's log since `from` (a length of an earlier log) that start so.
    static int requestsSince(std::size_t from, const std::string &start)
    {
        const std::string log = service().log();
        return occurrences(log.substr(std::min(from, log.size())), start);
    }
    static std::size_t logMark() { return service().log().size(); }
    std::string summaryRead() const { return "GET /v1/spreadsheets/" + std::to_string(spreadsheetId) + " "; }

    static int countLines(const QString &prefix)
    {
        const QStringList lines = loggedLines();
        return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.startsWith(prefix); }));
    }

    ScopedFakeShellHooks hooks;
    ScopedSupportDir supportDir;
    ScopedTimeFactor timeFactor{0.02};
    std::shared_ptr<CountingLivePage> livePage = std::make_shared<CountingLivePage>();
    LocalService::User owner;
    std::shared_ptr<CloudAccount> account;
    std::shared_ptr<BackStoreGlobalState> globalState = std::make_shared<BackStoreGlobalState>();
    std::shared_ptr<CloudBackStore> backStore = std::make_shared<CloudBackStore>(globalState);
    std::shared_ptr<AsyncStore> store;
    qint64 spreadsheetId = 0;
};

} // namespace tabulon::test
