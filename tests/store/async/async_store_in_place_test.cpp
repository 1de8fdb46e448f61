// Writes applied to the sheet caches in place: the cache a run of writes leaves is the one a
// rebuild from the local files gives (rows, indexes), as a store reopened after a crash builds it,
// and a write that no reader holds the rows for changes the cache it finds instead of replacing it.

#include "async_store_fixture.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kClients = QStringLiteral("Clients");
const QString kOrders = QStringLiteral("Orders");

// c1 owns o1 and o3, so removing it has rows to take along in the other sheet. The files are on
// disk because a second store must be able to load the same ones.
class AsyncStoreInPlaceTest : public AsyncStoreTestBase {
protected:
    void SetUp() override
    {
        AsyncStoreTestBase::SetUp();
        store = openStore(clientsAndOrders(),
                          {{kClients, {{"c1", "Ann", ""}, {"c2", "Bob", ""}, {"c3", "Cid", ""}}},
                           {kOrders, {{"o1", "c1", "10"}, {"o2", "c2", "20"}, {"o3", "c1", "30"}}}},
                          {}, AsyncStore::LocalFiles::disk);
    }

    // What a store that starts from the same files, as after a crash, builds.
    void expectSameAsAReopenedStore()
    {
        // Same spreadsheet id and connection state, but its own back store and caches, so a
        // difference comes from how the caches were made.
        auto reopened = AsyncStore::create(std::make_shared<CloudBackStore>(globalState),
                                           FileItem{QString::fromLatin1(kSpreadsheetId)}, AsyncStore::LocalFiles::disk);
        // Both loops go off before start, so this store only loads; a background pass here would
        // work on files the first store is still using.
        reopened->setSyncLoopOn(false);
        reopened->binaryAsyncStore()->setLoopOn(false);
        runTask(reopened->start());
        for (const QString &sheet : {kClients, kOrders}) {
            SCOPED_TRACE(sheet.toStdString());
            const auto kept = store->getSheetDatas(sheet);
            const auto rebuilt = reopened->getSheetDatas(sheet);
            // Equal rows alone would not do: a write in place can leave the rows right and an
            // index still holding an old position or an old client.
            EXPECT_EQ(kept->rows(), rebuilt->rows());
            EXPECT_EQ(kept->primaryIndexEntries(), rebuilt->primaryIndexEntries());
            EXPECT_EQ(kept->foreignKeyIndexes(), rebuilt->foreignKeyIndexes());
        }
        reopened->stop();
    }

    std::shared_ptr<AsyncStore> store;
};

} // namespace

TEST_F(AsyncStoreInPlaceTest, EveryKindOfWriteLeavesTheCacheThatTheFilesRebuild)
{
    struct Step {
        const char *name;
        std::function<void()> write;
        QStringList orderIds;
        QStringList orderClients;
    };
    // The steps build on one another, so their order matters. o1 leaves c1 in the first step and
    // o4 joins c1 in the third; the removal of c1 must then take o3 and o4 and leave o1 and o2. An
    // index that missed those moves would take o1 and leave o4.
    const QList<Step> steps = {
        {"an order moved to another client",
         [&] { runTask(store->modifyDatas(kOrders, rawRowOf({{"ID", "o1"}, {"CLIENT", "c3"}}), {}, false)); },
         {"o1", "o2", "o3"}, {"c3", "c2", "c1"}},
        {"an order created",
         [&] { runTask(store->createDatas(kOrders, rawRowOf({{"ID", "o4"}, {"CLIENT", "c2"}, {"AMOUNT", "5"}}), {}, false)); },
         {"o1", "o2", "o3", "o4"}, {"c3", "c2", "c1", "c2"}},
        {"the created order changed",
         [&] { runTask(store->modifyDatas(kOrders, rawRowOf({{"ID", "o4"}, {"CLIENT", "c1"}}), {}, false)); },
         {"o1", "o2", "o3", "o4"}, {"c3", "c2", "c1", "c1"}},
        {"a client removed with its orders",
         [&] { runTask(store->removeData(kClients, QStringLiteral("c1"), false)); },
         {"o1", "o2"}, {"c3", "c2"}},
        {"a grid write, with its undo entry",
         [&] { runTask(store->modifyDatas(kOrders, rawRowOf({{"ID", "o2"}, {"AMOUNT", "21"}}), {}, true)); },
         {"o1", "o2"}, {"c3", "c2"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.write();
        EXPECT_EQ(columnOf(*store->getSheetDatas(kOrders), QStringLiteral("ID")), step.orderIds);
        EXPECT_EQ(columnOf(*store->getSheetDatas(kOrders), QStringLiteral("CLIENT")), step.orderClients);
        // Compared after each step and not once at the end, where a later write could cover up an
        // earlier difference.
        expectSameAsAReopenedStore();
    }
}

TEST_F(AsyncStoreInPlaceTest, AWriteChangesTheCacheItFindsUnlessAReaderHoldsIt)
{
    // Only the address is kept. The shared pointer returned here dies with the statement, so it
    // does not count as a reader; keeping it would make the next write replace the cache.
    const SheetDatas *cache = store->getSheetDatas(kClients).get();
    runTask(store->modifyDatas(kClients, rawRowOf({{"ID", "c2"}, {"NAME", "Bea"}}), {}, false));
    EXPECT_EQ(store->getSheetDatas(kClients).get(), cache);
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("NAME")), QStringList({"Ann", "Bea", "Cid"}));

    // A reader keeps the rows it was given.
    const std::shared_ptr<SheetDatas> held = store->getSheetDatas(kClients);
    // held now shares the rows, so this write must go to a new cache: held stays at Bea while the
    // store moves on to Bo.
    runTask(store->modifyDatas(kClients, rawRowOf({{"ID", "c2"}, {"NAME", "Bo"}}), {}, false));
    EXPECT_EQ(columnOf(*held, QStringLiteral("NAME")), QStringList({"Ann", "Bea", "Cid"}));
    EXPECT_NE(store->getSheetDatas(kClients).get(), held.get());
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("NAME")), QStringList({"Ann", "Bo", "Cid"}));
    expectSameAsAReopenedStore();
}
