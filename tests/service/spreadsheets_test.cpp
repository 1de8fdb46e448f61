// spreadsheets/*: records, listing, changes, owner transfer, deletion, copies, public switch.

#include "service_test_support.h"

using namespace tabulon::test;
using namespace tabulon::test::service;

namespace {

// Exercises the life of a spreadsheet over HTTP: creating, reading, listing, changing, handing
// over, copying, publishing and deleting it. Each test starts a service of its own, creates the
// users it needs, grants them rights and compares the answers they get for the same spreadsheet.
// Rights on a spreadsheet and the role of service administrator are separate, and the tests check
// both sides of that. The path helper joins an id with a rest that brings its own leading slash
// and query.
std::string path(std::int64_t id, const std::string &rest = {})
{
    return "spreadsheets/" + std::to_string(id) + rest;
}

} // namespace

TEST(Spreadsheets, CreationAnswers201WithTheFullRecord)
{
    LocalService svc;
    const auto user = svc.createUser("owner@example.com");
    // The name is padded on purpose: it is stored without the outer spaces.
    const auto reply = svc.call("POST", "spreadsheets", user.token,
                                Json{{"name", " Tasks "}, {"description", "d"}, {"language", "fr"}}.dump());
    ASSERT_EQ(reply.status, 201);
    const auto dto = json(reply);
    EXPECT_EQ(dto["name"], "Tasks");
    EXPECT_EQ(dto["description"], "d");
    EXPECT_EQ(dto["language"], "fr");
    EXPECT_EQ(dto["ownerUsername"], "owner@example.com");
    EXPECT_EQ(dto["ownerUserMail"], "owner@example.com");
    EXPECT_EQ(dto["userPermission"], "OWNER");
    EXPECT_EQ(dto["isPublic"], false);
    // A new spreadsheet has no sheets, but the list is there and empty, so a client need not
    // handle a missing key.
    EXPECT_TRUE(dto["sheets"].is_array() && dto["sheets"].empty());
    EXPECT_FALSE(dto.contains("appVersion"));
    EXPECT_EQ(dto["updatedAt"].get<std::string>().size(), 24u); // YYYY-MM-DDTHH:MM:SS.mmmZ
    EXPECT_EQ(dto["updatedAt"].get<std::string>().back(), 'Z');
    // Once trimmed, a name of spaces is empty and so refused.
    EXPECT_EQ(errorCode(svc.call("POST", "spreadsheets", user.token,
                                 Json{{"name", "  "}, {"description", ""}, {"language", "en"}}.dump())),
              "VALIDATION_ERROR");
}

TEST(Spreadsheets, ReadingTellsMissingFromForbidden)
{
    LocalService svc;
    const auto owner = svc.createUser("owner@example.com");
    const auto stranger = svc.createUser("stranger@example.com");
    const auto id = svc.createSpreadsheet(owner.token);
    EXPECT_EQ(svc.call("GET", path(id), owner.token).status, 200);
    // The spreadsheet exists, so a stranger learns that it is forbidden; an id that was never
    // issued is missing instead.
    EXPECT_EQ(svc.call("GET", path(id), stranger.token).status, 403);
    EXPECT_EQ(svc.call("GET", path(id + 100), owner.token).status, 404);
    // A service administrator gets no implicit access.
    EXPECT_EQ(svc.call("GET", path(id), svc.adminToken()).status, 403);
}

