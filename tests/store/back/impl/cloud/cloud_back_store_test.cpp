/*
 * Checks CloudBackStore from its record mapping up to staged sheet imports, running its coroutines
 * to completion with runTask. The first tests map JSON records on their own; the rest use the
 * BackStoreTest fixture and a local service. The shared state holds the account that calls are
 * made with, so setting another account changes the caller in mid-test. Failures are looked at
 * from several sides: the exception the caller gets, what the hooks recorded, and the token left
 * in the sign. Faults set on the service make answers slow or refused, or show that a call sends
 * no request.
 */
#include "store/back/impl/cloud/cloud_back_store.h"

#include "back_store_fixture.h"
#include "model/network_exception.h"
#include "store/back/impl/cloud/cloud_user_service.h"
#include "store/back/impl/cloud/helper/auth_service.h"
#include "store/back/impl/cloud/helper/media_service.h"
#include "utils/logger.h"
#include "utils/secure_store.h"
#include "support/known_points.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Matches a substring in the debug messages held by the Logger. Tests that use it call
// Logger::resetForTesting first, since a line left by an earlier call would satisfy it just as
// well.
bool logged(const QString &text)
{
    const auto &lines = Logger::debugMessages();
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); });
}

// An exception_ptr cannot be asked for its type, so the exception is thrown again and caught. The
// handler takes a const reference, so a class derived from E matches too. The pointer must not be
// null.
template <typename E>
bool isA(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

// The service's first administrator, signed in.
std::shared_ptr<CloudAccount> adminAccount(LocalService &service)
{
    // No log-in runs here: the token the service gives for its administrator is put straight into
    // a fresh sign.
    auto sign = std::make_shared<CloudSign>();
    sign->setToken(QString::fromStdString(service.adminToken()));
    return std::make_shared<CloudAccount>(QString::fromStdString(service.adminEmail()), sign);
}

SpreadsheetDTO recordOf(const char *json)
{
    return SpreadsheetDTO::fromJson(Json::parse(json));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The summary of a record

TEST(SpreadsheetInfosTest, RecordIsMappedFieldByFieldWithItsDefaults)
{
    // Description, language and userPermission are left out of the record to show their defaults:
    // empty, "en" and empty. The second sheet has no updatedAt for the same purpose.
    const SpreadsheetInfos infos = CloudBackStore::toSpreadsheetInfos(recordOf(R"({
        "id": 42, "name": "Tasks", "ownerUsername": "ann", "ownerUserMail": "ann@x",
        "createdAt": "2024-03-01T10:00:00.000Z", "updatedAt": "2024-03-05T08:09:10.123456Z",
        "sheets": [{"id": 7, "name": "_METADATAS", "orderIndex": 0, "updatedAt": "2024-03-05T08:09:10.120Z"},
                   {"id": 3, "name": "CLIENTS", "orderIndex": 1}]})"));
    EXPECT_EQ(infos.id, QStringLiteral("42"));
    EXPECT_EQ(infos.name, QStringLiteral("Tasks"));
    // Qt treats a null QString and an empty one as equal, so this accepts either.
    EXPECT_EQ(infos.description, QString());
    EXPECT_EQ(infos.language, QStringLiteral("en"));
    EXPECT_EQ(infos.ownerUserMail, QStringLiteral("ann@x"));
    EXPECT_EQ(infos.userPermission, QString());
    // The revision is the update time as text, with a space in place of the T. All six fractional
    // digits must survive, or two updates within the same millisecond would share a revision.
    EXPECT_EQ(infos.revision, QStringLiteral("2024-03-05 08:09:10.123456Z"));
    EXPECT_EQ(infos.updatedAt, DateTime::utc(2024, 3, 5, 8, 9, 10, 123, 456));
    ASSERT_EQ(infos.sheets.size(), 2u);
    // Sorting by name or by id would put CLIENTS first, as C comes before the underscore and 3
    // before 7. Only a container that keeps insertion order gives _METADATAS here.
    EXPECT_EQ(infos.sheets.begin()->first, QStringLiteral("_METADATAS")); // the record's order
    EXPECT_EQ(infos.sheets.at(QStringLiteral("_METADATAS")), (SheetSummaryInfos{7, QStringLiteral("2024-03-05 08:09:10.120Z")}));
    // Without updatedAt the sheet gets the four-letter text "null", not an empty or null string.
    EXPECT_EQ(infos.sheets.at(QStringLiteral("CLIENTS")), (SheetSummaryInfos{3, QStringLiteral("null")}));
}

TEST(SpreadsheetInfosTest, RevisionFallsBackToTheCreationTimeAndNeedsOneOfThem)
{
    const SpreadsheetInfos created = CloudBackStore::toSpreadsheetInfos(recordOf(R"({
        "id": 1, "name": "n", "ownerUsername": "u", "ownerUserMail": "m", "description": "d", "language": "fr",
        "userPermission": "EDIT", "createdAt": "2024-01-02T03:04:05Z"})"));
    // With no updatedAt the creation time stands in. A time in whole seconds is written with three
    // fractional digits, so 03:04:05Z becomes 03:04:05.000Z.
    EXPECT_EQ(created.revision, QStringLiteral("2024-01-02 03:04:05.000Z"));
    EXPECT_EQ(created.description, QStringLiteral("d"));
    EXPECT_EQ(created.language, QStringLiteral("fr"));
    EXPECT_EQ(created.userPermission, QStringLiteral("EDIT"));
    // With neither time there is nothing to build a revision from, and the mapping throws rather
    // than return a summary without one.
    EXPECT_THROW(CloudBackStore::toSpreadsheetInfos(
                     recordOf(R"({"id": 1, "name": "n", "ownerUsername": "u", "ownerUserMail": "m"})")),
                 MissingValueException);
}

// ---------------------------------------------------------------------------------------------
// The call wrapper

TEST_F(BackStoreTest, SlowAnswerTimesOutNotifiesAndFails)
{
    ScopedTimeFactor fast(0.001); // the 120 s limit becomes 120 ms
    Logger::resetForTesting();
    // The fault gives no status, only a delay for one request: 600 ms, well past the shortened
    // limit of 120 ms.
    service().setFault("GET", "/v1/spreadsheets/[0-9]+", std::nullopt, {}, 600, 1);
    try {
        runTask(backStore->getSpreadsheetInfos());
        FAIL() << "no time-out";
    } catch (const TimeoutException &e) {
        // The message names the unscaled limit, so it says 120 seconds although the wait was about
        // 120 ms.
        EXPECT_EQ(e.message(), QStringLiteral("Service request timed out after 120 seconds"));
    }
    EXPECT_TRUE(logged(QStringLiteral("Service call timeout: Service request timed out after 120 seconds")));
    // A time-out is notified once but says nothing about the token, so no sign-in is asked for and
    // the account stays authorised.
    ASSERT_EQ(hooks->notifiedExceptions.size(), 1u);
    EXPECT_TRUE(isA<TimeoutException>(hooks->notifiedExceptions[0]));
    EXPECT_TRUE(hooks->signinRequiredCalls.empty());
    EXPECT_TRUE(account->isAuthorized());
    // The abandoned request's late answer comes before the test ends and reaches no one.
    EXPECT_TRUE(runUntilAnswered());
    EXPECT_EQ(hooks->notifiedExceptions.size(), 1u);
}

TEST_F(BackStoreTest, Unauthorized401ClearsTheTokenRaisesTheFlagAndReachesTheCaller)
{
    // This sign has its own in-memory secure store, so the test can read the saved record as well
    // as the token held in memory.
    auto secure = std::make_shared<MemorySecureStore>();
    auto sign = std::make_shared<CloudSign>(CloudUserService(secure));
    CloudUserDetail detail;
    detail.username = QString::fromStdString(user.username);
    detail.token = QStringLiteral("expired-token");
    // The record and the sign both start with the token that will be refused, so the checks below
    // show each of them losing it.
    ASSERT_TRUE(runTask(sign->userService().saveUserDetail(detail)));
    sign->setToken(QStringLiteral("expired-token"));
    state->setAccount(std::make_shared<CloudAccount>(QString::fromStdString(user.email), sign));
    Logger::resetForTesting();

    const auto failure = httpFailure(backStore->getSpreadsheetInfos()); // the service refuses the token
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 401);
    EXPECT_EQ(sign->token(), std::nullopt);
    const auto stored = runTask(sign->userService().loadUserDetail());
    // The record itself must still be there: clearing rewrites it without the token instead of
    // deleting it.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->token, std::nullopt);
    // One call with true: the flag is raised once and is not lowered again before the failure
    // reaches the caller.
    EXPECT_EQ(hooks->signinRequiredCalls, std::vector<bool>{true});
    ASSERT_EQ(hooks->notifiedExceptions.size(), 1u);
    EXPECT_TRUE(isA<BackStoreHttpException>(hooks->notifiedExceptions[0]));
    EXPECT_TRUE(logged(QStringLiteral("Service call error 401")));
    // Availability depends on the account being authorised, so losing the token is enough to end
    // it.
    EXPECT_FALSE(backStore->available());
}

namespace {
// A request refused for its token, whose answer arrives after the user signed in again.
QCoro::Task<> refusedAfterANewSignIn(std::shared_ptr<CloudAccount> account, QString login, QString password)
{
    // A coroutine may not co_await inside a catch handler, so the exception is kept here and the
    // log-in is awaited once the handler has ended.
    std::exception_ptr refusal;
    try {
        // Calls the request service directly, not through the back store, so the wrapper under
        // test sees this refusal just once, when it is thrown again below.
        co_await UserSpreadsheetsService(account).getUserSpreadsheets();
    } catch (...) {
        refusal = std::current_exception();
    }
    // The sign takes its new token here, before the wrapper learns of the 401.
    co_await account->sign()->login(login, password);
    // Relies on the request having failed, which the test ensures by revoking the token
    // beforehand; a null pointer cannot be rethrown.
    std::rethrow_exception(refusal);
}
} // namespace

TEST_F(BackStoreTest, LateRefusalOfARevokedTokenLeavesTheNewSignInAlone)
{
    auto sign = std::make_shared<CloudSign>(CloudUserService(std::make_shared<MemorySecureStore>()));
    const auto me = newUser();
    const QString login = QString::fromStdString(me.email);
    const QString password = QString::fromStdString(me.password);
    const QString revoked = runTask(sign->login(login, password)).value();
    // This revokes the token on the service without going through the sign, which goes on holding
    // it. That is what makes the next request fail with 401.
    runTask(AuthService().logout(revoked));
    auto signedIn = std::make_shared<CloudAccount>(login, sign);
    state->setAccount(signedIn);

    // The values are passed to the coroutine by value, so they live in its own frame and do not
    // depend on the lambda's captures while it is suspended.
    auto request = [signedIn, login, password] { return refusedAfterANewSignIn(signedIn, login, password); };
    const auto failure = httpFailure(backStore->callService(request));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 401);
    // The wrapper has to compare the refused token with the one now held. If it cleared whatever
    // token it found, a late 401 would end the session the user has just opened.
    ASSERT_TRUE(sign->token());
    EXPECT_NE(sign->token(), revoked);
    EXPECT_EQ(runTask(sign->userService().loadUserDetail())->token, sign->token());
    EXPECT_TRUE(hooks->signinRequiredCalls.empty());
    // The failure is still notified and still reaches the caller; only the clearing and the
    // sign-in request are left out.
    EXPECT_EQ(hooks->notifiedExceptions.size(), 1u);
    EXPECT_TRUE(backStore->available());
}

