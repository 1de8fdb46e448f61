// sheets/{sheetId}/export/… and import/…: a sheet's rows and pictures exported as an archive, then
// imported by extract → apply (add or replace) or cancelled, as the application drives them.

#include "service_test_support.h"
#include "zip_fixture.h"

#include "database.h"
#include "spreadsheet_store.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

using namespace tabulon::test;
using namespace tabulon::test::service;

namespace {

std::string png(int width, int height, const QColor &colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The application's CSV: comma, double quotes only where needed, CRLF after each row.
std::string toCsv(const Matrix &rows)
{
    std::string csv;
    for (const auto &row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i)
                csv += ',';
            const auto &field = row[i];
            if (field.find_first_of(",\"\r\n") == std::string::npos) {
                csv += field;
                continue;
            }
            csv += '"';
            for (const char c : field)
                csv += c == '"' ? std::string("\"\"") : std::string(1, c);
            csv += '"';
        }
        csv += "\r\n";
    }
    return csv;
}

std::string sheetPathOfSheetTransfer(std::int64_t sheet, const std::string &rest)
{
    return "sheets/" + std::to_string(sheet) + rest;
}

std::int64_t count(const LocalService &svc, const std::string &sql)
{
    tabulon::service::Database db(svc.databasePath());
    auto query = db.prepare(sql);
    query.step();
    return query.columnInt(0);
}

// A source sheet whose picture column (2) holds two pictures and whose last column (3) is empty
// in every row, and an empty target sheet in another spreadsheet of the same owner.
struct SheetTransferFixture {
    explicit SheetTransferFixture(LocalService::Options options = {}) : svc(std::move(options)) {}
    LocalService svc;
    LocalService::User owner = svc.createUser("owner@example.com");
    std::int64_t source = svc.createSpreadsheet(owner.token, "Source");
    std::int64_t sourceSheet = createSheet(svc, owner.token, source, "Items");
    std::string red = png(40, 20, Qt::red);
    std::string blue = png(30, 30, Qt::blue);
    std::int64_t redId = upload(source, red);
    std::int64_t blueId = upload(source, blue);
    Matrix rows{{"k1", "Alpha, \"quoted\"", ref(redId), ""},
                {"k2", "Beta", "", ""},
                {"k3", "Gamma\nsecond line", ref(blueId), ""}};
    std::int64_t target = svc.createSpreadsheet(owner.token, "Target");
    std::int64_t targetSheet = createSheet(svc, owner.token, target, "Items");

    static std::string ref(std::int64_t id) { return "_media_" + std::to_string(id); }
    std::int64_t upload(std::int64_t spreadsheet, const std::string &bytes) const
    {
        return json(svc.upload("media/spreadsheet/" + std::to_string(spreadsheet), owner.token, bytes))["id"];
    }
    HttpReply extract(std::int64_t sheet, const std::string &archive, const std::string &token = {}) const
    {
        return svc.upload(sheetPathOfSheetTransfer(sheet, "/import/extract"), token.empty() ? owner.token : token, archive);
    }
    std::string stage(const std::string &archive) const
    {
        const auto reply = extract(targetSheet, archive);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return json(reply)["stagingToken"];
    }
    // An apply to a sheet of the target spreadsheet, with its current checksum.
    HttpReply apply(std::int64_t sheet, const Json &body, const std::string &token = {}) const
    {
        return svc.call("POST", sheetPathOfSheetTransfer(sheet, "/import/apply"), token.empty() ? owner.token : token, body.dump(),
                        checksumHeader(checksumFor(svc, owner.token, target)));
    }
    static Json applyBody(const std::string &mode, const std::string &stagingToken, const Matrix &rows,
                          const Json &fileColumns = Json::array({"2"}), const Json &cascade = Json::array())
    {
        return {{"mode", mode}, {"stagingToken", stagingToken}, {"rows", rows}, {"fileColumns", fileColumns},
                {"cascadeDeletes", cascade}};
    }
};

} // namespace