TEST(Spreadsheets, ListsShowOwnSharedAndPublicOnesWithAFilter)
{
    LocalService svc;
    const auto alice = svc.createUser("alice@example.com");
    const auto bob = svc.createUser("bob@example.com");
    // The name has accented capitals and small letters, for the filter below. The public
    // spreadsheet contains the same word, but in small letters.
    const auto own = svc.createSpreadsheet(bob.token, "Bob's Été list");
    const auto shared = svc.createSpreadsheet(alice.token, "Shared budget");
    const auto pub = svc.createSpreadsheet(alice.token, "Public été catalogue");
    // Neither shared nor public, so it must not turn up in the other user's lists.
    svc.createSpreadsheet(alice.token, "Private");
    svc.grant(alice.token, shared, bob.email, "VIEW");
    ASSERT_EQ(svc.call("PUT", path(pub, "/public?isPublic=true"), svc.adminToken()).status, 200);

    const auto mine = json(svc.call("GET", "spreadsheets", bob.token));
    // The user's own and the shared one; public spreadsheets have a list of their own.
    ASSERT_EQ(mine.size(), 2u);
    // Keyed by id, so the check does not depend on the order of the list.
    std::map<std::int64_t, std::string> rights;
    for (const auto &s : mine)
        rights[s["id"]] = s["userPermission"];
    EXPECT_EQ(rights[own], "OWNER");
    EXPECT_EQ(rights[shared], "VIEW");

    // The filter decodes to "ÉTÉ" and must find "Été", so case is ignored for accented letters
    // too. The public spreadsheet would match as well, but is not in this list.
    const auto filtered = json(svc.call("GET", "spreadsheets?filter=%C3%89T%C3%89", bob.token));
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0]["id"], own);

    const auto publicList = json(svc.call("GET", "spreadsheets/public", bob.token));
    ASSERT_EQ(publicList.size(), 1u);
    EXPECT_EQ(publicList[0]["id"], pub);
    // The key is left out, not set to null, for a user without a right of his own. The owner sees
    // "OWNER" in the same list.
    EXPECT_FALSE(publicList[0].contains("userPermission"));
    EXPECT_EQ(json(svc.call("GET", "spreadsheets/public?filter=catalogue", alice.token))[0]["userPermission"], "OWNER");
    EXPECT_TRUE(json(svc.call("GET", "spreadsheets/public?filter=none", bob.token)).empty());
    // A public reader gets the record without a right of his own.
    const auto asReader = json(svc.call("GET", path(pub), bob.token));
    EXPECT_FALSE(asReader.contains("userPermission"));
    EXPECT_EQ(asReader["isPublic"], true);
}

TEST(Spreadsheets, UpdateChangesPropertiesAndBumpsTheRevision)
{
    LocalService svc;
    const auto owner = svc.createUser("owner@example.com");
    const auto id = svc.createSpreadsheet(owner.token, "Before");
    const auto before = getSpreadsheet(svc, owner.token, id)["updatedAt"].get<std::string>();
    const auto reply = svc.call("PUT", path(id), owner.token,
                                Json{{"name", "After"}, {"description", "new"}, {"language", "fr"}}.dump());
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(json(reply)["name"], "After");
    EXPECT_EQ(json(reply)["language"], "fr");
    // Works on text because the timestamps have a fixed width and run from year to millisecond.
    EXPECT_GT(json(reply)["updatedAt"].get<std::string>(), before);
    EXPECT_EQ(errorCode(svc.call("PUT", path(id), owner.token, Json{{"name", ""}}.dump())), "VALIDATION_ERROR");
}

TEST(Spreadsheets, OwnerTransferLeavesTheFormerOwnerNothing)
{
    LocalService svc;
    const auto owner = svc.createUser("owner@example.com");
    const auto heir = svc.createUser("heir@example.com");
    const auto admin = svc.createUser("admin2@example.com");
    const auto id = svc.createSpreadsheet(owner.token);
    // The future owner already holds a right, which the transfer has to turn into ownership and
    // not keep beside it.
    svc.grant(owner.token, id, heir.email, "EDIT");
    svc.grant(owner.token, id, admin.email, "ADMIN");
    // The address is in capitals, while the account was created in small letters: the match
    // ignores case.
    const auto body = Json{{"name", "S"}, {"description", ""}, {"language", "en"}, {"newOwnerMail", "HEIR@example.com"}};
    // Even an ADMIN right does not allow giving the spreadsheet away.
    EXPECT_EQ(svc.call("PUT", path(id), admin.token, body.dump()).status, 403);
    const auto unknown = Json{{"name", "S"}, {"description", ""}, {"language", "en"}, {"newOwnerMail", "x@y.z"}};
    // An unknown address must leave the ownership as it was; the transfer by the same owner below
    // depends on that.
    EXPECT_EQ(errorCode(svc.call("PUT", path(id), owner.token, unknown.dump())), "USER_NOT_FOUND");

    const auto reply = svc.call("PUT", path(id), owner.token, body.dump());
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(json(reply)["ownerUserMail"], "heir@example.com");
    // The answer goes to the former owner, who no longer has a right to report.
    EXPECT_FALSE(json(reply).contains("userPermission"));
    EXPECT_EQ(svc.call("GET", path(id), owner.token).status, 403);
    EXPECT_EQ(getSpreadsheet(svc, heir.token, id)["userPermission"], "OWNER");
    const auto permissions = json(svc.call("GET", path(id, "/permissions"), heir.token));
    // The new owner's EDIT entry is gone and the former owner gets none, which leaves the
    // administrator's.
    ASSERT_EQ(permissions.size(), 1u);
    EXPECT_EQ(permissions[0]["email"], "admin2@example.com");
}

