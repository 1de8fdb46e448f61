// The media store's sync state "_INFOS_": its stored form, damaged states, the has-errors flag,
// the figures of the sync-state page, and the media store's part in the owner's life.

#include "async_store_fixture.h"
#include "store/async/async_store.h"
#include "store/front/front_store_access.h"
#include "store/metrics.h"
#include "store/files/web_files_store.h"
#include "store/front/front_store.h"
#include "support/scoped_user_locale.h"
#include "utils/json.h"

#include <QFileInfo>

#include <thread>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Entry name used to read or overwrite the stored bytes directly, beneath the media store's own
// encoding and decoding.
const QString kInfos = QStringLiteral("_INFOS_");
// Keys of the state's entries. The number in a reference returns in the names of its copies:
// "_media_12" is served from "_SYNC_12".
const QString kPicture = QStringLiteral("_media_12");
const QString kDocument = QStringLiteral("_media_13");

// Runs against an in-memory AsyncStore and its media store. The helpers drive a coroutine to its
// end before they return, so a test that wants overlapping changes has to start them with runInto
// instead.
class MediaStateTest : public AsyncStoreTestBase {
protected:
    void SetUp() override
    {
        AsyncStoreTestBase::SetUp();
        // Metrics is one instance for the whole process. Durations set by one test would otherwise
        // reach the next, so it is reset here before the store opens and again after the store has
        // stopped.
        Metrics::resetForTesting();
        store = openStore(std::nullopt);
    }
    void TearDown() override
    {
        store->stop();
        Metrics::resetForTesting();
    }

    // Borrowed from the owner, so the reference must not outlive the fixture's store.
    BinaryAsyncStore &media() const { return *store->binaryAsyncStore(); }
    // Not a plain getter: reading the state through the media store can log a decoding failure and
    // also sets the has-errors flag.
    FilesSyncInfos state() const { return runTask(media().readFileState()); }
    void update(const QString &reference, const FileSyncInfos &infos) const
    {
        runTask(media().updateFileState(reference, infos));
    }
    // The bytes as stored, without decoding. The result is empty when the entry does not exist, so
    // dereferencing it presumes an earlier update.
    std::optional<QByteArray> storedInfos() const { return runTask(store->filesStore()->loadFile(kInfos)); }

    static int countLines(const QString &prefix)
    {
        // Kept in a local so that both iterators below belong to the same list.
        const QStringList lines = loggedLines();
        return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.startsWith(prefix); }));
    }

    std::shared_ptr<AsyncStore> store;
};

// Byte entries read and written a turn of the event loop later, as on a slow disk: a change of
// the state then suspends between its read of "_INFOS_" and its write.
class SuspendingFilesStore : public WebFilesStore {
public:
    // The name is taken by value: the coroutine's frame then owns it across the suspension,
    // whatever the caller does with its own string meanwhile.
    QCoro::Task<std::optional<QByteArray>> loadFile(QString name) override
    {
        co_await delay(std::chrono::milliseconds(0));
        std::optional<QByteArray> bytes = co_await WebFilesStore::loadFile(std::move(name));
        co_return bytes;
    }
    // With this delay two unordered changes could both read the state {A}, one write {A, B} and
    // the other {A, C}, losing B. The media store has to put its changes in sequence to prevent
    // that.
    QCoro::Task<> saveFile(QString name, QByteArray bytes) override
    {
        co_await delay(std::chrono::milliseconds(0));
        co_await WebFilesStore::saveFile(std::move(name), std::move(bytes));
    }
};

} // namespace

