// spreadsheets/{id}/permissions and the access matrix of every spreadsheet-level endpoint.

#include "service_test_support.h"
#include "zip_fixture.h"

#include <functional>

using namespace tabulon::test;
using namespace tabulon::test::service;

// Tests the permission rules of spreadsheets through HTTP-like calls against a LocalService. The
// first two tests follow single grants through their life: grant, update, list, refusal and
// revocation, including user names that need percent-encoding. The rest is a table-driven matrix:
// endpoints() pairs each request with the access it needs, prepare() builds a new spreadsheet for
// every role, and allowed() decides whether the success status or 403 is expected. A last test
// covers calls that are tied to no particular spreadsheet and need just a signed-in user.
TEST(Permissions, GrantListAndRevokeByNameOrEmail)
{
    LocalService svc;
    const auto owner = svc.createUser("owner@example.com");
    const auto friendUser = svc.createUser("friend@example.com");
    const auto id = svc.createSpreadsheet(owner.token);
    const auto base = "spreadsheets/" + std::to_string(id) + "/permissions";

    const auto granted = svc.call("POST", base, owner.token,
                                  Json{{"username", "FRIEND@example.com"}, {"permissionType", "VIEW"}}.dump());
    ASSERT_EQ(granted.status, 200);
    EXPECT_EQ(json(granted)["permissionType"], "VIEW");
    // A second grant updates the first.
    EXPECT_EQ(svc.call("POST", base, owner.token, Json{{"username", "friend@example.com"}, {"permissionType", "ADMIN"}}.dump())
                  .status,
              200);
    // Two grants to one user leave a single entry holding the later type: VIEW was replaced by
    // ADMIN.
    const auto list = json(svc.call("GET", base, owner.token));
    ASSERT_EQ(list.size(), 1u); // the owner is never listed
    EXPECT_EQ(list[0]["username"], "friend@example.com");
    EXPECT_EQ(list[0]["email"], "friend@example.com");
    EXPECT_EQ(list[0]["permissionType"], "ADMIN");
    EXPECT_TRUE(list[0]["id"].is_number_integer());

    struct Case {
        Json body;
        const char *code;
    };
    // The three refusals are an unknown user, the owner as target, and OWNER as a type. Ownership
    // moves through newOwnerMail on PUT spreadsheets/{id} instead, as the endpoint table shows.
    const Case refused[] = {
        {{{"username", "nobody@example.com"}, {"permissionType", "VIEW"}}, "USER_NOT_FOUND"},
        {{{"username", "owner@example.com"}, {"permissionType", "EDIT"}}, "TARGET_USER_IS_OWNER"},
        {{{"username", "friend@example.com"}, {"permissionType", "OWNER"}}, "VALIDATION_ERROR"},
    };
    for (const auto &c : refused)
        EXPECT_EQ(errorCode(svc.call("POST", base, owner.token, c.body.dump())), c.code) << c.body.dump();

    EXPECT_EQ(errorCode(svc.call("DELETE", base + "/owner@example.com", owner.token)), "TARGET_USER_IS_OWNER");
    EXPECT_EQ(svc.call("DELETE", base + "/friend@example.com", owner.token).status, 204);
    // Revoking is not idempotent: with the grant already gone, the same call answers 404 rather
    // than 204.
    EXPECT_EQ(svc.call("DELETE", base + "/friend@example.com", owner.token).status, 404);
    // The friend's token still identifies a user, so losing the grant shows as 403 and not as 401.
    EXPECT_EQ(svc.call("GET", "spreadsheets/" + std::to_string(id), friendUser.token).status, 403);
}