TEST_F(BackStoreTest, OtherFailuresReachTheCallerNotifiedWithTheTokenUntouched)
{
    // 403 is a refusal as well, but of the action and not of the token, so it must not sign the
    // user out as 401 does.
    for (int status : {403, 404, 500}) {
        SCOPED_TRACE(status);
        // The fault lasts for one request, so each turn sets its own.
        service().setFault("GET", "/v1/spreadsheets/[0-9]+", status, R"({"errorCode":"X"})", 0, 1);
        const auto failure = httpFailure(backStore->getSpreadsheetInfos());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->statusCode(), status);
    }
    // One notification for each status in the loop. The network failure below adds the fourth,
    // found at index 3.
    EXPECT_EQ(hooks->notifiedExceptions.size(), 3u);
    EXPECT_TRUE(hooks->signinRequiredCalls.empty());
    EXPECT_TRUE(account->isAuthorized());

    // A network failure passes unchanged too: nothing listens on port 1.
    qputenv(UrlService::kTestPortVariable, "1");
    // The reset follows the change of the variable so that the next request uses the new port.
    UrlService::resetForTesting();
    EXPECT_THROW(runTask(backStore->getSpreadsheetInfos()), NetworkException);
    ASSERT_EQ(hooks->notifiedExceptions.size(), 4u);
    EXPECT_TRUE(isA<NetworkException>(hooks->notifiedExceptions[3]));
}