TEST(SheetExport, NamesEachPictureAndPacksTheCsvWithThem)
{
    SheetTransferFixture f;
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.source, f.sourceSheet, f.rows).status, 200);
    const auto medias = f.svc.call("GET", sheetPathOfSheetTransfer(f.sourceSheet, "/export/medias"), f.owner.token);
    ASSERT_EQ(medias.status, 200);
    const Json expected{{SheetTransferFixture::ref(f.redId), "files/" + std::to_string(f.redId) + ".png"},
                        {SheetTransferFixture::ref(f.blueId), "files/" + std::to_string(f.blueId) + ".png"}};
    EXPECT_EQ(json(medias), expected);

    const auto csv = toCsv(f.rows);
    const auto reply =
        f.svc.call("POST", sheetPathOfSheetTransfer(f.sourceSheet, "/export/zip"), f.owner.token, Json{{"csv", csv}, {"medias", expected}}.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/zip");
    const std::map<std::string, std::string> entries{{"data.csv", csv},
                                                     {"files/" + std::to_string(f.redId) + ".png", f.red},
                                                     {"files/" + std::to_string(f.blueId) + ".png", f.blue}};
    EXPECT_EQ(zipfixture::entries(reply.body), entries);

    // Names come from the service only: anything else in the map is refused.
    const auto other = f.svc.createSpreadsheet(f.owner.token, "Other");
    const auto foreign = f.upload(other, "foreign");
    const Json refused[] = {
        {{SheetTransferFixture::ref(f.redId), "../../etc/passwd"}},
        {{SheetTransferFixture::ref(f.redId), "files/" + std::to_string(f.redId) + ".jpg"}},
        {{"_media_0" + std::to_string(f.redId), "files/" + std::to_string(f.redId) + ".png"}},
        {{SheetTransferFixture::ref(foreign), "files/" + std::to_string(foreign) + ".bin"}},
        {{SheetTransferFixture::ref(f.redId), 7}},
    };
    for (const auto &map : refused)
        EXPECT_EQ(f.svc.call("POST", sheetPathOfSheetTransfer(f.sourceSheet, "/export/zip"), f.owner.token,
                             Json{{"csv", csv}, {"medias", map}}.dump())
                      .status,
                  400)
            << map.dump();
    const auto bare = f.svc.call("POST", sheetPathOfSheetTransfer(f.sourceSheet, "/export/zip"), f.owner.token, Json{{"csv", ""}}.dump());
    ASSERT_EQ(bare.status, 200);
    EXPECT_EQ(zipfixture::entries(bare.body), (std::map<std::string, std::string>{{"data.csv", ""}}));
}

// The archive's text is deflated, and read back whole both by libzip and by the service's own
// import, whatever its size and content (runs that repeat and runs that do not, across blocks).
TEST(SheetExport, TheCsvIsDeflatedAndReadsBackAsSent)
{
    SheetTransferFixture f;
    std::string repeated;
    std::string mixed;
    unsigned state = 7;
    for (int r = 0; r < 40000; ++r) {
        repeated += "k" + std::to_string(r % 50) + ",open,\"Main street, 1\",2026-12-17\r\n";
        mixed += std::to_string(r) + ",";
        for (int i = 0; i < 24; ++i) {
            state = state * 1103515245u + 12345u;
            mixed += "abcdefghijklmnopqrstuvwxyz0123456789"[(state >> 16) % 36];
        }
        mixed += r % 7 == 0 ? ",\"caf\xC3\xA9 \"\"x\"\"\"\r\n" : ",=A1+B2\r\n";
    }
    const struct {
        const char *name;
        std::string csv;
    } cases[] = {
        {"empty", ""},
        {"one row", "a,b\r\n"},
        {"non-ASCII", "\xC3\xA9t\xC3\xA9,\xE6\x97\xA5\xE6\x9C\xAC,\xF0\x9F\x98\x80\r\n"},
        {"repeated rows", repeated},
        {"mixed rows", mixed},
    };
    const auto path = sheetPathOfSheetTransfer(f.sourceSheet, "/export/zip");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = f.svc.call("POST", path, f.owner.token, Json{{"csv", c.csv}, {"medias", Json::object()}}.dump());
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(zipfixture::entries(reply.body), (std::map<std::string, std::string>{{"data.csv", c.csv}}));
        const auto extracted = f.extract(f.targetSheet, reply.body);
        ASSERT_EQ(extracted.status, 200) << extracted.body;
        EXPECT_EQ(json(extracted)["csv"], c.csv);
        if (c.csv.size() > 1000) {
            zip_error_t error;
            zip_error_init(&error);
            zip_source_t *source = zip_source_buffer_create(reply.body.data(), reply.body.size(), 0, &error);
            zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
            zip_error_fini(&error);
            ASSERT_NE(archive, nullptr);
            zip_stat_t stat;
            ASSERT_EQ(zip_stat_index(archive, 0, 0, &stat), 0);
            EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
            EXPECT_LT(stat.comp_size, stat.size);
            zip_discard(archive);
        }
    }
}

