// The row writes on their own, over a local replica with an in-memory files store and rows given
// by the test, with the store above them faked: the sending a grid write starts, the constraint
// checks each write asks for, and the files a refused write hands back.

#include "async_store_fixture.h"
#include "ready_sources.h"
#include "store/async/local_replica.h"
#include "store/async/row_writes.h"
#include "store/async/undo_history.h"
#include "store/files/web_files_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kClients = QStringLiteral("Clients");
const QString kOrders = QStringLiteral("Orders");

// What the faked constraint check refuses.
struct CheckRefused : std::runtime_error {
    CheckRefused()
        : std::runtime_error("refused by the check")
    {
    }
};

// Being a coroutine, it carries the refusal in its task: the exception comes out where the write
// awaits the check, not at the call.
QCoro::Task<> checked(bool refuse)
{
    if (refuse)
        throw CheckRefused();
    co_return;
}

// Drops the key a create returns, so that creates fit the same signature as changes and removals
// in WriteCase. An exception of the write passes through.
QCoro::Task<> keyDropped(QCoro::Task<QString> write)
{
    co_await write;
}

// A files store whose process dies right after a number of appends to the journal: those
// appends stay, nothing after them happens.
struct Crash : std::runtime_error {
    Crash()
        : std::runtime_error("the process died")
    {
    }
};

class CrashingFilesStore : public WebFilesStore {
public:
    explicit CrashingFilesStore(int appendsBeforeCrash)
        : m_appendsLeft(appendsBeforeCrash)
    {
    }

    QCoro::Task<> saveSheetUpdate(FileUpdate update) override
    {
        // The append is completed first and the crash comes after it, so the records are in the
        // journal when the write fails.
        co_await WebFilesStore::saveSheetUpdate(std::move(update));
        crashWhenDue();
    }
    // A batch counts as one append however many records it holds. That is what lets a test tell a
    // removal written in one go from one written record by record.
    QCoro::Task<> saveMultipleSheetUpdates(QList<FileUpdate> updates) override
    {
        co_await WebFilesStore::saveMultipleSheetUpdates(std::move(updates));
        crashWhenDue();
    }

private:
    void crashWhenDue()
    {
        // Throws once, when the count reaches zero: with 1 the first append throws. Later appends
        // take the count below zero and go through.
        if (--m_appendsLeft == 0)
            throw Crash();
    }

    int m_appendsLeft;
};

// Notes the files saved and removed.
class FileNotingStore : public WebFilesStore {
public:
    // Keeps references to the caller's lists, which must outlive the store; the test can then read
    // them after the store has been moved into the replica.
    FileNotingStore(QList<std::optional<QString>> &saved, QList<std::optional<QString>> &removed)
        : m_saved(saved)
        , m_removed(removed)
    {
    }

    QCoro::Task<> saveFile(QString name, QByteArray bytes) override
    {
        // Noted before the name is moved away, and before the work itself, so an attempt that
        // fails is listed too.
        m_saved.append(name);
        co_await WebFilesStore::saveFile(std::move(name), std::move(bytes));
    }
    QCoro::Task<> removeFile(QString name) override
    {
        m_removed.append(name);
        co_await WebFilesStore::removeFile(std::move(name));
    }

private:
    QList<std::optional<QString>> &m_saved;
    QList<std::optional<QString>> &m_removed;
};

// Plays the store above the row writes: it answers their requests for the structure and the
// checks, and counts the sendings they ask for. The Owner base is private, so tests reach only the
// accessors and the recorded results.
class RowWritesHarness : private RowWrites::Owner {
public:
    RowWritesHarness()
        : RowWritesHarness(nullptr)
    {
    }
    // Without `files`, the files store notes the files saved and removed.
    explicit RowWritesHarness(std::unique_ptr<AbstractFilesStore> files)
        : m_structure(std::make_shared<MetaDatasCache>(MetaDatasCache{QString(), clientsAndOrders()}))
        , m_sources(sources())
        , m_local(files ? std::move(files) : std::make_unique<FileNotingStore>(filesSaved, filesRemoved), m_sources)
        , m_writes(m_local, m_undo, *this)
    {
        // The structure goes in before the rows, then both sheets are loaded from the given
        // sources, so the writes find c1, c2 and o1 already in place.
        m_local.putMetaDatasCache(m_structure);
        runTask(m_local._updaleLocalSheetsDatas(QStringList{kClients, kOrders}));
    }