// Creates two accounts whose names differ only in how often "%41" is decoded, grants both, revokes
// one by its encoded name and checks by email which one is left.
TEST(Permissions, RevocationDecodesTheUserNameExactlyOnce)
{
    LocalService svc;
    const auto owner = svc.createUser("owner@example.com");
    const auto admin = svc.adminToken();
    // A user name holding "/", "+", a blank, an escape-looking "%41" and a non-ASCII letter.
    const std::string odd = "a/b+c %41\xC3\xA9";
    ASSERT_EQ(svc.call("POST", "users", admin, Json{{"username", odd}, {"email", "odd@example.com"}, {"password", "password-123"}}.dump())
                  .status,
              200);
    // The decoy's name is what the odd name becomes after one decoding too many: "%41" turns into
    // "A". Without this account a double decode would merely miss; with it, the wrong user would
    // lose access.
    ASSERT_EQ(svc.call("POST", "users", admin, Json{{"username", "a/b+c A\xC3\xA9"}, {"email", "decoy@example.com"}, {"password", "password-123"}}.dump())
                  .status,
              200);
    const auto id = svc.createSpreadsheet(owner.token);
    const auto base = "spreadsheets/" + std::to_string(id) + "/permissions";
    // Granting by email keeps the odd name out of the setup, so only the DELETE path exercises the
    // decoding.
    svc.grant(owner.token, id, "odd@example.com", "EDIT");
    svc.grant(owner.token, id, "decoy@example.com", "EDIT");
    // Decoded once, %2F gives "/", %2B gives "+", %20 a blank, %25 gives "%" and %C3%A9 the two
    // UTF-8 bytes of the last letter. So "%2541" yields "%41", and the encoded slash must not
    // split the path into a further segment.
    const auto reply = svc.call("DELETE", base + "/a%2Fb%2Bc%20%2541%C3%A9", owner.token);
    EXPECT_EQ(reply.status, 204);
    const auto left = json(svc.call("GET", base, owner.token));
    ASSERT_EQ(left.size(), 1u);
    // The survivor must be the decoy. A 204 alone would not show which of the two grants was
    // removed.
    EXPECT_EQ(left[0]["email"], "decoy@example.com");
}