// The CSV text of an export body is read apart from the rest: whatever the body's form, the
// archive holds the text the JSON says, and what is not such a body is refused as before.
TEST(SheetExport, TheCsvIsTheBodysTextWhateverItsForm)
{
    SheetTransferFixture f;
    const auto path = sheetPathOfSheetTransfer(f.sourceSheet, "/export/zip");
    const struct {
        std::string body;
        std::string csv;
    } packed[] = {
        {R"({"csv":"a,b\r\n"})", "a,b\r\n"},
        {" {\n \"medias\" : {} ,\t\"csv\" : \"q\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\\ude00\\u0000\" } ", std::string("q\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\0", 16)},
        {R"({"csv": "first", "csv": "last"})", "last"},
        {R"({"c\u0073v": "escaped name", "other": [1, "}", {"csv": 2}]})", "escaped name"},
        {R"({"csv": "x", "c\u0073v": "escaped last"})", "escaped last"},
        {R"({"other": {"csv": "inner"}, "csv": "outer"})", "outer"},
        {"{\"csv\": \"caf\xC3\xA9\"}", "caf\xC3\xA9"},
    };
    for (const auto &c : packed) {
        const auto reply = f.svc.call("POST", path, f.owner.token, c.body);
        ASSERT_EQ(reply.status, 200) << c.body << " " << reply.body;
        EXPECT_EQ(zipfixture::entries(reply.body), (std::map<std::string, std::string>{{"data.csv", c.csv}})) << c.body;
    }
    const struct {
        std::string body;
        std::string message;
    } refused[] = {
        {R"({"csv": 5})", "\"csv\" must be a text"},
        {R"({"medias": {}})", "\"csv\" must be a text"},
        {R"({"csv": "a", "medias": 5})", "\"medias\" must be an object"},
        {R"({"csv": "a\x"})", "The body is not valid JSON"},
        {R"({"csv": "\ud83d"})", "The body is not valid JSON"},
        {R"({"csv": "\ude00x"})", "The body is not valid JSON"},
        {R"({"csv": "\u12"})", "The body is not valid JSON"},
        {"{\"csv\": \"raw\ttab\"}", "The body is not valid JSON"},
        {"{\"csv\": \"\xC3\x28\"}", "The body is not valid JSON"},
        {R"({"csv": "a", "medias": {})", "The body is not valid JSON"},
        {R"({"csv": "a"} trailing)", "The body is not valid JSON"},
        {R"({"csv": "a" "medias": {}})", "The body is not valid JSON"},
        {R"({"csv": "a", "x": tru})", "The body is not valid JSON"},
        {R"(["csv", "a"])", "request body must be a JSON object"},
    };
    for (const auto &c : refused) {
        const auto reply = f.svc.call("POST", path, f.owner.token, c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(json(reply)["message"], c.message) << c.body;
    }
}

