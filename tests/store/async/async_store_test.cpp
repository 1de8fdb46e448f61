// The store's start, caches, locks, figures and checksum, over local files with the service
// unavailable.

#include "async_store_fixture.h"
#include "store/async/replayed_sheet.h"
#include "store/live_manager.h"

#include <QCryptographicHash>
#include <QElapsedTimer>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kClients = QStringLiteral("Clients");
const QString kOrders = QStringLiteral("Orders");

// Rows are positional and may be shorter than the sheet's columns. The third client has an empty
// identifier, so it is read from the copy but missing from the loaded sheet: the tests below find
// two clients here, not three. The second cell of each order is the identifier of a client.
const SheetMatrix kClientRows = {{"c1", "Ann", ""}, {"c2", "Bob", "_media_12"}, {"", "Nobody"}};
const SheetMatrix kOrderRows = {{"o1", "c1", "10"}, {"o2", "c2", "20"}};

// Lower-case hex digest of the UTF-8 bytes, the form in which computeSheetsChecksum() gives its
// result, so the two can be compared as text.
QString sha256(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Runs out the delays started so far: a reader that polls for the structure has looked again
// and waits once more.
void spin()
{
    EXPECT_TRUE(runOutDelays());
}

class AsyncStoreTest : public AsyncStoreTestBase {};

} // namespace

TEST_F(AsyncStoreTest, StartWithoutLocalStructureLogsTheErrorAndAWaitingReaderGetsTheStructureLoadedLater)
{
    // Without a structure the start logs its error instead of throwing, so openStore() still hands
    // back a store that can be used and loaded afterwards.
    const auto store = openStore(std::nullopt);
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("Asyncstore start() ERROR  no local metadata")));
    EXPECT_TRUE(store->sheetCaches().empty());
    EXPECT_EQ(store->metaDatasCache(), nullptr);

    // A QCoro task runs as soon as it is created, so this reader has already looked for the
    // structure and found none. The delays run out next to prove that it keeps waiting rather than
    // failing on its second look.
    QCoro::Task<MetaDatas> waiting = store->getMetadatas();
    spin();
    // The copy has to be saved before the load, which reads it back. The structure is stored like
    // a sheet, under the name META_DATAS.
    runTask(store->saveLocalSheetCopy(QStringLiteral("META_DATAS"), Parser().formatMetadatas(clientsAndOrders())));
    runTask(store->loadMetadatas(true));
    const MetaDatas metadata = runTask(std::move(waiting));
    EXPECT_EQ(metadata.sheets.size(), 2u);
    // A structure loaded from the local copy carries an empty revision, where a sheet loaded from
    // its copy carries "local". The checksum cases below depend on both.
    EXPECT_EQ(store->metaDatasCache()->revision, QString());
}

TEST_F(AsyncStoreTest, StartFromLocalCopiesWithTheServiceUnavailableCachesEverySheetWithTheJournalReplayed)
{
    // The back store has no account: any request would fail the start.
    const auto store = openStore(clientsAndOrders(), {{kClients, kClientRows}, {kOrders, kOrderRows}},
                                 {journalRecord("modify", kClients, {{"ID", "c1"}, {"NAME", "Ann B."}}),
                                  journalRecord("create", kOrders, {{"ID", "o3"}, {"CLIENT", "c2"}})});
    const QStringList lines = loggedLines();
    for (const QString &line : lines)
        EXPECT_FALSE(line.startsWith(QStringLiteral("Asyncstore start() ERROR"))) << line.toStdString();
    ASSERT_EQ(store->sheetCaches().size(), 2u);
    const auto clients = store->getSheetDatas(kClients);
    // Two effects show in one list: the journal's modify has replaced "Ann", and the client
    // without identifier is gone.
    EXPECT_EQ(columnOf(*clients, QStringLiteral("NAME")), QStringList({"Ann B.", "Bob"}));
    // o1 and o2 come from the copy; o3 exists only as a create record in the journal and is
    // appended after them.
    EXPECT_EQ(columnOf(*store->getSheetDatas(kOrders), QStringLiteral("ID")), QStringList({"o1", "o2", "o3"}));
    EXPECT_EQ(store->sheetCaches().at(kClients).revision, QStringLiteral("local"));
    // The copy holds the text "10"; loading turns it into a number according to the column, so
    // readers of the loaded rows do not parse it again.
    EXPECT_TRUE(store->getSheetDatas(kOrders)->rows()[0].value(QStringLiteral("AMOUNT"))->isNumber());
    EXPECT_TRUE(lines.contains(QStringLiteral("loadRawDatas  Clients forceReload false")));
    EXPECT_TRUE(lines.contains(QStringLiteral("loadUIDatas  Clients forceReload false ")));
    // The line ends with a measured duration, so only its beginning can be compared. The count is
    // taken after the replay: two copied orders and one created make 3.
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
        return line.startsWith(QStringLiteral("loadUIDatas  Orders nb items:3 duration:"));
    }));
}