// Who may call what: every spreadsheet-level endpoint against every kind of caller.
namespace {

// Stranger and PublicReader are the same account; what differs is whether the spreadsheet was made
// public. The order must match the names in roleName().
enum class Role { Anonymous, Stranger, View, Edit, Admin, Owner, PublicReader, ServiceAdmin };
// Read, Edit, Admin and Owner name the least access that suffices, each admitting fewer roles than
// the one before. ServiceAdmin stands apart and is not a step above Owner.
enum class Need { Read, Edit, Admin, Owner, ServiceAdmin };

// The matrix test runs exactly the roles listed here, so a new enumerator stays untested until it
// is added.
const Role kRoles[] = {Role::Anonymous, Role::Stranger, Role::View,         Role::Edit,
                       Role::Admin,     Role::Owner,    Role::PublicReader, Role::ServiceAdmin};

const char *roleName(Role role)
{
    // Indexed by the numeric value of Role, so inserting or reordering enumerators requires the
    // same change here.
    static const char *names[] = {"anonymous", "stranger", "VIEW", "EDIT", "ADMIN", "OWNER", "public reader", "service admin"};
    return names[static_cast<int>(role)];
}

// The expected policy, kept independent of the service. A service admin gets no access to the
// content of a spreadsheet that was not shared with that account: Need::Read is false for it.
// Anonymous is false throughout, and the matrix test turns that case into 401 before asking here.
bool allowed(Role role, Need need)
{
    switch (need) {
    case Need::Read:
        return role == Role::View || role == Role::Edit || role == Role::Admin || role == Role::Owner ||
               role == Role::PublicReader;
    // Making a spreadsheet public opens reading only, so PublicReader is missing from here on.
    case Need::Edit:
        return role == Role::Edit || role == Role::Admin || role == Role::Owner;
    case Need::Admin:
        return role == Role::Admin || role == Role::Owner;
    case Need::Owner:
        return role == Role::Owner;
    case Need::ServiceAdmin:
        return role == Role::ServiceAdmin;
    }
    return false;
}

// A fresh spreadsheet with grants, two sheets with rows and a media.
struct Scenario {
    std::int64_t spreadsheet = 0;
    std::int64_t sheet = 0;
    // Stays without rows; it is the sheet that DELETE sheets/{id} removes.
    std::int64_t otherSheet = 0;
    std::int64_t media = 0;
    std::int64_t version = 0;
    std::string checksum; // as the owner computes it
};

// One row of the matrix: success is the status for callers that satisfy need, and call sends the
// request and returns the reply to be judged.
struct Endpoint {
    const char *name;
    Need need;
    int success;
    // The generic lambdas in endpoints() are instantiated with these types, so they can use only
    // const members of LocalService.
    std::function<HttpReply(const LocalService &, const Scenario &, const std::string &token)> call;
};

std::string sid(const Scenario &s)
{
    return std::to_string(s.spreadsheet);
}

std::string sheetPath(const Scenario &s, const std::string &rest)
{
    return "sheets/" + std::to_string(s.sheet) + rest;
}

// The smallest useful import: a zip with one stored entry, data.csv, holding one row with one
// cell.
std::string importArchive()
{
    return zipfixture::archive({zipfixture::stored("data.csv", "x\r\n")});
}

// The list is a function-local static, built on first use, so it is ready whenever the
// instantiation below asks for its size. Tests refer to entries by index. Requests must be valid
// for the scenario from prepare(), or an allowed caller would fail for reasons other than access.
const std::vector<Endpoint> &endpoints()
{
    static const std::vector<Endpoint> list = {
        {"GET spreadsheets/{id}", Need::Read, 200,
         [](auto &svc, auto &s, auto &t) { return svc.call("GET", "spreadsheets/" + sid(s), t); }},
        {"PUT spreadsheets/{id}", Need::Admin, 200,
         [](auto &svc, auto &s, auto &t) {
             return svc.call("PUT", "spreadsheets/" + sid(s), t, R"({"name":"N","description":"","language":"en"})");
         }},
        {"PUT spreadsheets/{id} newOwnerMail", Need::Owner, 200,
         [](auto &svc, auto &s, auto &t) {
             // Same path as the entry above, but naming a new owner raises the need from Admin to
             // Owner: an ADMIN gets 200 there and 403 here. The new owner is an account created in
             // SetUpTestSuite().
             return svc.call("PUT", "spreadsheets/" + sid(s), t,
                             R"({"name":"N","description":"","language":"en","newOwnerMail":"edit@example.com"})");
         }},
        {"DELETE spreadsheets/{id}", Need::Owner, 204,
         [](auto &svc, auto &s, auto &t) { return svc.call("DELETE", "spreadsheets/" + sid(s), t); }},
        {"POST spreadsheets/{id}/copy", Need::Read, 201,
         [](auto &svc, auto &s, auto &t) { return svc.call("POST", "spreadsheets/" + sid(s) + "/copy", t); }},
        {"POST spreadsheets/{id}/copy with permissions", Need::Admin, 201,
         [](auto &svc, auto &s, auto &t) {
             // Any reader may copy the content, but taking the permissions along needs Admin, just
             // as listing them does.
             return svc.call("POST", "spreadsheets/" + sid(s) + "/copy?copyPermissions=true", t);
         }},
        {"PUT spreadsheets/{id}/public", Need::ServiceAdmin, 200,
         [](auto &svc, auto &s, auto &t) { return svc.call("PUT", "spreadsheets/" + sid(s) + "/public?isPublic=true", t); }},
        {"GET permissions", Need::Admin, 200,
         [](auto &svc, auto &s, auto &t) { return svc.call("GET", "spreadsheets/" + sid(s) + "/permissions", t); }},
        {"POST permissions", Need::Admin, 200,
         [](auto &svc, auto &s, auto &t) {
             return svc.call("POST", "spreadsheets/" + sid(s) + "/permissions", t,
                             R"({"username":"view@example.com","permissionType":"EDIT"})");
         }},
        {"DELETE permissions/{username}", Need::Admin, 204,
         [](auto &svc, auto &s, auto &t) {
             // Relies on the VIEW grant made in prepare(); without it the owner would get 404, as
             // the first test shows.
             return svc.call("DELETE", "spreadsheets/" + sid(s) + "/permissions/view@example.com", t);
         }},
        {"POST sheets/sync", Need::Read, 200,
         [](auto &svc, auto &s, auto &t) { return svc.call("POST", "sheets/sync", t, Json{{"sheetId", s.sheet}}.dump()); }},
        {"POST sheets/{id}/rows/multiple", Need::Edit, 200,
         [](auto &svc, auto &s, auto &t) {
             // Calls that change sheet content carry the scenario's checksum as a header, here and
             // in the entries below.
             return svc.call("POST", "sheets/" + std::to_string(s.sheet) + "/rows/multiple", t, R"({"rows":[["x"]]})",
                             checksumHeader(s.checksum));
         }},
        {"PUT sheets/{id}/rows/{row}", Need::Edit, 200,
         [](auto &svc, auto &s, auto &t) {
             return svc.call("PUT", "sheets/" + std::to_string(s.sheet) + "/rows/0", t, R"({"values":["y"]})",
                             checksumHeader(s.checksum));
         }},
        {"DELETE sheets/rows/multiple", Need::Edit, 200,
         [](auto &svc, auto &s, auto &t) {
             // The nested braces build an array holding one object, so the body reads
             // {"rows":[{"sheetId":...,"rowIndex":0}]}.
             return svc.call("DELETE", "sheets/rows/multiple", t,
                             Json{{"rows", {{{"sheetId", s.sheet}, {"rowIndex", 0}}}}}.dump(), checksumHeader(s.checksum));
         }},
        {"DELETE sheets/{id}", Need::Admin, 204,
         [](auto &svc, auto &s, auto &t) { return svc.call("DELETE", "sheets/" + std::to_string(s.otherSheet), t); }},
        {"POST sheets/batchUpdate", Need::Admin, 200,
         [](auto &svc, auto &s, auto &t) {
             return svc.call("POST", "sheets/batchUpdate", t,
                             Json{{"operations", {{{"type", "CLEAR_SHEET"}, {"sheetId", s.sheet}}}}}.dump(),
                             checksumHeader(s.checksum));
         }},
        {"POST media upload", Need::Edit, 201,
         [](auto &svc, auto &s, auto &t) { return svc.upload("media/spreadsheet/" + sid(s), t, "bytes"); }},
        {"GET media", Need::Read, 200,
         [](auto &svc, auto &s, auto &t) {
             return svc.call("GET", "media/spreadsheet/" + sid(s) + "/media/" + std::to_string(s.media), t);
         }},
        {"GET media download", Need::Read, 200,
         [](auto &svc, auto &s, auto &t) {
             return svc.call("GET", "media/spreadsheet/" + sid(s) + "/media/" + std::to_string(s.media) + "/download", t);
         }},
        {"GET versions", Need::Admin, 200,
         [](auto &svc, auto &s, auto &t) { return svc.call("GET", "spreadsheets/" + sid(s) + "/versions", t); }},
        {"POST versions", Need::Admin, 201,
         [](auto &svc, auto &s, auto &t) {
             return svc.call("POST", "spreadsheets/" + sid(s) + "/versions", t, R"({"name":"v"})");
         }},
        {"DELETE versions/{id}", Need::Admin, 204,
         [](auto &svc, auto &s, auto &t) {
             return svc.call("DELETE", "spreadsheets/" + sid(s) + "/versions/" + std::to_string(s.version), t);
         }},
        {"POST versions/{id}/restore", Need::Admin, 200,
         [](auto &svc, auto &s, auto &t) {
             return svc.call("POST", "spreadsheets/" + sid(s) + "/versions/" + std::to_string(s.version) + "/restore", t);
         }},
        {"POST versions/{id}/copy", Need::Admin, 201,
         [](auto &svc, auto &s, auto &t) {
             return svc.call("POST", "spreadsheets/" + sid(s) + "/versions/" + std::to_string(s.version) + "/copy", t);
         }},
        {"GET sheets/{id}/export/medias", Need::Read, 200,
         [](auto &svc, auto &s, auto &t) { return svc.call("GET", sheetPath(s, "/export/medias"), t); }},
        {"POST sheets/{id}/export/zip", Need::Read, 200,
         [](auto &svc, auto &s, auto &t) {
             // Maps a media key to its path in the archive. For media 7 the pair is "_media_7" and
             // "files/7.bin".
             return svc.call("POST", sheetPath(s, "/export/zip"), t,
                             Json{{"csv", "r0\r\n"}, {"medias", {{"_media_" + std::to_string(s.media),
                                                                    "files/" + std::to_string(s.media) + ".bin"}}}}
                                 .dump());
         }},
        {"POST sheets/{id}/import/extract", Need::Admin, 200,
         [](auto &svc, auto &s, auto &t) { return svc.upload(sheetPath(s, "/import/extract"), t, importArchive()); }},
        {"POST sheets/{id}/import/apply", Need::Admin, 200,
         [](auto &svc, auto &s, auto &t) {
             // A staging token of the caller's own, when the caller may stage an import at all.
             const auto extracted = svc.upload(sheetPath(s, "/import/extract"), t, importArchive());
             // A caller refused at the extract step still sends the apply request, with "none" as
             // its token. The apply endpoint must therefore answer 403 for lack of access, not
             // complain about the token.
             const std::string token = extracted.status == 200 ? std::string(json(extracted)["stagingToken"]) : "none";
             return svc.call("POST", sheetPath(s, "/import/apply"), t,
                             Json{{"mode", "add"}, {"stagingToken", token}, {"rows", Json::array({Json::array({"x"})})}, {"fileColumns", Json::array()},
                                  {"cascadeDeletes", Json::array()}}
                                 .dump(),
                             checksumHeader(s.checksum));
         }},
        {"DELETE sheets/{id}/import/staging", Need::Admin, 204,
         [](auto &svc, auto &s, auto &t) { return svc.call("DELETE", sheetPath(s, "/import/staging?token=abc"), t); }},
    };
    return list;
}

// Runs once per endpoint; the parameter is an index into endpoints(). The service and the accounts
// are shared by the whole suite, while spreadsheets are made anew for each role.
class AccessMatrix : public testing::TestWithParam<std::size_t> {
protected:
    // Runs once before the first test of the suite. The keys used here are the ones prepare() and
    // tokenFor() look up, and the email addresses are the ones the grants and request bodies name.
    static void SetUpTestSuite()
    {
        svc = std::make_unique<LocalService>();
        for (const auto *name : {"owner", "view", "edit", "admin", "stranger"})
            users[name] = svc->createUser(std::string(name) + "@example.com");
    }
    static void TearDownTestSuite() { svc.reset(); }

