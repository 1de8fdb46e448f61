// The store's media read: the order in which memory, the local files store and the service are
// asked, the ages and the bound of the memory caches, local files before and after their upload,
// reads that nothing can serve, and a store let go while a read waits for the service.

#include "async_store_fixture.h"
#include "media_fixture.h"

#include <QDir>
#include <QFile>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The id 42 ties the names together: the local copy of the whole file is the entry _SYNC_42, that
// of its thumbnail _THUMB_42.
const QString kRef = QStringLiteral("_media_42");

// Offline: what the local files store and memory hold is all there is.
class MediaReadTest : public AsyncStoreTestBase {
protected:
    void SetUp() override
    {
        AsyncStoreTestBase::SetUp();
        store = openStore(std::nullopt);
    }

    void putEntry(const QString &name, const QByteArray &bytes) const { runTask(store->filesStore()->saveFile(name, bytes)); }
    std::optional<QByteArray> whole(const QString &reference) const { return runTask(store->getMediaRaw(reference, true)); }
    std::optional<QByteArray> thumbnail(const QString &reference) const
    {
        return runTask(store->getMedia(reference, true, PictureFormat::thumbnail));
    }
    // The age limit in the tests' scaled time, which is also the time that backdate is given in.
    static std::chrono::milliseconds scaledAge()
    {
        return TimeFactor::scale(std::chrono::duration_cast<std::chrono::milliseconds>(AsyncStore::kMediaCacheAge));
    }

    std::shared_ptr<AsyncStore> store;
};

} // namespace

TEST_F(MediaReadTest, AWholeFileComesFromItsLocalCopyAndThenFromMemory)
{
    putEntry(QStringLiteral("_SYNC_42"), "copy");
    EXPECT_EQ(whole(kRef), QByteArray("copy"));
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("get media cache = 4")));

    // The copy changes; memory still answers until the entry is dropped.
    putEntry(QStringLiteral("_SYNC_42"), "newer copy");
    EXPECT_EQ(whole(kRef), QByteArray("copy"));
    store->removeMediaCache(kRef);
    EXPECT_EQ(whole(kRef), QByteArray("newer copy"));
}

// Backdating adds up: the first shift leaves 500 ms to the limit, and the second, of 1000 ms, puts
// both entries 500 ms past it. This works only because a read answered from memory does not
// restart the age. The reads between the two shifts have those 500 ms to finish.
TEST_F(MediaReadTest, WholeFilesAndThumbnailsOlderThanTheirAgeAreReadAgain)
{
    putEntry(QStringLiteral("_SYNC_42"), "first");
    putEntry(QStringLiteral("_THUMB_42"), "first thumb");
    ASSERT_EQ(whole(kRef), QByteArray("first"));
    ASSERT_EQ(thumbnail(kRef), QByteArray("first thumb"));
    putEntry(QStringLiteral("_SYNC_42"), "second");
    putEntry(QStringLiteral("_THUMB_42"), "second thumb");

    // Just within the age: memory.
    store->media().backdate(kRef, scaledAge() - std::chrono::milliseconds(500));
    store->media().backdateThumbnail(kRef, scaledAge() - std::chrono::milliseconds(500));
    EXPECT_EQ(whole(kRef), QByteArray("first"));
    EXPECT_EQ(thumbnail(kRef), QByteArray("first thumb"));

    // Past it: the local copies again.
    store->media().backdate(kRef, std::chrono::milliseconds(1000));
    store->media().backdateThumbnail(kRef, std::chrono::milliseconds(1000));
    EXPECT_EQ(whole(kRef), QByteArray("second"));
    EXPECT_EQ(thumbnail(kRef), QByteArray("second thumb"));
}

