#include "store/back/impl/cloud/helper/user_spreadsheet_services.h"

#include "cloud_fixture.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "store/back/impl/cloud/helper/sheet_service.h"
#include "utils/json.h"

#include <functional>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const char *kSpreadsheet = R"({"id": 7, "name": "Tasks", "description": "d", "language": "fr",
    "ownerUsername": "alice", "ownerUserMail": "alice@example.com",
    "createdAt": "2024-03-05T10:15:29.001Z", "updatedAt": "2024-03-05T10:15:30.123456Z",
    "sheets": [{"id": 3, "name": "TASKS", "orderIndex": 0, "updatedAt": "2024-03-05T10:15:30.123Z"},
               {"id": 4, "name": "_METADATAS", "orderIndex": 1}],
    "userPermission": "OWNER", "isPublic": true, "appVersion": "1.4"})";

Json withMember(const char *base, const std::string &key, const Json &value)
{
    Json json = json::parse(QByteArray(base));
    json[key] = value;
    return json;
}

Json withoutMember(const char *base, const std::string &key)
{
    Json json = json::parse(QByteArray(base));
    json.erase(key);
    return json;
}

} // namespace

TEST(SpreadsheetRecordsTest, SpreadsheetReadsEveryMember)
{
    const auto dto = SpreadsheetDTO::fromJson(json::parse(QByteArray(kSpreadsheet)));
    EXPECT_EQ(dto.id, 7);
    EXPECT_EQ(dto.name, QStringLiteral("Tasks"));
    EXPECT_EQ(dto.description, QStringLiteral("d"));
    EXPECT_EQ(dto.language, QStringLiteral("fr"));
    EXPECT_EQ(dto.ownerUserMail, QStringLiteral("alice@example.com"));
    EXPECT_EQ(dto.createdAt, DateTime::utc(2024, 3, 5, 10, 15, 29, 1));
    EXPECT_EQ(dto.updatedAt, DateTime::utc(2024, 3, 5, 10, 15, 30, 123, 456));
    ASSERT_EQ(dto.sheets.size(), 2);
    EXPECT_EQ(dto.sheets[0].id, 3);
    EXPECT_EQ(dto.sheets[0].name, QStringLiteral("TASKS"));
    EXPECT_EQ(dto.sheets[0].updatedAt, DateTime::utc(2024, 3, 5, 10, 15, 30, 123));
    EXPECT_EQ(dto.sheets[1].updatedAt, std::nullopt);
    EXPECT_EQ(dto.userPermission, QStringLiteral("OWNER"));
    EXPECT_TRUE(dto.isPublic);
    EXPECT_EQ(dto.appVersion, QStringLiteral("1.4"));
}

TEST(SpreadsheetRecordsTest, AbsentOptionalMembersTakeTheirDefaults)
{
    const auto dto = SpreadsheetDTO::fromJson(json::parse(QByteArray(
        R"({"id": 1, "name": "N", "ownerUsername": "u", "ownerUserMail": "u@x", "description": null})")));
    EXPECT_EQ(dto.description, std::nullopt);
    EXPECT_EQ(dto.language, std::nullopt);
    EXPECT_EQ(dto.createdAt, std::nullopt);
    EXPECT_EQ(dto.updatedAt, std::nullopt);
    EXPECT_TRUE(dto.sheets.isEmpty());
    EXPECT_EQ(dto.userPermission, std::nullopt);
    EXPECT_FALSE(dto.isPublic);
    EXPECT_EQ(dto.appVersion, std::nullopt);
}

TEST(SpreadsheetRecordsTest, DateWithoutZoneIsReadAsUtc)
{
    const auto dto = SpreadsheetDTO::fromJson(withMember(kSpreadsheet, "updatedAt", "2024-03-05T10:15:30.123"));
    EXPECT_EQ(dto.updatedAt, DateTime::utc(2024, 3, 5, 10, 15, 30, 123));
}

