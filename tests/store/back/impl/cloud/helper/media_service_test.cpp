/*
 * Checks how a Media record is read from and written to JSON, and how MediaService uploads,
 * describes and downloads files that belong to a spreadsheet. The record tests work on JSON
 * literals alone. The service tests run on a fixture that gives each test a new user's account and
 * one spreadsheet; a typical test uploads bytes, turns the returned text id into a number and
 * passes it with the spreadsheet id to the later calls. The last test uses fixed ids instead, to
 * pin each call's method, path and accepted status.
 */
#include "store/back/impl/cloud/helper/media_service.h"

#include "cloud_fixture.h"
#include "support/sample_picture.h"
#include "utils/json.h"


using namespace tabulon;
using namespace tabulon::test;

TEST(MediaRecordTest, ReadsItsMembersAndTheUploadTimeWithItsOwnZone)
{
    const auto utc = Media::fromJson(Json::parse(
        R"({"id": 12, "fileSize": 2048, "spreadsheetId": 7, "uploadedAt": "2024-03-05T10:15:30.123Z", "thumbnail": true})"));
    EXPECT_EQ(utc.id, 12);
    EXPECT_EQ(utc.fileSize, 2048);
    EXPECT_EQ(utc.spreadsheetId, 7);
    EXPECT_EQ(utc.uploadedAt, DateTime::utc(2024, 3, 5, 10, 15, 30, 123));
    EXPECT_TRUE(utc.thumbnail);

    // Without the trailing Z the time is taken as local, not UTC. The two optional members differ
    // when absent: fileSize stays empty, while thumbnail becomes false.
    const auto local = Media::fromJson(Json::parse(R"({"id": 1, "spreadsheetId": 7, "uploadedAt": "2024-03-05T10:15:30"})"));
    EXPECT_EQ(local.uploadedAt, DateTime::local(2024, 3, 5, 10, 15, 30));
    EXPECT_FALSE(local.uploadedAt.isUtc());
    EXPECT_EQ(local.fileSize, std::nullopt);
    EXPECT_FALSE(local.thumbnail);
}

TEST(MediaRecordTest, BadRecordsFailToRead)
{
    // The first three records each lack one required key: id, spreadsheetId, uploadedAt. The rest
    // hold a value of the wrong JSON type; numbers in strings and 1 for true are not converted.
    for (const char *bad : {R"({"spreadsheetId": 7, "uploadedAt": "2024-03-05T10:15:30Z"})",
                            R"({"id": 1, "uploadedAt": "2024-03-05T10:15:30Z"})",
                            R"({"id": 1, "spreadsheetId": 7})",
                            R"({"id": 1, "spreadsheetId": 7, "uploadedAt": 17})",
                            R"({"id": 1, "spreadsheetId": 7, "uploadedAt": "2024-03-05T10:15:30Z", "fileSize": "2"})",
                            R"({"id": 1, "spreadsheetId": 7, "uploadedAt": "2024-03-05T10:15:30Z", "thumbnail": 1})"})
        EXPECT_THROW(Media::fromJson(Json::parse(bad)), JsonTypeError) << bad;
    // Here the JSON type is right but the text is no date, so the error is a FormatException
    // rather than a JsonTypeError.
    EXPECT_THROW(Media::fromJson(Json::parse(R"({"id": 1, "spreadsheetId": 7, "uploadedAt": "soon"})")), FormatException);
}

TEST(MediaRecordTest, WritesItsFiveKeysAndPrintsItsSummary)
{
    // The input keys are in reverse order, so the expected output shows that toJson sets its own
    // order.
    const auto media = Media::fromJson(Json::parse(
        R"({"thumbnail": true, "uploadedAt": "2024-03-05T10:15:30.123Z", "spreadsheetId": 7, "fileSize": 5, "id": 3})"));
    EXPECT_EQ(json::dump(media.toJson()),
              QStringLiteral(R"({"id":3,"fileSize":5,"spreadsheetId":7,"uploadedAt":"2024-03-05T10:15:30.123Z","thumbnail":true})"));
    EXPECT_EQ(media.toString(), QStringLiteral("Media{id: 3, size: 5, thumbnail: true}"));
}

namespace {

class MediaServiceTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, and the account must exist before the spreadsheet can be
        // created with it.
        CloudServiceTest::SetUp();
        account = accountOf(newUser());
        spreadsheetId = runTask(UserSpreadsheetsService(account).createSpreadsheet({}, QStringLiteral("en"),
                                                                                 QStringLiteral("Media"))).id;
    }

    std::shared_ptr<CloudAccount> account;
    qint64 spreadsheetId = 0;
};

