// The stale-data retry against the local service: its waits and refreshes, what passes on, the
// reconciliation of the structure with the service's sheets after twenty stale answers, and a
// metadata save that never writes over a structure it has not seen.

#include "sync_fixture.h"

#include <QElapsedTimer>

#include <numeric>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Puts scripted steps and real sync passes through the stale-data retry, then checks what the
// service, the journal and the log show. A 409 or 404 makes the store wait, refresh and try again,
// up to twenty times. If the last attempt still meets a 409, the reconciliation compares the
// structure kept in _METADATAS with the service's sheets and mends what differs, and the caller
// still gets a failure. Further tests save a structure against the revision it was based on.
// Several checks count log lines, so the log is cleared, or a mark taken, once the store is open.
const QString kStaleLine = QStringLiteral("Stale data detected (");
const QString kWaitLine = QStringLiteral("Stale data retry in ");
const QString kUndescribedLine = QStringLiteral("Sheet found in spreadsheetInfos and NOT in METADATAS : ");
const QString kUnlistedLine = QStringLiteral("Sheet found in metadatas and NOT in spreadsheetInfos : ");
// A pattern rather than a path, so that one fault covers the update of any row in any sheet.
const std::string kRowUpdate = "/v1/sheets/[0-9]+/rows/[0-9]+";

// The retry as its callers run it, under the service lock.
template <typename T>
QCoro::Task<T> retryUnderServiceLock(std::shared_ptr<AsyncStore> store, std::function<QCoro::Task<T>(QString)> step)
{
    // The guard lives in this coroutine's frame, so the lock stays held across the attempts, waits
    // and refreshes and is released when the coroutine ends.
    const ServiceLock::Guard guard = co_await store->serviceLock().lock();
    // Drops the proof of the lock, which the scripted steps have no use for. The step is captured
    // by copy, so it lives as long as the wrapper that may call it again.
    std::function<QCoro::Task<T>(ServiceLockHeld, QString)> underLock = [step](ServiceLockHeld, QString checksum) {
        return step(std::move(checksum));
    };
    // A coroutine that returns void cannot co_return a value, so the two kinds of task need
    // separate branches.
    if constexpr (std::is_void_v<T>) {
        co_await store->withStaleDataRetry<T>(guard, std::move(underLock));
    } else {
        T result = co_await store->withStaleDataRetry<T>(guard, std::move(underLock));
        co_return result;
    }
}

// Here `base` is the revision of the structure that `metadata` was made from; the save compares
// against it to notice a structure changed in the meantime.
QCoro::Task<> saveStructureUnderServiceLock(std::shared_ptr<AsyncStore> store, MetaDatas metadata, QString base)
{
    const ServiceLock::Guard guard = co_await store->serviceLock().lock();
    co_await store->_updateMetadatasInternal(guard, std::move(metadata), std::move(base));
}

// A step that fails as told, attempt after attempt, then gives 42.
struct ScriptedStep {
    // The attempt with index i runs failures[i], and an attempt past the end succeeds. With two
    // entries the first and second attempts fail and the third gives 42.
    std::vector<std::function<void()>> failures;
    // Shared, because step() hands out copies: the test reads here what the copy inside the retry
    // has counted.
    std::shared_ptr<int> attempts = std::make_shared<int>(0);

    std::function<QCoro::Task<int>(QString)> step() const
    {
        // The lambda is not a coroutine itself. The captures of a coroutine lambda stay in the
        // closure, which may be gone when the body resumes, whereas the parameters of attempt()
        // are copied into its own frame.
        return [failures = failures, attempts = attempts](QString) -> QCoro::Task<int> {
            return attempt(failures, attempts);
        };
    }
    static QCoro::Task<int> attempt(std::vector<std::function<void()>> failures, std::shared_ptr<int> attempts)
    {
        // Counted before the failure is thrown, so failed attempts are included.
        const int index = (*attempts)++;
        if (index < int(failures.size()))
            failures[index]();
        co_return 42;
    }
};