TEST(SpreadsheetRecordsTest, BadSpreadsheetsFailToRead)
{
    struct Case {
        const char *what;
        Json json;
    };
    const Case typeErrors[] = {
        {"no id", withoutMember(kSpreadsheet, "id")},
        {"text id", withMember(kSpreadsheet, "id", "7")},
        {"no name", withoutMember(kSpreadsheet, "name")},
        {"no ownerUsername", withoutMember(kSpreadsheet, "ownerUsername")},
        {"null ownerUsername", withMember(kSpreadsheet, "ownerUsername", nullptr)},
        {"no ownerUserMail", withoutMember(kSpreadsheet, "ownerUserMail")},
        {"numeric description", withMember(kSpreadsheet, "description", 3)},
        {"sheets not a list", withMember(kSpreadsheet, "sheets", Json::object())},
        {"sheet without orderIndex", withMember(kSpreadsheet, "sheets", Json::parse(R"([{"id": 1, "name": "A"}])"))},
        {"sheet with text id", withMember(kSpreadsheet, "sheets", Json::parse(R"([{"id": "1", "name": "A", "orderIndex": 0}])"))},
        {"text isPublic", withMember(kSpreadsheet, "isPublic", "true")},
        {"numeric date", withMember(kSpreadsheet, "updatedAt", 1709633730)},
        {"a list", Json::array()},
    };
    for (const auto &c : typeErrors)
        EXPECT_THROW(SpreadsheetDTO::fromJson(c.json), JsonTypeError) << c.what;
    EXPECT_THROW(SpreadsheetDTO::fromJson(withMember(kSpreadsheet, "createdAt", "yesterday")), FormatException);
}

namespace {

// A record as text: every member, or the failure's kind and message.
QString describedRead(const std::function<SpreadsheetDTO()> &read)
{
    const auto date = [](const std::optional<DateTime> &d) {
        return d ? QString::number(d->microsecondsSinceEpoch()) + (d->isUtc() ? QStringLiteral("Z") : QString())
                 : QStringLiteral("-");
    };
    const auto text = [](const std::optional<QString> &t) {
        return t ? QLatin1Char('"') + *t + QLatin1Char('"') : QStringLiteral("-");
    };
    try {
        const SpreadsheetDTO dto = read();
        QString out = QString::number(dto.id) + QLatin1Char('|') + text(dto.name) + QLatin1Char('|')
            + text(dto.description) + QLatin1Char('|') + text(dto.language) + QLatin1Char('|')
            + text(dto.ownerUserMail) + QLatin1Char('|') + date(dto.createdAt) + QLatin1Char('|')
            + date(dto.updatedAt) + QLatin1Char('|') + text(dto.userPermission) + QLatin1Char('|')
            + (dto.isPublic ? QStringLiteral("public") : QStringLiteral("private")) + QLatin1Char('|')
            + text(dto.appVersion);
        for (const SheetSummaryDTO &sheet : dto.sheets)
            out += QStringLiteral("|sheet ") + QString::number(sheet.id) + QLatin1Char(' ') + text(sheet.name)
                + QLatin1Char(' ') + date(sheet.updatedAt);
        return out;
    } catch (const JsonParseError &e) {
        return QStringLiteral("JsonParseError: ") + QString::fromUtf8(e.what());
    } catch (const JsonTypeError &e) {
        return QStringLiteral("JsonTypeError: ") + QString::fromUtf8(e.what());
    } catch (const FormatException &e) {
        return QStringLiteral("FormatException: ") + QString::fromUtf8(e.what());
    }
}

} // namespace