TEST_F(BackStoreTest, WithoutAccountOrWithABadIdentifierNothingIsSent)
{
    // The account is still valid here, so these two failures come from the identifier alone:
    // neither "12a" nor an empty text is a number.
    EXPECT_THROW(runTask(backStore->getSpreadsheetInfosById(QStringLiteral("12a"))), FormatException);
    EXPECT_THROW(runTask(backStore->deleteSpreadsheet(QStringLiteral(""))), FormatException);
    state->setAccount(nullptr);
    EXPECT_THROW(runTask(backStore->getSpreadsheetInfos()), NoTokenException);
    EXPECT_THROW(runTask(backStore->allFileList()), NoTokenException);
    // Failures found before a request is made go to the caller only; the hooks hear of those met
    // during a service call.
    EXPECT_TRUE(hooks->notifiedExceptions.empty());
    // The state has no account left, so the read goes through the service class with the fixture's
    // own. The spreadsheet is still there, which shows that the refused deletion removed nothing.
    EXPECT_EQ(runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)).id, spreadsheetId);
}

TEST_F(BackStoreTest, AccountWideBackStoreRefusesWhatNeedsALoadedSpreadsheet)
{
    // Built from the state alone, without a spreadsheet store. Calls that act on the loaded
    // spreadsheet then have no subject and must fail, while calls given an identifier still work.
    CloudBackStore accountWide(state);
    EXPECT_THROW(runTask(accountWide.getSpreadsheetInfos()), MissingValueException);
    EXPECT_THROW(runTask(accountWide.copySpreadsheet(QString(), false)), MissingValueException);
    EXPECT_THROW(runTask(accountWide.updateSpreadsheet(QStringLiteral("n"), {}, QStringLiteral("en"))),
                 MissingValueException);
    EXPECT_THROW(runTask(accountWide.getSheetNames()), MissingValueException);
    // Here the missing spreadsheet is reported as an HTTP failure with status 400, not as a
    // MissingValueException, so callers have two kinds of failure to expect.
    const auto exported = httpFailure(accountWide.exportToZip());
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->statusCode(), 400);
    EXPECT_EQ(exported->body(), QStringLiteral("No spreadsheet loaded"));
    EXPECT_TRUE(hooks->notifiedExceptions.empty());
    // The account's own calls work without a spreadsheet.
    EXPECT_EQ(runTask(accountWide.getSpreadsheetInfosById(QString::number(spreadsheetId))).name,
              QStringLiteral("Back store"));
}

