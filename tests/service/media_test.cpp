// media/spreadsheet/{id}/…: uploads, records, downloads, thumbnails and the size limit.

#include "service_test_support.h"

#include "database.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

using namespace tabulon::test;
using namespace tabulon::test::service;

namespace {

std::string encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// Qt recognises the format from the bytes. Bytes it can't read give a null image, which then fails
// the size checks.
QImage decode(const std::string &bytes)
{
    return QImage::fromData(QByteArray::fromStdString(bytes));
}

// Member order matters: the service must be running before the owner is created, and the
// spreadsheet needs the owner's token.
struct Fixture {
    explicit Fixture(LocalService::Options options = {}) : svc(std::move(options)) {}
    LocalService svc;
    LocalService::User owner = svc.createUser("owner@example.com");
    std::int64_t spreadsheet = svc.createSpreadsheet(owner.token);
    std::string base() const { return "media/spreadsheet/" + std::to_string(spreadsheet); }
};

} // namespace

TEST(Media, UploadAnswers201AndPicturesGetA256PixelThumbnail)
{
    Fixture f;
    // Twice as wide as high, so a longest side of 256 gives a height of 300 × 256 / 600 = 128.
    QImage photo(600, 300, QImage::Format_RGB32);
    photo.fill(QColor(200, 30, 30));
    const auto jpeg = encode(photo, "JPEG");
    const auto reply = f.svc.upload(f.base(), f.owner.token, jpeg);
    ASSERT_EQ(reply.status, 201) << reply.body;
    const auto media = json(reply);
    EXPECT_EQ(media["fileSize"], jpeg.size());
    EXPECT_EQ(media["spreadsheetId"], f.spreadsheet);
    EXPECT_EQ(media["thumbnail"], true);
    EXPECT_EQ(media["uploadedAt"].get<std::string>().back(), 'Z');
    const auto id = std::to_string(media["id"].get<std::int64_t>());

    // The record read later must equal the upload's answer field by field.
    EXPECT_EQ(json(f.svc.call("GET", f.base() + "/media/" + id, f.owner.token)), media);
    const auto whole = f.svc.call("GET", f.base() + "/media/" + id + "/download", f.owner.token);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, jpeg);
    const auto thumbnail = f.svc.call("GET", f.base() + "/media/" + id + "/download?format=thumbnail", f.owner.token);
    ASSERT_EQ(thumbnail.status, 200);
    EXPECT_EQ(thumbnail.header("Content-Type"), "image/jpeg");
    const auto small = decode(thumbnail.body);
    EXPECT_EQ(small.size(), QSize(256, 128));
    // The centre pixel, with room below the original red of 200 because JPEG is lossy.
    EXPECT_GT(QColor(small.pixel(128, 64)).red(), 150);
    EXPECT_EQ(f.svc.call("GET", f.base() + "/media/" + id + "/download?format=large", f.owner.token).status, 400);
}

TEST(Media, TransparentPngThumbnailsAreFlattenedOnWhiteAndSmallPicturesKeepTheirSize)
{
    Fixture f;
    QImage clear(100, 40, QImage::Format_ARGB32);
    // Qt::transparent is black with zero alpha, so a thumbnail that merely dropped the alpha would
    // come out black and fail the lightness check below.
    clear.fill(Qt::transparent);
    const auto media = json(f.svc.upload(f.base(), f.owner.token, encode(clear, "PNG")));
    ASSERT_EQ(media["thumbnail"], true);
    const auto thumbnail = decode(
        f.svc.call("GET", f.base() + "/media/" + std::to_string(media["id"].get<std::int64_t>()) + "/download?format=thumbnail",
                   f.owner.token)
            .body);
    // Both sides are under 256, so the picture is not enlarged.
    EXPECT_EQ(thumbnail.size(), QSize(100, 40));
    EXPECT_GT(QColor(thumbnail.pixel(50, 20)).lightness(), 240);
}

TEST(Media, OtherFilesHaveNoThumbnailAndAnswerTheirBytes)
{
    Fixture f;
    const std::string pdf = "%PDF-1.4 not really";
    const auto media = json(f.svc.upload(f.base(), f.owner.token, pdf));
    EXPECT_EQ(media["thumbnail"], false);
    // Asking for the thumbnail of a file that has none is no error; the answer is the file itself.
    const auto reply = f.svc.call(
        "GET", f.base() + "/media/" + std::to_string(media["id"].get<std::int64_t>()) + "/download?format=thumbnail",
        f.owner.token);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, pdf);
    // A broken picture is kept as a file, only without thumbnail.
    EXPECT_EQ(json(f.svc.upload(f.base(), f.owner.token, "\xFF\xD8\xFF garbage"))["thumbnail"], false);
}