TEST(SheetImport, AnExportedArchiveImportsInAddAndReplaceModeWithTheTargetsOwnPictures)
{
    SheetTransferFixture f;
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.source, f.sourceSheet, f.rows).status, 200);
    const auto medias = json(f.svc.call("GET", sheetPathOfSheetTransfer(f.sourceSheet, "/export/medias"), f.owner.token));
    auto exported = f.rows;
    for (auto &row : exported)
        if (!row[2].empty())
            row[2] = medias[row[2]];
    const auto csv = toCsv(exported);
    const auto archive =
        f.svc.call("POST", sheetPathOfSheetTransfer(f.sourceSheet, "/export/zip"), f.owner.token, Json{{"csv", csv}, {"medias", medias}}.dump())
            .body;

    const auto extracted = f.extract(f.targetSheet, archive);
    ASSERT_EQ(extracted.status, 200) << extracted.body;
    EXPECT_EQ(json(extracted)["csv"], csv);
    const std::string token = json(extracted)["stagingToken"];
    EXPECT_GE(token.size(), 22u); // 128 bits

    const auto applied = f.apply(f.targetSheet, SheetTransferFixture::applyBody("add", token, exported));
    ASSERT_EQ(applied.status, 200) << applied.body;
    const Matrix written = json(applied)["rows"];
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[1], exported[1]); // no picture, empty last column kept
    EXPECT_EQ(written[0][3], "");
    for (const auto &[row, bytes] : {std::pair{0, f.red}, std::pair{2, f.blue}}) {
        const auto &cell = written[static_cast<std::size_t>(row)][2];
        ASSERT_EQ(cell.rfind("_media_", 0), 0u) << cell;
        const auto media = "media/spreadsheet/" + std::to_string(f.target) + "/media/" + cell.substr(7);
        EXPECT_EQ(json(f.svc.call("GET", media, f.owner.token))["thumbnail"], true);
        EXPECT_EQ(f.svc.call("GET", media + "/download", f.owner.token).body, bytes);
        EXPECT_NE(cell, f.rows[static_cast<std::size_t>(row)][2]);
    }
    EXPECT_EQ(readSheet(f.svc, f.owner.token, f.targetSheet), trimmed(written));
    // Applied once: the staging is gone.
    EXPECT_EQ(errorCode(f.apply(f.targetSheet, SheetTransferFixture::applyBody("add", token, exported))), "IMPORT_STAGING_NOT_FOUND");

    // A second add-mode import answers its own row only, not the whole sheet.
    const auto again = f.apply(f.targetSheet, SheetTransferFixture::applyBody("add", f.stage(archive), {exported[0]}));
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(json(again)["rows"].size(), 1u);
    EXPECT_EQ(readSheet(f.svc, f.owner.token, f.targetSheet).size(), 4u);

    // The same archive in replace mode: the sheet holds exactly its rows again.
    const auto replaced = f.apply(f.targetSheet, SheetTransferFixture::applyBody("replace", f.stage(archive), exported));
    ASSERT_EQ(replaced.status, 200) << replaced.body;
    const Matrix replacing = json(replaced)["rows"];
    ASSERT_EQ(replacing.size(), 3u);
    EXPECT_EQ(replacing[1], exported[1]);
    EXPECT_EQ(f.svc.call("GET", "media/spreadsheet/" + std::to_string(f.target) + "/media/" + replacing[2][2].substr(7) + "/download",
                         f.owner.token)
                  .body,
              f.blue);
    EXPECT_EQ(readSheet(f.svc, f.owner.token, f.targetSheet), trimmed(replacing));
}

TEST(SheetImport, ReplaceModeMakesTheRowsExactlyTheImportedOnesAndDeletesTheCascadedRows)
{
    SheetTransferFixture f;
    const auto orders = createSheet(f.svc, f.owner.token, f.target, "Orders");
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.target, f.targetSheet, {{"old1"}, {"old2"}, {"old3"}}).status, 200);
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.target, orders, {{"o0", "old1"}, {"o1"}, {"o2", "old3"}}).status, 200);
    const auto own = f.upload(f.target, png(8, 8, Qt::green));
    const auto token = f.stage(zipfixture::archive({zipfixture::stored("data.csv", "n1,files/a.png\r\nn2,_media_x\r\n"),
                                                    zipfixture::stored("files/a.png", f.red)}));
    const Matrix rows{{"n1", "files/a.png"}, {"n2", SheetTransferFixture::ref(own)}, {"n3", ""}};
    const auto reply = f.apply(f.targetSheet,
                               SheetTransferFixture::applyBody("replace", token, rows, Json::array({1}),
                                                  Json::array({{{"sheetId", orders}, {"rowIndex", 0}},
                                                               {{"sheetId", orders}, {"rowIndex", 2}}})));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Matrix written = json(reply)["rows"];
    ASSERT_EQ(written.size(), 3u);
    EXPECT_NE(written[0][1], "files/a.png");
    EXPECT_EQ(written[1][1], SheetTransferFixture::ref(own)); // already this spreadsheet's: kept
    EXPECT_EQ(readSheet(f.svc, f.owner.token, f.targetSheet), trimmed(written));
    EXPECT_EQ(readSheet(f.svc, f.owner.token, orders), (Matrix{{"o1"}}));
}