// Up to 51 files keep their bytes. The 52nd read releases files 1 to 25 in one go and leaves 27
// with bytes, 26 to 52.
TEST_F(MediaReadTest, AtTheFiftySecondInsertionTheTwentyFiveFilesReadFirstLoseTheirBytes)
{
    for (int i = 1; i <= 52; ++i)
        putEntry(QStringLiteral("_SYNC_%1").arg(i), QByteArray::number(i));
    for (int i = 1; i <= 51; ++i)
        ASSERT_EQ(whole(QStringLiteral("_media_%1").arg(i)), QByteArray::number(i));
    for (int i = 1; i <= 51; ++i)
        EXPECT_TRUE(store->mediaCache().value(QStringLiteral("_media_%1").arg(i)).bytes) << i;

    EXPECT_EQ(whole(QStringLiteral("_media_52")), QByteArray::number(52));
    for (int i = 1; i <= 52; ++i) {
        // value gives an empty MediaCache for a name that is absent, so this check accepts a
        // released file whether its entry is gone or has only lost its bytes.
        const MediaCache entry = store->mediaCache().value(QStringLiteral("_media_%1").arg(i));
        EXPECT_EQ(entry.bytes.has_value(), i > 25) << i;
    }
    // A released file is read again, from its copy.
    EXPECT_EQ(whole(QStringLiteral("_media_3")), QByteArray::number(3));
}

TEST_F(MediaReadTest, AThumbnailAskedOfAFileWithoutOneIsTheWholeFileWhileOffline)
{
    putEntry(QStringLiteral("_SYNC_42"), "whole");
    EXPECT_EQ(thumbnail(kRef), QByteArray("whole"));
    // The whole file goes into the memory of whole files only. Kept as a thumbnail, it would go on
    // answering for one after a real thumbnail became readable.
    EXPECT_TRUE(store->thumbnailCache().isEmpty());
    EXPECT_TRUE(store->mediaCache().contains(kRef));
}

TEST_F(MediaReadTest, ALocalFileIsReadUntilItsUploadThenAsTheMediaItBecame)
{
    const QString local = QStringLiteral("_LOCAL_Clients_Ab3xY_");
    putEntry(local, "picked");
    EXPECT_EQ(whole(local), QByteArray("picked"));

    // Sent: the local entry is gone, the copy of the uploaded media serves it.
    runTask(store->filesStore()->removeFile(local));
    // The read above put the bytes in memory under the local name, so that entry has to go along
    // with the saved file before "picked" can stop being the answer.
    store->removeMediaCache(local);
    store->addUploadedFileUrl(local, kRef);
    putEntry(QStringLiteral("_SYNC_42"), "uploaded copy");
    EXPECT_EQ(whole(local), QByteArray("uploaded copy"));
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("File has been uploaded. Taking it from uploadedFilesUrls")));
    // The bytes are remembered under the name of the uploaded media, so reads by either name share
    // one entry.
    EXPECT_TRUE(store->mediaCache().value(kRef).bytes);
    EXPECT_FALSE(store->mediaCache().contains(local));
}

TEST_F(MediaReadTest, WhatNothingHoldsIsNoneAndLeavesNoEntry)
{
    // A media without a copy, a local name without an entry, a text that is no media reference,
    // and a null string.
    const QStringList references{QStringLiteral("_media_404"), QStringLiteral("_LOCAL_Clients_zzzzzz"),
                                 QStringLiteral("plain text"), QString()};
    for (const QString &reference : references) {
        SCOPED_TRACE(reference.toStdString());
        EXPECT_EQ(whole(reference), std::nullopt);
        EXPECT_EQ(thumbnail(reference), std::nullopt);
    }
    // Offline misses are not remembered, unlike a read that the service fails, which leaves an
    // entry without bytes.
    EXPECT_TRUE(store->mediaCache().isEmpty());
    EXPECT_TRUE(store->thumbnailCache().isEmpty());
}

TEST_F(MediaReadTest, ALocalReferenceReadsNothingOutsideTheSpreadsheetsDirectory)
{
    // A name can lead to a path only when the files are on disk, so this test opens its own store.
    const auto onDisk = openStore(std::nullopt, {}, {}, AsyncStore::LocalFiles::disk);
    const QString dir = supportDir.spreadsheetDir(QString::fromLatin1(kSpreadsheetId));
    // The files a name would reach if it were taken as a path.
    const QStringList references{QStringLiteral("_LOCAL_../../x"), QStringLiteral("_LOCAL_/../x"),
                                 QStringLiteral("_LOCAL_/../../x")};
    QDir().mkpath(dir);
    for (const QString &reference : references) {
        // cleanPath resolves the dots as text. The first two names both give x inside the
        // spreadsheet's directory, because _LOCAL_.. is an ordinary folder name that the next ..
        // cancels; the third gives x one level above. The directory is made first, or opening
        // these files would fail.
        QFile planted(QDir::cleanPath(dir + QLatin1Char('/') + reference));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly)) << planted.fileName().toStdString();
        planted.write("secret");
    }
    for (const QString &reference : references) {
        SCOPED_TRACE(reference.toStdString());
        EXPECT_EQ(runTask(onDisk->getMediaRaw(reference, true)), std::nullopt);
    }
    // The same names as entries of the store are its own.
    runTask(onDisk->filesStore()->saveFile(references[0], "mine"));
    // A name with dots and slashes is still a valid name for an entry, which must be read back
    // under it.
    EXPECT_EQ(runTask(onDisk->getMediaRaw(references[0], true)), QByteArray("mine"));
}

