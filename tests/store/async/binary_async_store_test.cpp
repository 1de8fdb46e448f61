// The media store against the local service: what a pass collects and copies, the purge, the size
// limit, failures of a file and of the pass, the page's changes meeting the loop's, the copies
// served to the media read, and late answers after the spreadsheet is closed.

#include "media_fixture.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <deque>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Adds the means to catch a pass in mid-download, so that a test can change something (going
// offline, a state change, a stop) before the delayed answer arrives.
class BinaryAsyncStoreTest : public MediaStoreServiceTest {
protected:
    // Starts a pass and returns once the service has answered the media's facts; the download
    // that follows is then on its way (the caller makes the service hold its answer).
    std::shared_ptr<TaskOutcome<void>> startPassUntilFactsRead(const QString &reference)
    {
        // Taken before the pass starts, so that reads made earlier do not count.
        const auto mark = logMark();
        auto outcome = std::make_shared<TaskOutcome<void>>();
        runInto<void>(media().synchronize(), outcome);
        // An EXPECT and not an ASSERT, because a GoogleTest ASSERT can only be used in a function
        // returning void. The outcome is thus returned even if the wait failed.
        EXPECT_TRUE(runUntil([&] { return factReadsSince(mark, reference) == 1; }));
        return outcome;
    }

    // Must follow startPassUntilFactsRead, whose pass is still running when it returns.
    static void waitFor(const std::shared_ptr<TaskOutcome<void>> &outcome)
    {
        ASSERT_TRUE(runUntil([&] { return outcome->finished; }, std::chrono::seconds(20)));
        outcome->take();
    }
};

// A list of exactly one file. Comparing with it checks the number of copies, the name and the size
// at once.
QList<FileInfo> entry(const QString &name, qint64 size)
{
    return {FileInfo{name, size}};
}

} // namespace

// The gallery puts one picture in three rows, beside a document in a column that is not
// synchronized and cells holding a local reference, a removal mark or nothing.
TEST_F(BinaryAsyncStoreTest, AReferenceInThreeRowsIsCopiedOnceAndOnlyMediaReferencesAreCollected)
{
    const QByteArray picture = pngPicture();
    const QString photo = upload(picture);
    const QString unsynchronized = upload("a document");
    publishGallery({{"c1", "Ann", photo, unsynchronized},
                    {"c2", "Bob", photo, ""},
                    {"c3", "Cid", photo, ""},
                    {"c4", "Dan", "_LOCAL_Clients_Ab12Cd", ""},
                    {"c5", "Eve", "_REMOVE_PHOTO", ""},
                    {"c6", "Fay", "", ""}});
    openStore();
    // Marked after the store has opened, so the counts cover the pass alone.
    const auto mark = logMark();

    mediaPass();

    EXPECT_EQ(Metrics::instance().syncFiles(), 3);
    EXPECT_EQ(factReadsSince(mark, photo), 1);
    // The whole file and its thumbnail.
    EXPECT_EQ(downloadsSince(mark, photo), 2);
    // Neither count can be negative, so a sum of zero means that both are zero.
    EXPECT_EQ(factReadsSince(mark, unsynchronized) + downloadsSince(mark, unsynchronized), 0);
    const FilesStats figures = stats();
    ASSERT_EQ(figures.infos.files.size(), 1u);
    const FileSyncInfos copied = figures.infos.files.at(photo);
    EXPECT_EQ(copied.size, picture.size());
    // A successful copy leaves no status and no message and is not ignored, which is what makes
    // the next pass skip it.
    EXPECT_FALSE(copied.httpCode || copied.errorMessage || copied.ignored);
    EXPECT_EQ(figures.syncFiles, entry(QStringLiteral("_SYNC_") + idOf(photo), picture.size()));
    ASSERT_EQ(figures.thumbFiles.size(), 1);
    EXPECT_EQ(localEntry(QStringLiteral("_SYNC_") + idOf(photo)), picture);
    EXPECT_FALSE(media().hasErrors());

    // Copied without error: the next pass reads nothing of it.
    const auto again = logMark();
    mediaPass();
    EXPECT_EQ(factReadsSince(again, photo) + downloadsSince(again, photo), 0);
}