TEST(SpreadsheetRecordsTest, AnswerTextReadsAsItsDocumentDoes)
{
    const QByteArray usual = json::dumpUtf8(json::parse(QByteArray(kSpreadsheet)));
    const auto replaced = [&usual](const char *from, const char *to) {
        QByteArray text = usual;
        EXPECT_TRUE(text.contains(from)) << from;
        return text.replace(from, to);
    };
    const QByteArray texts[] = {
        usual,
        R"({"id":1,"name":"N","ownerUsername":"u","ownerUserMail":"u@x"})",
        R"({"id":-5,"name":"","description":null,"language":null,"ownerUsername":"u","ownerUserMail":"","createdAt":null,"updatedAt":null,"sheets":null,"userPermission":null,"isPublic":null,"appVersion":null})",
        R"({"id":1,"name":"N","ownerUsername":"u","ownerUserMail":"u@x","sheets":[],"isPublic":false})",
        // Texts the service would not write, read all the same.
        replaced(R"("name":"Tasks")", R"("n\u0061me":"Ta\"sks\u00e9\ud83d\ude00\\\/")"),
        replaced(R"("appVersion":"1.4")", R"("appVersion":"1.4","extra":[1,{"a":null}])"),
        replaced(R"("appVersion":"1.4")", R"("appVersion":"1.4","name":"Again")"),
        replaced(R"({"id":3,)", R"({"id":3,"id":9,)"),
        replaced(R"("orderIndex":0)", R"("orderIndex":0,"extra":true)"),
        replaced(R"("name":"Tasks",)", "\n  \"name\" :\t\"Tasks\" ,\r\n"),
        // Numbers that are not plain integers.
        replaced(R"("id":7,)", R"("id":7.0,)"),
        replaced(R"("id":7,)", R"("id":7e0,)"),
        replaced(R"("id":7,)", R"("id":-0,)"),
        replaced(R"("id":7,)", R"("id":07,)"),
        replaced(R"("id":7,)", R"("id":9223372036854775807,)"),
        replaced(R"("id":7,)", R"("id":9223372036854775808,)"),
        replaced(R"("id":7,)", R"("id":-9223372036854775809,)"),
        replaced(R"("orderIndex":1)", R"("orderIndex":1.5)"),
        // Broken texts and strings.
        replaced(R"("name":"Tasks")", R"("name":"Ta\ud800sks")"),
        replaced(R"("name":"Tasks")", "\"name\":\"Ta\tsks\""),
        replaced(R"("name":"Tasks")", "\"name\":\"Ta\xffsks\""),
        replaced(R"("name":"Tasks")", R"("name":"Ta\qsks")"),
        replaced(R"("isPublic":true)", R"("isPublic":tru)"),
        replaced(R"("isPublic":true)", R"("isPublic":truex)"),
        replaced(R"("description":"d")", R"("description":nul)"),
        replaced(R"(,"language")", R"( "language")"),
        usual + " x",
        usual + "{}",
        usual.left(usual.size() - 1),
        "[]",
        "\"text\"",
        "",
        // Members of another type, missing or unreadable.
        replaced(R"("id":7,)", R"("id":"7",)"),
        replaced(R"("id":7,)", ""),
        replaced(R"("ownerUsername":"alice")", R"("ownerUsername":null)"),
        replaced(R"("description":"d")", R"("description":3)"),
        replaced(R"("isPublic":true)", R"("isPublic":"true")"),
        replaced(R"("createdAt":"2024-03-05T10:15:29.001Z")", R"("createdAt":"yesterday")"),
        replaced(R"("createdAt":"2024-03-05T10:15:29.001Z")", R"("createdAt":"2024-03-05T10:15:29.001")"),
        replaced(R"("updatedAt":"2024-03-05T10:15:30.123Z")", R"("updatedAt":17)"),
        replaced(R"(,"orderIndex":1)", ""),
        replaced(R"({"id":4,)", R"({"id":"4",)"),
        replaced(R"({"id":4,)", R"(7,{"id":4,)"),
        replaced(R"("sheets":[)", R"("sheets":{"a":[)"),
    };
    for (const QByteArray &text : texts) {
        const QString expected = describedRead([&text] { return SpreadsheetDTO::fromJson(json::parse(text)); });
        EXPECT_EQ(describedRead([&text] { return SpreadsheetDTO::fromJsonText(text); }), expected)
            << text.toStdString();
    }
}