// Both spreadsheets have the same owner, so the 404 comes from the media not being in the
// spreadsheet named by the path and not from a lack of rights.
TEST(Media, BelongToTheirSpreadsheetOnly)
{
    Fixture f;
    const auto other = f.svc.createSpreadsheet(f.owner.token, "Other");
    const auto id = std::to_string(json(f.svc.upload(f.base(), f.owner.token, "bytes"))["id"].get<std::int64_t>());
    const auto otherBase = "media/spreadsheet/" + std::to_string(other);
    EXPECT_EQ(f.svc.call("GET", otherBase + "/media/" + id, f.owner.token).status, 404);
    EXPECT_EQ(f.svc.call("GET", otherBase + "/media/" + id + "/download", f.owner.token).status, 404);
    EXPECT_EQ(f.svc.call("GET", f.base() + "/media/99999", f.owner.token).status, 404);
    EXPECT_EQ(f.svc.upload("media/spreadsheet/99999", f.owner.token, "bytes").status, 404);
    EXPECT_EQ(f.svc.call("POST", f.base(), f.owner.token, R"({"file": "not multipart"})").status, 400);
}

TEST(Media, RefusesFilesOverTheLimitWithItsCode)
{
    LocalService::Options options;
    options.extraArgs = {"--media-max-mb", "1", "--upload-max-mb", "1", "--json-max-mb", "1"};
    Fixture f(options);
    // The limit is inclusive: 1048576 bytes pass and one more is refused. The number at the end of
    // the error code is the limit in megabytes.
    EXPECT_EQ(f.svc.upload(f.base(), f.owner.token, std::string(1024 * 1024, 'x')).status, 201);
    const auto tooLarge = f.svc.upload(f.base(), f.owner.token, std::string(1024 * 1024 + 1, 'x'));
    EXPECT_EQ(tooLarge.status, 400);
    EXPECT_EQ(errorCode(tooLarge), "MEDIA_MAX_SIZE:1");
    // Far beyond the limit the HTTP layer refuses on the headers, with the same code.
    const auto farTooLarge = f.svc.upload(f.base(), f.owner.token, std::string(3 * 1024 * 1024, 'x'));
    EXPECT_EQ(farTooLarge.status, 400);
    EXPECT_EQ(errorCode(farTooLarge), "MEDIA_MAX_SIZE:1");
}

// Follows the number of stored contents while an original and its copy are deleted in turn: 2,
// then 1, then 0.
TEST(Media, BytesGoWithTheLastMediaRecordThatUsesThem)
{
    Fixture f;
    // No cell names this upload, so the copy doesn't take it over and its bytes go when the
    // original spreadsheet is deleted.
    f.svc.upload(f.base(), f.owner.token, "kept bytes");
    const auto id = json(f.svc.upload(f.base(), f.owner.token, "shared bytes"))["id"].get<std::int64_t>();
    const auto sheet = createSheet(f.svc, f.owner.token, f.spreadsheet, "S");
    // The cell text "_media_<id>" is what makes the second upload a referenced one, so it has to
    // be written before the copy is made.
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, sheet, {{"_media_" + std::to_string(id)}}).status, 200);
    const auto copy = json(f.svc.call("POST", "spreadsheets/" + std::to_string(f.spreadsheet) + "/copy", f.owner.token));
    // Counts in the service's own database file through a new connection each time, since the
    // check is about stored bytes and not about media records.
    const auto countContent = [&] {
        tabulon::service::Database db(f.svc.databasePath());
        auto query = db.prepare("SELECT count(*) FROM media_content");
        query.step();
        return query.columnInt(0);
    };
    EXPECT_EQ(countContent(), 2); // the copy shares the bytes of the media it references
    ASSERT_EQ(f.svc.call("DELETE", "spreadsheets/" + std::to_string(f.spreadsheet), f.owner.token).status, 204);
    // Only "shared bytes" is left, held by the copy's record.
    EXPECT_EQ(countContent(), 1);
    // The id is a JSON number, so dump() gives its bare digits for the path.
    ASSERT_EQ(f.svc.call("DELETE", "spreadsheets/" + copy["id"].dump(), f.owner.token).status, 204);
    EXPECT_EQ(countContent(), 0);
}