std::function<void()> http(int status)
{
    return [status] { throw BackStoreHttpException(status); };
}

std::function<void()> missingRecord()
{
    return [] { throw StoreRecordException(QStringLiteral("Clients"), QStringLiteral("c9")); };
}

std::vector<std::function<void()>> repeated(std::function<void()> failure, int times)
{
    return std::vector<std::function<void()>>(std::size_t(times), failure);
}

class StaleDataRetryTest : public SyncServiceTest {
protected:
    // Takes each log line with "revision " for one refresh. The opening of the store is kept out
    // of the count by clearing the log after it.
    int refreshes() const { return countLines(QStringLiteral("revision ")); }

    // Reads the waits back from the log in milliseconds: the first word after the prefix is the
    // number, so a line that goes on with "50 " gives 50. The result keeps the order of the
    // retries.
    QList<qint64> waits() const
    {
        QList<qint64> result;
        for (const QString &line : loggedLines()) {
            if (line.startsWith(kWaitLine))
                result.append(line.mid(kWaitLine.size()).section(QLatin1Char(' '), 0, 0).toLongLong());
        }
        return result;
    }

    // An "Orphan" sheet with rows that a batch made without rewriting the structure.
    void makeOrphanSheet() const
    {
        // The rows are appended by name because the id of the new sheet is not known until the
        // batch has run.
        otherClient({BatchOperation::createSheet(QStringLiteral("Orphan"), spreadsheetId),
                     BatchOperation::appendRowsByName({{"x"}}, QStringLiteral("Orphan"))});
    }

    int runStep(const ScriptedStep &script)
    {
        return runTask(retryUnderServiceLock<int>(store, script.step()));
    }
};

} // namespace

TEST(StaleDataWaitTest, FiftyMillisecondsDoubledUpToOneSecondSixteenAndAHalfSecondsInAll)
{
    // Each wait is twice the one before, capped at 1000: retry 4 waits 800, and retry 5 would wait
    // 1600 but stops at the cap.
    const qint64 expected[] = {50, 100, 200, 400, 800, 1000, 1000};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(SyncEngine::staleDataWait(i).count(), expected[i]) << "retry " << i;
    qint64 total = 0;
    for (int i = 0; i < SyncEngine::kStaleDataRetries; ++i)
        total += SyncEngine::staleDataWait(i).count();
    // The first five waits add up to 1550 (50 + 100 + 200 + 400 + 800), and the other fifteen are
    // 1000 each.
    EXPECT_EQ(total, 16550);
    EXPECT_EQ(SyncEngine::staleDataWait(SyncEngine::kStaleDataRetries - 1).count(), 1000);
}

TEST_F(StaleDataRetryTest, TwoStaleAnswersThenSuccessRefreshTwiceWaitFiftyThenAHundredAndGiveTheThirdResult)
{
    publishShop();
    openStore();
    Logger::resetForTesting();
    ScriptedStep script{repeated(http(409), 2)};

    EXPECT_EQ(runStep(script), 42);

    EXPECT_EQ(*script.attempts, 3);
    EXPECT_EQ(refreshes(), 2);
    EXPECT_EQ(waits(), QList<qint64>({50, 100}));
    const QStringList lines = loggedLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Stale data detected (409), refreshing (attempt 1/20)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Stale data detected (409), refreshing (attempt 2/20)")));
}

TEST_F(StaleDataRetryTest, AStaleRowWriteIsRefreshedAndSentAgain)
{
    publishShop();
    openStore();
    addToJournal({journalRecord("modify", kClients, {{"ID", "c2"}, {"NAME", "Bobby"}})});
    // The fault answers the first two row updates and then lets them through, so of the three
    // requests counted below the third is the one that writes.
    service().setFault("PUT", kRowUpdate, 409, R"({"errorCode":"STALE_DATA"})", 0, 2);
    const auto mark = logMark();

    pass(SyncPassShape::synchronizeDatas);

    EXPECT_EQ(requestsSince(mark, "PUT /v1/sheets/"), 3);
    EXPECT_EQ(serviceRows(kClients).at(1).at(1), QStringLiteral("Bobby"));
    EXPECT_TRUE(journal().isEmpty());
}

