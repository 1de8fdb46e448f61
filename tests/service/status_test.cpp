// Health, routing rules common to every endpoint, and the test-only fault hook.

#include "service_test_support.h"
#include "support/build_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <httplib.h>

#include <chrono>

using namespace tabulon::test;
using namespace tabulon::test::service;

// Exercises the service over real requests. The routing and fault tests each build their own
// LocalService, so no users, faults or sessions carry over from one test to the next, and they
// send requests through its call method with a token taken first where the endpoint needs one.
// Tests about refused start-up options and TLS run the service binary directly with QProcess
// instead, because they need its exit code or its printed output. Fault and database switches
// belong to one running service and stay in force until they are used up or reset, so the order of
// steps inside those tests matters.
TEST(Health, AnswersUpAndConnectedWithoutSignIn)
{
    LocalService svc;
    const auto reply = svc.call("GET", "status/health", {}, {}, {{"Content-Type", "application/json"}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    const auto body = json(reply);
    EXPECT_EQ(body["status"], "UP");
    EXPECT_EQ(body["database"], "CONNECTED");
    EXPECT_TRUE(body["timestamp"].is_number_integer());
}

TEST(Routing, AnswersJsonErrorsForUnknownPathsBadIdsAndWrongMethods)
{
    LocalService svc;
    const auto token = svc.adminToken();
    struct Case {
        const char *method;
        const char *path;
        int status;
        const char *code;
    };
    // The ids separate unreadable from merely absent: "abc", -1 and a 20-digit number above the
    // 64-bit range get 400, while 424242 is well formed and gets 404. The PATCH row expects 405
    // although this test creates no spreadsheet 1, so the method is judged without the spreadsheet
    // having to exist.
    const Case cases[] = {
        {"GET", "nowhere", 404, "NOT_FOUND"},
        {"GET", "spreadsheets/abc", 400, "VALIDATION_ERROR"},
        {"GET", "spreadsheets/-1", 400, "VALIDATION_ERROR"},
        {"GET", "spreadsheets/99999999999999999999", 400, "VALIDATION_ERROR"},
        {"GET", "spreadsheets/424242", 404, "NOT_FOUND"},
        {"PATCH", "spreadsheets/1", 405, "METHOD_NOT_ALLOWED"},
    };
    for (const auto &c : cases) {
        const auto reply = svc.call(c.method, c.path, token);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(errorCode(reply), c.code) << c.path;
    }
}

TEST(Routing, AcceptsAJsonContentTypeWithAnEmptyBody)
{
    LocalService svc;
    const auto token = svc.adminToken();
    const auto id = svc.createSpreadsheet(token);
    const LocalService::Headers jsonType{{"Content-Type", "application/json"}};
    EXPECT_EQ(svc.call("GET", "spreadsheets/" + std::to_string(id), token, {}, jsonType).status, 200);
    EXPECT_EQ(svc.call("POST", "spreadsheets/" + std::to_string(id) + "/copy", token, {}, jsonType).status, 201);
    // Logout comes last because the two calls before it still need the token's session.
    EXPECT_EQ(svc.call("POST", "auth/logout", token, {}, jsonType).status, 200);
}

TEST(Routing, RefusesMalformedOrTooDeepJson)
{
    LocalService svc;
    const auto token = svc.adminToken();
    // Forty opening and forty closing brackets balance, so the text is well-formed JSON. Placed in
    // the object below it makes 41 levels of nesting.
    std::string deep(40, '[');
    deep += std::string(40, ']');
    // The bodies are, in order: a cut-off object, an array where an object is expected, the deep
    // nesting, invalid UTF-8 and a number as the name. In the fourth, 0xC3 opens a two-byte
    // sequence but 0x28 is a plain "(" and not a continuation byte.
    for (const std::string &body : {std::string("{"), std::string("[1,2]"), "{\"name\": " + deep + "}",
                                   std::string("{\"name\": \"\xC3\x28\"}"), std::string("{\"name\": 5}")}) {
        const auto reply = svc.call("POST", "spreadsheets", token, body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(errorCode(reply), "VALIDATION_ERROR");
    }
}

TEST(FaultHook, ForcesAStatusForMatchingRequestsOnly)
{
    LocalService svc;
    const auto token = svc.adminToken();
    // The hook matches the full request path, hence the "/v1" that the paths given to call leave
    // out. The last two arguments are the delay, here none, and the number of answers to replace,
    // here one.
    svc.setFault("POST", "/v1/spreadsheets", 200, R"({"id": 1})", 0, 1);
    const auto forced = svc.call("POST", "spreadsheets", token, R"({"name":"x","description":"","language":"en"})");
    EXPECT_EQ(forced.status, 200); // another 2xx than the endpoint's own 201
    EXPECT_EQ(forced.body, R"({"id": 1})");
    // The fault was for one answer only, and GETs were never affected.
    EXPECT_EQ(svc.call("POST", "spreadsheets", token, R"({"name":"x","description":"","language":"en"})").status, 201);
    EXPECT_EQ(svc.call("GET", "spreadsheets", token).status, 200);
}

TEST(FaultHook, DelaysAnswersAndReportsADownDatabase)
{
    LocalService svc;
    // Without a status the real answer still goes out, only 300 ms later, so the request below
    // expects the usual 200.
    svc.setFault("GET", "/v1/status/health", std::nullopt, {}, 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(svc.call("GET", "status/health").status, 200);
    // The steady clock is not moved by changes to the system time. Only a lower bound is checked,
    // since a busy machine may take longer than the delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    svc.clearFaults();

    // Health answers 503 while the switch is on and 200 once it is off again, on the same running
    // service, so the state is read per request and not fixed at start.
    svc.setDatabaseDown(true);
    const auto down = svc.call("GET", "status/health");
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(json(down)["database"], "DISCONNECTED");
    svc.setDatabaseDown(false);
    EXPECT_EQ(svc.call("GET", "status/health").status, 200);
}

TEST(FaultHook, IsAbsentWithoutTheTestFlag)
{
    LocalService::Options options;
    options.testHooks = false;
    LocalService svc(options);
    // These calls carry no token, and still the answer is 404 and not 401: without the flag the
    // routes do not exist, rather than being guarded.
    EXPECT_EQ(svc.call("POST", "dev/faults", {}, R"({"path": ".*", "status": 500})").status, 404);
    EXPECT_EQ(svc.call("GET", "dev/outbox").status, 404);
    EXPECT_EQ(svc.call("POST", "dev/clock", {}, R"({"advanceSeconds": 10})").status, 404);
}

TEST(FaultHook, IsRefusedOnANonLoopbackAddress)
{
    // The service must refuse before binding anything.
    QProcess process;
    // Merging the two output channels lets the message be found whether it goes to standard output
    // or standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tabulon::test::serviceBinary(),
                  {"--address", "0.0.0.0", "--port", "0", "--test-hooks", "--data-dir", "/nonexistent/never-created"});
    // A service that wrongly started would keep running, so the wait would time out and fail the
    // test here, before the exit code is read.
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAll().contains("test hooks are refused on a non-loopback address"));
}

TEST(Configuration, RefusesANonLoopbackAddressWithoutTls)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The same wildcard address as in the test above, but without the test hooks flag, so the
    // missing certificate is what the message must name.
    process.start(tabulon::test::serviceBinary(),
                  {"--address", "0.0.0.0", "--port", "0", "--data-dir", "/nonexistent/never-created"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAll().contains("needs TLS"));
}

TEST(Configuration, GeneratesTheFirstAdministratorsPasswordIntoAnOwnerOnlyFile)
{
    LocalService::Options options;
    options.env = {{"TABULON_SERVICE_ADMIN_PASSWORD", ""}};
    LocalService svc(options);
    const auto file = svc.dataDir() + "/initial-admin.txt";
    QFile credentials(QString::fromStdString(file));
    ASSERT_TRUE(credentials.open(QIODevice::ReadOnly));
    // The mask keeps only the read and write bits of group and others, and the result must be
    // empty. Mode 0600 passes, while 0640 would leave ReadGroup set and fail.
    EXPECT_EQ(credentials.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                           QFileDevice::WriteOther),
              QFileDevice::Permissions());
    const auto text = credentials.readAll().toStdString();
    const auto at = text.find("password: ");
    ASSERT_NE(at, std::string::npos);
    // The marker is 10 characters long. If it starts at 20 and the line ends at 46, the password
    // starts at 30 and has 46 - 20 - 10 = 16 characters. The assertion above matters because npos
    // would make these sums wrap.
    const auto password = text.substr(at + 10, text.find('\n', at) - at - 10);
    EXPECT_GE(password.size(), 16u);
    EXPECT_NO_THROW(svc.login(svc.adminEmail(), password));
    EXPECT_NE(svc.log().find(file), std::string::npos); // the path is printed
    EXPECT_EQ(svc.log().find(password), std::string::npos);

    // Later starts keep the administrator and never rewrite the file.
    const auto modified = QFileInfo(credentials).lastModified();
    // The restart reuses the data directory. QFileInfo caches what it reads, so a new object is
    // built after the restart to see the file's present time.
    svc.restart();
    EXPECT_NO_THROW(svc.login(svc.adminEmail(), password));
    EXPECT_EQ(QFileInfo(credentials).lastModified(), modified);
}

TEST(Routing, RefusesNegativeIdsInBodies)
{
    LocalService svc;
    const auto token = svc.adminToken();
    // The ids below sit at three depths: in the body itself, in a row entry and in a batch
    // operation. They are valid JSON integers, so the refusal concerns their range and not their
    // type.
    const LocalService::Headers checksum{{"Tabulon-Data-Checksum", std::string(64, '0')}};
    EXPECT_EQ(svc.call("POST", "sheets/sync", token, R"({"sheetId": -1})").status, 400);
    EXPECT_EQ(svc.call("DELETE", "sheets/rows/multiple", token, R"({"rows": [{"sheetId": -1, "rowIndex": 0}]})", checksum)
                  .status,
              400);
    EXPECT_EQ(svc.call("POST", "sheets/batchUpdate", token,
                       R"({"operations": [{"type": "CLEAR_SHEET", "sheetId": -4}]})", checksum)
                  .status,
              400);
}

TEST(Configuration, SpeaksHttpsWithACertificateAndKey)
{
    QTemporaryDir dir;
    const auto key = dir.filePath(QStringLiteral("key.pem"));
    const auto cert = dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    // A self-signed certificate needs no authority, and "-nodes" leaves the key unencrypted so
    // that the service can load it without a passphrase.
    openssl.start(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                                              "-days", "1", "-subj", "/CN=localhost"});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        GTEST_SKIP() << "the openssl command is not available to make a certificate";

    QProcess service;
    service.setProcessChannelMode(QProcess::MergedChannels);
    // setProcessEnvironment replaces the whole environment, so it starts from the current one and
    // adds the password.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TABULON_SERVICE_ADMIN_PASSWORD"), QStringLiteral("admin-password-1"));
    service.setProcessEnvironment(env);
    service.start(tabulon::test::serviceBinary(), {"--address", "127.0.0.1", "--port", "0", "--tls-cert", cert,
                                                           "--tls-key", key, "--data-dir", dir.filePath("data")});
    std::string output;
    const std::string marker = "tabulon-service listening on https://127.0.0.1:";
    // Port 0 lets the system choose, so the real port is known only from the start-up line. Output
    // is accumulated because that line may arrive in pieces; 200 waits of 50 ms give it about ten
    // seconds.
    for (int i = 0; i < 200 && output.find(marker) == std::string::npos; ++i) {
        service.waitForReadyRead(50);
        output += service.readAll().toStdString();
    }
    const auto at = output.find(marker);
    ASSERT_NE(at, std::string::npos) << output;
    const int port = std::stoi(output.substr(at + marker.size()));

    httplib::SSLClient tls("127.0.0.1", port);
    // No authority vouches for the self-signed certificate, so verification would fail the
    // connection.
    tls.enable_server_certificate_verification(false);
    const auto secure = tls.Get("/v1/status/health");
    ASSERT_TRUE(secure);
    EXPECT_EQ(secure->status, 200);
    httplib::Client plain("127.0.0.1", port);
    plain.set_read_timeout(2);
    const auto refused = plain.Get("/v1/status/health");
    // Plain HTTP on the TLS port may end in no reply or in an error reply. The empty result is
    // tested first because reading a status from it would be invalid.
    EXPECT_TRUE(!refused || refused->status != 200);
    // The process is ended and awaited before the temporary directory, which holds its data, is
    // removed at the end of the scope.
    service.terminate();
    EXPECT_TRUE(service.waitForFinished(10000));
}