// ---------------------------------------------------------------------------------------------
// With the service

namespace {

class MediaReadServiceTest : public MediaStoreServiceTest {
protected:
    void SetUp() override
    {
        MediaStoreServiceTest::SetUp();
        publishGallery({});
        openStore();
    }
};

} // namespace

// Each stage takes away the source that answered the one before, so the next in line has to
// answer.
TEST_F(MediaReadServiceTest, AThumbnailComesFromMemoryThenItsCopyThenTheServiceThenTheWholeFile)
{
    const QString picture = upload(pngPicture());
    const QString thumbEntry = QStringLiteral("_THUMB_") + idOf(picture);
    const QString syncEntry = QStringLiteral("_SYNC_") + idOf(picture);
    const auto read = [&] { return runTask(store->getMedia(picture, true, PictureFormat::thumbnail)); };

    // The local copy first, which memory then keeps.
    runTask(store->filesStore()->saveFile(thumbEntry, "copied thumb"));
    auto mark = logMark();
    EXPECT_EQ(read(), QByteArray("copied thumb"));
    runTask(store->filesStore()->removeFile(thumbEntry));
    EXPECT_EQ(read(), QByteArray("copied thumb"));
    // Two reads and no request: the copy served the first and memory the second, for the copy was
    // already removed.
    EXPECT_EQ(downloadsSince(mark, picture), 0);

    // Without either, the service's thumbnail: a JPEG, not the PNG sent.
    store->removeThumbnailCache(picture);
    const std::optional<QByteArray> fromService = read();
    ASSERT_TRUE(fromService);
    EXPECT_TRUE(fromService->startsWith("\xFF\xD8"));
    EXPECT_EQ(downloadsSince(mark, picture), 1);
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("Success on readmedia thumbnail ") + picture));

    // The service refusing it, the whole file (from its copy) answers.
    store->removeThumbnailCache(picture);
    runTask(store->filesStore()->saveFile(syncEntry, "whole copy"));
    // The fault hits one download, the thumbnail's. The whole file needs none, as its copy was
    // just saved.
    service().setFault("GET", mediaPath(picture) + "/download", 500, {}, 0, 1);
    EXPECT_EQ(read(), QByteArray("whole copy"));
    const QStringList lines = loggedLines();
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) {
        return line.startsWith(QStringLiteral("Error on readmedia thumbnail ") + picture + QStringLiteral(" = "));
    }));
}

TEST_F(MediaReadServiceTest, TheServiceIsAskedForAWholeFileOnlyForExternalContent)
{
    const QByteArray bytes("%PDF-1.4 a document");
    const QString document = upload(bytes);
    const auto mark = logMark();

    // Without the flag for external content the read ends before the service. That miss must not
    // stand in the way of the next read, which has the flag and may ask.
    EXPECT_EQ(runTask(store->getMediaRaw(document, false)), std::nullopt);
    EXPECT_EQ(downloadsSince(mark, document), 0);
    EXPECT_EQ(runTask(store->getMediaRaw(document, true)), bytes);
    EXPECT_EQ(runTask(store->getMediaRaw(document, true)), bytes);
    EXPECT_EQ(downloadsSince(mark, document), 1);
}

TEST_F(MediaReadServiceTest, AFailedServiceReadIsLoggedAndAnswersNone)
{
    const QString document = upload("bytes");
    service().setFault("GET", mediaPath(document) + "/download", 500, {}, 0, 1);

    EXPECT_EQ(runTask(store->getMediaRaw(document, true)), std::nullopt);
    const QStringList lines = loggedLines();
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(),
                            [](const QString &line) { return line.startsWith(QStringLiteral("Error on readmedia = ")); }));
    // Remembered as a failed read, and asked again on the next read.
    ASSERT_TRUE(store->mediaCache().contains(document));
    // The entry without bytes records the failure but is not taken as an answer: the next read
    // goes to the service again and succeeds, as the fault was set for one request.
    EXPECT_FALSE(store->mediaCache().value(document).bytes);
    EXPECT_EQ(runTask(store->getMediaRaw(document, true)), QByteArray("bytes"));
}

