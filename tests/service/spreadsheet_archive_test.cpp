// spreadsheets/{id}/export/zip and spreadsheets/import/zip: a whole spreadsheet as one archive.

#include "service_test_support.h"
#include "zip_fixture.h"

using namespace tabulon::test;
using namespace tabulon::test::service;
namespace zf = tabulon::test::service::zipfixture;

namespace {

// Exports a spreadsheet as a ZIP, imports it again and checks that the copy equals the source
// without depending on it. The tests also cover who may use the two routes and which archives are
// refused. Export and import both need a service administrator, and export needs read access to
// the spreadsheet as well, so tests grant or publish it before exporting. Media are followed
// through cells: a cell holding just "_media_" and an id is a reference, which the import points
// at the copy's own file.
std::string exportPath(std::int64_t id)
{
    return "spreadsheets/" + std::to_string(id) + "/export/zip";
}

// Cuts the seven characters of "_media_" off the cell, so "_media_12" asks for medium 12. The cell
// must be at least that long, or substr throws. The status is dropped: a failed download shows up
// as a body that differs from the expected bytes.
std::string download(const LocalService &svc, const std::string &token, std::int64_t spreadsheet, const std::string &cell)
{
    return svc.call("GET", "media/spreadsheet/" + std::to_string(spreadsheet) + "/media/" + cell.substr(7) + "/download", token)
        .body;
}

} // namespace

TEST(SpreadsheetArchive, ExportThenImportGivesAnEqualSpreadsheetWithItsOwnMedia)
{
    LocalService svc;
    const auto owner = svc.createUser("owner@example.com");
    const auto admin = svc.adminToken();
    const auto id = json(svc.call("POST", "spreadsheets", owner.token,
                                  Json{{"name", "Inventory"}, {"description", "Stock, by shelf"}, {"language", "fr"}}.dump()))["id"]
                        .get<std::int64_t>();
    // Being a service administrator gives no access to the content; without this right the export
    // would answer 403.
    svc.grant(owner.token, id, svc.adminEmail(), "VIEW");
    const auto base = "media/spreadsheet/" + std::to_string(id);
    const auto photo = "_media_" + std::to_string(json(svc.upload(base, owner.token, "photo bytes"))["id"].get<std::int64_t>());
    const auto manual = "_media_" + std::to_string(json(svc.upload(base, owner.token, "%PDF-1.4 manual"))["id"].get<std::int64_t>());
    // No cell refers to this upload, so the archive has to leave it out.
    json(svc.upload(base, owner.token, "never referred to"));
    const auto items = createSheet(svc, owner.token, id, "Items");
    const auto metadata = createSheet(svc, owner.token, id, "_METADATAS");
    createSheet(svc, owner.token, id, "Empty");
    // Holds an empty row between filled ones, a gap before the last cell, text beyond ASCII, and
    // the photo both as a whole cell and inside a sentence.
    const Matrix itemRows{{"k1", "Chair", photo, manual}, {}, {"k2", "T\xC3\xA9l\xC3\xA9phone \xF0\x9F\x98\x80", "", "", "x"},
                          {"k3", "see " + photo, photo}};
    const Matrix metadataRows{{"spreadsheet"}, {"", "sheet", "Items"}, {"", "", "column", "ID"}};
    ASSERT_EQ(appendRows(svc, owner.token, id, items, itemRows).status, 200);
    ASSERT_EQ(appendRows(svc, owner.token, id, metadata, metadataRows).status, 200);

    const auto exported = svc.call("GET", exportPath(id), admin);
    ASSERT_EQ(exported.status, 200) << exported.body;
    EXPECT_EQ(exported.header("Content-Type"), "application/zip");
    const auto entries = zf::entries(exported.body);
    // at throws when the archive has no manifest, which fails the test.
    const auto manifest = Json::parse(entries.at("manifest.json"));
    EXPECT_EQ(manifest["format"], "tabulon-spreadsheet");
    EXPECT_EQ(manifest["formatVersion"], 1);
    // The photo fills two cells and the manual one, which makes two distinct media.
    EXPECT_EQ(manifest["media"].size(), 2u); // the media the cells refer to

    const auto imported = svc.upload("spreadsheets/import/zip", admin, exported.body);
    ASSERT_EQ(imported.status, 200) << imported.body;
    const auto copy = json(imported);
    const auto copyId = copy["id"].get<std::int64_t>();
    EXPECT_NE(copyId, id);
    EXPECT_EQ(copy["name"], "Inventory");
    EXPECT_EQ(copy["description"], "Stock, by shelf");
    EXPECT_EQ(copy["language"], "fr");
    // The copy belongs to whoever imports it, not to the source's owner.
    EXPECT_EQ(copy["ownerUserMail"], svc.adminEmail());
    EXPECT_EQ(copy["userPermission"], "OWNER");
    ASSERT_EQ(copy["sheets"].size(), 3u);
    EXPECT_EQ(copy["sheets"][0]["name"], "Items");
    EXPECT_EQ(copy["sheets"][1]["name"], "_METADATAS");
    EXPECT_EQ(copy["sheets"][2]["name"], "Empty");

    const auto rows = readSheet(svc, admin, copy["sheets"][0]["id"]);
    // Stops the test before the indexing below if rows were lost.
    ASSERT_EQ(rows.size(), 4u);
    // The empty row keeps its place; dropping it would shift the rows after it.
    EXPECT_EQ(rows[1], Matrix::value_type{});
    EXPECT_EQ(rows[2], itemRows[2]);
    EXPECT_EQ(rows[3][1], "see " + photo); // not a whole-cell reference: left as it was
    // The new id is known from the cell alone. Both whole-cell references to the photo must lead
    // to the same new medium.
    const auto newPhoto = rows[0][2];
    EXPECT_NE(newPhoto, photo);
    EXPECT_EQ(rows[3][2], newPhoto);
    EXPECT_EQ(download(svc, admin, copyId, newPhoto), "photo bytes");
    EXPECT_EQ(download(svc, admin, copyId, rows[0][3]), "%PDF-1.4 manual");
    // The structure sheet is copied as plain cells.
    EXPECT_EQ(readSheet(svc, admin, copy["sheets"][1]["id"]), trimmed(metadataRows));
    EXPECT_TRUE(readSheet(svc, admin, copy["sheets"][2]["id"]).empty());
    // The copy's media are its own: deleting the source leaves them.
    ASSERT_EQ(svc.call("DELETE", "spreadsheets/" + std::to_string(id), owner.token).status, 204);
    EXPECT_EQ(download(svc, admin, copyId, newPhoto), "photo bytes");
}