// Writes one entry with its fields filled and one with a date alone, compares the stored text
// literally, then decodes it again through the media store.
TEST_F(MediaStateTest, EveryFieldIsStoredInItsOrderAndReadBackWithTheDateInEnglish)
{
    // The user's language does not reach the stored date.
    const ScopedUserLocale french(QStringLiteral("fr"));
    // The final 880 is a fraction of a second that the stored text "2:07:09 PM" cannot carry. The
    // entry read back must still equal this one, so equality here rests on whole seconds.
    const FileSyncInfos failed(DateTime::local(2024, 3, 5, 14, 7, 9, 880), 503, QStringLiteral("Service unavailable"),
                               true, 2048);
    const FileSyncInfos copied(DateTime::local(2023, 11, 20, 9, 0, 1));
    update(kPicture, failed);
    update(kDocument, copied);

    const Json root = json::parse(*storedInfos());
    ASSERT_EQ(root.size(), 1u);
    // The state is JSON within JSON: the member "files" is a string whose text is itself an
    // object, so it takes a second parse.
    const Json files = json::parse(json::requireString(root, "files"));
    // Comparing dumped text pins the members' order and the date's form as well: hour 14 becomes
    // "2" with PM, without a leading zero, while minutes and seconds keep theirs.
    EXPECT_EQ(json::dump(files.at("_media_12")),
              QStringLiteral(R"({"dt":"March 5, 2024 2:07:09 PM","httpCode":503,"errorMessage":"Service unavailable",)"
                             R"("ignored":true,"size":2048})"));
    // Fields without a value are written as null rather than left out.
    EXPECT_EQ(json::dump(files.at("_media_13")),
              QStringLiteral(R"({"dt":"November 20, 2023 9:00:01 AM","httpCode":null,"errorMessage":null,)"
                             R"("ignored":false,"size":null})"));

    // Read afresh from the entry, whole seconds and all.
    const FilesSyncInfos read = state();
    ASSERT_EQ(read.files.size(), 2u);
    EXPECT_EQ(read.files.at(kPicture), failed);
    EXPECT_EQ(read.files.at(kDocument), copied);
    // The first key is also pinned, so the order of the entries is part of what is checked.
    EXPECT_EQ(read.files.begin()->first, kPicture);
}

TEST_F(MediaStateTest, TheStateIsEncodedAndDecodedAlikeOnAnyThreadAlsoAfterTheFirstOneEnded)
{
    // The store encodes and decodes on workers, whose threads come and go: each thread formats
    // dates with a formatter of its own, never with one that an ended thread left behind.
    FilesSyncInfos infos;
    infos.files.insert({kPicture, FileSyncInfos(DateTime::local(2024, 3, 5, 14, 7, 9), 503, QStringLiteral("x"), false, 1)});
    infos.files.insert({kDocument, FileSyncInfos(DateTime::local(2023, 11, 20, 9, 0, 1))});
    QByteArray encodedElsewhere;
    // Joined at once, so this thread and whatever it held for itself are gone before the next
    // thread starts.
    std::thread([&] { encodedElsewhere = BinaryAsyncStore::encodeFileState(infos); }).join();
    FilesSyncInfos decodedElsewhere;
    std::thread([&] { decodedElsewhere = BinaryAsyncStore::decodeFileState(encodedElsewhere); }).join();
    // The test's own thread encodes after both workers have ended. Equal bytes show that the
    // result does not depend on which thread did the work.
    EXPECT_EQ(BinaryAsyncStore::encodeFileState(infos), encodedElsewhere);
    EXPECT_EQ(BinaryAsyncStore::decodeFileState(encodedElsewhere).files, infos.files);
    EXPECT_EQ(decodedElsewhere.files, infos.files);
}

// For each damaged form: store it beneath the media store, make the media store forget what it
// holds, read, then change one entry and check that the rewritten state decodes.
TEST_F(MediaStateTest, ADamagedStateIsLoggedReadAsEmptyAndWrittenAnewAtTheNextChange)
{
    const FileSyncInfos copied(DateTime::local(2024, 1, 2, 3, 4, 5));
    // The rows go from the outside in: the outer object, the text in "files", then the fields of
    // one entry. In the last row byte C3 opens a two-byte UTF-8 sequence, but 28 is no
    // continuation byte.
    const struct {
        const char *what;
        QByteArray stored;
    } damaged[] = {
        {"not JSON", "{files"},
        {"no files", R"({"other":"{}"})"},
        {"files not a text", R"({"files":{}})"},
        {"files text not JSON", R"({"files":"{"})"},
        {"files text not an object", R"({"files":"[]"})"},
        {"entry without date", R"({"files":"{\"_media_12\":{\"httpCode\":404}}"})"},
        {"date in another language", R"({"files":"{\"_media_12\":{\"dt\":\"5 mars 2024 10:15:30\"}}"})"},
        {"status not a number", R"({"files":"{\"_media_12\":{\"dt\":\"March 5, 2024 10:15:30 AM\",\"httpCode\":\"404\"}}"})"},
        {"not UTF-8 inside", "{\"files\":\"\xC3\x28\"}"},
    };
    for (const auto &c : damaged) {
        SCOPED_TRACE(c.what);
        // Emptied for each row, so that the line found below cannot stem from an earlier one.
        Logger::resetForTesting();
        runTask(store->filesStore()->saveFile(kInfos, c.stored));
        // Clearing the media store drops the state it holds in memory but leaves the "_INFOS_"
        // entry in place. Without it the next read could answer from memory and not meet the
        // damaged bytes.
        runTask(media().clear());
        EXPECT_TRUE(state().files.empty());
        const QStringList lines = loggedLines();
        EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
            return line.startsWith(QStringLiteral("File State cannot be decoded : "));
        }));

        // The change starts from the empty state that the damaged entry was read as, so exactly
        // one file is expected afterwards.
        update(kDocument, copied);
        // Forgets the state again, so that what follows is decoded from the rewritten entry and
        // not taken from memory.
        runTask(media().clear());
        const FilesSyncInfos rewritten = state();
        ASSERT_EQ(rewritten.files.size(), 1u);
        EXPECT_EQ(rewritten.files.at(kDocument), copied);
    }
    // And a well-formed state with optional members left out reads with their defaults.
    runTask(store->filesStore()->saveFile(kInfos, R"({"files":"{\"_media_12\":{\"dt\":\"January 2, 2024 3:04:05 AM\"}}"})"));
    // The entry just stored has a date and nothing else. It must equal "copied", which has no
    // status, message or size and is not ignored.
    runTask(media().clear());
    EXPECT_EQ(state().files.at(kPicture), copied);
}