TEST(SpreadsheetRecordsTest, VersionReadsWithDefaultsAndWritesItsFourKeys)
{
    const auto bare = SpreadsheetVersionDTO::fromJson(Json::parse(R"({"id": 5})"));
    EXPECT_EQ(bare.versionName, QString());
    EXPECT_EQ(bare.createdAt, std::nullopt);
    EXPECT_EQ(bare.sheetCount, 0);
    EXPECT_EQ(json::dump(bare.toJson()), QStringLiteral(R"({"id":5,"versionName":"","createdAt":null,"sheetCount":0})"));

    const auto full = SpreadsheetVersionDTO::fromJson(
        Json::parse(R"({"sheetCount": 3, "createdAt": "2024-03-05T10:15:30.123Z", "versionName": "v1", "id": 6})"));
    EXPECT_EQ(json::dump(full.toJson()),
              QStringLiteral(R"({"id":6,"versionName":"v1","createdAt":"2024-03-05T10:15:30.123Z","sheetCount":3})"));

    for (const char *bad : {R"({})", R"({"id": 5, "versionName": 1})", R"({"id": 5, "sheetCount": "3"})"})
        EXPECT_THROW(SpreadsheetVersionDTO::fromJson(Json::parse(bad)), JsonTypeError) << bad;
}

TEST(SpreadsheetRecordsTest, PermissionTypeIsMatchedWithoutCaseAndFallsBackToView)
{
    const std::pair<const char *, PermissionType> cases[] = {
        {R"("Edit")", PermissionType::edit}, {R"("ADMIN")", PermissionType::admin},
        {R"("view")", PermissionType::view}, {R"("owner")", PermissionType::view},
        {R"("OWNER")", PermissionType::view}, {"null", PermissionType::view},
        {"3", PermissionType::view},
    };
    for (const auto &[value, type] : cases) {
        const auto json = Json::parse(std::string(R"({"id": 1, "username": "u", "email": "e", "permissionType": )")
                                      + value + "}");
        EXPECT_EQ(SpreadsheetPermissionDTO::fromJson(json).permissionType, type) << value;
    }
    EXPECT_EQ(SpreadsheetPermissionDTO::fromJson(Json::parse(R"({"id": 1, "username": "u", "email": "e"})")).permissionType,
              PermissionType::view);
    EXPECT_THROW(SpreadsheetPermissionDTO::fromJson(Json::parse(R"({"id": 1, "username": "u"})")), JsonTypeError);
}

TEST(SpreadsheetRecordsTest, PermissionWritesItsTypeInLowerCase)
{
    const auto permission = SpreadsheetPermissionDTO::fromJson(
        Json::parse(R"({"permissionType": "ADMIN", "email": "e@x", "username": "u", "id": 9})"));
    EXPECT_EQ(json::dump(permission.toJson()),
              QStringLiteral(R"({"id":9,"username":"u","email":"e@x","permissionType":"admin"})"));
}

namespace {

class UserSpreadsheetsServiceTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        owner = newUser();
        client = std::make_unique<UserSpreadsheetsService>(accountOf(owner));
    }

    SpreadsheetDTO create(const QString &name)
    {
        return runTask(client->createSpreadsheet(QStringLiteral("about ") + name, QStringLiteral("en"), name));
    }

    LocalService::User owner;
    std::unique_ptr<UserSpreadsheetsService> client;
};

} // namespace

TEST_F(UserSpreadsheetsServiceTest, CreateReadUpdateAndDeleteASpreadsheet)
{
    const auto created = runTask(client->createSpreadsheet(QStringLiteral("Tâches"), QStringLiteral("fr"),
                                                           QStringLiteral("Plan")));
    EXPECT_EQ(created.name, QStringLiteral("Plan"));
    EXPECT_EQ(created.description, QStringLiteral("Tâches"));
    EXPECT_EQ(created.language, QStringLiteral("fr"));
    EXPECT_EQ(created.ownerUserMail, QString::fromStdString(owner.email));
    EXPECT_EQ(created.userPermission, QStringLiteral("OWNER"));

    const auto read = runTask(client->getSpreadsheetById(created.id));
    EXPECT_EQ(read.name, QStringLiteral("Plan"));

    const auto other = newUser();
    const auto updated = runTask(client->updateSpreadsheet(QStringLiteral("new"), QStringLiteral("en"),
                                                           QStringLiteral("Plan 2"), std::nullopt, created.id));
    EXPECT_EQ(updated.name, QStringLiteral("Plan 2"));
    EXPECT_EQ(updated.description, QStringLiteral("new"));
    const auto transferred = runTask(client->updateSpreadsheet(QStringLiteral("new"), QStringLiteral("en"),
                                                               QStringLiteral("Plan 2"),
                                                               QString::fromStdString(other.email), created.id));
    EXPECT_EQ(transferred.ownerUserMail, QString::fromStdString(other.email));

    UserSpreadsheetsService otherClient(accountOf(other));
    runTask(otherClient.deleteSpreadsheet(created.id));
    const auto gone = httpFailure(otherClient.getSpreadsheetById(created.id));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->statusCode(), 404);
    EXPECT_EQ(gone->body(), std::nullopt); // getSpreadsheetById drops the body
}