TEST(Spreadsheets, DeletionIsTheOwnersAndAnswers204)
{
    LocalService svc;
    const auto owner = svc.createUser("owner@example.com");
    const auto admin = svc.createUser("admin2@example.com");
    const auto id = svc.createSpreadsheet(owner.token);
    svc.grant(owner.token, id, admin.email, "ADMIN");
    // An ADMIN right covers less than ownership here as well.
    EXPECT_EQ(svc.call("DELETE", path(id), admin.token).status, 403);
    const auto reply = svc.call("DELETE", path(id), owner.token);
    EXPECT_EQ(reply.status, 204);
    EXPECT_TRUE(reply.body.empty());
    // Once deleted, it is missing for its former owner too, so the answer is 404 and not 403.
    // Deleting it twice answers the same.
    EXPECT_EQ(svc.call("GET", path(id), owner.token).status, 404);
    EXPECT_EQ(svc.call("DELETE", path(id), owner.token).status, 404);
}

TEST(Spreadsheets, CopyDuplicatesSheetsAndMediaAndRewritesWholeCellReferences)
{
    LocalService svc;
    const auto owner = svc.createUser("owner@example.com");
    const auto viewer = svc.createUser("viewer@example.com");
    const auto editor = svc.createUser("editor@example.com");
    const auto id = svc.createSpreadsheet(owner.token, "Source");
    // VIEW is enough to make a copy, as the viewer does below. The editor's grant is there to show
    // that rights are not carried over by default.
    svc.grant(owner.token, id, viewer.email, "VIEW");
    svc.grant(owner.token, id, editor.email, "EDIT");
    const auto mediaId = json(svc.upload("media/spreadsheet/" + std::to_string(id), owner.token, "document bytes"))["id"]
                             .get<std::int64_t>();
    const auto ref = "_media_" + std::to_string(mediaId);
    const auto sheet = createSheet(svc, owner.token, id, "Items");
    createSheet(svc, owner.token, id, "_METADATAS");
    // One cell is a reference as a whole, the other only mentions it within a text.
    ASSERT_EQ(appendRows(svc, owner.token, id, sheet, {{"a", ref}, {"see " + ref, ""}}).status, 200);

    const auto copied = svc.call("POST", path(id, "/copy"), viewer.token);
    ASSERT_EQ(copied.status, 201);
    const auto copy = json(copied);
    // The default name when the request gives none.
    EXPECT_EQ(copy["name"], "Copy of Source");
    EXPECT_EQ(copy["ownerUserMail"], "viewer@example.com");
    EXPECT_EQ(copy["userPermission"], "OWNER");
    ASSERT_EQ(copy["sheets"].size(), 2u);
    EXPECT_EQ(copy["sheets"][0]["name"], "Items");
    EXPECT_EQ(copy["sheets"][1]["name"], "_METADATAS");
    // The copy has sheets with ids of their own, so edits to one do not reach the other.
    EXPECT_NE(copy["sheets"][0]["id"], sheet);
    const auto copyId = copy["id"].get<std::int64_t>();
    const auto rows = readSheet(svc, viewer.token, copy["sheets"][0]["id"]);
    ASSERT_EQ(rows.size(), 2u);
    // rfind from position 0 tests for the prefix. It has to hold before the next line cuts off
    // those seven characters.
    ASSERT_EQ(rows[0][1].rfind("_media_", 0), 0u);
    const auto newMedia = rows[0][1].substr(7);
    EXPECT_NE(rows[0][1], ref);
    EXPECT_EQ(rows[1][0], "see " + ref); // not a whole-cell reference: left alone
    // Fetched by the viewer through the copy, to show that the new reference leads to the same
    // bytes.
    const auto download = svc.call("GET", "media/spreadsheet/" + std::to_string(copyId) + "/media/" + newMedia + "/download",
                                   viewer.token);
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, "document bytes");
    // Neither the editor nor the source's owner gets a right on the copy.
    EXPECT_TRUE(json(svc.call("GET", path(copyId, "/permissions"), viewer.token)).empty());
    // Deleting the source leaves the copy's media in place.
    ASSERT_EQ(svc.call("DELETE", path(id), owner.token).status, 204);
    EXPECT_EQ(svc.call("GET", "media/spreadsheet/" + std::to_string(copyId) + "/media/" + newMedia + "/download",
                       viewer.token)
                  .body,
              "document bytes");
}