TEST_F(AsyncStoreTest, ASheetWithoutCopyOfflineStaysUncachedAndTheOthersLoadOnDemand)
{
    MetaDatas metadata = clientsAndOrders();
    // This sheet has no copy either, but it comes after Orders. It tells an error that stops at
    // the first missing sheet from one that collects them all.
    metadata.sheets.insert({QStringLiteral("Later"), sheetOf({stored(QStringLiteral("ID"))})});
    // Sheets load in order: the first one without a copy ends the start's loading.
    const auto store = openStore(metadata, {{kClients, kClientRows}});
    const QStringList lines = loggedLines();
    // The closing bracket is part of the compared text: an error that also named Later would not
    // match.
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
        return line.startsWith(QStringLiteral("Asyncstore start() ERROR  The following sheet(s) cannot be loaded : [Orders]"));
    }));
    // getSheetDatas() answers at once from the cache and throws for a sheet that is not there.
    // getDatas(), used next, may load the sheet first, and fails here because there is no copy to
    // load.
    EXPECT_NO_THROW(store->getSheetDatas(kClients));
    EXPECT_THROW(store->getSheetDatas(kOrders), UnavailableSheetsException);

    EXPECT_THROW(runTask(store->getDatas(kOrders)), UnavailableSheetsException);
    EXPECT_THROW(runTask(store->getLastSheetRawData(kOrders, false)), UnavailableSheetsException);
    // Caught by hand rather than with EXPECT_THROW, to read the sheet name carried by the
    // exception.
    try {
        runTask(store->getDatas(QStringLiteral("Unknown")));
        ADD_FAILURE() << "a sheet outside the structure was served";
    } catch (const StoreSheetException &e) {
        EXPECT_EQ(e.sheetName(), QStringLiteral("Unknown"));
    }
    // The failed request must not leave an entry behind, or a later reader would take the sheet
    // for a loaded one.
    EXPECT_FALSE(store->sheetCaches().contains(QStringLiteral("Unknown")));

    // Writes through the files store directly, past the store's own saving method, so the store is
    // not told of the new copy.
    seed(*store->filesStore(), std::nullopt, {{kOrders, kOrderRows}}, {});
    // A store keeps the copies it read: a copy written behind its back is not seen...
    EXPECT_THROW(runTask(store->getDatas(kOrders)), UnavailableSheetsException);
    // ...but one saved through the store is.
    runTask(store->saveLocalSheetCopy(kOrders, kOrderRows));
    EXPECT_EQ(runTask(store->getDatas(kOrders))->rows().size(), 2u);
}

