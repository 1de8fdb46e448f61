// spreadsheets/{id}/versions…: listing, creating, deleting, restoring and copying snapshots.

#include "service_test_support.h"

using namespace tabulon::test;
using namespace tabulon::test::service;

namespace {

// Tests snapshots of a spreadsheet from creation to restore and copy. A shared fixture builds a
// spreadsheet with two sheets and one uploaded picture; tests take a version, change the live
// data, then call restore or copy and read the sheets back through the service. Most paths come
// from this helper, which appends an optional rest such as "/5/restore" to the versions path. What
// matters throughout is identity: which sheet ids, media ids and revisions survive, and which are
// made anew.
std::string pathOfVersions(std::int64_t spreadsheet, const std::string &rest = {})
{
    return "spreadsheets/" + std::to_string(spreadsheet) + "/versions" + rest;
}

const LocalService::Headers kJson{{"Content-Type", "application/json"}};

// A spreadsheet with a data sheet holding a picture reference and a structure sheet.
struct Fixture {
    // Members are initialised in the order they are declared and each relies on earlier ones: the
    // service must run before the user is created, and the user must exist before the spreadsheet,
    // the media and the sheets.
    LocalService svc;
    LocalService::User owner = svc.createUser("owner@example.com");
    std::int64_t spreadsheet = svc.createSpreadsheet(owner.token, "Source");
    std::int64_t media = json(svc.upload("media/spreadsheet/" + std::to_string(spreadsheet), owner.token, "picture"))["id"];
    // A cell refers to a picture by this text, for example "_media_7" for media id 7.
    std::string reference = "_media_" + std::to_string(media);
    std::int64_t items = createSheet(svc, owner.token, spreadsheet, "Items");
    std::int64_t metadata = createSheet(svc, owner.token, spreadsheet, "_METADATAS");

    Fixture()
    {
        EXPECT_EQ(appendRows(svc, owner.token, spreadsheet, items, {{"k1", "Alpha", reference}, {"k2", "Beta", ""}}).status,
                  200);
        EXPECT_EQ(appendRows(svc, owner.token, spreadsheet, metadata, {{"spreadsheet"}, {"", "Items"}}).status, 200);
    }
    // Without a name the request has no body at all, only the JSON content type. With one, the
    // name is sent as JSON. The returned object is the service's own description of the version,
    // whose "id" the tests use in later paths.
    Json createVersion(const std::string &name = {}) const
    {
        const auto reply = name.empty() ? svc.call("POST", pathOfVersions(spreadsheet), owner.token, {}, kJson)
                                        : svc.call("POST", pathOfVersions(spreadsheet), owner.token, Json{{"name", name}}.dump());
        EXPECT_EQ(reply.status, 201) << reply.body;
        return json(reply);
    }
};

} // namespace

TEST(Versions, AreCreatedWithOrWithoutNameAndListedNewestFirst)
{
    Fixture f;
    const auto named = f.createVersion("  Before import ");
    // Spaces around the name are trimmed before it is stored.
    EXPECT_EQ(named["versionName"], "Before import");
    EXPECT_EQ(named["sheetCount"], 2); // the structure sheet counts
    EXPECT_EQ(named["createdAt"].get<std::string>().back(), 'Z');
    const auto unnamed = f.createVersion();
    EXPECT_EQ(unnamed["versionName"], "");

    const auto list = json(f.svc.call("GET", pathOfVersions(f.spreadsheet), f.owner.token));
    ASSERT_EQ(list.size(), 2u);
    // Whole objects are compared, so the list must give the same fields and values as the creation
    // replies did.
    EXPECT_EQ(list[0], unnamed);
    EXPECT_EQ(list[1], named);

    const auto other = f.svc.createSpreadsheet(f.owner.token, "Other");
    EXPECT_TRUE(json(f.svc.call("GET", pathOfVersions(other), f.owner.token)).empty());
    EXPECT_EQ(f.svc.call("POST", pathOfVersions(f.spreadsheet), f.owner.token, R"({"name": 3})").status, 400);
}