TEST(Spreadsheets, CopyWithPermissionsNeedsAdminAndSkipsTheCaller)
{
    LocalService svc;
    const auto owner = svc.createUser("owner@example.com");
    const auto admin = svc.createUser("admin2@example.com");
    const auto viewer = svc.createUser("viewer@example.com");
    const auto id = svc.createSpreadsheet(owner.token, "Source");
    svc.grant(owner.token, id, admin.email, "ADMIN");
    svc.grant(owner.token, id, viewer.email, "VIEW");
    // The viewer could make a plain copy; taking the permissions along is what is refused.
    EXPECT_EQ(svc.call("POST", path(id, "/copy?copyPermissions=true"), viewer.token).status, 403);
    // %20 is a space and %2B a plus sign. The plus is escaped because a bare one in a query can be
    // read as a space.
    const auto reply = svc.call("POST", path(id, "/copy?newName=Mine%20%2B%20yours&copyPermissions=true"), admin.token);
    ASSERT_EQ(reply.status, 201);
    EXPECT_EQ(json(reply)["name"], "Mine + yours");
    const auto permissions = json(svc.call("GET", path(json(reply)["id"], "/permissions"), admin.token));
    // The caller owns the copy and so is not listed, and the source's owner is not added; only the
    // viewer's right remains.
    ASSERT_EQ(permissions.size(), 1u);
    EXPECT_EQ(permissions[0]["email"], "viewer@example.com");
    // A value that is neither true nor false is refused, not taken as false.
    EXPECT_EQ(svc.call("POST", path(id, "/copy?copyPermissions=maybe"), admin.token).status, 400);
}

TEST(Spreadsheets, PublicSwitchIsForServiceAdministrators)
{
    LocalService svc;
    const auto owner = svc.createUser("owner@example.com");
    const auto id = svc.createSpreadsheet(owner.token);
    // Owning the spreadsheet is not enough to publish it.
    EXPECT_EQ(svc.call("PUT", path(id, "/public?isPublic=true"), owner.token).status, 403);
    // The new state travels in the query, so the body is empty.
    const auto reply = svc.call("PUT", path(id, "/public?isPublic=true"), svc.adminToken(), {},
                                {{"Content-Type", "application/json"}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(json(reply)["isPublic"], true);
    // A value such as "yes" is refused, and so is a missing parameter: neither falls back to a
    // default.
    EXPECT_EQ(svc.call("PUT", path(id, "/public?isPublic=yes"), svc.adminToken()).status, 400);
    EXPECT_EQ(svc.call("PUT", path(id, "/public"), svc.adminToken()).status, 400);
    // For an administrator an unknown id is missing, even when the switch is to be turned off.
    EXPECT_EQ(svc.call("PUT", path(id + 50, "/public?isPublic=false"), svc.adminToken()).status, 404);
}