TEST(SpreadsheetArchive, IsForServiceAdministratorsWhoCanReadTheSpreadsheet)
{
    LocalService svc;
    const auto owner = svc.createUser("owner@example.com");
    const auto admin = svc.adminToken();
    const auto id = svc.createSpreadsheet(owner.token);
    EXPECT_EQ(svc.call("GET", exportPath(id), owner.token).status, 403); // owner, not a service administrator
    EXPECT_EQ(svc.call("GET", exportPath(id), admin).status, 403);       // administrator without a right on it
    EXPECT_EQ(svc.call("GET", exportPath(id), {}).status, 401);
    // An unknown id is told apart from a forbidden one, even for an administrator.
    EXPECT_EQ(svc.call("GET", exportPath(id + 100), admin).status, 404);
    // Publishing gives the administrator read access without a grant, which is enough to export.
    ASSERT_EQ(svc.call("PUT", "spreadsheets/" + std::to_string(id) + "/public?isPublic=true", admin).status, 200);
    const auto exported = svc.call("GET", exportPath(id), admin);
    ASSERT_EQ(exported.status, 200);

    // The archive is a valid one from the service itself, so the caller is the reason for the
    // refusal; the administrator's upload of the same bytes succeeds.
    EXPECT_EQ(svc.upload("spreadsheets/import/zip", owner.token, exported.body).status, 403);
    EXPECT_EQ(svc.upload("spreadsheets/import/zip", {}, exported.body).status, 401);
    EXPECT_EQ(svc.upload("spreadsheets/import/zip", admin, exported.body).status, 200);
}

TEST(SpreadsheetArchive, ImportRefusesArchivesOfAnotherLayout)
{
    LocalService svc;
    const auto admin = svc.adminToken();
    // Builds a valid manifest and lets a case replace some of its keys. The replacement is
    // shallow: passing "sheets" swaps the whole list.
    const auto manifest = [](Json changes) {
        Json m{{"format", "tabulon-spreadsheet"}, {"formatVersion", 1}, {"name", "N"}, {"description", ""}, {"language", "en"},
               {"sheets", Json::array({{{"name", "A"}, {"orderIndex", 0}, {"file", "sheets/0.json"}}})},
               {"media", Json::array()}};
        // An argument of {} arrives as null, on which update would throw, so null means the
        // unchanged manifest.
        if (changes.is_object())
            m.update(changes);
        return zf::stored("manifest.json", m.dump());
    };
    const auto sheet = zf::stored("sheets/0.json", R"([["a"]])");
    // Cases such as "a later version" alter one thing in an otherwise valid archive. In "missing
    // sheet file" the manifest names sheets/0.json, but the archive has no such entry.
    const std::pair<const char *, std::string> refused[] = {
        {"no manifest", zf::archive({sheet})},
        {"a sheet's own data.csv", zf::archive({zf::stored("data.csv", "a\r\n")})},
        {"another format", zf::archive({manifest({{"format", "other"}}), sheet})},
        {"a later version", zf::archive({manifest({{"formatVersion", 2}}), sheet})},
        {"blank name", zf::archive({manifest({{"name", "  "}}), sheet})},
        {"missing sheet file", zf::archive({manifest({})})},
        {"sheet not rows of texts", zf::archive({manifest({}), zf::stored("sheets/0.json", R"([["a", 1]])")})},
        {"sheet not JSON", zf::archive({manifest({}), zf::stored("sheets/0.json", "[[")})},
        {"repeated sheet name",
         zf::archive({manifest({{"sheets", Json::array({{{"name", "A"}, {"orderIndex", 0}, {"file", "sheets/0.json"}},
                                                        {{"name", "A"}, {"orderIndex", 1}, {"file", "sheets/1.json"}}})}}),
                      sheet, zf::stored("sheets/1.json", "[]")})},
        {"missing media file", zf::archive({manifest({{"media", Json::array({{{"id", 4}, {"file", "media/4"}}})}}), sheet})},
        {"manifest not JSON", zf::archive({zf::stored("manifest.json", "{"), sheet})},
    };
    // The layout errors share one code, so the case's label is needed to tell which one failed.
    for (const auto &[what, archive] : refused)
        EXPECT_EQ(errorCode(svc.upload("spreadsheets/import/zip", admin, archive)), "IMPORT_INVALID_ZIP") << what;
    // A refused import must leave no half-made spreadsheet behind.
    EXPECT_TRUE(json(svc.call("GET", "spreadsheets", admin)).empty());

    // The unchanged manifest and sheet are accepted, which shows that the refusals above come from
    // what each case altered.
    const auto accepted = svc.upload("spreadsheets/import/zip", admin, zf::archive({manifest({}), sheet}));
    ASSERT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_EQ(readSheet(svc, admin, json(accepted)["sheets"][0]["id"]), (Matrix{{"a"}}));
}
