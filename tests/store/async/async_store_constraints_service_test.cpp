// The checks over the rows last read from the service, against the local service: a store that
// has read no sheet yet reads each one at most once for a check, and once for several rows that
// share one rows cache (as an import does).

#include "async_store_fixture.h"
#include "store/async/async_store_constraints.h"
#include "store/back/impl/cloud/helper/cloud_fixture.h"
#include "store/reference_world.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

int occurrences(const std::string &text, const std::string &part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Clients ← Orders ← Lines (Client, Order paired through Clients); Orders' numbers are unique.
MetaDatas shop()
{
    return worldOf({
        {qs("Clients"), {qs("Name")}, {}, {qs("Name")}},
        {qs("Orders"), {qs("Client>Clients"), qs("Number")}, {}, {qs("Number")}, {UniqueConstraint{{qs("Number")}}}},
        {qs("Lines"), {qs("Client>Clients"), qs("Order>Orders")}},
    });
}

class ServiceRowsConstraintsTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        Logger::resetForTesting();
        account = accountOf(newUser());
        globalState->setOnline(true);
        globalState->setAccount(account);
        hooks->watch(globalState);
        spreadsheetId = runTask(UserSpreadsheetsService(account).createSpreadsheet({}, qs("en"), qs("Shop"))).id;
        createSheet(account, spreadsheetId, qs("_METADATAS"), Parser().formatMetadatas(shop()));
        createSheet(account, spreadsheetId, qs("Clients"), {{"c1", "Ann"}, {"c2", "Bob"}});
        createSheet(account, spreadsheetId, qs("Orders"), {{"o1", "c1", "N1"}, {"o2", "c2", "N2"}});
        createSheet(account, spreadsheetId, qs("Lines"), {{"l1", "c1", "o1"}, {"l2", "c2", "o2"}});
    }

    // A store that knows the structure and has read no sheet yet.
    std::shared_ptr<AsyncStore> openStore()
    {
        auto store = AsyncStore::create(backStore, FileItem{QString::number(spreadsheetId)}, AsyncStore::LocalFiles::memory);
        backStore->setAsyncStore(store.get());
        runTask(store->loadMetadatas(false));
        return store;
    }

    // The sheet reads in the service's log once every request sent is answered: the service
    // writes a request's line before its answer, so a late read shows.
    int sheetReads() const
    {
        EXPECT_TRUE(runUntilAnswered());
        return occurrences(service().log(), "POST /v1/sheets/sync ");
    }

    // How often the back store read each sheet since the last reset of the log.
    static QHash<QString, int> readsBySheet()
    {
        QHash<QString, int> reads;
        const QString prefix = qs("Cloud getRawSheet ");
        for (const QString &line : loggedLines()) {
            if (line.startsWith(prefix))
                ++reads[line.mid(prefix.size())];
        }
        return reads;
    }

    ScopedFakeShellHooks hooks;
    ScopedSupportDir supportDir;
    std::shared_ptr<CloudAccount> account;
    std::shared_ptr<BackStoreGlobalState> globalState = std::make_shared<BackStoreGlobalState>();
    std::shared_ptr<CloudBackStore> backStore = std::make_shared<CloudBackStore>(globalState);
    qint64 spreadsheetId = 0;
};

} // namespace

TEST_F(ServiceRowsConstraintsTest, OneCheckReadsEachSheetOnce)
{
    const auto store = openStore();
    Logger::resetForTesting();
    const int before = sheetReads(); // the structure's read
    // A unique check, the pairing of the written row and its dependent lines, labels: every sheet
    // is asked for more than once.
    try {
        runTask(AsyncStoreConstraints(store)._checkConstraints(qs("Orders"), worldRow({{"ID", "o1"}, {"Client", "c2"}, {"Number", "N9"}}),
                                                               true));
        ADD_FAILURE() << "no conflict";
    } catch (const StoreReferencePairConflictException &e) {
        EXPECT_STREQ(e.what(), "Reference pairing on Lines sheet would be invalid: Client label 'Ann' / Order label 'N1'.");
    }
    const QHash<QString, int> reads = readsBySheet();
    EXPECT_EQ(reads, (QHash<QString, int>{{qs("Orders"), 1}, {qs("Lines"), 1}, {qs("Clients"), 1}}));
    EXPECT_EQ(sheetReads() - before, 3);
}

TEST_F(ServiceRowsConstraintsTest, RowsSharingOneRowsCacheReadEachSheetOnce)
{
    const auto store = openStore();
    Logger::resetForTesting();
    const int before = sheetReads(); // the structure's read
    const auto cache = std::make_shared<DatasCache>();
    ConstraintCheckOptions options;
    options.datasCache = cache;
    const QList<RawRow> imported = {worldRow({{"ID", "l3"}, {"Client", "c1"}, {"Order", "o1"}}),
                                    worldRow({{"ID", "l4"}, {"Client", "c2"}, {"Order", "o2"}}),
                                    worldRow({{"ID", "l1"}, {"Client", "c2"}, {"Order", "o2"}})};
    for (const RawRow &line : imported)
        runTask(AsyncStoreConstraints(store)._checkConstraints(qs("Lines"), line, true, options));
    const QHash<QString, int> reads = readsBySheet();
    EXPECT_EQ(reads, (QHash<QString, int>{{qs("Lines"), 1}, {qs("Orders"), 1}}));
    EXPECT_EQ(sheetReads() - before, 2);
    EXPECT_EQ(cache->size(), 2);

    // A duplicate number among the rows last read is found through the same cache.
    try {
        runTask(AsyncStoreConstraints(store)._checkConstraints(qs("Orders"), worldRow({{"ID", "o3"}, {"Number", "N2"}}), true,
                                                               options));
        ADD_FAILURE() << "no conflict";
    } catch (const StoreUniqueConflictException &e) {
        EXPECT_STREQ(e.what(), "Unique constraint on Orders sheet violated: Number label = N2.");
    }
    EXPECT_EQ(sheetReads() - before, 2);
}