    RowWrites &writes() { return m_writes; }
    LocalReplica &local() { return m_local; }
    UndoHistory &undo() { return m_undo; }

    // One "action sheet" entry per record, in journal order, so a comparison checks the order of
    // the records as well as their presence.
    QStringList journalActions()
    {
        QStringList actions;
        for (const FileUpdate &record : runTask(m_local.filesStore()->loadSheetUpdates()))
            actions.append(record.action + QLatin1Char(' ') + record.sheetName);
        return actions;
    }

    int sendingsStarted = 0;
    bool refuseChecks = false;
    // One entry per constraint check, in call order, including checks that go on to refuse.
    QList<bool> checkedPairing;
    QList<std::optional<QString>> filesSaved;
    QList<std::optional<QString>> filesRemoved;

private:
    GivenSources sources()
    {
        GivenSources given;
        // c1 and c2 start with an empty third cell, the one a picked file goes to. The order o1
        // points to c1, so removing c1 reaches into a second sheet.
        given.onLastSheetMatrix = [](QString sheetName, bool) {
            if (sheetName == kClients)
                return readyRows({{QStringLiteral("c1"), QStringLiteral("Ann"), QString()},
                                  {QStringLiteral("c2"), QStringLiteral("Bob"), QString()}});
            return readyRows({{QStringLiteral("o1"), QStringLiteral("c1"), QStringLiteral("10")}});
        };
        given.onLastSheetRawData = [](QString, bool) { return noRawRows(); };
        given.onStructure = [this] { return readyStructure(m_structure); };
        // An empty weak pointer: there is no full store behind this replica.
        given.onStore = [] { return std::weak_ptr<StoreApi>(); };
        return given;
    }

    QCoro::Task<std::shared_ptr<const MetaDatasCache>> waitForMetadatas() override
    {
        return readyStructure(m_structure);
    }
    // The options are noted before the answer is given, so a refused check is recorded as well. A
    // row write must present its row as a local one, never as coming from the service.
    QCoro::Task<> checkConstraints(QString, RawRow, bool fromService, ConstraintCheckOptions options) override
    {
        EXPECT_FALSE(fromService);
        checkedPairing.append(options.checkPairing);
        return checked(refuseChecks);
    }
    // Only counts. Nothing is sent, so the records stay in the journal for the tests to read.
    void synchronizeDatas() override { ++sendingsStarted; }

    // The order of these members matters: the replica is built from the sources, and the writes
    // from the replica and the history. The file lists above come earlier still, because the
    // noting store takes references to them during construction.
    std::shared_ptr<const MetaDatasCache> m_structure;
    GivenSources m_sources;
    LocalReplica m_local;
    UndoHistory m_undo;
    RowWrites m_writes;
};

struct WriteCase {
    const char *name;
    std::function<QCoro::Task<>(RowWrites &, bool syncMode)> write;
    bool syncMode;
    bool refuseChecks;
    // The journal afterwards, "action sheet" per record; empty for a write that fails.
    QStringList journal;
};

// No ID is given, so the key has to come from the write itself.
QCoro::Task<> createNew(RowWrites &writes, bool syncMode)
{
    return keyDropped(writes.createDatas(kClients, rawRowOf({{"NAME", "Cid"}}), {}, syncMode));
}

// c1 is already Ann's key, so this create has to fail without help from the faked check.
QCoro::Task<> createTakenKey(RowWrites &writes, bool syncMode)
{
    return keyDropped(writes.createDatas(kClients, rawRowOf({{"ID", "c1"}, {"NAME", "Cid"}}), {}, syncMode));
}