TEST(SheetImport, RefusalsChangeNothingAndKeepTheStagingForARetry)
{
    SheetTransferFixture f;
    const auto admin = f.svc.createUser("admin2@example.com");
    f.svc.grant(f.owner.token, f.target, admin.email, "ADMIN");
    const auto otherSheet = createSheet(f.svc, f.owner.token, f.target, "Other");
    const auto elsewhere = f.svc.createSpreadsheet(f.owner.token, "Elsewhere");
    const auto elsewhereSheet = createSheet(f.svc, f.owner.token, elsewhere, "Items");
    const auto foreign = f.upload(elsewhere, f.blue);
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.target, otherSheet, {{"x"}}).status, 200);
    const auto token = f.stage(zipfixture::archive({zipfixture::stored("data.csv", "a,files/a.png,\r\n"),
                                                    zipfixture::stored("files/a.png", f.red)}));
    const Matrix rows{{"a", "", "files/a.png"}};
    const auto body = SheetTransferFixture::applyBody("add", token, rows);
    const auto before = getSpreadsheet(f.svc, f.owner.token, f.target);
    const auto mediaBefore = count(f.svc, "SELECT count(*) FROM media");

    const auto stale = f.svc.call("POST", sheetPathOfSheetTransfer(f.targetSheet, "/import/apply"), f.owner.token, body.dump(),
                                  checksumHeader(std::string(64, '0')));
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(errorCode(f.apply(f.targetSheet, body, admin.token)), "IMPORT_STAGING_NOT_FOUND"); // another user
    EXPECT_EQ(errorCode(f.apply(otherSheet, body)), "IMPORT_STAGING_NOT_FOUND");                // another sheet
    const auto missing = f.apply(f.targetSheet, SheetTransferFixture::applyBody("add", token,
                                                                    {{"a", "", "files/none.png"},
                                                                     {"b", "", SheetTransferFixture::ref(foreign)},
                                                                     {"c", "", "files/none.png"},
                                                                     {"d", "", "files/a.png"}}));
    EXPECT_EQ(errorCode(missing), "IMPORT_FILES_NOT_FOUND");
    EXPECT_EQ(json(missing)["message"], "files/none.png, " + SheetTransferFixture::ref(foreign));
    struct Case {
        Json body;
        int status;
    };
    const Case cases[] = {
        {SheetTransferFixture::applyBody("merge", token, rows), 400},
        {SheetTransferFixture::applyBody("add", token, rows, Json::array({"two"})), 400},
        {SheetTransferFixture::applyBody("add", token, rows, Json::array({-1})), 400},
        {SheetTransferFixture::applyBody("add", token, rows, Json::array({"2"}), Json::array({{{"sheetId", otherSheet}, {"rowIndex", 5}}})), 404},
        {SheetTransferFixture::applyBody("add", token, rows, Json::array({"2"}), Json::array({{{"sheetId", elsewhereSheet}, {"rowIndex", 0}}})),
         404},
    };
    for (const auto &c : cases)
        EXPECT_EQ(f.apply(f.targetSheet, c.body).status, c.status) << c.body.dump();
    EXPECT_EQ(getSpreadsheet(f.svc, f.owner.token, f.target), before);
    EXPECT_EQ(count(f.svc, "SELECT count(*) FROM media"), mediaBefore);

    const auto applied = f.apply(f.targetSheet, body);
    ASSERT_EQ(applied.status, 200) << applied.body;
    EXPECT_EQ(readSheet(f.svc, f.owner.token, f.targetSheet).size(), 1u);
}

