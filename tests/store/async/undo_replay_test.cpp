// Undo and redo on their own, over a local replica and an offline back store, with the store's
// other parts given as recording callables: the order in which a replay asks for the journal's
// sending, the refreshes, the retry and the structure save; where a failure leaves the history;
// and the withdrawal of a removal inside its cancel window.

#include "async_store_fixture.h"
#include "ready_sources.h"
#include "store/async/local_replica.h"
#include "store/async/media_reader.h"
#include "store/async/undo_history.h"
#include "store/async/undo_replay.h"
#include "store/files/web_files_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <utility>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kClients = QStringLiteral("Clients");

// What the replay asked of the store's other parts, in order; a named step fails when asked.
struct Course {
    // The events add up over the fixture's life, so a test that replays more than once clears them
    // before the next replay.
    QStringList events;
    QString failing;
    std::optional<MetaDatas> saved;

    // The event is recorded before the throw, so a failing step is itself the last one in the
    // list: with `failing` set to "journal", the course reads {"journal"} and nothing after it.
    void note(const QString &event)
    {
        events.append(event);
        if (event == failing)
            throw std::runtime_error(("failed: " + event).toStdString());
    }
};

// The course and the event are taken by value because the coroutine's frame must own them; a
// reference could outlive the caller's temporary. A throw from `note` is kept in the task and
// comes out where the task is awaited, as a failure of a real asynchronous step would.
QCoro::Task<> noteEvent(std::shared_ptr<Course> course, QString event)
{
    course->note(event);
    co_return;
}

QCoro::Task<QString> noteChecksum(std::shared_ptr<Course> course)
{
    course->note(QStringLiteral("checksum"));
    co_return QStringLiteral("c1");
}

// The revision goes into the event's name, so comparing the events also checks which revision the
// save was based on: a structure held at "r7" gives "save at r7". `saved` is set after the note,
// so a save made to fail leaves it as it was.
QCoro::Task<> noteSave(std::shared_ptr<Course> course, MetaDatas metadata, QString baseRevision)
{
    course->note(QStringLiteral("save at ") + baseRevision);
    course->saved = std::move(metadata);
    co_return;
}

MetaDatas withSheet(MetaDatas metadata, const QString &name)
{
    metadata.sheets.insert({name, sheetOf({stored(QStringLiteral("ID"))})});
    return metadata;
}

// The fixture plays the store itself: it implements the operations a replay calls back and hands
// itself to `m_replay`, while the history, the replica, the sync engine and the media reader are
// real.
class UndoReplayTest : public ::testing::Test, private UndoReplay::StoreOperations {
protected:
    // Members are built in the order of their declarations, whatever this list says. `m_sync`
    // receives `m_media` before that one is built, so its constructor may do no more than bind the
    // reference. The lambdas of `sources()` likewise name `m_local` before it exists, and must not
    // be called until it does.
    UndoReplayTest()
        : m_sources(sources())
        , m_local(std::make_unique<WebFilesStore>(), m_sources)
        , m_sync(m_backStore, m_local, m_media, m_history, std::make_shared<const Parser>(), QStringLiteral("1"),
                 m_storeCalls)
        , m_media(*m_local.filesStore(), m_backStore)
        , m_replay(m_history, m_local, m_sync, m_media, m_backStore, std::make_shared<const Parser>(), *this)
    {
    }

    GivenSources sources()
    {
        GivenSources given;
        // The same rows answer for whichever sheet is asked, so Orders is also filled from
        // `m_rows`.
        given.onLastSheetMatrix = [this](QString, bool) { return readyRows(m_rows); };
        // The cache is read at each call, so a structure put by `holdStructure` between two
        // replays is the one seen next.
        given.onStructure = [this] { return readyStructure(m_local.metaDatasCache()); };
        given.onLastSheetRawData = [](QString, bool) { return noRawRows(); };
        given.onStore = [] { return std::weak_ptr<StoreApi>(); };
        return given;
    }

    // What the replays take from the store, noted in the course.
    QCoro::Task<> _synchronizeDatas(ServiceLockHeld, SyncPassShape shape) override
    {
        // The shape expected ahead of an undo or redo is a whole pass, forced past the cancellable
        // records and not silent. A pass of another shape is noted as "other pass", which makes
        // the comparison of events fail instead of going unnoticed.
        const bool beforeOperation = !shape.onlyFirst && shape.forcePastCancellable && shape.gridSelfRefreshingMode
                                     && !shape.silentMode;
        return noteEvent(m_course, beforeOperation ? QStringLiteral("journal") : QStringLiteral("other pass"));
    }
    QCoro::Task<> _checkAndRefresh(ServiceLockHeld) override { return noteEvent(m_course, QStringLiteral("refresh")); }
    // The retry's refresh has a name of its own, so the events tell it from a refresh the replay
    // asks for directly. The hooks hold the course by shared pointer, not the fixture, and pass a
    // copy to the coroutine, which then needs nothing from the closure.
    SyncEngine::StaleDataHooks staleDataHooks() override
    {
        SyncEngine::StaleDataHooks hooks;
        hooks.checksum = [course = m_course] { return noteChecksum(course); };
        hooks.refresh = [course = m_course](ServiceLockHeld) { return noteEvent(course, QStringLiteral("retry refresh")); };
        hooks.reconcile = [course = m_course](ServiceLockHeld) { return noteEvent(course, QStringLiteral("reconcile")); };
        return hooks;
    }
    QCoro::Task<> _updateMetadatasInternal(ServiceLockHeld, MetaDatas metadata, QString baseRevision) override
    {
        return noteSave(m_course, std::move(metadata), std::move(baseRevision));
    }
    QCoro::Task<std::shared_ptr<const MetaDatasCache>> waitForMetadatas() override
    {
        return readyStructure(m_local.metaDatasCache());
    }
    // A std::logic_error is not a std::runtime_error, so an unexpected call here cannot pass for
    // one of the failures the tests provoke.
    RawRows transformSheetRowsToMap(const SheetMatrix &, const MetaDatas &, const QString &) const override
    {
        throw std::logic_error("not read by these tests");
    }