QCoro::Task<> modifyAnn(RowWrites &writes, bool syncMode)
{
    return writes.modifyDatas(kClients, rawRowOf({{"ID", "c1"}, {"NAME", "Anna"}}), {}, syncMode);
}

QCoro::Task<> removeAnn(RowWrites &writes, bool syncMode)
{
    return writes.removeData(kClients, QStringLiteral("c1"), syncMode);
}

QCoro::Task<> removeNobody(RowWrites &writes, bool syncMode)
{
    return writes.removeData(kClients, QStringLiteral("zz"), syncMode);
}

} // namespace

TEST(RowWritesTest, AGridWriteStartsTheSendingOnceAndAFormWriteOrAFailedOneDoesNot)
{
    // Removing c1 takes o1 with it: one record for the removal itself, then one per sheet whose
    // cached rows must disappear.
    const QStringList removal{QStringLiteral("remove Clients"), QStringLiteral("removeFromCache Clients"),
                              QStringLiteral("removeFromCache Orders")};
    const WriteCase cases[] = {
        {"create from the grid", createNew, true, false, {QStringLiteral("create Clients")}},
        {"create from a form", createNew, false, false, {QStringLiteral("create Clients")}},
        {"change from the grid", modifyAnn, true, false, {QStringLiteral("modify Clients")}},
        {"change from a form", modifyAnn, false, false, {QStringLiteral("modify Clients")}},
        {"removal from the grid", removeAnn, true, false, removal},
        {"removal from a form", removeAnn, false, false, removal},
        {"create over a taken key", createTakenKey, true, false, {}},
        {"create the check refuses", createNew, true, true, {}},
        {"change the check refuses", modifyAnn, true, true, {}},
        {"removal of a missing row", removeNobody, true, false, {}},
    };
    for (const WriteCase &each : cases) {
        SCOPED_TRACE(each.name);
        // A new harness for each case, so that journal, history and counters start empty and c1 is
        // there again.
        RowWritesHarness harness;
        harness.refuseChecks = each.refuseChecks;
        // An empty expected journal stands for a write that must fail; a case that succeeds has to
        // list at least one record.
        const bool fails = each.journal.isEmpty();
        bool failed = false;
        try {
            runTask(each.write(harness.writes(), each.syncMode));
        } catch (const std::runtime_error &) {
            // CheckRefused derives from runtime_error, so refusals by the check and failures of
            // the write itself are both caught here.
            failed = true;
        }
        EXPECT_EQ(failed, fails);
        EXPECT_EQ(harness.journalActions(), each.journal);
        // One sending for a grid write that succeeds, even for a removal with its three records;
        // none for a form write or for a failed one.
        EXPECT_EQ(harness.sendingsStarted, each.syncMode && !fails ? 1 : 0);
        // Only a grid write goes into the history.
        EXPECT_EQ(harness.undo().entries().canUndo(), each.syncMode && !fails);
    }
}

TEST(RowWritesTest, ACreateChecksTheUniqueConstraintsOnlyAndAChangeThePairingToo)
{
    RowWritesHarness harness;
    runTask(createNew(harness.writes(), false));
    runTask(modifyAnn(harness.writes(), false));
    // One check per write, in the order they ran: false from the create, true from the change.
    EXPECT_EQ(harness.checkedPairing, QList<bool>({false, true}));
    // No write of these failed: no file had to go.
    EXPECT_TRUE(harness.filesRemoved.isEmpty());
}