TEST_F(StaleDataRetryTest, APersistentConflictEndsAfterTwentyOneAttemptsTheWholeWaitAndTheReconciliation)
{
    publishShop();
    openStore();
    Logger::resetForTesting();
    // Far more failures than there are attempts, so the script cannot run out and succeed.
    ScriptedStep script{repeated(http(409), 100)};
    QElapsedTimer elapsed;
    elapsed.start();

    EXPECT_THROW(runStep(script), StaleDataException);

    EXPECT_EQ(*script.attempts, 21);
    EXPECT_EQ(refreshes(), 20);
    const QList<qint64> logged = waits();
    EXPECT_EQ(std::accumulate(logged.cbegin(), logged.cend(), qint64(0)), 16550);
    // The log gives the nominal waits while the real ones are scaled, so the bound is scaled as
    // well: a factor of 0.01 would make it 165.5 ms.
    EXPECT_GE(elapsed.elapsed(), qint64(16550 * TimeFactor::get()));
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("Stale data detected (409), refreshing (attempt 20/20)")));
    // The reconciliation read the service's structure; with nothing to mend it changed nothing.
    EXPECT_EQ(serviceSheetNames(), QStringList({"_METADATAS", "Clients", "Orders"}));
}

TEST_F(StaleDataRetryTest, APersistentNotFoundPassesOnAfterTwentyOneAttemptsWithoutReconciliation)
{
    publishShop();
    openStore();
    Logger::resetForTesting();
    ScriptedStep script{repeated(http(404), 100)};
    const auto mark = logMark();

    try {
        runStep(script);
        ADD_FAILURE() << "the step succeeded";
    } catch (const BackStoreHttpException &e) {
        EXPECT_EQ(e.statusCode(), 404);
    }

    // The first attempt and twenty retries. Twenty "Stale data detected" lines belong to them, as
    // the last failure is passed on without another refresh.
    EXPECT_EQ(*script.attempts, 21);
    EXPECT_EQ(countLines(QStringLiteral("Stale data detected (404)")), 20);
    // No read of the structure after the refreshes: nothing changed, and no reconciliation.
    EXPECT_EQ(requestsSince(mark, "POST /v1/sheets/sync "), 0);
}

TEST_F(StaleDataRetryTest, OtherStatusesAndFailuresPassOnAtOnce)
{
    publishShop();
    openStore();
    Logger::resetForTesting();
    // With a single failure in the script, a second attempt would succeed. A retry made by mistake
    // would therefore show as a missing exception and as a count of 2.
    ScriptedStep script{{http(500)}};
    EXPECT_THROW(runStep(script), BackStoreHttpException);
    EXPECT_EQ(*script.attempts, 1);
    EXPECT_EQ(refreshes(), 0);
}