TEST_F(MediaStateTest, ChangesStartedTogetherAreAllKeptAndApplyInCallOrder)
{
    // A second media store on the same owner, given the suspending files store. The fixture's own
    // media store takes no part in this test.
    BinaryAsyncStore slow(*store, std::make_unique<SuspendingFilesStore>());
    const DateTime at = DateTime::local(2024, 1, 2, 3, 4, 5);
    const QString first = QStringLiteral("_media_1");
    const QString second = QStringLiteral("_media_2");
    // The starting state holds one failure that counts, which the removal below has to take away.
    runTask(slow.updateFileState(kPicture, FileSyncInfos(at, 500)));

    // As the loop and the sync-state page may: none waits for the others.
    std::vector<std::shared_ptr<TaskOutcome<void>>> changes;
    // Starts a change without waiting for it. The outcome is shared between this list and the
    // running task, which reports its end there.
    const auto begin = [&](QCoro::Task<> change) {
        changes.push_back(std::make_shared<TaskOutcome<void>>());
        runInto<void>(std::move(change), changes.back());
    };
    // In call order the state goes from {_media_12} to {_media_12, _media_1}, {_media_1},
    // {_media_1, _media_2}, and finally _media_1 is replaced by an entry of size 7.
    begin(slow.updateFileState(first, FileSyncInfos(at)));
    begin(slow.removeFileState(kPicture));
    begin(slow.updateFileState(second, FileSyncInfos(at, 404)));
    begin(slow.updateFileState(first, FileSyncInfos(at, std::nullopt, std::nullopt, false, 7)));
    ASSERT_TRUE(runUntil([&] {
        return std::all_of(changes.cbegin(), changes.cend(), [](const auto &change) { return change->finished; });
    }));
    for (const auto &change : changes)
        change->take();

    const FilesSyncInfos stored = runTask(slow.readFileState());
    ASSERT_EQ(stored.files.size(), 2u);
    // Size 7 comes from the last call. Had the two updates of this key been swapped, the size
    // would be absent.
    EXPECT_EQ(stored.files.at(first).size, 7);
    EXPECT_EQ(stored.files.at(second).httpCode, 404);
    // The failure of _media_12 is gone, so the flag now rests on the 404 of _media_2.
    EXPECT_TRUE(slow.hasErrors());
}