TEST_F(UserSpreadsheetsServiceTest, FailuresKeepTheBodyWhereTheCallSaysSo)
{
    const auto blank = httpFailure(client->createSpreadsheet(QString(), QStringLiteral("en"), QStringLiteral("  ")));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->statusCode(), 400);
    ASSERT_TRUE(blank->body());
    EXPECT_TRUE(blank->body()->contains(QStringLiteral("errorCode")));

    const auto stranger = newUser();
    const auto id = create(QStringLiteral("Private")).id;
    const auto forbidden = httpFailure(UserSpreadsheetsService(accountOf(stranger)).deleteSpreadsheet(id));
    ASSERT_TRUE(forbidden);
    EXPECT_EQ(forbidden->statusCode(), 403);
    EXPECT_TRUE(forbidden->body().has_value());
}

TEST_F(UserSpreadsheetsServiceTest, ListsFilterByEncodedText)
{
    const auto match = create(QStringLiteral("Q1 & Q2+ é")).id;
    create(QStringLiteral("Q1"));
    const auto all = runTask(client->getUserSpreadsheets());
    EXPECT_EQ(all.size(), 2);
    EXPECT_EQ(runTask(client->getUserSpreadsheets(QString())).size(), 2);
    const auto filtered = runTask(client->getUserSpreadsheets(QStringLiteral("& Q2+ é")));
    ASSERT_EQ(filtered.size(), 1);
    EXPECT_EQ(filtered[0].id, match);
    EXPECT_TRUE(runTask(client->getUserSpreadsheets(QStringLiteral("Q2 "))).isEmpty()); // "+" is not a blank
}

TEST_F(UserSpreadsheetsServiceTest, PublicSpreadsheetsAreListedOnceMadePublic)
{
    const auto id = create(QStringLiteral("Shared catalogue")).id;
    const auto reader = newUser();
    UserSpreadsheetsService readerClient(accountOf(reader));
    EXPECT_TRUE(runTask(readerClient.getPublicSpreadsheets(QStringLiteral("catalogue"))).isEmpty());

    const auto forbidden = httpFailure(client->setPublicAccess(true, id));
    ASSERT_TRUE(forbidden); // only a service administrator switches it
    EXPECT_EQ(forbidden->statusCode(), 403);

    LocalService::User admin;
    admin.email = service().adminEmail();
    admin.token = service().adminToken();
    UserSpreadsheetsService adminClient(accountOf(admin));
    EXPECT_TRUE(runTask(adminClient.setPublicAccess(true, id)).isPublic);
    const auto listed = runTask(readerClient.getPublicSpreadsheets(QStringLiteral("catalogue")));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].id, id);
    EXPECT_EQ(listed[0].userPermission, std::nullopt);
    EXPECT_FALSE(runTask(adminClient.setPublicAccess(false, id)).isPublic);
}