TEST_F(StaleDataRetryTest, AMissingRecordEarnsOneUncountedRefreshAndNoneAfterAStaleRetry)
{
    publishShop();
    openStore();
    struct Case {
        const char *name;
        std::vector<std::function<void()>> failures;
        bool succeeds;
        int attempts;
        int refreshes;
        int staleRetries;
    };
    // A missing record or sheet gets a refresh without a "Stale data detected" line, so its stale
    // count stays 0. In the third case the 409 takes one stale retry, and the missing record that
    // follows is passed on at once: two attempts, one refresh, one stale line.
    const Case cases[] = {
        {"once, then success", {missingRecord()}, true, 2, 1, 0},
        {"twice: passed on after the one refresh", {missingRecord(), missingRecord()}, false, 2, 1, 0},
        {"after a stale retry: passed on at once", {http(409), missingRecord()}, false, 2, 1, 1},
        {"a sheet missing once", {[] { throw StoreSheetException(QStringLiteral("Clients")); }}, true, 2, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Logger::resetForTesting();
        ScriptedStep script{c.failures};
        if (c.succeeds)
            EXPECT_EQ(runStep(script), 42);
        else
            EXPECT_ANY_THROW(runStep(script));
        EXPECT_EQ(*script.attempts, c.attempts);
        EXPECT_EQ(refreshes(), c.refreshes);
        EXPECT_EQ(countLines(kStaleLine), c.staleRetries);
    }
}

TEST_F(StaleDataRetryTest, AnOrphanSheetIsDeletedAfterTheTwentiethConflictAndTheNextWriteSucceeds)
{
    publishShop();
    openStore();
    makeOrphanSheet();
    addToJournal({journalRecord("modify", kClients, {{"ID", "c1"}, {"NAME", "Ann B."}})});
    Logger::resetForTesting();

    // A refresh cannot cure this conflict: the orphan is on the service but not in the structure,
    // so the write meets a 409 again until the reconciliation deletes the sheet.
    pass(SyncPassShape::syncLoop);

    EXPECT_TRUE(store->state()->hasError);
    EXPECT_EQ(countLines(kStaleLine), 20);
    EXPECT_TRUE(loggedLines().contains(kUndescribedLine + QStringLiteral("[Orphan]")));
    EXPECT_EQ(*store->state()->message,
              QStringLiteral("errorWhileUpdatingData : ") + Logger::describe(std::make_exception_ptr(StaleDataException())));
    EXPECT_EQ(serviceSheetNames(), QStringList({"_METADATAS", "Clients", "Orders"}));
    // The reconciliation mends the service but does not send the failed write again. The record
    // waits in the journal, and the retry below delivers it.
    EXPECT_EQ(journal().size(), 1);

    EXPECT_TRUE(runTask(store->retry(false)));
    EXPECT_FALSE(store->state()->hasError);
    EXPECT_EQ(serviceRows(kClients).at(0).at(1), QStringLiteral("Ann B."));
    EXPECT_TRUE(journal().isEmpty());
}

TEST_F(StaleDataRetryTest, ASheetCreatedByAnotherClientWithItsStructureIsNeverDeleted)
{
    publishShop();
    openStore();
    MetaDatas changed = clientsAndOrders();
    changed.sheets.insert({QStringLiteral("Products"), sheetOf({stored(QStringLiteral("ID"))})});
    // Sheet and structure are saved together here, so after one refresh the store knows Products
    // from both sides and has nothing to reconcile.
    otherClientSavesStructure(changed, {BatchOperation::createSheet(QStringLiteral("Products"), spreadsheetId),
                                        BatchOperation::appendRowsByName({{"p1"}}, QStringLiteral("Products"))});
    addToJournal({journalRecord("modify", kClients, {{"ID", "c1"}, {"NAME", "Ann B."}})});
    Logger::resetForTesting();

    pass(SyncPassShape::synchronizeDatas);

    // The store's view was stale once; the refresh brought the new sheet in.
    EXPECT_EQ(countLines(kStaleLine), 1);
    EXPECT_TRUE(serviceSheetNames().contains(QStringLiteral("Products")));
    EXPECT_EQ(serviceRows(QStringLiteral("Products")), SheetMatrix({{"p1"}}));
    EXPECT_EQ(serviceRows(kClients).at(0).at(1), QStringLiteral("Ann B."));
    EXPECT_TRUE(store->sheetCaches().contains(QStringLiteral("Products")));
}

TEST_F(StaleDataRetryTest, AStructureNamingASheetTheServiceLacksIsSavedWithoutIt)
{
    MetaDatas withGhost = clientsAndOrders();
    withGhost.sheets.insert({QStringLiteral("Ghost"), sheetOf({stored(QStringLiteral("ID"))})});
    // Rows are given for Clients and Orders only, so the service has a structure that names Ghost
    // but no such sheet.
    publish(withGhost, {{kClients, {{"c1", "Ann", ""}}}, {kOrders, {}}});
    openStore();
    Logger::resetForTesting();

    EXPECT_THROW(runStep(ScriptedStep{repeated(http(409), 100)}), StaleDataException);

    EXPECT_TRUE(loggedLines().contains(kUnlistedLine + QStringLiteral("[Ghost]")));
    const SheetMatrix grid = serviceRows(QStringLiteral("_METADATAS"));
    const auto saved = Parser().parseDescriptors(grid);
    EXPECT_FALSE(saved.contains(QStringLiteral("Ghost")));
    EXPECT_EQ(saved.size(), 2u);
    // The three columns of Clients show that the save took out Ghost and kept the rest of the
    // structure.
    EXPECT_EQ(saved.at(kClients).columns.size(), 3u);
    // The store refreshed after the save.
    EXPECT_FALSE(store->metaDatasCache()->metaDatas.sheets.contains(QStringLiteral("Ghost")));
}

TEST_F(StaleDataRetryTest, AWriteOfAnotherClientWhileTheStructureIsReadStopsTheReconciliation)
{
    publishShop();
    openStore();
    makeOrphanSheet();
    // Takes in the orphan's batch first. Otherwise the first refresh of the retry would find a
    // change and read the structure, and the write below would come before the reconciliation.
    runTask(store->checkAndRefresh());
    // Only the reconciliation reads a sheet: the refreshes find nothing changed.
    service().setFault("POST", "/v1/sheets/sync", std::nullopt, {}, 400, 1);
    // The store has read the structure while opening, so only reads beyond this count belong to
    // the retry.
    const int gridReadsBefore = countLines(QStringLiteral("Cloud getRawSheet _METADATAS"));
    bool written = false;

    auto retrying = std::make_shared<TaskOutcome<int>>();
    // Started without waiting for its end, because the other client has to write in the middle of
    // it.
    runInto<int>(retryUnderServiceLock<int>(store, ScriptedStep{repeated(http(409), 100)}.step()), retrying);
    ASSERT_TRUE(runUntil(
        [&] {
            // The log line shows that the reconciliation has begun to read the structure, a read
            // the fault above holds up, so the write arrives before anything is deleted. The
            // condition is evaluated many times; `written` keeps the write to one.
            if (!written && countLines(QStringLiteral("Cloud getRawSheet _METADATAS")) > gridReadsBefore) {
                otherClient({BatchOperation::appendRows({{"c3", "Cy", ""}}, sheetIdOf(kClients))});
                written = true;
            }
            return retrying->finished;
        },
        std::chrono::seconds(20)));

    // Unless the write took place, the checks that follow would say nothing about a write during
    // the read.
    EXPECT_TRUE(written);
    EXPECT_THROW(retrying->take(), StaleDataException);
    EXPECT_FALSE(loggedLines().contains(kUndescribedLine + QStringLiteral("[Orphan]")));
    EXPECT_TRUE(serviceSheetNames().contains(QStringLiteral("Orphan")));
}

TEST_F(StaleDataRetryTest, AnEmptyStructureOnTheServiceStopsTheReconciliation)
{
    publishShop();
    openStore();
    makeOrphanSheet();
    // Compared with an empty structure every sheet would look like an orphan, Clients and Orders
    // included. The list expected below shows that none was deleted.
    otherClient({BatchOperation::clearSheet(sheetIdOf(QStringLiteral("_METADATAS")))});

    EXPECT_THROW(runStep(ScriptedStep{repeated(http(409), 100)}), StaleDataException);

    EXPECT_EQ(serviceSheetNames(), QStringList({"_METADATAS", "Clients", "Orders", "Orphan"}));
}

TEST_F(StaleDataRetryTest, ADeletionTheServiceRefusesPassesOnInsteadOfTheStaleDataFailure)
{
    publishShop();
    makeOrphanSheet();
    // An editor may write rows but not delete sheets.
    const LocalService::User editor = newUser();
    service().grant(owner.token, spreadsheetId, editor.email, "EDIT");
    // Set before the store opens, so that its requests, the deletion among them, are made with the
    // editor's rights.
    globalState->setAccount(accountOf(editor));
    openStore();

    try {
        runStep(ScriptedStep{repeated(http(409), 100)});
        ADD_FAILURE() << "the step succeeded";
    } catch (const BackStoreHttpException &e) {
        EXPECT_EQ(e.statusCode(), 403);
    }
    EXPECT_TRUE(serviceSheetNames().contains(QStringLiteral("Orphan")));
}

TEST_F(StaleDataRetryTest, AStructureSaveStopsWhenAnotherClientChangedTheStructureMeanwhile)
{
    publishShop();
    openStore();
    // Read before the other client saves, so it names the structure that `mine` starts from.
    const QString base = store->metaDatasCache()->revision;
    MetaDatas other = clientsAndOrders();
    PersistentColumns columns = other.sheets.at(kClients).columns;
    columns.insert_or_assign(QStringLiteral("CITY"), stored(QStringLiteral("CITY")));
    other.sheets.at(kClients).columns = columns;
    // Clients has three columns, so position 3 puts the new one at the end; "Paris" is then cell 3
    // of the first row, as checked at the end.
    otherClientSavesStructure(other, {BatchOperation::insertColumn(3, sheetIdOf(kClients), {"Paris", "Lyon"})});
    MetaDatas mine = clientsAndOrders();
    mine.sheets.at(kOrders).label = QStringLiteral("Purchases");

    // `mine` knows nothing of CITY. Writing it would drop the column from the structure while its
    // cells stayed in the sheet.
    EXPECT_THROW(runTask(saveStructureUnderServiceLock(store, mine, base)), StaleDataException);

    const auto saved = Parser().parseDescriptors(serviceRows(QStringLiteral("_METADATAS")));
    EXPECT_TRUE(saved.at(kClients).columns.contains(QStringLiteral("CITY")));
    EXPECT_NE(saved.at(kOrders).label, QStringLiteral("Purchases"));
    EXPECT_EQ(serviceRows(kClients).at(0).at(3), QStringLiteral("Paris"));
}

TEST_F(StaleDataRetryTest, AStructureSaveGoesThroughAConflictThatChangedNoStructure)
{
    publishShop();
    openStore();
    const QString base = store->metaDatasCache()->revision;
    // A new row makes the store's view stale but leaves _METADATAS as it was. The first save meets
    // a conflict, the refresh finds `base` still current, and the second save goes through.
    otherClient({BatchOperation::appendRows({{"c3", "Cy", ""}}, sheetIdOf(kClients))});
    MetaDatas mine = clientsAndOrders();
    mine.sheets.at(kOrders).label = QStringLiteral("Purchases");

    runTask(saveStructureUnderServiceLock(store, mine, base));

    EXPECT_EQ(countLines(kStaleLine), 1);
    const auto saved = Parser().parseDescriptors(serviceRows(QStringLiteral("_METADATAS")));
    EXPECT_EQ(saved.at(kOrders).label, QStringLiteral("Purchases"));
    EXPECT_EQ(store->metaDatasCache()->metaDatas.sheets.at(kOrders).label, QStringLiteral("Purchases"));
}

TEST_F(StaleDataRetryTest, AStructureSaveNeedsTheService)
{
    publishShop();
    openStore();
    globalState->setOnline(false);
    // A structure save is not put off until the service is back: the caller gets a 401 and has to
    // deal with it.
    const auto failure = httpFailure(saveStructureUnderServiceLock(store, clientsAndOrders(), QString()));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->statusCode(), 401);
}
