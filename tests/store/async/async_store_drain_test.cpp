// Changes made offline, sent when the service comes back: a thousand records drained by one pass,
// the journal and the sheet copies on disk. The window's event loop keeps turning while the disk
// works, and the copy of the sheet the records change is written once for the pass. A run that
// ends after sending, before that copy is written, leaves the next run the records marked sent and
// the older copy: it shows them, sends none of them again, and drops them with a new copy.

#include "sync_fixture.h"

#include "store/files/files_store.h"
#include "store/files/journal_state.h"

#include <QTimer>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The files store of a run that ends once its records are sent and marked, before the drop that
// writes the copies showing them.
class EndingBeforeTheDrop : public FileStore {
public:
    using FileStore::FileStore;
    QCoro::Task<> dropSentSheetUpdates(int, QList<SheetCopy>) override
    {
        throw std::runtime_error("the run ended");
        co_return;
    }
};

RawRow client(const QString &id, const QString &name)
{
    RawRow values;
    values.insert({QStringLiteral("ID"), id});
    values.insert({QStringLiteral("NAME"), name});
    return values;
}

class AsyncStoreDrainTest : public SyncServiceTest {
protected:
    std::shared_ptr<AsyncStore> openStoreOnDisk(std::unique_ptr<AbstractFilesStore> files = nullptr)
    {
        return openStore(AsyncStore::LocalFiles::disk, std::move(files));
    }

    // Read as a guest of the folder: the store may be writing a copy beside its entry meanwhile.
    std::optional<SheetMatrix> copyOnDisk(const QString &sheet) const
    {
        FileStore files(QString::number(spreadsheetId), FileStore::FolderRole::guest);
        return runTask(files.loadSheetFile(sheet));
    }
};

} // namespace

TEST_F(AsyncStoreDrainTest, TheEventLoopTurnsWhileTheDiskWorksAndEachSheetCopyIsWrittenOncePerPass)
{
    publishShop();
    openStoreOnDisk();
    constexpr int kRecords = 1000;
    // Offline, the changes wait in the journal.
    globalState->setOnline(false);
    for (int i = 0; i < kRecords; ++i) {
        runTask(store->modifyDatas(kClients, client(i % 2 ? "c2" : "c1", QStringLiteral("Name %1").arg(i)), {}, false));
    }
    ASSERT_EQ(journal().size(), kRecords);
    globalState->setOnline(true);

    // The event loop turns while a store's disk work runs on its worker: never, when that work
    // holds the loop's own thread.
    int turnsDuringDiskWork = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&turnsDuringDiskWork] {
        if (FileStore::diskWorkUnderWay() > 0)
            ++turnsDuringDiskWork;
    });
    ticker.start(1);
    Logger::resetForTesting();
    runTask(store->synchronizeDatas(), std::chrono::minutes(30));
    ticker.stop();

    EXPECT_TRUE(journal().isEmpty());
    EXPECT_GT(turnsDuringDiskWork, 0);
    EXPECT_EQ(countLines(QStringLiteral("saveFile Clients")), 1);
    EXPECT_EQ(serviceRows(kClients), (SheetMatrix{{"c1", "Name 998"}, {"c2", "Name 999"}}));
    // What a new store reads from the disk is what the service holds.
    store->stop();
    store.reset();
    auto reopened = AsyncStore::create(std::make_shared<CloudBackStore>(std::make_shared<BackStoreGlobalState>()),
                                       FileItem{QString::number(spreadsheetId)}, AsyncStore::LocalFiles::disk);
    reopened->setSyncLoopOn(false);
    reopened->binaryAsyncStore()->setLoopOn(false);
    runTask(reopened->start());
    EXPECT_EQ(columnOf(*reopened->getSheetDatas(kClients), QStringLiteral("NAME")), QStringList({"Name 998", "Name 999"}));
    EXPECT_TRUE(runTask(reopened->filesStore()->loadJournal()).records.isEmpty());
    reopened->stop();
}

TEST_F(AsyncStoreDrainTest, ARunEndedBetweenTheSendAndTheCopyWriteIsRecoveredExactlyByTheNext)
{
    publishShop();
    openStoreOnDisk(std::make_unique<EndingBeforeTheDrop>(QString::number(spreadsheetId)));
    // The refresh writes the copy once it lets the cache lock go.
    ASSERT_TRUE(runUntil([&] { return copyOnDisk(kClients).has_value(); }, std::chrono::seconds(60)));
    const std::optional<SheetMatrix> copyBefore = copyOnDisk(kClients);
    globalState->setOnline(false);
    runTask(store->modifyDatas(kClients, client("c1", "Ann 2"), {}, false));
    runTask(store->createDatas(kClients, client("c3", "Cid"), {}, false));
    globalState->setOnline(true);
    runTask(store->synchronizeDatas());
    const SheetMatrix served = serviceRows(kClients);
    ASSERT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("NAME")), QStringList({"Ann 2", "Bob", "Cid"}));

    // What the run leaves: both records sent and marked, the copy as it was before them.
    store->stop();
    store.reset();
    const JournalState left = runTask(FileStore(QString::number(spreadsheetId)).loadJournal());
    EXPECT_EQ(left.records.size(), 2);
    EXPECT_EQ(left.sent, 2);
    EXPECT_EQ(copyOnDisk(kClients), copyBefore);

    // The next run, offline, shows the records over the older copy and has nothing to send.
    globalState->setOnline(false);
    openStoreOnDisk();
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("NAME")), QStringList({"Ann 2", "Bob", "Cid"}));
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(runTask(store->readDatasStats()).pendingUpdates, 0);

    // Online, its pass drops them with the copy of what the service holds, sending nothing again.
    globalState->setOnline(true);
    const std::size_t mark = logMark();
    runTask(store->synchronizeDatas());
    EXPECT_EQ(requestsSince(mark, "POST /v1/sheets/batchUpdate"), 0);
    EXPECT_EQ(serviceRows(kClients), served);
    EXPECT_TRUE(runTask(store->filesStore()->loadJournal()).records.isEmpty());
    EXPECT_EQ(copyOnDisk(kClients), served);
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("NAME")), QStringList({"Ann 2", "Bob", "Cid"}));
}