TEST_F(UserSpreadsheetsServiceTest, CopyWithNameAndPermissions)
{
    const auto id = create(QStringLiteral("Source")).id;
    const auto editor = newUser();
    runTask(client->grantPermission(PermissionType::edit, id, QString::fromStdString(editor.email)));

    const auto plain = runTask(client->copySpreadsheet(id, false, QString()));
    EXPECT_EQ(plain.name, QStringLiteral("Copy of Source"));
    EXPECT_TRUE(runTask(client->getPermissions(plain.id)).isEmpty());

    const auto named = runTask(client->copySpreadsheet(id, true, QStringLiteral("Q3 & Q4+")));
    EXPECT_EQ(named.name, QStringLiteral("Q3 & Q4+"));
    const auto permissions = runTask(client->getPermissions(named.id));
    ASSERT_EQ(permissions.size(), 1);
    EXPECT_EQ(permissions[0].email, QString::fromStdString(editor.email));
    EXPECT_EQ(permissions[0].permissionType, PermissionType::edit);
}

TEST_F(UserSpreadsheetsServiceTest, PermissionOfAUserNameWithSlashPlusBlankAndAccentIsOneSegment)
{
    const std::string name = "a/b+c %41é";
    const auto created = service().call("POST", "users", service().adminToken(),
                                        R"({"username": ")" + name + R"(", "email": "odd.name@example.com",
                                            "password": "password-123"})");
    ASSERT_EQ(created.status, 200) << created.body;
    const auto id = create(QStringLiteral("Odd")).id;

    runTask(client->grantPermission(PermissionType::admin, id, QString::fromStdString(name)));
    auto permissions = runTask(client->getPermissions(id));
    ASSERT_EQ(permissions.size(), 1);
    EXPECT_EQ(permissions[0].username, QString::fromStdString(name));
    EXPECT_EQ(permissions[0].permissionType, PermissionType::admin);

    runTask(client->revokePermission(id, permissions[0].username));
    EXPECT_TRUE(runTask(client->getPermissions(id)).isEmpty());
    const auto again = httpFailure(client->revokePermission(id, permissions[0].username));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->statusCode(), 404);
}

TEST_F(UserSpreadsheetsServiceTest, EveryCallAcceptsOnlyItsStatus)
{
    const auto account = accountOf(owner);
    const auto spreadsheet = std::string(kSpreadsheet);
    const std::string version = R"({"id": 2, "versionName": "v", "sheetCount": 1})";
    UserSpreadsheetsService c(account);
    const std::vector<CallCase> cases = {
        {"getUserSpreadsheets", "GET", "/v1/spreadsheets", 200, false,
         [&] { return ignoreResult(c.getUserSpreadsheets()); }, "[" + spreadsheet + "]"},
        {"getPublicSpreadsheets", "GET", "/v1/spreadsheets/public", 200, true,
         [&] { return ignoreResult(c.getPublicSpreadsheets()); }, "[]"},
        {"getSpreadsheetById", "GET", "/v1/spreadsheets/41", 200, false,
         [&] { return ignoreResult(c.getSpreadsheetById(41)); }, spreadsheet},
        {"createSpreadsheet", "POST", "/v1/spreadsheets", 201, true,
         [&] { return ignoreResult(c.createSpreadsheet({}, QStringLiteral("en"), QStringLiteral("N"))); }, spreadsheet},
        {"copySpreadsheet", "POST", "/v1/spreadsheets/41/copy", 201, true,
         [&] { return ignoreResult(c.copySpreadsheet(41, true, QStringLiteral("N"))); }, spreadsheet},
        {"updateSpreadsheet", "PUT", "/v1/spreadsheets/41", 200, true,
         [&] { return ignoreResult(c.updateSpreadsheet({}, {}, QStringLiteral("N"), std::nullopt, 41)); }, spreadsheet},
        {"deleteSpreadsheet", "DELETE", "/v1/spreadsheets/41", 204, true, [&] { return c.deleteSpreadsheet(41); }},
        {"setPublicAccess", "PUT", "/v1/spreadsheets/41/public", 200, true,
         [&] { return ignoreResult(c.setPublicAccess(true, 41)); }, spreadsheet},
        {"getPermissions", "GET", "/v1/spreadsheets/41/permissions", 200, true,
         [&] { return ignoreResult(c.getPermissions(41)); }, "[]"},
        {"grantPermission", "POST", "/v1/spreadsheets/41/permissions", 200, true,
         [&] { return c.grantPermission(PermissionType::view, 41, QStringLiteral("x")); }},
        {"revokePermission", "DELETE", "/v1/spreadsheets/41/permissions/a/b", 204, true,
         [&] { return c.revokePermission(41, QStringLiteral("a/b")); }},
        {"getVersions", "GET", "/v1/spreadsheets/41/versions", 200, true,
         [&] { return ignoreResult(c.getVersions(41)); }, "[" + version + "]"},
        {"createVersion", "POST", "/v1/spreadsheets/41/versions", 201, true,
         [&] { return ignoreResult(c.createVersion(41, QStringLiteral("v"))); }, version},
        {"deleteVersion", "DELETE", "/v1/spreadsheets/41/versions/2", 204, true, [&] { return c.deleteVersion(41, 2); }},
        {"restoreVersion", "POST", "/v1/spreadsheets/41/versions/2/restore", 200, true,
         [&] { return ignoreResult(c.restoreVersion(41, 2)); }, spreadsheet},
        {"copyVersionToNewSpreadsheet", "POST", "/v1/spreadsheets/41/versions/2/copy", 201, true,
         [&] { return ignoreResult(c.copyVersionToNewSpreadsheet(41, 2, false, {})); }, spreadsheet},
        {"importFromZip", "POST", "/v1/spreadsheets/import/zip", 200, true,
         [&] { return ignoreResult(c.importFromZip(QByteArray("PK"), QStringLiteral("s.zip"))); }, spreadsheet},
        {"exportToZip", "GET", "/v1/spreadsheets/41/export/zip", 200, true,
         [&] { return ignoreResult(c.exportToZip(41)); }, "PK"},
    };
    expectOnlyTheAcceptedStatus(cases);
}