TEST_F(MediaReadServiceTest, ALocalFileAfterItsUploadIsServedFromTheService)
{
    const QByteArray bytes("uploaded bytes");
    const QString local = QStringLiteral("_LOCAL_Clients_Qw3rty");
    // Nothing is saved under the local name, so the bytes can only come by way of the uploaded
    // media.
    store->addUploadedFileUrl(local, upload(bytes));
    EXPECT_EQ(runTask(store->getMediaRaw(local, true)), bytes);
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("File has been uploaded. Taking it from uploadedFilesUrls")));
}

TEST_F(MediaReadServiceTest, AStoreLetGoWhileAReadWaitsForTheServiceLivesUntilTheReadEnds)
{
    const QString picture = upload(pngPicture());
    struct Case {
        const char *name;
        std::optional<PictureFormat> format;
    };
    for (const Case &c : {Case{"whole file", std::nullopt}, Case{"thumbnail", PictureFormat::thumbnail}}) {
        SCOPED_TRACE(c.name);
        // The first case gave up the fixture's store, so the second opens its own.
        if (!store)
            openStore();
        QCoro::Task<std::optional<QByteArray>> read =
            c.format ? store->getMedia(picture, true, c.format) : store->getMediaRaw(picture, true);
        // The task has run up to its wait for the service. A read that had already finished would
        // need no store, and the checks below would prove nothing.
        ASSERT_FALSE(read.isReady());
        // The weak pointer watches the store without keeping it alive. After the reset the pending
        // read is the only owner left; if it held a bare pointer, it would resume in a destroyed
        // store.
        const std::weak_ptr<AsyncStore> held = store;
        store.reset();
        EXPECT_FALSE(held.expired());

        const std::optional<QByteArray> bytes = runTask(std::move(read));
        ASSERT_TRUE(bytes);
        if (c.format) {
            EXPECT_TRUE(bytes->startsWith("\xFF\xD8"));
        } else {
            EXPECT_EQ(*bytes, pngPicture());
        }
        // Nothing but the read held it.
        EXPECT_TRUE(held.expired());
    }
}

TEST_F(MediaReadServiceTest, ReadsOfOnePictureAskedTogetherShareOneServiceRequest)
{
    struct Case {
        const char *name;
        std::optional<PictureFormat> format;
    };
    for (const Case &c : {Case{"whole file", std::nullopt}, Case{"thumbnail", PictureFormat::thumbnail}}) {
        SCOPED_TRACE(c.name);
        // A new picture for each case, so that nothing kept from the case before can answer.
        const QString picture = upload(pngPicture());
        const auto mark = logMark();
        // All asked before any answer: the cells of one picture drawn in one frame.
        std::vector<QCoro::Task<std::optional<QByteArray>>> reads;
        // A task runs on creation until its first wait, so all five have asked before runTask lets
        // an answer in. One request goes out and the other reads wait for its result.
        for (int i = 0; i < 5; ++i)
            reads.push_back(c.format ? store->getMedia(picture, true, c.format) : store->getMediaRaw(picture, true));
        std::optional<QByteArray> first;
        for (auto &read : reads) {
            const std::optional<QByteArray> bytes = runTask(std::move(read));
            ASSERT_TRUE(bytes);
            if (!first)
                first = bytes;
            EXPECT_EQ(*bytes, *first);
        }
        if (c.format) {
            EXPECT_TRUE(first->startsWith("\xFF\xD8"));
        } else {
            EXPECT_EQ(*first, pngPicture());
        }
        EXPECT_EQ(downloadsSince(mark, picture), 1);
        // Once answered, the shared read is over: with memory dropped, the next read asks again.
        store->removeThumbnailCache(picture);
        store->removeMediaCache(picture);
        ASSERT_TRUE(runTask(c.format ? store->getMedia(picture, true, c.format) : store->getMediaRaw(picture, true)));
        // Counted from the same mark: one download for the five shared reads and one for this
        // read. A shared read left in place after its answer would keep the count at 1.
        EXPECT_EQ(downloadsSince(mark, picture), 2);
    }
}