    // Builds the spreadsheet as the owner, so the grants and contents are the same for each role;
    // only the public flag varies.
    Scenario prepare(bool isPublic)
    {
        // operator[] would insert an empty user for a misspelt key, and the calls would then go
        // out with that user's token instead of failing here.
        const auto &owner = users["owner"].token;
        Scenario s;
        s.spreadsheet = svc->createSpreadsheet(owner);
        svc->grant(owner, s.spreadsheet, "view@example.com", "VIEW");
        svc->grant(owner, s.spreadsheet, "edit@example.com", "EDIT");
        svc->grant(owner, s.spreadsheet, "admin@example.com", "ADMIN");
        s.sheet = createSheet(*svc, owner, s.spreadsheet, "Data");
        s.otherSheet = createSheet(*svc, owner, s.spreadsheet, "Other");
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value
        // and cannot be used in a function that returns one.
        EXPECT_EQ(appendRows(*svc, owner, s.spreadsheet, s.sheet, {{"r0"}, {"r1"}}).status, 200);
        s.media = json(svc->upload("media/spreadsheet/" + sid(s), owner, "bytes"))["id"].get<std::int64_t>();
        s.version = json(svc->call("POST", "spreadsheets/" + sid(s) + "/versions", owner))["id"].get<std::int64_t>();
        if (isPublic) {
            // Publishing is done with the service admin's token, since the matrix expects 403 for
            // the owner on that endpoint.
            EXPECT_EQ(svc->call("PUT", "spreadsheets/" + sid(s) + "/public?isPublic=true", svc->adminToken()).status, 200);
        }
        // Taken last, after the rows, media, version and public flag are in place, so that it
        // belongs to the state the tested request meets.
        s.checksum = checksumFor(*svc, owner, s.spreadsheet);
        return s;
    }