// ---------------------------------------------------------------------------------------------
// Spreadsheet-level operations

TEST_F(BackStoreTest, SpreadsheetsAreListedCreatedCopiedUpdatedAndDeleted)
{
    const SpreadsheetInfos created = runTask(backStore->createSpreadsheet(QStringLiteral("Stock"),
                                                                          QStringLiteral("Shelves"), QStringLiteral("fr")));
    EXPECT_EQ(created.name, QStringLiteral("Stock"));
    EXPECT_EQ(created.description, QStringLiteral("Shelves"));
    EXPECT_EQ(created.language, QStringLiteral("fr"));
    EXPECT_EQ(created.ownerUserMail, QString::fromStdString(user.email));
    // The answer to the creation must equal a later read of the same record, so callers can use it
    // without fetching the summary again.
    EXPECT_EQ(created, runTask(backStore->getSpreadsheetInfosById(created.id)));

    QStringList names;
    for (const SpreadsheetInfos &infos : runTask(backStore->allFileList()))
        names.append(infos.name);
    // Sorted because the order of the list is not part of what is checked.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Back store"), QStringLiteral("Stock")}));
    const auto filtered = runTask(backStore->allFileList(QStringLiteral("Stock")));
    ASSERT_EQ(filtered.size(), 1);
    EXPECT_EQ(filtered[0].id, created.id);

    // No identifier is passed: the copy is made from the loaded spreadsheet, not from the one
    // created above.
    const SpreadsheetInfos copy = runTask(backStore->copySpreadsheet(QStringLiteral("Back store 2"), false));
    EXPECT_EQ(copy.name, QStringLiteral("Back store 2"));
    EXPECT_NE(copy.id, QString::number(spreadsheetId));

    // This also acts on the loaded spreadsheet, which keeps its identifier under the new name.
    const SpreadsheetInfos updated = runTask(backStore->updateSpreadsheet(QStringLiteral("Renamed"),
                                                                          QStringLiteral("New text"), QStringLiteral("fr")));
    EXPECT_EQ(updated.id, QString::number(spreadsheetId));
    EXPECT_EQ(updated.name, QStringLiteral("Renamed"));
    EXPECT_EQ(runTask(backStore->getSpreadsheetInfos()), updated);
    EXPECT_EQ(runTask(backStore->getSpreadsheetById(updated.id)).description, QStringLiteral("New text"));

    // Deletion goes by identifier, so it removes the spreadsheet created above and leaves the
    // loaded one in place.
    runTask(backStore->deleteSpreadsheet(created.id));
    const auto gone = httpFailure(backStore->getSpreadsheetInfosById(created.id));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->statusCode(), 404);
}