// Two rows share the reference and both have to be emptied. With one of them left, the reference
// would still be in use and its copies would stay.
TEST_F(BinaryAsyncStoreTest, ACellEmptiedOnEveryRowLosesItsStateEntryAndItsCopiesAtTheNextPass)
{
    const QString gone = upload(pngPicture());
    const QString kept = upload(pngPicture());
    publishGallery({{"c1", "Ann", gone, ""}, {"c2", "Bob", gone, ""}, {"c3", "Cid", kept, ""}});
    openStore();
    mediaPass();
    // Both files must have been copied first, or the purge would have nothing to remove.
    ASSERT_EQ(stats().syncFiles.size(), 2);
    ASSERT_EQ(stats().thumbFiles.size(), 2);

    // The changes go to the service's journal and not to the store. The next pass has to fetch
    // them itself before it collects the references.
    addToJournal({journalRecord("modify", kClients, {{"ID", "c1"}, {"PHOTO", ""}}),
                  journalRecord("modify", kClients, {{"ID", "c2"}, {"PHOTO", ""}})});
    Logger::resetForTesting();
    mediaPass();

    const FilesStats figures = stats();
    EXPECT_EQ(figures.infos.files.size(), 1u);
    EXPECT_TRUE(figures.infos.files.contains(kept));
    EXPECT_EQ(figures.syncFiles.size(), 1);
    // value(0) gives a default FileInfo for an empty list, so a missing copy fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(figures.syncFiles.value(0).name, QStringLiteral("_SYNC_") + idOf(kept));
    EXPECT_EQ(figures.thumbFiles.value(0).name, QStringLiteral("_THUMB_") + idOf(kept));
    EXPECT_EQ(figures.thumbFiles.size(), 1);
    const QStringList lines = loggedLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("remove obsolete file _SYNC_") + idOf(gone)));
    EXPECT_TRUE(lines.contains(QStringLiteral("remove obsolete thumbnail _THUMB_") + idOf(gone)));
    // Two lines in total, the copy and the thumbnail, so nothing was removed for the picture still
    // in use.
    EXPECT_EQ(countLines(QStringLiteral("remove obsolete")), 2);
}

// Fills the local files with copies that no cell refers to, runs a pass, and samples the log from
// the event loop to see whether the loop got its turn during the purge.
TEST_F(BinaryAsyncStoreTest, APurgeOfThousandsOfCopiesLetsTheEventLoopTurnWhileItWritesItsLines)
{
    publishGallery({{"c1", "Ann", "", ""}});
    openStore();
    constexpr int kCopies = 2500;
    // Saved straight into the files store under the names 1 to 2500. The gallery has no media at
    // all, so the pass finds them all obsolete.
    for (int i = 0; i < kCopies; ++i)
        runTask(media().filesStore().saveFile(BinaryAsyncStore::syncEntry(QString::number(i + 1)), QByteArray("x")));
    Logger::resetForTesting();

    // The newest line at each turn of the event loop; a purge written in one go shows none of its
    // lines but its last.
    QStringList seenAtTurns;
    // Declared after the list its handler writes to, so the timer is destroyed first. With an
    // interval of 0 it fires whenever the event loop turns.
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&seenAtTurns] {
        const std::deque<QString> lines = Logger::debugMessages();
        if (!lines.empty())
            seenAtTurns.append(lines.back());
    });
    turn.start(0);
    mediaPass();
    turn.stop();

    EXPECT_TRUE(stats().syncFiles.isEmpty());
    const QStringList lines = loggedLines();
    const QString obsolete = QStringLiteral("remove obsolete file _SYNC_");
    // Besides checking the purge, this guarantees that the search below finds a line, since its
    // result is dereferenced without a test.
    ASSERT_TRUE(lines.contains(obsolete + QString::number(kCopies)));
    // Searched from the end because the last line written need not be number 2500: the order of
    // removal is not assumed.
    const QString last = *std::find_if(lines.crbegin(), lines.crend(),
                                       [&obsolete](const QString &line) { return line.startsWith(obsolete); });
    // The sampled lines carry a prefix before " - ", which loggedLines() leaves out, hence
    // contains and endsWith. A sampled removal line other than the last proves that the loop
    // turned before the purge was done.
    const bool turnedBetweenLines = std::any_of(seenAtTurns.cbegin(), seenAtTurns.cend(), [&](const QString &line) {
        return line.contains(QStringLiteral(" - ") + obsolete) && !line.endsWith(last);
    });
    EXPECT_TRUE(turnedBetweenLines);
}