// Checks the flag by both ways of setting it, a stored change and a direct call of updateErrors,
// then with several files, and finally through a read of the stored entry.
TEST_F(MediaStateTest, TheErrorFlagCountsFailuresThatAreNotIgnored)
{
    const DateTime now = DateTime::nowLocal();
    // An entry counts when it has a status or a message and is not ignored. A size alone has no
    // influence, and ignoring outweighs both a status and a message.
    const struct {
        const char *what;
        FileSyncInfos entry;
        bool hasErrors;
    } cases[] = {
        {"copied", FileSyncInfos(now, std::nullopt, std::nullopt, false, 10), false},
        {"status", FileSyncInfos(now, 500), true},
        {"message", FileSyncInfos(now, std::nullopt, QStringLiteral("Can't extract media id from url: ")), true},
        {"ignored failure", FileSyncInfos(now, 500, QStringLiteral("failed"), true), false},
        {"too large", FileSyncInfos(now, std::nullopt, QStringLiteral("Max size exceeded (32 Mb)"), true), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row replaces the entry of the row before under the same key, so the flag depends on
        // this entry alone.
        update(kPicture, c.entry);
        EXPECT_EQ(media().hasErrors(), c.hasErrors);
        FilesSyncInfos alone;
        alone.files.insert({kPicture, c.entry});
        // From the opposite flag, so that the update is what sets it.
        FilesSyncInfos opposite;
        // For a row expecting false this state holds a 500 and raises the flag; for a row
        // expecting true it stays empty and lowers it.
        if (!c.hasErrors)
            opposite.files.insert({kDocument, FileSyncInfos(now, 500)});
        media().updateErrors(opposite);
        ASSERT_EQ(media().hasErrors(), !c.hasErrors);
        media().updateErrors(alone);
        EXPECT_EQ(media().hasErrors(), c.hasErrors);
    }

    // One failing file among others is enough; removing it clears the flag.
    update(kDocument, FileSyncInfos(now, 404));
    // This overwrites the last row's entry with a clean one, leaving the 404 of the other file as
    // the sole failure.
    update(kPicture, FileSyncInfos(now));
    EXPECT_TRUE(media().hasErrors());
    runTask(media().removeFileState(kDocument));
    EXPECT_FALSE(media().hasErrors());
    EXPECT_EQ(state().files.size(), 1u);

    // A state read from the entry sets the flag as well (a failure recorded by an earlier run).
    runTask(store->filesStore()->saveFile(kInfos, BinaryAsyncStore::encodeFileState([&] {
        FilesSyncInfos earlier;
        earlier.files.insert({kDocument, FileSyncInfos(now, 500)});
        return earlier;
    }())));
    // Clearing also lowers the flag, so the failure has to come back from the stored entry.
    runTask(media().clear());
    EXPECT_FALSE(media().hasErrors());
    // Called for its effect on the flag; the result is not needed.
    state();
    EXPECT_TRUE(media().hasErrors());
}

TEST_F(MediaStateTest, TheFiguresHoldTheStateTheCopiesWithTheirSizesAndTheLoopsCountdown)
{
    update(kPicture, FileSyncInfos(DateTime::local(2024, 1, 1), std::nullopt, std::nullopt, false, 5));
    // Three kinds of entries: the first two appear in the figures under their own lists with their
    // byte counts, 5 and 2, while the "_LOCAL_" entry appears in neither.
    runTask(store->filesStore()->saveFile(QStringLiteral("_SYNC_12"), "12345"));
    runTask(store->filesStore()->saveFile(QStringLiteral("_THUMB_12"), "12"));
    runTask(store->filesStore()->saveFile(QStringLiteral("_LOCAL_Clients_abcdef"), "local"));

    FilesStats before = runTask(media().readSyncFileStats());
    EXPECT_EQ(before.infos, state());
    EXPECT_EQ(before.syncFiles, QList<FileInfo>({{QStringLiteral("_SYNC_12"), 5}}));
    EXPECT_EQ(before.thumbFiles, QList<FileInfo>({{QStringLiteral("_THUMB_12"), 2}}));
    EXPECT_FALSE(before.running);
    // The countdown reads -1 as long as the loop has not run.
    EXPECT_EQ(before.secondsToNext, -1);
    EXPECT_FALSE(before.lastRound);

    // The loop, offline: each turn only rebuilds the home screen, then counts the period down,
    // reading it again at every step.
    Metrics::instance().setDurationsForTesting(20, 30);
    const int updatesBefore = hooks->updateCount;
    // Switched on before the loop's coroutine is started directly, without going through start(),
    // so that its outcome can be watched until it ends.
    media().setLoopOn(true);
    auto loop = std::make_shared<TaskOutcome<void>>();
    runInto<void>(media().binaryThread(), loop);
    // A last round exists once the first turn is over, which means the loop is now in its
    // countdown.
    ASSERT_TRUE(runUntil([&] { return media().lastRound().has_value(); }));
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("BinaryAsyncStore thread backstore false")));
    EXPECT_GT(hooks->updateCount, updatesBefore);
    const FilesStats waiting = runTask(media().readSyncFileStats());
    EXPECT_FALSE(waiting.running);
    EXPECT_GT(waiting.secondsToNext, 0);
    EXPECT_LE(waiting.secondsToNext, 30);
    EXPECT_EQ(waiting.lastRound, media().lastRound());

    // Shortens the period in the middle of a countdown. From, say, 25 seconds left, the remaining
    // time must drop to 3 or less without the old period being waited out.
    Metrics::instance().setDurationsForTesting(20, 3);
    ASSERT_TRUE(runUntil([&] { return media().secondsToNext() > 0 && media().secondsToNext() <= 3; }));
    // A second line of this kind shows that the countdown ended in another turn.
    ASSERT_TRUE(runUntil([&] { return countLines(QStringLiteral("BinaryAsyncStore thread backstore")) >= 2; }));

    // Stopping has to end the coroutine as well as switch the loop off, or the loop would outlive
    // the test.
    media().stop();
    EXPECT_TRUE(runUntil([&] { return loop->finished; }));
    EXPECT_FALSE(media().loopOn());
}