TEST_F(BackStoreTest, SheetNamesComeFromTheStoresSummaryWithoutARequest)
{
    addSheet(QStringLiteral("CLIENTS"));
    addSheet(QStringLiteral("ORDERS"));
    // Set after the sheets are added, as it covers every method and path and would make their
    // creation fail too. The count of -1 keeps it in force for any number of requests.
    service().setFault("*", ".*", 500, {}, 0, -1); // any request would fail
    EXPECT_EQ(runTask(backStore->getSheetNames()), (QStringList{QStringLiteral("CLIENTS"), QStringLiteral("ORDERS")}));
}

TEST_F(BackStoreTest, VersionsArePutAsideRestoredCopiedAndDeleted)
{
    const QString id = QString::number(spreadsheetId);
    addSheet(QStringLiteral("CLIENTS"), {{"C1", "Ann"}});
    const SpreadsheetVersionDTO version = runTask(backStore->createVersion(id, QStringLiteral("before")));
    EXPECT_EQ(version.versionName, QStringLiteral("before"));
    // Written after the version was made, so the sheet now holds C1 and C2 while the version holds
    // C1 alone.
    runTask(backStore->createBatchDatas(QStringLiteral("CLIENTS"), {{"C2", "Bob"}}, checksum()));
    ASSERT_EQ(runTask(backStore->getVersions(id)).size(), 1);

    const SpreadsheetDTO copy = runTask(backStore->copyVersionToNewSpreadsheet(id, version.id, QStringLiteral("Old"), false));
    EXPECT_EQ(copy.name, QStringLiteral("Old"));
    runTask(backStore->restoreVersion(id, version.id));
    // Restoring replaces the content instead of merging it: C2 is gone.
    EXPECT_EQ(cells(QStringLiteral("CLIENTS")), (SheetMatrix{{"C1", "Ann"}}));
    // Restoring does not use the version up, so it has to be deleted separately.
    runTask(backStore->deleteVersion(id, version.id));
    EXPECT_TRUE(runTask(backStore->getVersions(id)).isEmpty());
}