// Two files on either side of the limit: the bound itself still passes, and the refusal is made
// from the facts, before anything is downloaded.
TEST_F(BinaryAsyncStoreTest, AFileOfExactlyThirtyTwoMebibytesIsCopiedAndOneByteMoreIsRefused)
{
    // Moving 32 MiB is real work: the service calls' time limit keeps ample room.
    const ScopedTimeFactor realTime(0.5);
    const QByteArray limit(int(maxSizeInBytes), 'a');
    const QString atLimit = upload(limit);
    const QString over = upload(QByteArray(int(maxSizeInBytes) + 1, 'b'));
    publishGallery({{"c1", "Ann", atLimit, ""}, {"c2", "Bob", over, ""}});
    openStore();
    const auto mark = logMark();

    mediaPass();

    const FilesStats figures = stats();
    EXPECT_EQ(figures.syncFiles, entry(QStringLiteral("_SYNC_") + idOf(atLimit), maxSizeInBytes));
    EXPECT_EQ(figures.infos.files.at(atLimit).size, maxSizeInBytes);
    const FileSyncInfos refused = figures.infos.files.at(over);
    EXPECT_EQ(refused.errorMessage, QStringLiteral("Max size exceeded (32 Mb)"));
    EXPECT_TRUE(refused.ignored);
    EXPECT_EQ(refused.httpCode, std::nullopt);
    // The size is recorded for the refused file too. It comes from the facts the service gave, as
    // no download took place.
    EXPECT_EQ(refused.size, maxSizeInBytes + 1);
    // One download and not two: these bytes are no picture, so no thumbnail is fetched.
    EXPECT_EQ(downloadsSince(mark, atLimit), 1);
    EXPECT_EQ(downloadsSince(mark, over), 0);
    // The refusal is recorded as ignored, so it does not raise the flag despite its message.
    EXPECT_FALSE(media().hasErrors());
}

// Follows one file through three passes: the download fails, the file is skipped while it is
// ignored, and it is copied after the flag is cleared.
TEST_F(BinaryAsyncStoreTest, AFailedDownloadIsRecordedIgnoredAndTriedAgainOnlyOnceThePageClearsTheFlag)
{
    const QByteArray bytes("document bytes");
    const QString document = upload(bytes);
    publishGallery({{"c1", "Ann", document, ""}});
    openStore();
    // The fault applies to one request. The facts are still answered, and the retry later in the
    // test gets the real bytes.
    service().setFault("GET", mediaPath(document) + "/download", 500, R"({"errorCode":"BROKEN"})", 0, 1);

    mediaPass();
    std::optional<FileSyncInfos> failed = entryOf(document);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->httpCode, 500);
    // The expected text is built from the same kind of exception, so the test does not depend on
    // the wording.
    EXPECT_EQ(failed->errorMessage,
              UserError::getAndLogErrorMsg(std::make_exception_ptr(BackStoreHttpException(500))));
    EXPECT_TRUE(failed->ignored);
    EXPECT_FALSE(media().hasErrors());
    // A file that fails is noted in its own entry and does not put the whole store in its error
    // state.
    EXPECT_FALSE(store->state()->hasError);

    // Not renewed before the third pass: the count there covers both, none from the skipped pass
    // and one from the retry.
    auto mark = logMark();
    mediaPass();
    EXPECT_EQ(downloadsSince(mark, document), 0);

    // The page clears the flag: the failure now counts, and the next pass copies the file.
    FileSyncInfos retried = *failed;
    // Status and message stay; with the flag cleared the entry counts as an error and the next
    // pass takes the file up again.
    retried.ignored = false;
    runTask(media().updateFileState(document, retried));
    EXPECT_TRUE(media().hasErrors());
    mediaPass();
    EXPECT_EQ(downloadsSince(mark, document), 1);
    const std::optional<FileSyncInfos> copied = entryOf(document);
    ASSERT_TRUE(copied);
    // The success replaces the whole entry, so nothing of the earlier failure is left.
    EXPECT_FALSE(copied->httpCode || copied->errorMessage || copied->ignored);
    EXPECT_FALSE(media().hasErrors());
    EXPECT_EQ(localEntry(QStringLiteral("_SYNC_") + idOf(document)), bytes);
}