TEST_F(AsyncStoreTest, WaitingForTheCachesFailsAfterTenScaledSecondsListingTheMissingSheetsInStructureOrder)
{
    MetaDatas metadata;
    // The names are deliberately out of alphabetical order. The expected list, Zeta then Mid,
    // therefore proves structure order: sorted names would give Mid first.
    for (const char *name : {"Zeta", "Alpha", "Mid"})
        metadata.sheets.insert({QString::fromLatin1(name), sheetOf({stored(QStringLiteral("ID"))})});
    const auto store = openStore(metadata, {{QStringLiteral("Alpha"), {{"a"}}}});
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        runTask(store->waitForStoreCachesAvailable());
        ADD_FAILURE() << "the wait ended without the missing sheets";
    } catch (const UnavailableSheetsException &e) {
        EXPECT_EQ(e.sheetNames(), QStringList({"Zeta", "Mid"}));
    }
    // The bound goes through the same time factor as the wait, so it holds at whatever speed the
    // tests run. It is a lower bound: the wait must not give up early, and a slow machine does not
    // fail the test.
    EXPECT_GE(elapsed.elapsed(), TimeFactor::scale(std::chrono::seconds(10)).count());
    // Alpha comes after Zeta, the sheet that ends the start's loading, yet it is cached by the
    // time the wait fails: one missing sheet does not keep the others out.
    EXPECT_TRUE(store->sheetCaches().contains(QStringLiteral("Alpha")));

    // An empty copy is still a copy. A sheet without rows counts as available, unlike a sheet
    // whose copy is missing.
    const auto other = openStore(metadata, {{QStringLiteral("Alpha"), {}}, {QStringLiteral("Zeta"), {}},
                                            {QStringLiteral("Mid"), {}}});
    EXPECT_NO_THROW(runTask(other->waitForStoreCachesAvailable()));
}

TEST_F(AsyncStoreTest, ARebuildInSynchronizedModeRunsUnderAHeldCacheLockAndOtherwiseWaitsForIt)
{
    const auto store = openStore(clientsAndOrders(), {{kClients, kClientRows}, {kOrders, kOrderRows}});
    CacheLock::Guard guard = runTask(acquire(store->cacheLock()));
    // Saving a copy goes through while the test holds the cache lock; it is the rebuild of the
    // cache that needs the lock.
    runTask(store->saveLocalSheetCopy(kClients, {{"c9", "Zoe"}}));

    // Handing over the guard tells the rebuild that the lock is already held. Without it the
    // rebuild would queue behind the very guard its caller keeps, and runTask() could not finish.
    runTask(store->_updaleLocalSheetDatas(kClients, guard));
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("ID")), QStringList({"c9"}));

    runTask(store->saveLocalSheetCopy(kClients, {{"c8"}}));
    QCoro::Task<> waiting = store->_updaleLocalSheetDatas(kClients);
    // The task cannot complete yet, so the test runs until the lock reports one waiter. Only then
    // does the next check mean something: the copy already says c8 while the cache still shows c9.
    ASSERT_TRUE(runUntil([&] { return store->cacheLock().waiting() == 1u; }));
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("ID")), QStringList({"c9"}));
    // The release has to come before runTask(), since the rebuild is waiting for this guard.
    guard.release();
    runTask(std::move(waiting));
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("ID")), QStringList({"c8"}));
}

TEST_F(AsyncStoreTest, EveryRebuildEmptiesTheComputedVirtualValuesAndAForcedRebuildDropsAnUndescribedSheet)
{
    const auto store = openStore(clientsAndOrders(), {{kClients, kClientRows}, {kOrders, kOrderRows}});
    const auto orders = store->getSheetDatas(kOrders);
    // Stands in for values computed earlier on Orders. The pointer is the cached object itself, so
    // what the store does to it is visible here.
    orders->virtualValues().resize(2);
    runTask(store->_updaleLocalSheetDatas(kClients));
    // Clients was rebuilt, yet the values on Orders are gone: the emptying covers sheets other
    // than the rebuilt one.
    EXPECT_TRUE(orders->virtualValues().empty());

    // Puts in a cache for a sheet the structure does not describe, borrowing the rows of Orders as
    // content.
    store->putSheetCache(QStringLiteral("Gone"), SheetAsyncCache{QStringLiteral("local"), orders});
    {
        // The block limits the guard's life: it is released before _loadUISheetDatas() below,
        // which is called without one.
        const CacheLock::Guard held = runTask(acquire(store->cacheLock()));
        runTask(store->loadUIDatasSync(QStringLiteral("Gone"), false, held));
    }
    // With the force flag false the undescribed sheet keeps its cache; the forced rebuild that
    // follows is what removes it.
    EXPECT_TRUE(store->sheetCaches().contains(QStringLiteral("Gone")));
    runTask(store->_loadUISheetDatas(QStringLiteral("Gone")));
    EXPECT_FALSE(store->sheetCaches().contains(QStringLiteral("Gone")));
}