TEST_F(BackStoreTest, PermissionsAndPublicAccessAreGrantedAndRevoked)
{
    const QString id = QString::number(spreadsheetId);
    const auto reader = newUser();
    runTask(backStore->grantPermission(id, QString::fromStdString(reader.username), PermissionType::edit));
    const auto permissions = runTask(backStore->getPermissions(id));
    // Looked up by username because the list may hold other entries, in an order the test does not
    // rely on.
    const auto granted = std::find_if(permissions.begin(), permissions.end(), [&](const SpreadsheetPermissionDTO &p) {
        return p.username == QString::fromStdString(reader.username);
    });
    ASSERT_NE(granted, permissions.end());
    EXPECT_EQ(granted->permissionType, PermissionType::edit);
    runTask(backStore->revokePermission(id, QString::fromStdString(reader.username)));
    for (const auto &permission : runTask(backStore->getPermissions(id)))
        EXPECT_NE(permission.username, QString::fromStdString(reader.username));

    // Public access is the service administrators' to set.
    state->setAccount(adminAccount(service()));
    EXPECT_TRUE(runTask(backStore->setPublicAccess(id, true)).isPublic);
    // The reader's own permission was revoked above, so public access is what makes the
    // spreadsheet visible here.
    state->setAccount(accountOf(reader));
    const auto listed = runTask(backStore->getPublicSpreadsheets(QStringLiteral("Back")));
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const SpreadsheetInfos &i) { return i.id == id; }));
    state->setAccount(adminAccount(service()));
    EXPECT_FALSE(runTask(backStore->setPublicAccess(id, false)).isPublic);
}

TEST_F(BackStoreTest, WholeSpreadsheetArchiveComesBackAsANewSpreadsheet)
{
    addSheet(QStringLiteral("CLIENTS"), {{"C1", "Ann"}});
    // Whole-spreadsheet archives are the service administrators'.
    service().grant(user.token, spreadsheetId, service().adminEmail(), "VIEW");
    // The grant above uses the owner's token and comes before this switch; from here on the back
    // store calls as the administrator.
    state->setAccount(adminAccount(service()));
    const QByteArray archive = runTask(backStore->exportToZip());
    // Zip archives begin with the letters PK.
    ASSERT_TRUE(archive.startsWith("PK"));
    const SpreadsheetInfos imported = runTask(backStore->importFromZip(archive, QStringLiteral("copy.zip")));
    EXPECT_NE(imported.id, QString::number(spreadsheetId));
    EXPECT_TRUE(imported.sheets.contains(QStringLiteral("CLIENTS")));
}

// ---------------------------------------------------------------------------------------------
// Sheet transfers

TEST_F(BackStoreTest, SheetOperationsOnAnUnlistedSheetFailWith404BeforeAnyRequest)
{
    const QString sheet = QStringLiteral("NOWHERE");
    // Each call sits in a lambda because a QCoro task starts running as soon as it is made; this
    // way none starts before the fault is set. ignoreResult gives calls with different results one
    // common task type.
    const std::vector<std::pair<const char *, std::function<QCoro::Task<>()>>> calls = {
        {"importExtract", [&] { return ignoreResult(backStore->importExtract(sheet, QByteArray("PK"))); }},
        {"importApply", [&] { return ignoreResult(backStore->importApply(sheet, QStringLiteral("add"), QStringLiteral("t"),
                                                                         {}, {}, {}, QStringLiteral("c"))); }},
        {"exportSheetMedias", [&] { return ignoreResult(backStore->exportSheetMedias(sheet)); }},
        {"buildExportZip", [&] { return ignoreResult(backStore->buildExportZip(sheet, QString(), {})); }},
        {"generateSheetPdf", [&] { return ignoreResult(backStore->generateSheetPdf(sheet, QStringLiteral("<p/>"))); }},
    };
    // Loads the summary while the service still answers. The calls below look the sheet up in it,
    // which is how they can fail without a request.
    runTask(store->refresh());
    service().setFault("*", "/v1/sheets/.*", 500, {}, 0, -1); // a request would answer 500
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        const auto failure = httpFailure(call());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->statusCode(), 404);
        EXPECT_EQ(failure->body(), QStringLiteral("Sheet not found: NOWHERE"));
    }
    // Cancelling is the exception: an unlisted sheet is no error, so a caller can clean up without
    // checking the sheet first.
    EXPECT_NO_THROW(runTask(backStore->importCancel(sheet, QStringLiteral("t"))));
    EXPECT_TRUE(hooks->notifiedExceptions.empty());
}

