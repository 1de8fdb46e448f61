// The local replica on its own, over an in-memory files store, with the rows as last read and the
// structure given by the test: what its builds ask of those sources, the lock its rebuilds take,
// and the journal's withdrawal of a removal.

#include "async_store_fixture.h"
#include "support/held_workers.h"
#include "support/known_points.h"
#include "ready_sources.h"
#include "store/async/local_replica.h"
#include "store/files/web_files_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Runs a LocalReplica against sources that the fixture controls: m_rows stands for the rows last
// read, m_structure for the structure, and m_reads logs each request for rows. Tests change m_rows
// or write records straight to the replica's files store, start a rebuild, and then compare the
// cached sheet and the log. Rebuilds go through the cache lock, which a test can hold itself to
// see who waits. HeldWorkers keeps worker threads from finishing a build, so the state in between
// can be examined.
const QString kClients = QStringLiteral("Clients");

// Wraps the awaited lock in a task that runTask can drive from a plain test body. The guard is
// handed to the caller, who then holds the lock until releasing it.
QCoro::Task<CacheLock::Guard> takeLock(CacheLock &lock)
{
    CacheLock::Guard guard = co_await lock.lock();
    co_return guard;
}

// The defaulted comparison lets a test check the requests, their order and their reload flags in
// one list comparison.
struct SourceRead {
    QString sheetName;
    bool forceReload = false;
    bool operator==(const SourceRead &) const = default;
};

class LocalReplicaTest : public ::testing::Test {
protected:
    // Members are initialized in the order they are declared, not as listed here, so m_structure
    // and m_sources must stay declared above m_replica, which is built from the sources.
    LocalReplicaTest()
        : m_structure(std::make_shared<MetaDatasCache>(MetaDatasCache{QString(), clientsAndOrders()}))
        , m_sources(sources())
        , m_replica(std::make_unique<WebFilesStore>(), m_sources)
    {
        m_replica.putMetaDatasCache(m_structure);
    }

    GivenSources sources()
    {
        GivenSources given;
        // Reads m_rows when called, so a test that replaces the rows affects the next read. The
        // same rows are returned whatever sheet is asked for, Orders included.
        given.onLastSheetMatrix = [this](QString sheetName, bool forceReload) {
            m_reads.append(SourceRead{sheetName, forceReload});
            return readyRows(m_rows);
        };
        given.onStructure = [this] { return readyStructure(m_structure); };
        given.onLastSheetRawData = [](QString, bool) { return noRawRows(); };
        // An empty weak pointer: locking it gives null, so the replica works here with no store
        // behind it.
        given.onStore = [] { return std::weak_ptr<StoreApi>(); };
        return given;
    }

    // Writes to the files store directly. The cached sheet does not show the record until a
    // rebuild replays the journal.
    void journal(const FileUpdate &record) { runTask(m_replica.filesStore()->saveSheetUpdate(record)); }
    QList<FileUpdate> journal() { return runTask(m_replica.filesStore()->loadSheetUpdates()); }

    std::shared_ptr<const MetaDatasCache> m_structure;
    SheetMatrix m_rows{{QStringLiteral("c1"), QStringLiteral("Ann"), QString()},
                       {QStringLiteral("c2"), QStringLiteral("Bob"), QString()}};
    QList<SourceRead> m_reads;
    GivenSources m_sources;
    LocalReplica m_replica;
};

TEST_F(LocalReplicaTest, EachRebuildReadsTheRowsWithItsReloadFlagAndReplaysTheJournalOverThem)
{
    journal(journalRecord(QStringLiteral("modify"), kClients, {{"ID", "c1"}, {"NAME", "Anna"}}));
    journal(journalRecord(QStringLiteral("create"), kClients, {{"ID", "c3"}, {"NAME", "Cid"}}));

    runTask(m_replica._updaleLocalSheetDatas(kClients));
    EXPECT_EQ(m_reads, QList<SourceRead>({{kClients, false}}));
    EXPECT_EQ(columnOf(*m_replica.getSheetDatas(kClients), QStringLiteral("NAME")),
              QStringList({QStringLiteral("Anna"), QStringLiteral("Bob"), QStringLiteral("Cid")}));
    // No revision is known for rows the replica did not read from the service itself.
    EXPECT_EQ(m_replica.sheetCaches().find(kClients)->second.revision, LocalReplica::kLocalRevision);

    // With c1 gone from the rows, the journaled change to it finds no row and must neither fail
    // nor bring the row back.
    m_rows.removeAt(0);
    // Set before the load, so that the sheet built from the new rows carries r7 instead of the
    // local revision.
    m_replica.setCopyRevision(kClients, QStringLiteral("r7"));
    runTask(m_replica._loadUISheetDatas(kClients));
    EXPECT_EQ(m_reads, QList<SourceRead>({{kClients, false}, {kClients, true}}));
    EXPECT_EQ(columnOf(*m_replica.getSheetDatas(kClients), QStringLiteral("NAME")),
              QStringList({QStringLiteral("Bob"), QStringLiteral("Cid")}));
    EXPECT_EQ(m_replica.sheetCaches().find(kClients)->second.revision, QStringLiteral("r7"));
}