TEST(Versions, DeletionAnswers204AndOnlyReachesTheSpreadsheetsOwnVersions)
{
    Fixture f;
    const auto id = std::to_string(f.createVersion("v")["id"].get<std::int64_t>());
    const auto other = f.svc.createSpreadsheet(f.owner.token, "Other");
    // The version exists and the caller owns both spreadsheets, so the 404 can only come from the
    // version belonging to a different spreadsheet than the path says.
    for (const auto &[method, rest] : std::vector<std::pair<std::string, std::string>>{
             {"DELETE", "/" + id}, {"POST", "/" + id + "/restore"}, {"POST", "/" + id + "/copy"}})
        EXPECT_EQ(f.svc.call(method, pathOfVersions(other, rest), f.owner.token).status, 404) << method << rest;
    // Success here also shows that the DELETE sent through the other spreadsheet removed nothing.
    const auto deleted = f.svc.call("DELETE", pathOfVersions(f.spreadsheet, "/" + id), f.owner.token);
    EXPECT_EQ(deleted.status, 204);
    EXPECT_TRUE(deleted.body.empty());
    EXPECT_TRUE(json(f.svc.call("GET", pathOfVersions(f.spreadsheet), f.owner.token)).empty());
    EXPECT_EQ(f.svc.call("DELETE", pathOfVersions(f.spreadsheet, "/" + id), f.owner.token).status, 404);
    EXPECT_EQ(f.svc.call("POST", pathOfVersions(f.spreadsheet, "/" + id + "/restore"), f.owner.token).status, 404);
}

TEST(Versions, RestoreBringsBackTheRowsKeepsSheetIdsByNameAndBumpsEveryRevision)
{
    Fixture f;
    const auto version = f.createVersion("v1");
    const auto before = getSpreadsheet(f.svc, f.owner.token, f.spreadsheet);

    // Change rows, drop the structure sheet's rows, add a sheet, delete a sheet.
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, f.items, {{"k3", "Gamma"}}).status, 200);
    // The checksum is fetched after the append above, because a write has to state the present
    // revision and the append has already moved it.
    ASSERT_EQ(f.svc.call("PUT", "sheets/" + std::to_string(f.items) + "/rows/0", f.owner.token,
                         Json{{"values", {"k1", "Changed", ""}}}.dump(),
                         checksumHeader(checksumFor(f.svc, f.owner.token, f.spreadsheet)))
                  .status,
              200);
    const auto extra = createSheet(f.svc, f.owner.token, f.spreadsheet, "Extra");
    ASSERT_EQ(batch(f.svc, f.owner.token, f.spreadsheet, Json::array({{{"type", "CLEAR_SHEET"}, {"sheetId", f.metadata}}}))
                  .status,
              200);
    // Deleting "Items" while only clearing "_METADATAS" sets up both cases: a sheet that must be
    // created again and one whose id can be kept.
    ASSERT_EQ(f.svc.call("DELETE", "sheets/" + std::to_string(f.items), f.owner.token).status, 204);
    // Read after the last change to this sheet, so a higher value later can come only from the
    // restore and not from the clearing.
    const auto metadataVersion = sync(f.svc, f.owner.token, f.metadata)["version"].get<std::int64_t>();

    const auto reply = f.svc.call("POST", pathOfVersions(f.spreadsheet, "/" + std::to_string(version["id"].get<std::int64_t>()) + "/restore"),
                                  f.owner.token, {}, kJson);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto restored = json(reply);
    EXPECT_EQ(restored["userPermission"], "OWNER");
    // "Extra" was added after the version, so the restore removes it and two sheets remain.
    ASSERT_EQ(restored["sheets"].size(), 2u);
    EXPECT_EQ(restored["sheets"][0]["name"], "Items");
    EXPECT_EQ(restored["sheets"][1]["name"], "_METADATAS");
    EXPECT_EQ(restored["sheets"][1]["id"], f.metadata); // kept by name
    const auto newItems = restored["sheets"][0]["id"].get<std::int64_t>();
    EXPECT_NE(newItems, f.items); // it had been deleted: created again
    // The rows are those of the version, without "k3" and "Changed". The second was written with
    // an empty third cell and reads back with two cells, as trailing empty cells are dropped.
    EXPECT_EQ(readSheet(f.svc, f.owner.token, newItems), (Matrix{{"k1", "Alpha", f.reference}, {"k2", "Beta"}}));
    EXPECT_EQ(readSheet(f.svc, f.owner.token, f.metadata), (Matrix{{"spreadsheet"}, {"", "Items"}}));
    EXPECT_EQ(f.svc.call("POST", "sheets/sync", f.owner.token, Json{{"sheetId", extra}}.dump()).status, 404);
    // Every revision moves forward: clients holding the old ones see a stale checksum and re-read.
    EXPECT_GT(restored["updatedAt"].get<std::string>(), before["updatedAt"].get<std::string>());
    // The timestamps are compared as text, which follows time order because they share one fixed
    // format. Index 1 is "_METADATAS" in both replies.
    EXPECT_GT(restored["sheets"][1]["updatedAt"].get<std::string>(), before["sheets"][1]["updatedAt"].get<std::string>());
    EXPECT_GT(sync(f.svc, f.owner.token, f.metadata)["version"].get<std::int64_t>(), metadataVersion);
    // The media the snapshot refers to is still there.
    EXPECT_EQ(f.svc.call("GET", "media/spreadsheet/" + std::to_string(f.spreadsheet) + "/media/" + std::to_string(f.media) + "/download",
                         f.owner.token)
                  .body,
              "picture");
    // Writes go on with the restored revisions.
    EXPECT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, newItems, {{"k4"}}).status, 200);
}