TEST(RowWritesTest, ACreateTheCheckRefusesHandsItsStoredFileBackAndJournalsNothing)
{
    RowWritesHarness harness;
    harness.refuseChecks = true;
    CustomFileStates files;
    // Index 2 is the third column of Clients, the one journaled as PHOTO.
    files.insert({CustomFileState::keyOf(2), CustomFileState{true, std::nullopt, QByteArray("jpeg bytes")}});
    EXPECT_THROW(
        runTask(keyDropped(harness.writes().createDatas(kClients, rawRowOf({{"NAME", "Cid"}}), files, true))),
        CheckRefused);

    // Fatal, because first() below needs an element.
    ASSERT_EQ(harness.filesRemoved.size(), 1);
    const QString stored = harness.filesRemoved.first().value_or(QString());
    EXPECT_TRUE(stored.startsWith(QStringLiteral("_LOCAL_Clients_"))) << stored.toStdString();
    // The name handed back is the one the write stored the bytes under.
    EXPECT_EQ(harness.filesSaved, harness.filesRemoved);
    // The bytes are gone from the store as well, so a refused create leaves no file that no row
    // refers to.
    EXPECT_EQ(runTask(harness.local().filesStore()->loadFile(stored)), std::nullopt);
    EXPECT_TRUE(harness.journalActions().isEmpty());
    EXPECT_EQ(harness.sendingsStarted, 0);
}

// A removal whose process dies after its first journal append: what reaches the journal is the
// removal with every record that hides its rows, or nothing of it, never a "remove" alone.
TEST(RowWritesTest, ARemovalCutShortAfterItsFirstAppendLeavesTheWholeRemovalInTheJournalOrNone)
{
    // Grid and form removals must both hold, as only the grid write also goes into the history.
    for (const bool syncMode : {true, false}) {
        SCOPED_TRACE(syncMode ? "from the grid" : "from a form");
        // The process dies right after the first append. Were the three records appended one by
        // one, "remove Clients" would stand alone in the journal; appended as a batch, all three
        // are there.
        RowWritesHarness harness(std::make_unique<CrashingFilesStore>(1));
        EXPECT_THROW(runTask(removeAnn(harness.writes(), syncMode)), Crash);
        const QStringList journal = harness.journalActions();
        // An empty journal passes too: the removal then never happened, which is just as
        // consistent.
        if (!journal.isEmpty()) {
            EXPECT_EQ(journal, (QStringList{QStringLiteral("remove Clients"), QStringLiteral("removeFromCache Clients"),
                                            QStringLiteral("removeFromCache Orders")}));
        }
    }
}

// The journal keeps the name a file was picked under beside the local file that holds it, until
// the sending uploads it; a file that came without a name gets none.
TEST(RowWritesTest, APickedFileIsJournaledWithTheNameItWasPickedUnder)
{
    RowWritesHarness harness;
    CustomFileStates named;
    named.insert({CustomFileState::keyOf(2),
                  CustomFileState{true, std::nullopt, QByteArray("png bytes"), QStringLiteral("portrait été.png")}});
    // Written as a form does. The create takes a file with a picked name and the change below one
    // without, which gives two journal records to compare.
    runTask(keyDropped(harness.writes().createDatas(kClients, rawRowOf({{"NAME", "Cid"}}), named, false)));
    CustomFileStates unnamed;
    unnamed.insert({CustomFileState::keyOf(2), CustomFileState{true, std::nullopt, QByteArray("other bytes")}});
    runTask(harness.writes().modifyDatas(kClients, rawRowOf({{"ID", "c1"}, {"NAME", "Ann"}}), unnamed, false));

    const QList<FileUpdate> journal = runTask(harness.local().filesStore()->loadSheetUpdates());
    ASSERT_EQ(journal.size(), 2);
    // The cell holds the name of the local file, not the picked one. The same local name is the
    // key in fileNames, which is how the two stay connected.
    const QString local = journal.at(0).datas.at(QStringLiteral("PHOTO"));
    ASSERT_TRUE(local.startsWith(QStringLiteral("_LOCAL_Clients_"))) << local.toStdString();
    EXPECT_EQ(journal.at(0).fileNames, (OrderedMap<QString, QString>{{local, QStringLiteral("portrait été.png")}}));
    EXPECT_TRUE(journal.at(1).datas.at(QStringLiteral("PHOTO")).startsWith(QStringLiteral("_LOCAL_Clients_")));
    // Only the picked name is missing: the file itself is still stored and referred to under its
    // local name.
    EXPECT_TRUE(journal.at(1).fileNames.empty());
}