// The cell holds "x", from which no identifier can be taken. The failure arises without an HTTP
// answer, so there is a message but no status.
TEST_F(BinaryAsyncStoreTest, ACellWithoutAMediaIdentifierIsRecordedWithoutStatusAndIgnored)
{
    publishGallery({{"c1", "Ann", "x", ""}});
    openStore();
    mediaPass();
    const std::optional<FileSyncInfos> failed = entryOf(QStringLiteral("x"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->httpCode, std::nullopt);
    EXPECT_EQ(failed->errorMessage, UserError::getAndLogErrorMsg(std::make_exception_ptr(StoreBadMediaId(QString()))));
    EXPECT_TRUE(failed->ignored);
    EXPECT_TRUE(stats().syncFiles.isEmpty());
}

// Here the pass itself fails, not a file: the refresh of the spreadsheet gets a 500 while online,
// and the error goes to the store's state, not to an entry.
TEST_F(BinaryAsyncStoreTest, AFailingRefreshWhileOnlinePutsTheStoreInItsErrorStateWithTheFilePhase)
{
    publishGallery({});
    openStore();
    Metrics::instance().setDurationsForTesting(20, 20);
    // Set without a count, so the fault holds until clearFaults is called.
    service().setFault("GET", "/v1/spreadsheets/" + std::to_string(spreadsheetId), 500);
    const int updatesBefore = hooks->updateCount;

    media().setLoopOn(true);
    media().start();
    ASSERT_TRUE(runUntil([&] { return store->state()->hasError; }));
    ASSERT_TRUE(store->state()->message);
    // The phase is part of the message, so the same 500 without it would not match.
    EXPECT_EQ(store->state()->message,
              UserError::getAndLogErrorMsg(std::make_exception_ptr(BackStoreHttpException(500)), ErrorPhase::fileSynchro));
    // No update of the user's is blamed for the failure.
    EXPECT_EQ(store->state()->failedUpdate, std::nullopt);
    EXPECT_GT(hooks->updateCount, updatesBefore);
    const QStringList lines = loggedLines();
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(),
                            [](const QString &line) { return line.startsWith(QStringLiteral("BinaryAsyncStore  ")); }));

    // In the error state the loop's turns pass nothing, and the state stays until it is cleared.
    service().clearFaults();
    // The time of the last round advances in the error state too, which lets the test tell that
    // turns go by.
    ASSERT_TRUE(runUntil([&] { return media().lastRound().has_value(); }));
    const DateTime firstRound = *media().lastRound();
    ASSERT_TRUE(runUntil([&] { return media().lastRound() != firstRound; }));
    // After at least two rounds there is still a single line. The later turn did no pass, although
    // the service answers again.
    EXPECT_EQ(countLines(QStringLiteral("BinaryAsyncStore thread backstore")), 1);
    // A service that has recovered does not by itself end the error state.
    EXPECT_TRUE(store->state()->hasError);
}

// The same failure as a download broken while online, but the client is offline when it arrives.
// It is then taken as lost contact and not as a fault of the file.
TEST_F(BinaryAsyncStoreTest, ADownloadThatFailsAfterTheServiceWentAwayRecordsNothing)
{
    const QString document = upload("bytes");
    publishGallery({{"c1", "Ann", document, ""}});
    openStore();
    // The 500 is held back for 300, which leaves time to go offline between the facts and the
    // failure.
    service().setFault("GET", mediaPath(document) + "/download", 500, {}, 300, 1);

    const auto pass = startPassUntilFactsRead(document);
    // Has to come before the delayed answer. Still online, the pass would write an entry with
    // status 500.
    globalState->setOnline(false);
    waitFor(pass);

    EXPECT_EQ(entryOf(document), std::nullopt);
    EXPECT_FALSE(store->state()->hasError);
    EXPECT_FALSE(media().hasErrors());
}