    void holdStructure(const MetaDatas &metadata, const QString &revision)
    {
        m_local.putMetaDatasCache(std::make_shared<MetaDatasCache>(MetaDatasCache{revision, metadata}));
    }

    // The structure saved from `before` to `after`, pushed as the history's last entry.
    void pushStructureSave(const MetaDatas &before, const MetaDatas &after)
    {
        UndoableOperation operation;
        operation.type = OperationType::metadataChange;
        operation.oldMetaDatas = before;
        operation.newMetaDatas = after;
        m_history.entries().pushOperation(operation);
    }

    ScopedFakeShellHooks m_hooks;
    ScopedTimeFactor m_timeFactor{0.01};
    // Never set online nor given an account, which is what keeps the back store unavailable in
    // these tests.
    std::shared_ptr<BackStoreGlobalState> m_globalState = std::make_shared<BackStoreGlobalState>();
    std::shared_ptr<CloudBackStore> m_backStore = std::make_shared<CloudBackStore>(m_globalState);
    std::shared_ptr<Course> m_course = std::make_shared<Course>();
    SheetMatrix m_rows{{QStringLiteral("c1"), QStringLiteral("Ann"), QString()},
                       {QStringLiteral("c2"), QStringLiteral("Bob"), QString()}};
    UndoHistory m_history;
    GivenSources m_sources;
    NoStoreCalls m_storeCalls;
    LocalReplica m_local;
    SyncEngine m_sync;
    MediaReader m_media;
    UndoReplay m_replay;
};

TEST_F(UndoReplayTest, AStructureSaveIsUndoneAndRedoneAfterTheJournalBetweenTwoRefreshesOutsideTheRetry)
{
    const MetaDatas before = clientsAndOrders();
    const MetaDatas after = withSheet(before, QStringLiteral("Notes"));
    pushStructureSave(before, after);
    holdStructure(after, QStringLiteral("r7"));

    // The noted refreshes and save change nothing in the replica: the structure held stays `after`
    // at "r7" throughout the undo.
    runTask(m_replay.undo());
    EXPECT_EQ(m_course->events, QStringList({"journal", "refresh", "save at r7", "refresh"}));
    ASSERT_TRUE(m_course->saved);
    EXPECT_EQ(*m_course->saved, before);
    EXPECT_FALSE(m_history.entries().canUndo());
    EXPECT_TRUE(m_history.entries().canRedo());

    m_course->events.clear();
    // Stands in for the effect of the undo's save, which was merely noted. The redo expects to
    // find `before` in place, and the new revision shows that it reads the current one, not the
    // "r7" of the undo.
    holdStructure(before, QStringLiteral("r8"));
    runTask(m_replay.redo());
    EXPECT_EQ(m_course->events, QStringList({"journal", "refresh", "save at r8", "refresh"}));
    EXPECT_EQ(*m_course->saved, after);
    EXPECT_TRUE(m_history.entries().canUndo());
    EXPECT_FALSE(m_history.entries().canRedo());
}