TEST_F(LocalReplicaTest, AReadOfAnUncachedSheetBuildsItOnceAndASheetOutsideTheStructureBuildsNothing)
{
    const std::shared_ptr<SheetDatas> first = runTask(m_replica.getDatas(kClients));
    const std::shared_ptr<SheetDatas> again = runTask(m_replica.getDatas(kClients));
    EXPECT_EQ(first, again);
    EXPECT_EQ(m_reads.size(), 1);

    EXPECT_THROW(runTask(m_replica.getDatas(QStringLiteral("Nowhere"))), StoreSheetException);
    // Orders is in the structure but was never built. getSheetDatas does not build on demand as
    // getDatas does, so it throws, and the count of reads stays at 1.
    EXPECT_THROW(m_replica.getSheetDatas(QStringLiteral("Orders")), UnavailableSheetsException);
    EXPECT_EQ(m_reads.size(), 1);
}

TEST_F(LocalReplicaTest, ARebuildShownNoHoldWaitsForCacheLockAndOneShownAHoldDoesNot)
{
    CacheLock::Guard guard = runTask(takeLock(m_replica.cacheLock()));
    // The task starts running at once and stops at the lock. The empty log shows that it waits
    // before reading the rows, so it cannot build from rows read ahead of its turn.
    QCoro::Task<> waiting = m_replica._updaleLocalSheetDatas(kClients);
    EXPECT_FALSE(waiting.isReady());
    EXPECT_TRUE(m_reads.isEmpty());
    EXPECT_FALSE(m_replica.sheetCaches().contains(kClients));

    // Passing the guard proves that the lock is already held. Taking it again here would wait
    // forever on the test's own hold.
    runTask(m_replica._updaleLocalSheetsDatas(QStringList{kClients, QStringLiteral("Orders")}, guard));
    EXPECT_TRUE(m_replica.sheetCaches().contains(QStringLiteral("Orders")));
    EXPECT_FALSE(waiting.isReady());

    guard.release();
    runTask(std::move(waiting));
    // The first two reads belong to the rebuild that was shown the guard, and the last to the
    // waiting one, which read nothing until the release.
    EXPECT_EQ(m_reads, QList<SourceRead>({{kClients, false}, {QStringLiteral("Orders"), false}, {kClients, false}}));
}

TEST_F(LocalReplicaTest, RowsReadAnewAreBuiltOffTheWindowsThreadAndTheCacheInUseServesMeanwhile)
{
    runTask(m_replica._updaleLocalSheetDatas(kClients));
    const std::shared_ptr<SheetDatas> shown = m_replica.getSheetDatas(kClients);
    // A new copy of the rows, as a refresh after an import reads it.
    m_rows = SheetMatrix{{QStringLiteral("c1"), QStringLiteral("Ann"), QString()},
                         {QStringLiteral("c2"), QStringLiteral("Bea"), QString()},
                         {QStringLiteral("c3"), QStringLiteral("Cid"), QString()}};
    journal(journalRecord(QStringLiteral("modify"), kClients, {{"ID", "c3"}, {"NAME", "Cy"}}));

    // Declared outside the block so that the task outlives the hold on the workers and can be
    // finished afterwards.
    std::optional<QCoro::Task<>> loading;
    {
        HeldWorkers held;
        loading.emplace(m_replica._loadUISheetDatas(kClients));
        // Gives this thread the chance to do whatever is queued for it. A load that is still not
        // ready after that is waiting for a worker.
        processPostedEvents();
        // One read from the first build and one from this load: the new rows have been fetched and
        // what remains is building them.
        EXPECT_EQ(m_reads.size(), 2);
        EXPECT_FALSE(loading->isReady()) << "the window's thread built the rows itself";
        EXPECT_EQ(m_replica.getSheetDatas(kClients), shown);
        EXPECT_EQ(columnOf(*shown, QStringLiteral("NAME")), QStringList({QStringLiteral("Ann"), QStringLiteral("Bob")}));
    }
    runTask(std::move(*loading));
    const std::shared_ptr<SheetDatas> built = m_replica.getSheetDatas(kClients);
    EXPECT_NE(built, shown);
    EXPECT_EQ(columnOf(*built, QStringLiteral("NAME")),
              QStringList({QStringLiteral("Ann"), QStringLiteral("Bea"), QStringLiteral("Cy")}));
    EXPECT_EQ(built->getIndiceByPrimaryKey(QStringLiteral("c3")), 2);
    // The next build over the same copy brings that one up to date, on the window's thread.
    journal(journalRecord(QStringLiteral("modify"), kClients, {{"ID", "c1"}, {"NAME", "Anna"}}));
    {
        // With the workers held, a build that needed one could not finish and runTask would not
        // return. Completing here shows that the unchanged copy is updated on this thread.
        HeldWorkers held;
        runTask(m_replica._updaleLocalSheetDatas(kClients));
    }
    EXPECT_EQ(columnOf(*m_replica.getSheetDatas(kClients), QStringLiteral("NAME")),
              QStringList({QStringLiteral("Anna"), QStringLiteral("Bea"), QStringLiteral("Cy")}));
}