TEST_F(AsyncStoreTest, RowsAsLastReadAreTheCopyOverTheStoredColumnsAndTheJournalIsReplayedOnlyWhenAsked)
{
    // The three rows cover the uneven cases: one cell more than the stored columns, too few cells,
    // and an empty identifier.
    const auto store = openStore(clientsAndOrders(), {{kClients, {{"c1", "Ann", "", "beyond"}, {"c2"}, {"", "x"}}}},
                                 {journalRecord("removeFromCache", kClients, {{"ID", "c1"}})});
    const RawRows last = runTask(store->getLastSheetRawData(kClients, false));
    ASSERT_EQ(last.size(), 3);
    // Four cells were saved and three stored columns exist, so "beyond" is cut off. In the next
    // row the missing cells become empty strings instead of absent entries.
    EXPECT_EQ(last[0].size(), 3u);
    EXPECT_EQ(last[1].at(QStringLiteral("PHOTO")), QString());
    // At this stage the row without identifier is still present; it is the replay that drops it.
    EXPECT_EQ(last[2].at(QStringLiteral("ID")), QString());

    DatasCache replayed;
    const RawRows rows = runTask(store->getDataCache(replayed, kClients, true));
    // Of the three rows read, the journal removes c1 and the replay drops the row without
    // identifier, which leaves c2.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].at(QStringLiteral("ID")), QStringLiteral("c2"));
    // One read per map: a later journal record does not change what the map holds.
    runTask(store->filesStore()->saveSheetUpdate(journalRecord("removeFromCache", kClients, {{"ID", "c2"}})));
    EXPECT_EQ(runTask(store->getDataCache(replayed, kClients, true)).size(), 1);
    // A fresh map forces a new read, and with the replay switched off all three rows return
    // although the journal now removes two clients.
    DatasCache asRead;
    EXPECT_EQ(runTask(store->getDataCache(asRead, kClients, false)).size(), 3);
    // This read replays the journal as it stands now: c1 and c2 are removed, the row without
    // identifier is dropped, and nothing remains.
    EXPECT_TRUE(runTask(store->loadRawDatas(kClients, false)).isEmpty());

    EXPECT_THROW(store->transformSheetRowsToMap({{"x"}}, clientsAndOrders(), QStringLiteral("Unknown")),
                 StoreSheetException);
}

TEST_F(AsyncStoreTest, TheIdentifierCheckFindsQuestionMarksAndSkipsShortRows)
{
    const auto store = openStore(clientsAndOrders());
    // The number is the position of the identifier column. The "?" in the first row sits in column
    // 1 and is ignored, and the empty row has no cell to look at.
    EXPECT_FALSE(store->checkIdentifiers({{"a", "?"}, {"b"}, {}}, 0, kClients));
    EXPECT_FALSE(store->checkIdentifiers({{"a"}, {}}, 1, kClients));
    // Clears the lines logged so far, so the count below belongs to the next call alone.
    Logger::resetForTesting();
    EXPECT_TRUE(store->checkIdentifiers({{"?"}, {"b"}, {"?", "x"}}, 0, kClients));
    // One line is logged for each offending row: the first and third match, "b" does not.
    EXPECT_EQ(loggedLines().count(QStringLiteral("Clients contains empty identifier")), 2);
}