TEST_F(BackStoreTest, StagedImportSendsFileColumnsAsPositionsAndCascadeDeletions)
{
    const QByteArray bytes("%PDF-1.4 the contract");
    const QString mediaId = runTask(MediaService(account).uploadMedia(bytes, spreadsheetId));
    // In a sheet, a cell refers to a file by "_media_" followed by the file's id. In the archive's
    // csv the same cell holds a file name instead.
    const QString reference = QStringLiteral("_media_") + mediaId;
    addSheet(QStringLiteral("CLIENTS"), {{"C1", "Ann", reference, "Lyon"}});
    // O2 names a client C9 that CLIENTS does not have. It is the row that the cascade deletes
    // below.
    const qint64 ordersId = addSheet(QStringLiteral("ORDERS"), {{"O1", "C1"}, {"O2", "C9"}});

    const auto medias = runTask(backStore->exportSheetMedias(QStringLiteral("CLIENTS")));
    ASSERT_EQ(medias.size(), 1u);
    // The map goes from the reference in the cell to the file's name in the archive.
    const QString fileName = medias.at(reference);
    const QString csv = QStringLiteral("C1,Ann,") + fileName + QStringLiteral(",Lyon\r\n");
    const QByteArray archive = runTask(backStore->buildExportZip(QStringLiteral("CLIENTS"), csv, medias));
    const ImportExtractResult staged = runTask(backStore->importExtract(QStringLiteral("CLIENTS"), archive));
    // The text must come back byte for byte, including its CRLF line end.
    EXPECT_EQ(staged.csv, csv.toUtf8());

    // Rows count from 0, so index 1 is O2 and O1 at index 0 stays. The sheet is given by its id,
    // which lets an import into CLIENTS delete rows of ORDERS.
    const QList<RowDeleteInfo> cascade{RowDeleteInfo(ordersId, 1)};
    // The {2} lists the file columns by position from 0: in C2, Bea, file name, Nice, position 2
    // is the file name. The staging token ties that name to the files extracted from the archive.
    const auto written = runTask(backStore->importApply(QStringLiteral("CLIENTS"), QStringLiteral("replace"),
                                                        staged.stagingToken, {{"C2", "Bea", fileName, "Nice"}}, cascade,
                                                        {2}, checksum()));
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written[0][2].startsWith(QStringLiteral("_media_"))); // the archive's file, stored again
    EXPECT_EQ(runTask(backStore->readMedia(written[0][2])), bytes);
    // With "replace" the former row C1 is gone, and the sheet holds exactly the rows the call
    // returned, with the new reference in place of the file name.
    EXPECT_EQ(cells(QStringLiteral("CLIENTS")), SheetMatrix{written[0]});
    EXPECT_EQ(cells(QStringLiteral("ORDERS")), (SheetMatrix{{"O1", "C1"}}));

    // A cancelled staging cannot be applied.
    const auto again = runTask(backStore->importExtract(QStringLiteral("CLIENTS"), archive));
    runTask(backStore->importCancel(QStringLiteral("CLIENTS"), again.stagingToken));
    // The file column is empty in this row, so no file can be missing: the 400 is due to the
    // cancelled token.
    const auto cancelled = httpFailure(backStore->importApply(QStringLiteral("CLIENTS"), QStringLiteral("add"),
                                                              again.stagingToken, {{"C3", "", "", ""}}, {}, {2},
                                                              checksum()));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->statusCode(), 400);
}