TEST_F(LocalReplicaTest, ABuildOnAWorkerForASheetDroppedMeanwhileIsNotInstalled)
{
    runTask(m_replica._updaleLocalSheetDatas(kClients));
    // New rows make the load build on a worker, which leaves a moment in which the sheet can be
    // dropped.
    m_rows = SheetMatrix{{QStringLiteral("c9"), QStringLiteral("Zed"), QString()}};
    std::optional<QCoro::Task<>> loading;
    {
        HeldWorkers held;
        loading.emplace(m_replica._loadUISheetDatas(kClients));
        processPostedEvents();
        ASSERT_FALSE(loading->isReady());
        m_replica.dropSheet(kClients);
    }
    runTask(std::move(*loading));
    // The finished build must notice the drop. Installing its result would bring back a sheet that
    // was removed while it ran.
    EXPECT_FALSE(m_replica.sheetCaches().contains(kClients));
    EXPECT_THROW(m_replica.getSheetDatas(kClients), UnavailableSheetsException);
}

TEST_F(LocalReplicaTest, TheWithdrawalOfARemovalTakesTheLastOneWithTheRecordsHidingItsRowsUnlessItIsBeingSent)
{
    const FileUpdate created = journalRecord(QStringLiteral("create"), kClients, {{"ID", "c3"}});
    const FileUpdate firstRemove = journalRecord(QStringLiteral("remove"), kClients, {{"ID", "c1"}});
    const FileUpdate lastRemove = journalRecord(QStringLiteral("remove"), kClients, {{"ID", "c2"}});
    const FileUpdate hideClient = journalRecord(QStringLiteral("removeFromCache"), kClients, {{"ID", "c2"}});
    const FileUpdate hideOrder = journalRecord(QStringLiteral("removeFromCache"), QStringLiteral("Orders"), {{"ID", "o1"}});
    const FileUpdate modified = journalRecord(QStringLiteral("modify"), kClients, {{"ID", "c3"}, {"NAME", "Cy"}});
    for (const FileUpdate &record : {created, firstRemove, lastRemove, hideClient, modified, hideOrder})
        journal(record);

    struct Case {
        const char *name;
        bool lastRemoveInFlight;
        std::optional<FileUpdate> withdrawn;
        QList<FileUpdate> left;
    };
    // The cases share one journal and depend on their order, each starting from what the one
    // before left. In the second, both hiding records go with the removal of c2, even the one for
    // Orders, while the change between them stays.
    const QList<Case> cases = {
        {"being sent", true, std::nullopt, {created, firstRemove, lastRemove, hideClient, modified, hideOrder}},
        {"waiting", false, lastRemove, {created, firstRemove, modified}},
        {"the earlier one next", false, firstRemove, {created, modified}},
        {"none left", false, std::nullopt, {created, modified}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // While the last removal is being sent, nothing is withdrawn: the earlier removal of c1 is
        // not taken in its place.
        if (c.lastRemoveInFlight)
            m_replica.beginSending(lastRemove);
        CacheLock::Guard guard = runTask(takeLock(m_replica.cacheLock()));
        EXPECT_EQ(runTask(m_replica.withdrawLastRemove(guard)), c.withdrawn);
        guard.release();
        // Called on every turn, also where no sending began, so the mark set in the first case is
        // gone before the second.
        m_replica.endSending();
        EXPECT_EQ(journal(), c.left);
    }
}

} // namespace

TEST_F(LocalReplicaTest, RemoveLocalFilesDeletesTheLocalFilesAmongTheReferencesOnly)
{
    const QStringList stored{QStringLiteral("_LOCAL_Clients_a"), QStringLiteral("_media_b"),
                             QStringLiteral("_LOCAL_Clients_c"), QStringLiteral("_SYNC__media_d")};
    // Each file holds its own name as content, so a surviving file can be checked for its bytes
    // and not just its presence.
    for (const QString &name : stored)
        runTask(m_replica.filesStore()->saveFile(name, name.toUtf8()));

    // The list mixes in an absent reference and a local name that was never stored. Neither may
    // stop the deletion of the others.
    runTask(m_replica.removeLocalFiles({QStringLiteral("_LOCAL_Clients_a"), std::nullopt, QStringLiteral("_media_b"),
                                        QStringLiteral("_SYNC__media_d"), QStringLiteral("_LOCAL_Clients_c"),
                                        QStringLiteral("_LOCAL_never_stored")}));

    for (const QString &name : stored) {
        SCOPED_TRACE(name.toStdString());
        const std::optional<QByteArray> left = runTask(m_replica.filesStore()->loadFile(name));
        // The prefix decides: the two _LOCAL_ files are gone, while the _media_ and _SYNC_ files
        // keep their content although they were in the list too.
        if (name.startsWith(QStringLiteral("_LOCAL_")))
            EXPECT_FALSE(left.has_value());
        else
            EXPECT_EQ(left, name.toUtf8());
    }
}
