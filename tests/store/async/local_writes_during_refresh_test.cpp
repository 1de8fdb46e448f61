// Local writes never wait on a refresh's disk work: the sheet's copy that a refresh brings is
// written to disk once the cache lock is let go, on a thread of its own, so that a write's journal
// append runs while the copy is still being written; and a copy saved later is never put back
// under an older one that finishes after it.

#include "store/files/files_store.h"
#include "store/files/files_store_test_support.h"
#include "sync_fixture.h"

#include <QSemaphore>

#include <atomic>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Holds the copies' writes of one sheet on the writing thread until released: a slow disk under
// them. The writes of other sheets pass.
class HeldCopyWrites {
public:
    explicit HeldCopyWrites(QString sheetName)
    {
        FileStore::setCopyWriteHookForTesting([state = m_state, sheetName = std::move(sheetName)](const QString &written) {
            if (written != sheetName)
                return;
            ++state->entered;
            state->gate.acquire();
        });
    }
    ~HeldCopyWrites()
    {
        FileStore::setCopyWriteHookForTesting({});
        release();
    }
    HeldCopyWrites(const HeldCopyWrites &) = delete;
    HeldCopyWrites &operator=(const HeldCopyWrites &) = delete;

    int entered() const { return m_state->entered; }
    void release() { m_state->gate.release(1000); }

private:
    // Shared with the hook, which a writing thread may still be running.
    struct State {
        std::atomic<int> entered{0};
        QSemaphore gate;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

RawRow clientRow(const char *id, const char *name)
{
    RawRow values;
    values.insert({QStringLiteral("ID"), QString::fromUtf8(id)});
    values.insert({QStringLiteral("NAME"), QString::fromUtf8(name)});
    return values;
}

QString nameOf(const SheetDatas &datas, const QString &key)
{
    const RowValues *row = datas.getDataByPrimaryKey(key);
    return row && row->text(QStringLiteral("NAME")) ? *row->text(QStringLiteral("NAME")) : QStringLiteral("<none>");
}

class LocalWritesDuringRefreshTest : public SyncServiceTest {
protected:
    ScopedSupportDir supportDir;
};

} // namespace

TEST_F(LocalWritesDuringRefreshTest, AWriteLandsWhileTheRefreshedCopyIsStillBeingWritten)
{
    publishShop();
    openStore(AsyncStore::LocalFiles::disk);
    otherClient({BatchOperation::updateRow(0, sheetIdOf(kClients), {QStringLiteral("c1"), QStringLiteral("Ann remote"),
                                                                      QString()})});
    HeldCopyWrites held(kClients);
    auto refreshed = std::make_shared<TaskOutcome<void>>();
    runInto<void>(store->checkAndRefresh(), refreshed);
    ASSERT_TRUE(runUntil([&] { return held.entered() > 0; }, std::chrono::seconds(60)));

    // The grid's commit and the form's save, made while the disk holds the copy.
    auto gridCommit = std::make_shared<TaskOutcome<void>>();
    runInto<void>(store->modifyDatas(kClients, clientRow("c2", "Bob local"), {}, true), gridCommit);
    auto formSave = std::make_shared<TaskOutcome<QString>>();
    runInto<QString>(store->createDatas(kClients, clientRow("c3", "Cid"), {}, false), formSave);
    EXPECT_TRUE(runUntil([&] { return gridCommit->finished && formSave->finished; }, std::chrono::seconds(60)))
        << "a local write waited for the refreshed copy's disk write";
    EXPECT_EQ(held.entered(), 1);
    // Both are journaled and shown beside the other client's change.
    const std::shared_ptr<SheetDatas> shown = store->getSheetDatas(kClients);
    EXPECT_EQ(nameOf(*shown, QStringLiteral("c1")), QStringLiteral("Ann remote"));
    EXPECT_EQ(nameOf(*shown, QStringLiteral("c2")), QStringLiteral("Bob local"));
    EXPECT_EQ(nameOf(*shown, QStringLiteral("c3")), QStringLiteral("Cid"));

    held.release();
    ASSERT_TRUE(runUntil([&] { return refreshed->finished; }, std::chrono::seconds(60)));
    refreshed->take();
    // The copy reaches the disk with the other client's change; the local writes wait in the
    // journal (the grid's was sent at once, and read back by the refresh after it).
    ASSERT_TRUE(runUntil(
        [&] {
            FileStore files(QString::number(spreadsheetId), FileStore::FolderRole::guest);
            const std::optional<SheetMatrix> copy = runTask(files.loadSheetFile(kClients));
            return copy && !copy->isEmpty() && copy->at(0).at(1) == QStringLiteral("Ann remote");
        },
        std::chrono::seconds(60)));
}

namespace {

// A record of the sheet appended, sent and dropped with the copy that shows it.
QCoro::Task<> commitWithCopy(FileStore &files, QString sheetName, QList<QStringList> copy)
{
    const FileUpdate record = journalRecord("modify", sheetName, {{"ID", "c1"}, {"NAME", "newer"}});
    QList<AbstractFilesStore::SheetCopy> copies;
    copies.append({sheetName, copy});
    co_await files.saveSheetUpdate(record);
    co_await files.markSheetUpdatesSent(1);
    co_await files.dropSentSheetUpdates(1, copies);
}

} // namespace

// A copy that the disk holds up holds up no journal operation, and whatever copy of the sheet is
// saved after it, alone or with a commit of sent records, is the one left in place.
TEST(SheetCopiesOrderTest, AHeldCopyHoldsUpNoJournalOperationAndALaterCopyEndsInPlace)
{
    ScopedSupportDir supportDir;
    const QString clients = QStringLiteral("Clients");
    const QList<QStringList> older{{"c1", "older"}};
    const QList<QStringList> newer{{"c1", "newer"}};
    struct Case {
        const char *what;
        std::function<QCoro::Task<>(FileStore &)> later;
    };
    const Case cases[] = {
        {"a later save", [&](FileStore &files) { return files.saveSheetFile(clients, newer); }},
        {"a later commit of sent records", [&](FileStore &files) { return commitWithCopy(files, clients, newer); }},
    };
    int store = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = QString::number(++store);
        FileStore files(id);
        auto first = std::make_shared<TaskOutcome<void>>();
        auto second = std::make_shared<TaskOutcome<void>>();
        {
            HeldCopyWrites held(clients);
            runInto<void>(files.saveSheetFile(clients, older), first);
            ASSERT_TRUE(runUntil([&] { return held.entered() > 0; }, std::chrono::seconds(60)));
            // An append and a read of the journal go on meanwhile.
            auto appended = std::make_shared<TaskOutcome<void>>();
            runInto<void>(files.saveSheetUpdate(journalRecord("create", clients, {{"ID", "c2"}})), appended);
            EXPECT_TRUE(runUntil([&] { return appended->finished; }, std::chrono::seconds(60)))
                << "the journal waited for the copy";
            EXPECT_EQ(runTask(files.loadSheetUpdates(), std::chrono::seconds(60)).size(), 1);
            runInto<void>(c.later(files), second);
        }
        ASSERT_TRUE(runUntil([&] { return first->finished && second->finished; }, std::chrono::seconds(60)));
        first->take();
        second->take();
        EXPECT_EQ(runTask(files.loadSheetFile(clients)), newer);
        EXPECT_EQ(runTask(files.loadSheetUpdates()).size(), 1);
        // Nothing written beside the entries is left.
        const QStringList left = QDir(supportDir.spreadsheetDir(id)).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(left.filter(QStringLiteral(".writing")), QStringList());
        EXPECT_EQ(left.filter(QStringLiteral(".pending")), QStringList());
    }
}