// The rows go through without a tree: stored and answered byte for byte as the JSON library
// writes them, and a body refused for the first fault in the order the checks always took.
TEST(SheetImport, RowsAreStoredAndAnsweredAsSentAndRefusedInTheChecksOrder)
{
    SheetTransferFixture f(LocalService::Options{.testHooks = true, .extraArgs = {"--max-columns", "3", "--max-cell-bytes", "8"}, .env = {}});
    const Matrix rows{{"q\"b\\s", "\b\f\n\r\t", std::string("\x01\x1f\x7f\0", 4)},
                      {"caf\xC3\xA9", "\xF0\x9F\x98\x80", "/"},
                      {},
                      {"", "x"}};
    const auto reply = f.apply(f.targetSheet, SheetTransferFixture::applyBody("replace", f.stage(zipfixture::archive({zipfixture::stored("data.csv", "a\r\n")})),
                                                                             rows, Json::array()));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, (Json{{"rows", rows}}.dump()));
    {
        tabulon::service::Database db(f.svc.databasePath());
        auto query = db.prepare("SELECT cells FROM sheet_rows WHERE sheet_id = ? ORDER BY position");
        query.bind(1, f.targetSheet);
        for (const auto &row : rows) {
            ASSERT_TRUE(query.step());
            EXPECT_EQ(query.columnText(0), Json(row).dump());
        }
        EXPECT_FALSE(query.step());
    }

    const auto token = f.stage(zipfixture::archive({zipfixture::stored("data.csv", "a\r\n")}));
    const std::string long_(9, 'x');
    const auto body = [&](const char *mode, Json rowsValue, Json fileColumns = Json::array()) {
        return Json{{"mode", mode}, {"stagingToken", token}, {"rows", std::move(rowsValue)}, {"fileColumns", std::move(fileColumns)}};
    };
    const struct {
        Json body;
        std::string message;
    } refused[] = {
        {body("merge", Matrix{{long_}}), "\"mode\" must be add or replace"},
        {Json{{"mode", "add"}, {"rows", Matrix{{long_}}}}, "\"stagingToken\" must be a text"},
        {body("add", Json::array({Json::array({long_}), Json::array({"a", 1})})), "\"rows\" must be a list of texts"},
        {body("add", Json::object({{"a", long_}})), "\"rows\" must be a list"},
        {body("add", nullptr), "\"rows\" must be a list"},
        {body("add", Matrix{{long_}}, Json::array({"two"})), "\"fileColumns\" holds column positions"},
        {body("add", Matrix{{"a", long_, "b", "c"}}), "A row holds at most 3 cells"},
        {body("add", Matrix{{"a"}, {"b", long_}, {"a", "b", "c", "d"}}), "A cell holds at most 8 bytes"},
    };
    for (const auto &c : refused) {
        const auto answer = f.apply(f.targetSheet, c.body);
        EXPECT_EQ(answer.status, 400) << c.body.dump();
        EXPECT_EQ(json(answer)["message"], c.message) << c.body.dump();
    }
    EXPECT_EQ(readSheet(f.svc, f.owner.token, f.targetSheet), trimmed(rows));
}

// A replace notes only what differs from the rows it replaces: a client one version behind gets
// those changes alone.
TEST(SheetImport, ReplaceModeLogsOnlyTheCellsThatDiffer)
{
    SheetTransferFixture f;
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.target, f.targetSheet, {{"a", "b"}, {"c", "d"}, {"e", ""}, {"g", "h"}, {"", ""}})
                  .status,
              200);
    const auto before = sync(f.svc, f.owner.token, f.targetSheet)["version"].get<std::int64_t>();
    const auto token = f.stage(zipfixture::archive({zipfixture::stored("data.csv", "a\r\n")}));
    const auto reply = f.apply(f.targetSheet,
                               SheetTransferFixture::applyBody("replace", token, {{"a", "b"}, {"c", "D"}, {"e"}}, Json::array()));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto delta = sync(f.svc, f.owner.token, f.targetSheet, before);
    EXPECT_EQ(delta["syncType"], "DELTA");
    EXPECT_EQ(delta["changes"], Json::parse(R"([{"row": 1, "col": 1, "newValue": "D", "type": "UPDATE"},
                                                {"row": 3, "col": -1, "type": "DELETE"}])"));
    EXPECT_EQ(readSheet(f.svc, f.owner.token, f.targetSheet), (Matrix{{"a", "b"}, {"c", "D"}, {"e"}}));
}