    // An empty token stands for a caller who is not signed in.
    std::string tokenFor(Role role)
    {
        switch (role) {
        case Role::Anonymous:
            return {};
        case Role::Stranger:
        case Role::PublicReader:
            return users["stranger"].token;
        case Role::View:
            return users["view"].token;
        case Role::Edit:
            return users["edit"].token;
        case Role::Admin:
            return users["admin"].token;
        case Role::Owner:
            return users["owner"].token;
        case Role::ServiceAdmin:
            return svc->adminToken();
        }
        return {};
    }

    // Static because GoogleTest creates a new fixture object for each test, while the service has
    // to outlive them.
    static std::unique_ptr<LocalService> svc;
    static std::map<std::string, LocalService::User> users;
};

std::unique_ptr<LocalService> AccessMatrix::svc;
std::map<std::string, LocalService::User> AccessMatrix::users;

} // namespace

TEST_P(AccessMatrix, GivesEachCallerTheExpectedStatus)
{
    const auto &endpoint = endpoints()[GetParam()];
    for (const auto role : kRoles) {
        // A new spreadsheet per role keeps the results independent: once the owner's DELETE has
        // succeeded, later roles would otherwise find nothing to act on.
        const auto scenario = prepare(role == Role::PublicReader);
        const auto reply = endpoint.call(*svc, scenario, tokenFor(role));
        // Signing in is checked before access. For PUT spreadsheets/{id}, which needs Admin, this
        // gives 401 for Anonymous, 403 for Edit and 200 for Admin.
        const int expected = role == Role::Anonymous ? 401 : allowed(role, endpoint.need) ? endpoint.success : 403;
        // A mismatch is not fatal, so the remaining roles still run and one test reports all
        // deviations of its endpoint.
        EXPECT_EQ(reply.status, expected) << endpoint.name << " as " << roleName(role) << ": " << reply.body;
    }
}