// The history must move only once the whole replay has succeeded; otherwise a failed undo would
// lose its entry, and trying again would act on the wrong one.
TEST_F(UndoReplayTest, AFailureAnywhereLeavesTheHistoryWhereItWasAndReachesTheCaller)
{
    const MetaDatas before = clientsAndOrders();
    const MetaDatas after = withSheet(before, QStringLiteral("Notes"));
    const MetaDatas elsewhere = withSheet(before, QStringLiteral("Elsewhere"));
    struct Case {
        const char *name;
        // True replays with undo, false with redo.
        bool undo;
        QString failing;
        // The structure held when the replay starts; none: the one the entry expects.
        std::optional<MetaDatas> held;
        QStringList events;
    };
    // Both refreshes of a replay share one name, so failing "refresh" stops at the first, before
    // the save. With another structure held no step is made to fail: the replay itself refuses
    // after the refresh, and no save is noted.
    const QList<Case> cases = {
        {"undo, the journal", true, "journal", std::nullopt, {"journal"}},
        {"undo, the save", true, "save at r1", std::nullopt, {"journal", "refresh", "save at r1"}},
        {"undo, the refresh before the save", true, "refresh", std::nullopt, {"journal", "refresh"}},
        {"undo, another structure", true, QString(), elsewhere, {"journal", "refresh"}},
        {"redo, the journal", false, "journal", std::nullopt, {"journal"}},
        {"redo, the save", false, "save at r1", std::nullopt, {"journal", "refresh", "save at r1"}},
        {"redo, another structure", false, QString(), elsewhere, {"journal", "refresh"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_history.entries().clear();
        pushStructureSave(before, after);
        // A redo needs the entry undone first.
        if (!c.undo) {
            ASSERT_TRUE(m_history.entries().getOperationForUndo());
        }
        // An undo starts from the structure its entry produced, a redo from the one that preceded
        // it. `elsewhere` matches neither. The revision must stay "r1", since the failing step is
        // named "save at r1".
        holdStructure(c.held.value_or(c.undo ? after : before), QStringLiteral("r1"));
        // Taken after the preparatory undo, so that a redo case compares with the position the
        // redo started from.
        const int index = m_history.entries().index();
        m_course->events.clear();
        m_course->failing = c.failing;

        if (c.held) {
            EXPECT_THROW(runTask(c.undo ? m_replay.undo() : m_replay.redo()), StaleDataException);
        } else {
            EXPECT_THROW(runTask(c.undo ? m_replay.undo() : m_replay.redo()), std::runtime_error);
        }
        EXPECT_EQ(m_course->events, c.events);
        EXPECT_EQ(m_history.entries().index(), index);
    }
}

TEST_F(UndoReplayTest, ARowChangeReplaysInsideTheRetryWithItsChecksumAndOfflineSendsNothing)
{
    ASSERT_FALSE(m_backStore->available());
    UndoableOperation created;
    created.type = OperationType::create;
    // A created row has no earlier state, so the slot before the new row is empty; the removal in
    // the last test fills them the other way round.
    created.entities.append(EntityOperation{kClients, QStringLiteral("c3"), {}, rawRowOf({{"ID", "c3"}}), {}});
    m_history.entries().pushOperation(created);

    // Caught by hand because the status is checked too. The ADD_FAILURE covers the case where
    // nothing is thrown, in which the catch block would be skipped and the test could pass.
    try {
        runTask(m_replay.undo());
        ADD_FAILURE() << "an offline replay went through";
    } catch (const BackStoreHttpException &error) {
        EXPECT_EQ(error.statusCode(), 401);
    }
    // No refresh before a row change: only a structure change needs the service's latest.
    EXPECT_EQ(m_course->events, QStringList({"journal", "checksum"}));
    // The change was not undone, so its entry must remain available for another attempt.
    EXPECT_TRUE(m_history.entries().canUndo());
}

TEST_F(UndoReplayTest, TheWithdrawalOfARemovalDropsItsEntryRebuildsTheSheetsAndClosesTheWindow)
{
    holdStructure(clientsAndOrders(), QString());
    const FileUpdate removal = journalRecord(QStringLiteral("remove"), kClients, {{"ID", "c1"}});
    const FileUpdate hidden = journalRecord(QStringLiteral("removeFromCache"), kClients, {{"ID", "c1"}});
    // The removal left two records in the journal, and withdrawing it must take out both: one left
    // behind could still send the removal or keep the row hidden.
    runTask(m_local.filesStore()->saveMultipleSheetUpdates({removal, hidden}));
    UndoableOperation removed;
    removed.type = OperationType::remove;
    removed.entities.append(EntityOperation{kClients, QStringLiteral("c1"), rawRowOf({{"ID", "c1"}}), {}, {}});
    // Pushed together with its journal record, so that the entry can be found again from the
    // removal being withdrawn.
    m_history.pushForRecord(removed, removal);
    const auto owner = std::make_shared<int>(0);
    bool expired = false;
    m_history.openCancelWindow(owner);
    // Tells a window closed by the withdrawal from one that ran out: the flag must still be false
    // at the end.
    m_history.setCancelWindowExpiredCallback([&expired] { expired = true; });

    runTask(m_replay.cancelLastRemove());

    EXPECT_TRUE(runTask(m_local.filesStore()->loadSheetUpdates()).isEmpty());
    EXPECT_FALSE(m_history.entries().canUndo());
    EXPECT_FALSE(m_history.cancelWindowOpen());
    // The timer must exist before it is dereferenced, hence an ASSERT; it is expected to be kept
    // but stopped.
    ASSERT_NE(m_history.cancelTimer(), nullptr);
    EXPECT_FALSE(m_history.cancelTimer()->isActive());
    EXPECT_FALSE(expired);
    // Every sheet of the structure was rebuilt from its rows, the withdrawn removal no longer hiding c1.
    EXPECT_EQ(columnOf(*m_local.getSheetDatas(kClients), QStringLiteral("ID")), QStringList({"c1", "c2"}));
    // The removal touched Clients alone, so Orders being present shows that the rebuild covers the
    // structure's other sheet as well.
    EXPECT_NE(m_local.getSheetDatas(QStringLiteral("Orders")), nullptr);
}

} // namespace