TEST(SheetImport, CancelAndExpiryRemoveTheStaging)
{
    SheetTransferFixture f;
    const auto archive = zipfixture::archive({zipfixture::stored("data.csv", "a\r\n"), zipfixture::stored("files/a.png", f.red)});
    const auto token = f.stage(archive);
    EXPECT_EQ(count(f.svc, "SELECT count(*) FROM import_staging_files"), 1);
    const auto cancel = sheetPathOfSheetTransfer(f.targetSheet, "/import/staging?token=");
    const auto cancelled = f.svc.call("DELETE", cancel + token, f.owner.token);
    EXPECT_EQ(cancelled.status, 204);
    EXPECT_TRUE(cancelled.body.empty());
    EXPECT_EQ(count(f.svc, "SELECT count(*) FROM import_staging"), 0);
    EXPECT_EQ(count(f.svc, "SELECT count(*) FROM import_staging_files"), 0);
    EXPECT_EQ(errorCode(f.apply(f.targetSheet, SheetTransferFixture::applyBody("add", token, {{"a"}}))), "IMPORT_STAGING_NOT_FOUND");
    EXPECT_EQ(f.svc.call("DELETE", cancel + token, f.owner.token).status, 204); // already gone
    EXPECT_EQ(f.svc.call("DELETE", sheetPathOfSheetTransfer(f.targetSheet, "/import/staging"), f.owner.token).status, 400);

    // Another user's cancel of a token leaves it alone.
    const auto admin = f.svc.createUser("admin2@example.com");
    f.svc.grant(f.owner.token, f.target, admin.email, "ADMIN");
    const auto kept = f.stage(archive);
    EXPECT_EQ(f.svc.call("DELETE", cancel + kept, admin.token).status, 204);
    EXPECT_EQ(count(f.svc, "SELECT count(*) FROM import_staging"), 1);

    // An hour later the staging has expired.
    f.svc.advanceClock(3601);
    EXPECT_EQ(errorCode(f.apply(f.targetSheet, SheetTransferFixture::applyBody("add", kept, {{"a"}}))), "IMPORT_STAGING_NOT_FOUND");
    f.stage(archive); // staging again clears what expired
    EXPECT_EQ(count(f.svc, "SELECT count(*) FROM import_staging"), 1);
    // Staging tokens, sent in query strings and bodies, never reach the log.
    const auto log = f.svc.log();
    for (const auto &secret : {token, kept})
        EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_NE(log.find("/import/staging"), std::string::npos);
}

TEST(SheetImport, ExtractReadsWhatOtherToolsWriteAndRefusesArchivesWithoutUsableData)
{
    LocalService::Options options;
    options.extraArgs = {"--media-max-mb", "1"};
    SheetTransferFixture f(options);
    // Deflated entries, a byte-order mark, a folder entry and files the CSV does not name.
    const auto extracted = f.extract(f.targetSheet, zipfixture::archive({zipfixture::deflated("data.csv", "\xEF\xBB\xBFk,\xC3\xA9t\xC3\xA9\r\n"),
                                                                         zipfixture::stored("files/", ""),
                                                                         zipfixture::deflated("notes/readme.txt", "hello")}));
    ASSERT_EQ(extracted.status, 200) << extracted.body;
    EXPECT_EQ(json(extracted)["csv"], "k,\xC3\xA9t\xC3\xA9\r\n");

    EXPECT_EQ(errorCode(f.extract(f.targetSheet, zipfixture::archive({zipfixture::stored("rows.csv", "a\r\n")}))),
              "IMPORT_MISSING_DATA_CSV");
    EXPECT_EQ(errorCode(f.extract(f.targetSheet, zipfixture::archive({zipfixture::stored("data.csv", "caf\xE9\r\n")}))),
              "IMPORT_CSV_NOT_UTF8");

    // A staged file over the media limit cannot become a media.
    const auto token = f.stage(zipfixture::archive(
        {zipfixture::stored("data.csv", "a,,big.bin\r\n"), zipfixture::stored("big.bin", std::string(1536 * 1024, 'x'))}));
    EXPECT_EQ(errorCode(f.apply(f.targetSheet, SheetTransferFixture::applyBody("add", token, {{"a", "", "big.bin"}}))), "MEDIA_MAX_SIZE:1");
}