// Creates one test per table entry, so adding an endpoint to the list is enough to have it
// covered.
INSTANTIATE_TEST_SUITE_P(Endpoints, AccessMatrix, testing::Range<std::size_t>(0, endpoints().size()),
                         [](const testing::TestParamInfo<std::size_t> &param) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names and requires them to be unique. "GET
                             // spreadsheets/{id}" becomes "GET_spreadsheets__id_", so two entries
                             // must differ in more than punctuation.
                             std::string name = endpoints()[param.param].name;
                             for (auto &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// A plain TEST, which does not use the fixture above despite the shared name; hence its own
// service and user.
TEST(AccessMatrix, AccountLevelCallsNeedASignInOnly)
{
    LocalService svc;
    const auto user = svc.createUser("u@example.com");
    struct Case {
        const char *method;
        const char *path;
        const char *body;
        int success;
    };
    // The success status follows the call: creating a spreadsheet answers 201, the others 200.
    // Even the list of public spreadsheets is closed to callers without a token.
    const Case cases[] = {
        {"GET", "spreadsheets", "", 200},
        {"GET", "spreadsheets/public", "", 200},
        {"POST", "spreadsheets", R"({"name":"n","description":"","language":"en"})", 201},
        {"POST", "metrics/collect",
         R"({"platform":"linux","backstoreType":"cloud","nbFrontFiles":"1","nbSyncFiles":"-1","nbDataRequests":"0","nbFileRequests":"0"})",
         200},
    };
    for (const auto &c : cases) {
        // The request is identical in both calls except for the token, so the 401 can only come
        // from the missing sign-in.
        EXPECT_EQ(svc.call(c.method, c.path, {}, c.body).status, 401) << c.path;
        EXPECT_EQ(svc.call(c.method, c.path, user.token, c.body).status, c.success) << c.path;
    }
}