// The width in a JPEG's frame header, or -1.
int jpegWidth(const QByteArray &jpeg)
{
    // Starts past the two-byte start marker and takes the first baseline (C0) or progressive (C2)
    // frame header. After the marker come length (2 bytes), precision (1) and height (2), so the
    // width is at offsets 7 and 8, high byte first: 01 00 gives 256. The casts matter because a
    // signed char would never equal 0xFF.
    for (qsizetype i = 2; i + 8 < jpeg.size(); ++i)
        if (uchar(jpeg[i]) == 0xFF && (uchar(jpeg[i + 1]) == 0xC0 || uchar(jpeg[i + 1]) == 0xC2))
            return (uchar(jpeg[i + 7]) << 8) | uchar(jpeg[i + 8]);
    return -1;
}

} // namespace

TEST_F(MediaServiceTest, UploadReadAndDownloadAFile)
{
    MediaService client(account);
    static const char raw[] = "%PDF-1.4\n\x00\x01\x02 binary \xff";
    // The explicit length keeps the bytes after the embedded zero, where a C string would end;
    // minus 1 drops the literal's own terminator.
    const QByteArray bytes(raw, sizeof raw - 1);
    const QString id = runTask(client.uploadMedia(bytes, spreadsheetId));
    bool numeric = false;
    const qint64 mediaId = id.toLongLong(&numeric);
    ASSERT_TRUE(numeric) << id.toStdString();

    const Media media = runTask(client.getMedia(spreadsheetId, mediaId));
    EXPECT_EQ(media.id, mediaId);
    EXPECT_EQ(media.spreadsheetId, spreadsheetId);
    EXPECT_EQ(media.fileSize, bytes.size());
    EXPECT_TRUE(media.uploadedAt.isUtc());
    EXPECT_FALSE(media.thumbnail);
    EXPECT_EQ(runTask(client.downloadMedia(spreadsheetId, mediaId)), bytes);
    // A file with no thumbnail answers the thumbnail format with its original bytes.
    EXPECT_EQ(runTask(client.downloadMedia(spreadsheetId, mediaId, QStringLiteral("thumbnail"))), bytes);
}

TEST_F(MediaServiceTest, PictureHasAThumbnailAskedByFormat)
{
    MediaService client(account);
    const QByteArray picture = pngPicture();
    const qint64 mediaId = runTask(client.uploadMedia(picture, spreadsheetId)).toLongLong();
    EXPECT_TRUE(runTask(client.getMedia(spreadsheetId, mediaId)).thumbnail);
    const QByteArray thumbnail = runTask(client.downloadMedia(spreadsheetId, mediaId, QStringLiteral("thumbnail")));
    // The upload was a PNG, but its thumbnail comes back as a JPEG.
    ASSERT_TRUE(thumbnail.startsWith("\xFF\xD8\xFF"));
    EXPECT_EQ(jpegWidth(thumbnail), 256);
    EXPECT_EQ(runTask(client.downloadMedia(spreadsheetId, mediaId)), picture);

    const auto badFormat = httpFailure(client.downloadMedia(spreadsheetId, mediaId, QStringLiteral("huge & small")));
    ASSERT_TRUE(badFormat);
    EXPECT_EQ(badFormat->statusCode(), 400);
    EXPECT_EQ(badFormat->body(), std::nullopt);
}

TEST_F(MediaServiceTest, MediaOfAnotherSpreadsheetIsNotFound)
{
    MediaService client(account);
    const qint64 mediaId = runTask(client.uploadMedia(QByteArray("x"), spreadsheetId)).toLongLong();
    // Both spreadsheets belong to the same account, so the 404 comes from the mismatched pair of
    // ids, not from a missing right.
    const auto otherId = runTask(UserSpreadsheetsService(account).createSpreadsheet({}, QStringLiteral("en"),
                                                                                  QStringLiteral("Other"))).id;
    const auto failure = httpFailure(client.getMedia(otherId, mediaId));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 404);
}

TEST_F(MediaServiceTest, EveryCallAcceptsOnlyItsStatus)
{
    MediaService c(account);
    // Holds just the three keys that Media::fromJson requires.
    const std::string media = R"({"id": 5, "spreadsheetId": 41, "uploadedAt": "2024-03-05T10:15:30Z"})";
    const std::vector<CallCase> cases = {
        {"uploadMedia", "POST", "/v1/media/spreadsheet/41", 201, false,
         [&] { return ignoreResult(c.uploadMedia(QByteArray("x"), 41)); }, media},
        {"getMedia", "GET", "/v1/media/spreadsheet/41/media/5", 200, false,
         [&] { return ignoreResult(c.getMedia(41, 5)); }, media},
        {"downloadMedia", "GET", "/v1/media/spreadsheet/41/media/5/download", 200, false,
         [&] { return ignoreResult(c.downloadMedia(41, 5, QStringLiteral("thumbnail"))); }, "bytes"},
    };
    expectOnlyTheAcceptedStatus(cases);
}