namespace {

// An upload as the application sends a picked file: the multipart part carries its name.
HttpReply uploadNamed(const LocalService &svc, const std::string &token, std::int64_t spreadsheet,
                      const std::string &fileName, const std::string &bytes)
{
    const std::string boundary = "----tabulon-named-upload-51c2";
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
                             "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
    return svc.call("POST", "media/spreadsheet/" + std::to_string(spreadsheet), token, body,
                    {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
}

} // namespace

TEST(SheetTransferFileNames, ANameIsKeptAsItsLastPartMadeSafe)
{
    using tabulon::service::spreadsheets::safeFileName;
    const std::string longStem(250, 'a');
    const struct {
        std::string given;
        std::optional<std::string> kept;
    } cases[] = {
        {"invoice.txt", "invoice.txt"},
        {"Facture été 2024.pdf", "Facture été 2024.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\ann\\report.docx", "report.docx"},
        {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
        {"tab\there\x01.txt", "tabhere.txt"},
        {" .hidden. ", "hidden"},
        {"..", std::nullopt},
        {"files/", std::nullopt},
        {"", std::nullopt},
        {"bad\xC3(utf8.txt", std::nullopt},
        {longStem + ".txt", std::string(196, 'a') + ".txt"},
        // A cut never splits a character: "é" is two bytes.
        {"x" + [] { std::string s; for (int i = 0; i < 120; ++i) s += "é"; return s; }() + ".txt",
         "x" + [] { std::string s; for (int i = 0; i < 97; ++i) s += "é"; return s; }() + ".txt"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(safeFileName(c.given), c.kept) << c.given;
}

TEST(SheetTransferFileNames, ADocumentKeepsItsNameThroughTheSheetsExportAndImport)
{
    SheetTransferFixture f;
    const std::string invoice = "Invoice 2024-001\nTotal: 12.50\n";
    const auto named = uploadNamed(f.svc, f.owner.token, f.source, "invoice.txt", invoice);
    ASSERT_EQ(named.status, 201) << named.body;
    const std::int64_t invoiceId = json(named)["id"];
    EXPECT_EQ(json(named)["fileName"], "invoice.txt");
    const std::int64_t hostileId = json(uploadNamed(f.svc, f.owner.token, f.source, "../../x/notes\x01.md", "# notes"))["id"];
    // A quoted name may hold the separator of the header's parameters.
    const auto semicolon = uploadNamed(f.svc, f.owner.token, f.source, "minutes; draft.txt", "minutes");
    EXPECT_EQ(json(semicolon)["fileName"], "minutes; draft.txt");
    const Matrix rows{{"k1", "With a name", SheetTransferFixture::ref(invoiceId), ""},
                      {"k2", "A picture without", SheetTransferFixture::ref(f.redId), ""},
                      {"k3", "Its path dropped", SheetTransferFixture::ref(hostileId), ""}};
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.source, f.sourceSheet, rows).status, 200);

    const auto medias = json(f.svc.call("GET", sheetPathOfSheetTransfer(f.sourceSheet, "/export/medias"), f.owner.token));
    const std::string invoiceEntry = "files/" + std::to_string(invoiceId) + "/invoice.txt";
    EXPECT_EQ(medias, (Json{{SheetTransferFixture::ref(invoiceId), invoiceEntry},
                            {SheetTransferFixture::ref(f.redId), "files/" + std::to_string(f.redId) + ".png"},
                            {SheetTransferFixture::ref(hostileId), "files/" + std::to_string(hostileId) + "/notes.md"}}));
    auto exported = rows;
    for (auto &row : exported)
        row[2] = medias[row[2]];
    const auto archive = f.svc.call("POST", sheetPathOfSheetTransfer(f.sourceSheet, "/export/zip"), f.owner.token,
                                    Json{{"csv", toCsv(exported)}, {"medias", medias}}.dump());
    ASSERT_EQ(archive.status, 200) << archive.body;
    const auto entries = zipfixture::entries(archive.body);
    ASSERT_TRUE(entries.count(invoiceEntry));
    EXPECT_EQ(entries.at(invoiceEntry), invoice);

    // Imported into another spreadsheet: new media under the same names, exported again as such.
    const auto applied = f.apply(f.targetSheet, SheetTransferFixture::applyBody("add", f.stage(archive.body), exported));
    ASSERT_EQ(applied.status, 200) << applied.body;
    const Matrix written = json(applied)["rows"];
    ASSERT_EQ(written.size(), 3u);
    const auto recordOf = [&](const std::string &cell) {
        return json(f.svc.call("GET", "media/spreadsheet/" + std::to_string(f.target) + "/media/" + cell.substr(7), f.owner.token));
    };
    EXPECT_EQ(recordOf(written[0][2])["fileName"], "invoice.txt");
    EXPECT_FALSE(recordOf(written[1][2]).contains("fileName")) << "a name the service made up is not the file's";
    EXPECT_EQ(recordOf(written[2][2])["fileName"], "notes.md");
    const auto again = json(f.svc.call("GET", sheetPathOfSheetTransfer(f.targetSheet, "/export/medias"), f.owner.token));
    EXPECT_EQ(again[written[0][2]], "files/" + written[0][2].substr(7) + "/invoice.txt");
}