TEST_F(UserSpreadsheetsServiceTest, VersionAndArchiveAnswersAreReadIntoTheirRecords)
{
    // Their requests in shape (method, path) and their answers, through the fault hook.
    service().setFault("GET", "/v1/spreadsheets/41/versions", 200,
                       R"([{"id": 3, "versionName": "Before import", "createdAt": "2024-03-05T10:15:30.123Z", "sheetCount": 4},
                           {"id": 2}])", 0, 1);
    const auto versions = runTask(client->getVersions(41));
    ASSERT_EQ(versions.size(), 2);
    EXPECT_EQ(versions[0].versionName, QStringLiteral("Before import"));
    EXPECT_EQ(versions[0].sheetCount, 4);
    EXPECT_EQ(versions[1].versionName, QString());

    service().setFault("POST", "/v1/spreadsheets/41/versions", 201, R"({"id": 4, "versionName": ""})", 0, 1);
    EXPECT_EQ(runTask(client->createVersion(41, std::nullopt)).id, 4);

    service().setFault("GET", "/v1/spreadsheets/41/export/zip", 200, std::string("PK\x03\x04\x00z", 6), 0, 1);
    EXPECT_EQ(runTask(client->exportToZip(41)), QByteArray("PK\x03\x04\x00z", 6));

    service().setFault("POST", "/v1/spreadsheets/41/versions/3/copy", 201, "[]", 0, 1);
    EXPECT_THROW(runTask(client->copyVersionToNewSpreadsheet(41, 3, true, QStringLiteral("N"))), JsonTypeError);
}

TEST_F(UserSpreadsheetsServiceTest, NoTokenFailsBeforeAnythingIsSent)
{
    auto account = accountOf(owner);
    account->sign()->setToken(std::nullopt);
    service().setFault("*", ".*", 500, {}, 0, -1);
    EXPECT_THROW(runTask(UserSpreadsheetsService(account).getUserSpreadsheets()), NoTokenException);
    service().clearFaults();
    EXPECT_EQ(service().log().find("GET /v1/spreadsheets 500"), std::string::npos);
}

namespace {

SheetMatrix cellsOf(const std::shared_ptr<CloudAccount> &account, const SpreadsheetDTO &spreadsheet, const QString &name)
{
    for (const auto &sheet : spreadsheet.sheets)
        if (sheet.name == name) {
            SheetDeltaCache cache;
            return cache.applyUpdatesAndConvertToMatrix(runTask(SheetSyncService(account).sync({}, {}, sheet.id)));
        }
    throw std::runtime_error("no such sheet");
}

} // namespace