TEST_F(AsyncStoreTest, TheChecksumHashesTheKnownRevisionsOfTheListedSheetsByName)
{
    const auto store = openStore(clientsAndOrders(), {{kClients, kClientRows}, {kOrders, kOrderRows}});
    // Every cache put in below shares these rows. The cases differ only in names and revisions.
    const auto rows = store->getSheetDatas(kClients);
    // Kept from the start because the store's own structure cache is replaced, at times by null,
    // while later cases still need a loaded one to copy.
    const std::shared_ptr<const MetaDatasCache> loaded = store->metaDatasCache();
    // Builds the service's list of sheets. The text "ignored" in each summary must not reach the
    // checksum, which takes its revisions from the caches.
    auto listing = [](std::initializer_list<const char *> names) {
        SpreadsheetInfos infos;
        infos.id = QStringLiteral("7001");
        qint64 id = 1;
        for (const char *name : names)
            infos.sheets.insert({QString::fromUtf8(name), SheetSummaryInfos{id++, QStringLiteral("ignored")}});
        return infos;
    };
    using Revisions = QList<std::pair<const char *, const char *>>;
    // Replaces all cached sheets and the structure with exactly the given state. An empty
    // metadataRevision text and nullopt differ: the first means a structure loaded from a local
    // copy, the second no structure at all.
    auto cacheWith = [&](const Revisions &revisions, const std::optional<QString> &metadataRevision) {
        // The names are collected first, so that no sheet is dropped while sheetCaches() is being
        // walked.
        QStringList cached;
        for (const auto &[name, cache] : store->sheetCaches())
            cached.append(name);
        for (const QString &name : std::as_const(cached))
            store->dropSheetCache(name);
        for (const auto &[name, revision] : revisions)
            store->putSheetCache(QString::fromUtf8(name), SheetAsyncCache{QString::fromUtf8(revision), rows});
        if (metadataRevision) {
            // The loaded cache is const and shared, so the revision is changed on a copy.
            auto metadata = std::make_shared<MetaDatasCache>(*loaded);
            metadata->revision = *metadataRevision;
            store->putMetaDatasCache(metadata);
        } else {
            store->putMetaDatasCache(nullptr);
        }
    };
    // The service's own examples.
    runTask(store->_refreshSpreadsheetCacheAndSheet(listing({"_METADATAS", "TASKS"})));
    cacheWith({{"TASKS", "2024-03-05 10:15:30.123Z"}}, QStringLiteral("2024-03-05 10:15:29.001Z"));
    EXPECT_EQ(runTask(store->computeSheetsChecksum()),
              QStringLiteral("cfcf3bd164653b6055d9425ab8dfe1676baafd97d4e847a754f59effe3c8a33c"));
    // U+FF21 after U+1F600 by UTF-16 code units (a UTF-8 order would put it first).
    runTask(store->_refreshSpreadsheetCacheAndSheet(listing({"\xEF\xBC\xA1", "\xF0\x9F\x98\x80"})));
    // In UTF-16, U+1F600 begins with the surrogate D83D, which is below FF21 and sorts first. In
    // UTF-8 the leading bytes are F0 and EF, which gives the opposite order.
    cacheWith({{"\xEF\xBC\xA1", "2024-03-05 10:15:30.123Z"}, {"\xF0\x9F\x98\x80", "2024-03-05 10:15:30.123Z"}},
              std::nullopt);
    EXPECT_EQ(runTask(store->computeSheetsChecksum()),
              QStringLiteral("f6c21f46ed5d358c0d2f9c41a13098ae44c6a7f1a1d00cf1adea26a1c68be383"));

    // Each text is what gets hashed: name, colon, revision and bar for each known sheet, sorted by
    // name whatever the listing order. A dated revision changes its space to T and loses its Z, so
    // "2024-01-02 03:04:05.006Z" enters as "2024-01-02T03:04:05.006". _METADATAS takes the
    // revision of the structure cache and sorts after B, as "_" follows the capitals. In the
    // second case B is listed but not cached and Unlisted is cached but not listed, so A alone
    // remains.
    const struct {
        const char *name;
        SpreadsheetInfos listed;
        Revisions cached;
        std::optional<QString> metadataRevision;
        QString text;
    } cases[] = {
        {"\"local\" and the local structure's empty revision enter unchanged",
         listing({"_METADATAS", "B", "A"}), {{"A", "local"}, {"B", "2024-01-02 03:04:05.006Z"}}, QString(),
         QStringLiteral("A:local|B:2024-01-02T03:04:05.006|_METADATAS:|")},
        {"a listed sheet without cache and the structure not loaded are left out",
         listing({"_METADATAS", "A", "B"}), {{"A", "local"}, {"Unlisted", "local"}}, std::nullopt,
         QStringLiteral("A:local|")},
        {"no listed sheet: the digest of the empty text", listing({}), {{"A", "local"}}, QString(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        runTask(store->_refreshSpreadsheetCacheAndSheet(c.listed));
        cacheWith(c.cached, c.metadataRevision);
        EXPECT_EQ(runTask(store->computeSheetsChecksum()), sha256(c.text));
    }
    // Pins the helper itself to the well-known SHA-256 of empty input, so the cases above do not
    // rest on the helper alone.
    EXPECT_EQ(sha256(QString()), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST_F(AsyncStoreTest, ExternalValuesAreTheRecordsStoredColumnsInColumnOrder)
{
    const auto store = openStore(clientsAndOrders());
    // The record gives PHOTO before ID and includes a virtual column. The result leaves VIRTUAL
    // out and has no entry for NAME, which the record does not mention; a short row read from a
    // copy would get an empty string there.
    const RawRow values = store->formatExternalDatas(
        journalRecord("modify", kClients, {{"PHOTO", "_LOCAL_x"}, {"VIRTUAL", "v"}, {"ID", "c1"}}));
    RawRow expected;
    expected.insert({QStringLiteral("ID"), QStringLiteral("c1")});
    expected.insert({QStringLiteral("PHOTO"), QStringLiteral("_LOCAL_x")});
    EXPECT_EQ(values, expected);
    EXPECT_THROW(store->formatExternalDatas(journalRecord("modify", QStringLiteral("Unknown"), {})), StoreSheetException);
}

TEST_F(AsyncStoreTest, FiguresCountPendingRecordsApartFromCacheRemovalsAndAnyRecordIsAnUpdate)
{
    const auto store = openStore(clientsAndOrders());
    EXPECT_FALSE(runTask(store->hasUpdates()));
    EXPECT_EQ(runTask(store->readDatasStats()), DatasStats());

    // A cache removal on its own separates the two questions: the journal is not empty, so there
    // are updates, yet nothing counts as pending.
    runTask(store->filesStore()->saveSheetUpdate(journalRecord("removeFromCache", kClients, {{"ID", "c1"}})));
    EXPECT_TRUE(runTask(store->hasUpdates()));
    EXPECT_EQ(runTask(store->readDatasStats()).pendingUpdates, 0);

    // The journal now holds five records, two of them cache removals, which leaves 3 pending. The
    // create and the modify of c3 count separately: records are counted, not rows.
    runTask(store->filesStore()->saveMultipleSheetUpdates(
        {journalRecord("remove", kClients, {{"ID", "c1"}}), journalRecord("create", kClients, {{"ID", "c3"}}),
         journalRecord("modify", kClients, {{"ID", "c3"}}), journalRecord("removeFromCache", kClients, {{"ID", "c3"}})}));
    // Sets the engine's state by hand, so that running and secondsToNext can be checked without
    // waiting for a synchronisation.
    store->syncEngine().beginTurn();
    store->syncEngine().countDown(7);
    const DatasStats stats = runTask(store->readDatasStats());
    EXPECT_EQ(stats.pendingUpdates, 3);
    EXPECT_TRUE(stats.running);
    EXPECT_EQ(stats.secondsToNext, 7);
}

TEST_F(AsyncStoreTest, AWaitForTheStructureEndsWithTheStoppedStore)
{
    const auto store = openStore(std::nullopt);
    QCoro::Task<MetaDatas> waiting = store->getMetadatas();
    // Makes sure the reader is in the middle of its wait when the store stops, rather than at its
    // first look.
    spin();
    store->stop();
    EXPECT_FALSE(store->syncLoopOn());
    try {
        runTask(std::move(waiting));
        ADD_FAILURE() << "the wait outlived its store";
    } catch (const StoreStoppedException &e) {
        EXPECT_STREQ(e.what(), "Store stopped");
    }
    // A stopped store also refuses new readers, instead of letting them wait for a structure that
    // will not come.
    EXPECT_THROW(runTask(store->getMetadatas()), StoreStoppedException);
}

TEST_F(AsyncStoreTest, AStoreLetGoDuringARebuildLivesUntilTheRebuildEndsAndThenUnbindsItself)
{
    auto store = openStore(clientsAndOrders(), {{kClients, kClientRows}, {kOrders, kOrderRows}});
    // Watches the store without keeping it alive, so expiry shows when the last owner has let go.
    const std::weak_ptr<AsyncStore> watched = store;
    CacheLock::Guard guard = runTask(acquire(store->cacheLock()));
    // Stops at the cache lock held above, which keeps the rebuild unfinished while the test gives
    // up its own reference.
    QCoro::Task<> rebuild = store->_updaleLocalSheetDatas(kClients);
    store.reset();
    // The test no longer owns the store, so it is the suspended rebuild that keeps it alive.
    // Otherwise the rebuild would resume on a destroyed object.
    EXPECT_FALSE(watched.expired());
    guard.release();
    runTask(std::move(rebuild));
    EXPECT_TRUE(watched.expired());
    // The back store holds a plain pointer to its store, so the ending store has to clear it or it
    // would dangle.
    EXPECT_EQ(backStore->asyncStore(), nullptr);
}

TEST_F(AsyncStoreTest, AStoreThatIsNoLongerTheBackStoresLeavesTheNewBindingAlone)
{
    auto first = openStore(clientsAndOrders());
    // Opening a second store on the same back store moves the binding to it while the first is
    // still alive.
    auto second = openStore(clientsAndOrders());
    ASSERT_EQ(backStore->asyncStore(), second.get());
    // An ending store may clear the binding only if it still points to itself; clearing it
    // regardless would cut off the second store.
    first.reset();
    EXPECT_EQ(backStore->asyncStore(), second.get());
}

TEST_F(AsyncStoreTest, ClearOfTheDiskStoreDeletesTheDirectoryAndForgetsEveryCache)
{
    const auto store = openStore(clientsAndOrders(), {{kClients, kClientRows}, {kOrders, kOrderRows}},
                                 {journalRecord("create", kOrders, {{"ID", "o3"}})}, AsyncStore::LocalFiles::disk);
    const QString directory = supportDir.spreadsheetDir(QString::fromLatin1(kSpreadsheetId));
    // Checked before clear(), since otherwise the directory's absence afterwards would prove
    // nothing.
    ASSERT_TRUE(QFileInfo(directory).isDir());
    // Gives the media cache something to lose, so that finding it empty later is a result of
    // clear().
    store->media().put(QStringLiteral("_media_1"), QByteArray("x"));
    runTask(store->clear());
    EXPECT_FALSE(QFileInfo::exists(directory));
    EXPECT_TRUE(store->sheetCaches().empty());
    EXPECT_TRUE(store->mediaCache().isEmpty());
    EXPECT_EQ(store->metaDatasCache(), nullptr);
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("clear")));
    // Clear alone keeps the store usable: the next write makes the directory again.
    runTask(store->saveLocalSheetCopy(kClients, {}));
    EXPECT_TRUE(QFileInfo(directory).isDir());
}

TEST_F(AsyncStoreTest, TheBackStoresUndoBuildersReadTheStoresLoadedRows)
{
    const auto store = openStore(clientsAndOrders(), {{kClients, kClientRows}, {kOrders, kOrderRows}},
                                 {journalRecord("modify", kClients, {{"ID", "c1"}, {"NAME", "Ann B."}}),
                                  journalRecord("create", kOrders, {{"ID", "o3"}, {"CLIENT", "c1"}})});
    // The question goes to the back store, which answers from the rows of the store bound to it.
    // The name it returns includes the journal's change, so the undo data reflect what is loaded,
    // not the bare copy.
    const auto client = backStore->getRowDataWithAnchor(kClients, QStringLiteral("c1"));
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->values.at(QStringLiteral("NAME")), QStringLiteral("Ann B."));
    // The anchor is the identifier of the neighbouring row, here the one that follows c1.
    EXPECT_EQ(client->anchor, QStringLiteral("c2"));
    const auto order = backStore->getRowDataAndIndexByPrimaryKey(kOrders, QStringLiteral("o3"));
    ASSERT_TRUE(order.has_value());
    // Positions count from zero over the replayed rows: o1 is 0, o2 is 1 and the created o3 is 2.
    EXPECT_EQ(order->index, 2);
}

TEST_F(AsyncStoreTest, LiveEditorsAreAskedToRefreshThroughTheLiveManager)
{
    // The live manager is one instance shared by the tests. It is reset before use, and again at
    // the end so that this page is not refreshed by later tests.
    LiveManager::resetForTesting();
    const auto page = std::make_shared<CountingLivePage>();
    LiveManager::instance().setKey(page);
    const auto store = openStore(clientsAndOrders());
    runTask(store->updateLiveEditors());
    EXPECT_EQ(page->refreshes, 1);
    LiveManager::resetForTesting();
}

TEST_F(AsyncStoreTest, ARebuildTakesOverTheRowsTheJournalLeavesAloneAndMatchesTheReplayedRows)
{
    const auto store = openStore(clientsAndOrders(), {{kClients, {{"c1", "Ann"}, {"c2", "Bob"}, {"c3", "Cy"}}}},
                                 {journalRecord("modify", kClients, {{"ID", "c1"}, {"NAME", "Ann B."}})});
    // Holds on to the earlier build, so that it can be compared with the next one after the store
    // has replaced it.
    const auto before = store->getSheetDatas(kClients);
    runTask(store->filesStore()->saveMultipleSheetUpdates(
        {journalRecord("modify", kClients, {{"ID", "c2"}, {"NAME", "Bob B."}}),
         journalRecord("create", kClients, {{"ID", "c4"}, {"NAME", "Dee"}})}));
    runTask(store->_updaleLocalSheetDatas(kClients));
    const auto after = store->getSheetDatas(kClients);

    // A rebuild makes a new object instead of editing the old one. Whoever still holds the earlier
    // build keeps reading consistent rows, as the unchanged "Bob" below shows.
    ASSERT_NE(after, before);
    EXPECT_EQ(columnOf(*before, QStringLiteral("NAME")), QStringList({"Ann B.", "Bob", "Cy"}));
    EXPECT_EQ(columnOf(*after, QStringLiteral("NAME")), QStringList({"Ann B.", "Bob B.", "Cy", "Dee"}));
    // The untouched row shares its cells with the earlier build; the changed one does not.
    EXPECT_EQ(after->rows()[2].value(QStringLiteral("NAME")), before->rows()[2].value(QStringLiteral("NAME")));
    // These checks compare the cells' pointers, not their contents: Cy's row reuses the same cell,
    // while Bob's was made anew.
    EXPECT_NE(after->rows()[1].value(QStringLiteral("NAME")), before->rows()[1].value(QStringLiteral("NAME")));
    // The lookup by primary key follows the new build: the created row is appended after three
    // others, so its index is 3.
    EXPECT_EQ(after->getIndiceByPrimaryKey(QStringLiteral("c4")), 3);

    // Replays the whole journal over the copy by another route. The rebuild that took over rows
    // must give the same result as this full replay.
    const RawRows replayed = runTask(store->loadRawDatas(kClients, false));
    // Fatal on purpose: the loop below uses the replayed positions to index the rebuilt rows.
    ASSERT_EQ(replayed.size(), qsizetype(after->rows().size()));
    for (qsizetype i = 0; i < replayed.size(); ++i) {
        for (const auto &[name, text] : replayed[i])
            EXPECT_EQ(*after->rows()[size_t(i)].text(name), text) << i << " " << name.toStdString();
        // The inner loop walks the replayed names and would miss an extra cell in the rebuilt row;
        // comparing the counts catches it.
        EXPECT_EQ(after->rows()[size_t(i)].count(), int(replayed[i].size()));
    }
}