TEST_F(MediaStateTest, InMemoryTheMediaStoreSharesTheOwnersFilesWhichTheOwnersClearEmpties)
{
    // Addresses are compared: in memory it must be the very same object, since a second one would
    // not see the first one's entries.
    EXPECT_EQ(&media().filesStore(), store->filesStore());
    update(kPicture, FileSyncInfos(DateTime::nowLocal(), 500));
    runTask(media().filesStore().saveFile(QStringLiteral("_SYNC_12"), "copy"));
    runTask(media().filesStore().saveFile(QStringLiteral("_THUMB_12"), "thumb"));
    // Confirms that the copy is reachable before the clear, so that its absence afterwards means
    // something.
    ASSERT_EQ(runTask(store->getMediaRaw(kPicture, false)), QByteArray("copy"));

    // One call on the owner has to empty the shared files and also reset what the media store
    // keeps for itself, its state and its flag.
    runTask(store->clear());
    const FilesStats after = runTask(media().readSyncFileStats());
    EXPECT_TRUE(after.infos.files.empty());
    EXPECT_TRUE(after.syncFiles.isEmpty());
    EXPECT_TRUE(after.thumbFiles.isEmpty());
    EXPECT_FALSE(media().hasErrors());
    EXPECT_TRUE(runTask(store->filesStore()->loadMultipleFiles(QString())).isEmpty());
    EXPECT_EQ(runTask(store->getMediaRaw(kPicture, false)), std::nullopt);
}

TEST_F(MediaStateTest, OnDiskTheMediaStoreHasAFilesStoreOfItsOwnOverTheSameDirectory)
{
    const auto onDisk = openStore(std::nullopt, {}, {}, AsyncStore::LocalFiles::disk);
    BinaryAsyncStore &diskMedia = *onDisk->binaryAsyncStore();
    // Two objects here, unlike in memory; what they share is the directory.
    EXPECT_NE(&diskMedia.filesStore(), onDisk->filesStore());
    // Written through the media store's object and read through the owner, which works because
    // both look in the same place.
    runTask(diskMedia.filesStore().saveFile(QStringLiteral("_SYNC_12"), "copy"));
    EXPECT_EQ(runTask(onDisk->getMediaRaw(kPicture, false)), QByteArray("copy"));

    // Closed with its owner: nothing written, no directory made again after the clear.
    onDisk->close();
    runTask(onDisk->clear());
    const QString dir = supportDir.spreadsheetDir(QString::fromLatin1(kSpreadsheetId));
    EXPECT_FALSE(QFileInfo::exists(dir));
    // Both late writes, one through the state and one straight to the files store, must end
    // without leaving a trace on disk.
    runTask(diskMedia.updateFileState(kPicture, FileSyncInfos(DateTime::nowLocal())));
    runTask(diskMedia.filesStore().saveFile(QStringLiteral("_THUMB_12"), "late"));
    EXPECT_FALSE(QFileInfo::exists(dir));
}

TEST_F(MediaStateTest, TheFacadeHandsOutTheMediaStoreOfItsSpreadsheetOnly)
{
    // No spreadsheet is loaded into this facade, so there is no media store to hand out and the
    // pointer is null.
    FrontStore accountWide(backStore);
    EXPECT_EQ(accountWide.getBinaryAsyncStore(), nullptr);

    std::shared_ptr<BinaryAsyncStore> handedOut;
    // Observes the owner without keeping it alive, so the checks below can tell who still does.
    std::weak_ptr<AsyncStore> owner;
    {
        FrontStore facade(backStore);
        facade.loadSheet(FileItem{QStringLiteral("7002")}, AsyncStore::LocalFiles::memory);
        // Keeps the media loop from working in the background, so it cannot affect the owner's
        // lifetime.
        FrontStoreAccess::store(facade)->binaryAsyncStore()->setLoopOn(false);
        handedOut = facade.getBinaryAsyncStore();
        owner = FrontStoreAccess::store(facade);
        EXPECT_EQ(handedOut.get(), FrontStoreAccess::store(facade)->binaryAsyncStore());
        runTask(facade.stop());
    }
    // The page that holds it keeps the store alive.
    EXPECT_FALSE(owner.expired());
    EXPECT_TRUE(runTask(handedOut->readFileState()).files.empty());
    // The handed-out pointer was the last hold on the owner: it shares the whole AsyncStore's
    // lifetime and not just the media store's.
    handedOut.reset();
    EXPECT_TRUE(owner.expired());
}