TEST_F(UserSpreadsheetsServiceTest, VersionsAreSavedRestoredCopiedAndDeleted)
{
    const auto account = accountOf(owner);
    const auto id = create(QStringLiteral("Versioned")).id;
    const auto sheetId = createSheet(account, id, QStringLiteral("TASKS"), {{"T1", "a"}});

    const auto named = runTask(client->createVersion(id, QStringLiteral("Before")));
    EXPECT_EQ(named.versionName, QStringLiteral("Before"));
    EXPECT_EQ(named.sheetCount, 1);
    EXPECT_TRUE(named.createdAt.has_value());
    const auto unnamed = runTask(client->createVersion(id, std::nullopt));
    EXPECT_EQ(unnamed.versionName, QString());
    auto versions = runTask(client->getVersions(id));
    ASSERT_EQ(versions.size(), 2);
    EXPECT_EQ(versions[0].id, unnamed.id);
    EXPECT_EQ(versions[1].id, named.id);

    runTask(SheetContentService(account).updateRow(sheetId, 0, {"T1", "changed"}, currentChecksum(account, id)));
    const auto restored = runTask(client->restoreVersion(id, named.id));
    EXPECT_EQ(restored.id, id);
    EXPECT_EQ(cellsOf(account, restored, QStringLiteral("TASKS")), (SheetMatrix{{"T1", "a"}}));

    const QString copyName = QStringLiteral("From Before & after+");
    const auto copy = runTask(client->copyVersionToNewSpreadsheet(id, named.id, false, copyName));
    EXPECT_NE(copy.id, id);
    EXPECT_EQ(copy.name, copyName);
    EXPECT_EQ(cellsOf(account, copy, QStringLiteral("TASKS")), (SheetMatrix{{"T1", "a"}}));

    runTask(client->deleteVersion(id, unnamed.id));
    EXPECT_EQ(runTask(client->getVersions(id)).size(), 1);
    const auto gone = httpFailure(client->deleteVersion(id, unnamed.id));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->statusCode(), 404);
    EXPECT_TRUE(gone->body().has_value());
}

TEST_F(UserSpreadsheetsServiceTest, WholeSpreadsheetArchiveIsImportedBack)
{
    LocalService::User admin;
    admin.email = service().adminEmail();
    admin.token = service().adminToken();
    const auto adminAccount = accountOf(admin);
    UserSpreadsheetsService adminClient(adminAccount);
    const auto source =
        runTask(adminClient.createSpreadsheet(QStringLiteral("d"), QStringLiteral("fr"), QStringLiteral("Archive")));
    createSheet(adminAccount, source.id, QStringLiteral("TASKS"), {{"T1", "é"}, {"T2"}});

    const QByteArray archive = runTask(adminClient.exportToZip(source.id));
    EXPECT_TRUE(archive.startsWith("PK"));
    const auto imported = runTask(adminClient.importFromZip(archive, QStringLiteral("archive.zip")));
    EXPECT_NE(imported.id, source.id);
    EXPECT_EQ(imported.name, QStringLiteral("Archive"));
    EXPECT_EQ(imported.language, QStringLiteral("fr"));
    EXPECT_EQ(cellsOf(adminAccount, imported, QStringLiteral("TASKS")), (SheetMatrix{{"T1", "é"}, {"T2", ""}}));

    const auto refused = httpFailure(adminClient.importFromZip(QByteArray("not an archive"), QStringLiteral("x.zip")));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->statusCode(), 400);
    ASSERT_TRUE(refused->body());
    EXPECT_TRUE(refused->body()->contains(QStringLiteral("IMPORT_INVALID_ZIP")));

    const auto forbidden = httpFailure(client->exportToZip(create(QStringLiteral("Mine")).id));
    ASSERT_TRUE(forbidden);
    EXPECT_EQ(forbidden->statusCode(), 403);
}