TEST(Versions, CopyMakesANewSpreadsheetWhoseMediaCellsPointAtItsOwnMedia)
{
    Fixture f;
    const auto version = f.createVersion("v1");
    const auto unnamed = f.createVersion();
    const auto admin = f.svc.createUser("admin2@example.com");
    const auto viewer = f.svc.createUser("viewer@example.com");
    f.svc.grant(f.owner.token, f.spreadsheet, admin.email, "ADMIN");
    f.svc.grant(f.owner.token, f.spreadsheet, viewer.email, "VIEW");
    // Written after both versions, so this row must not appear in the copy.
    ASSERT_EQ(appendRows(f.svc, f.owner.token, f.spreadsheet, f.items, {{"k3", "After the version"}}).status, 200);

    const auto copyPath = [&](const Json &v, const std::string &query = {}) {
        return pathOfVersions(f.spreadsheet, "/" + std::to_string(v["id"].get<std::int64_t>()) + "/copy" + query);
    };
    // The copy is made by a user with the ADMIN permission and not by the owner, so the checks
    // below can tell the caller from the source's owner.
    const auto reply = f.svc.call("POST", copyPath(version, "?copyPermissions=true"), admin.token, {}, kJson);
    ASSERT_EQ(reply.status, 201) << reply.body;
    const auto copy = json(reply);
    const auto copyId = copy["id"].get<std::int64_t>();
    // Without a new name the copy is called after the source, with the version's name in brackets.
    EXPECT_EQ(copy["name"], "Source (v1)");
    EXPECT_EQ(copy["ownerUserMail"], admin.email);
    EXPECT_EQ(copy["userPermission"], "OWNER");
    EXPECT_EQ(copy["isPublic"], false);
    ASSERT_EQ(copy["sheets"].size(), 2u);
    const auto rows = readSheet(f.svc, admin.token, copy["sheets"][0]["id"]);
    ASSERT_EQ(rows.size(), 2u); // as at the version
    // The third cell of the first row is where the fixture put the picture reference.
    const auto newReference = rows[0][2];
    ASSERT_NE(newReference, f.reference);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    ASSERT_EQ(newReference.rfind("_media_", 0), 0u);
    // The prefix has 7 characters, so "_media_12" gives the id "12".
    const auto copyMedia = "media/spreadsheet/" + std::to_string(copyId) + "/media/" + newReference.substr(7);
    EXPECT_EQ(f.svc.call("GET", copyMedia + "/download", admin.token).body, "picture");
    // The copy's own media, not the source's.
    EXPECT_EQ(f.svc.call("GET", "media/spreadsheet/" + std::to_string(f.spreadsheet) + "/media/" + newReference.substr(7),
                         f.owner.token)
                  .status,
              404);
    const auto permissions = json(f.svc.call("GET", "spreadsheets/" + std::to_string(copyId) + "/permissions", admin.token));
    // The source had two grants, but the administrator who made the copy now owns it and needs
    // none. Only the viewer's remains, and the source's owner gets no access to the copy.
    ASSERT_EQ(permissions.size(), 1u);
    EXPECT_EQ(permissions[0]["email"], viewer.email);
    EXPECT_TRUE(json(f.svc.call("GET", pathOfVersions(copyId), admin.token)).empty()); // versions are not copied

    const auto unnamedCopy = json(f.svc.call("POST", copyPath(unnamed), f.owner.token));
    // A version without a name is told apart by its id, for example "Source (version 2)".
    EXPECT_EQ(unnamedCopy["name"], "Source (version " + std::to_string(unnamed["id"].get<std::int64_t>()) + ")");
    // An explicit name replaces the derived one. "%20" stands for a space and "%2B" for a plus
    // sign, which would otherwise be open to being read as a space.
    EXPECT_EQ(json(f.svc.call("POST", copyPath(version, "?newName=Archive%20%2B%202024"), f.owner.token))["name"],
              "Archive + 2024");
    // The flag must be a recognised boolean; other text is refused and not taken as false.
    EXPECT_EQ(f.svc.call("POST", copyPath(version, "?copyPermissions=perhaps"), f.owner.token).status, 400);
}