TEST_F(BinaryAsyncStoreTest, ThePagesChangeDuringAPassIsKeptBesideThePassesOwn)
{
    const QString document = upload("bytes");
    // An identifier unknown to the service, so that trying this file ends in a 404.
    const QString other = QStringLiteral("_media_999999");
    publishGallery({{"c1", "Ann", document, ""}, {"c2", "Bob", other, ""}});
    openStore();
    // Ignored, so the pass would skip this file if the flag were not cleared in time.
    const FileSyncInfos failedEarlier(DateTime::local(2024, 2, 2, 2, 2, 2), 404, QStringLiteral("Not found"), true);
    runTask(media().updateFileState(other, failedEarlier));
    // No status is given, so the service sends its genuine answer, merely delayed.
    service().setFault("GET", mediaPath(document) + "/download", std::nullopt, {}, 800, 1);
    const auto mark = logMark();

    const auto pass = startPassUntilFactsRead(document);
    // The user clears the other file's flag while the download is on its way.
    FileSyncInfos retry = failedEarlier;
    retry.ignored = false;
    runTask(media().updateFileState(other, retry));
    // If the pass were already over, the two changes would not have met and the checks below would
    // prove nothing.
    ASSERT_FALSE(pass->finished);
    waitFor(pass);

    const FilesSyncInfos state = runTask(media().readFileState());
    ASSERT_TRUE(state.files.contains(document));
    EXPECT_FALSE(state.files.at(document).hasError());
    // Tried again in this pass (its flag was cleared in time) and recorded as failing anew: the
    // service does not know it.
    EXPECT_EQ(factReadsSince(mark, other), 1);
    ASSERT_TRUE(state.files.contains(other));
    EXPECT_EQ(state.files.at(other).httpCode, 404);
    EXPECT_TRUE(state.files.at(other).ignored);
    // A new date shows that the entry was written by this pass and is not the old one with its
    // flag restored.
    EXPECT_NE(state.files.at(other).dt, failedEarlier.dt);
}

TEST_F(BinaryAsyncStoreTest, ACopyMadeByThePassIsServedFromTheLocalFilesWhileOffline)
{
    const QByteArray picture = pngPicture();
    const QString photo = upload(picture);
    publishGallery({{"c1", "Ann", photo, ""}});
    openStore();
    mediaPass();
    const QByteArray thumbnail = *localEntry(QStringLiteral("_THUMB_") + idOf(photo));
    // If the two were equal, the reads below could not tell a thumbnail from the whole picture.
    ASSERT_NE(thumbnail, picture);

    // With the service out of reach, whatever the reads return has to come from the local copies.
    globalState->setOnline(false);
    EXPECT_EQ(runTask(store->getMedia(photo, true)), picture);
    EXPECT_EQ(runTask(store->getMedia(photo, true, PictureFormat::thumbnail)), thumbnail);

    // The owner's clear takes the copies and the state with it.
    runTask(store->clear());
    EXPECT_TRUE(runTask(store->filesStore()->loadMultipleFiles(QString())).isEmpty());
    // Still offline, so with the copies gone there is no source left and the result is empty.
    EXPECT_EQ(runTask(store->getMedia(photo, true)), std::nullopt);
}

// Stops the facade while a download is on its way and checks that the late bytes recreate neither
// the directory nor an entry.
TEST_F(BinaryAsyncStoreTest, ACopyWhoseDownloadCompletesAfterTheFacadeStoppedWritesNothing)
{
    const QString document = upload("late bytes");
    publishGallery({{"c1", "Ann", document, ""}});
    FrontStore facade(backStore);
    facade.loadSheet(FileItem{QString::number(spreadsheetId)}, AsyncStore::LocalFiles::disk);
    // This shared hold keeps the store alive after the facade has stopped, so the pass in flight
    // and the final read still have an object to work on.
    store = FrontStoreAccess::store(facade);
    // Both loops are off, so the pass started by the test is the one thing that could write after
    // the stop.
    store->setSyncLoopOn(false);
    media().setLoopOn(false);
    // Brings the cells into the store and its directory onto the disk. Without the directory its
    // later absence would say nothing.
    runTask(store->checkAndRefresh());
    const QString dir = supportDir.spreadsheetDir(QString::number(spreadsheetId));
    ASSERT_TRUE(QFileInfo::exists(dir));
    service().setFault("GET", mediaPath(document) + "/download", std::nullopt, {}, 800, 1);

    const auto pass = startPassUntilFactsRead(document);
    runTask(facade.stop());
    // Checked before the download ends: the stop has already removed the directory, so finding it
    // later would mean that the pass had made it again.
    ASSERT_FALSE(QFileInfo::exists(dir));
    waitFor(pass);

    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_EQ(runTask(store->filesStore()->loadFile(QStringLiteral("_SYNC_") + idOf(document))), std::nullopt);
}
