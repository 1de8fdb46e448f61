/*
 * Sends requests through the service clients and checks what leaves, what comes back and how a
 * call fails: late, unanswered, refused, or stopped halfway. Most tests talk to the fixture's
 * service; those about exact bytes or piecewise answers point the clients at a small socket server
 * that records requests and replies with a set text. The service address, the test-run flag and
 * the network thread are shared by the process, so the order of set-up, call and restore matters
 * in these tests.
 */
#include "store/back/impl/cloud/helper/service_request.h"

#include "cloud_fixture.h"
#include "model/network_exception.h"
#include "support/build_paths.h"
#include "support/dead_port.h"
#include "support/known_points.h"
#include "utils/async.h"
#include "utils/json_rows_text.h"
#include "utils/preferences.h"
#include "utils/test_run.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

using namespace tabulon;
using namespace tabulon::test;

namespace {

class ServiceRequestTest : public CloudServiceTest {};

} // namespace

TEST_F(ServiceRequestTest, CallAbandonedAtItsLimitFailsAndItsLateAnswerIsDropped)
{
    const auto account = accountOf(newUser());
    // Created before the delay is set, so that the spreadsheet is there for both the abandoned
    // read and the final one.
    const auto id = runTask(UserSpreadsheetsService(account).createSpreadsheet({}, QStringLiteral("en"),
                                                                             QStringLiteral("Slow"))).id;
    // The limit has to pass before the delayed answer comes: 120 ms against a delay of 400 ms
    // leaves about 280 ms between them.
    ScopedTimeFactor fast(0.001); // 120 s become 120 ms
    service().setFault("GET", "/v1/spreadsheets/" + std::to_string(id), std::nullopt, {}, 400, 1);
    {
        auto client = std::make_unique<UserSpreadsheetsService>(account);
        EXPECT_THROW(runTask(withTimeout(client->getSpreadsheetById(id), std::chrono::seconds(120))),
                     TimeoutException);
    } // the client is gone while its request is still out
    // Waiting here makes the late answer arrive inside this test, where a use of the destroyed
    // client would show, instead of during a later one.
    EXPECT_TRUE(runUntilAnswered()); // the late answer is in, to nobody
    EXPECT_EQ(runTask(UserSpreadsheetsService(account).getSpreadsheetById(id)).id, id);
}

TEST_F(ServiceRequestTest, NoAnswerIsANetworkFailure)
{
    // Nothing listens at the new address, so the failure comes from the connection itself and is
    // reported by its kind, not as an HTTP status.
    pointServiceClientsAtADeadPort();
    try {
        runTask(ServiceCall::send(ServiceRequest("GET", QStringLiteral("status/health"))));
        FAIL() << "answered";
    } catch (const NetworkException &e) {
        EXPECT_EQ(e.kind(), NetworkFailureKind::socket);
    }
}

TEST_F(ServiceRequestTest, RefusedBaseAddressSendsNothing)
{
    const auto account = accountOf(newUser());
    auto preferences = std::make_shared<MemoryPreferences>();
    preferences->setString(QString::fromLatin1(ServiceSettings::kBaseUrlKey), QStringLiteral("http://service.example.com"));
    ServiceSettings::setPreferences(preferences);
    // The flag is cleared just around the refused call. The user and the account are made before
    // it, while the process still counts as a test run, and the flag is set again afterwards.
    TestRun::setForTesting(false);
    EXPECT_THROW(runTask(UserSpreadsheetsService(account).getUserSpreadsheets()), ServiceAddressException);
    TestRun::setForTesting(true);
}

TEST_F(ServiceRequestTest, RequestCarriesTheGivenHeadersAndBody)
{
    // The service's batch check reads the header and the bearer token of the request.
    const auto user = newUser();
    ServiceRequest request("POST", QStringLiteral("sheets/batchUpdate"));
    request.jsonBody(Json::parse(R"({"operations": []})"));
    // The same header is given twice, with different case and the wrong value first. Header names
    // are compared without case, so the second value has to replace the first for the service to
    // answer 200.
    request.header("tabulon-batch-check", "wrong");
    // The value is computed from the same token that goes out as the bearer, as the service checks
    // one against the other.
    request.header("Tabulon-batch-check", TransactionalUpdate::batchCheckValue(QString::fromStdString(user.token),
                                                                              QStringLiteral("TbCheck1")).toLatin1());
    request.bearer(QString::fromStdString(user.token));
    const auto answer = runTask(ServiceCall::send(std::move(request)));
    EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
}

TEST_F(ServiceRequestTest, StoppedNetworkFailsTheRequestStillOutAndTheNextRequestStartsItAgain)
{
    // Slow enough that only the stop can end it first.
    service().setFault("GET", "/v1/status/health", std::nullopt, {}, 5000, 1);
    // A QCoro task starts running when it is created, so the request is already on its way before
    // anything waits for it. The stop then hits a live request, and its failure is kept in the
    // task until runTask asks for it.
    QCoro::Task<ServiceAnswer> out = ServiceCall::send(ServiceRequest("GET", QStringLiteral("status/health")));
    ServiceCall::stopNetworkThread();
    try {
        runTask(std::move(out));
        FAIL() << "answered";
    } catch (const NetworkException &e) {
        EXPECT_EQ(e.error(), QNetworkReply::OperationCanceledError);
    }
    // A request ended by the stop must leave the count of waiting requests too, or code that waits
    // for the network to fall idle would go on waiting.
    EXPECT_EQ(NetworkActivity::waiting(), 0);

    service().clearFaults();
    EXPECT_EQ(runTask(ServiceCall::send(ServiceRequest("GET", QStringLiteral("status/health")))).status, 200);
}

namespace {

// Keeps each request's bytes as they came on the wire, headers and body, and answers each with
// `answer` (by default 200 "{}").
class RecordingServer {
public:
    RecordingServer()
    {
        // Listening without naming a port lets the system pick a free one; serverPort() tells
        // which.
        if (!m_server.listen(QHostAddress::LocalHost))
            throw std::runtime_error("no free loopback port");
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // One buffer per connection, since a request can arrive over several readyRead
                // signals. The handler shares ownership of it, and with the socket as its context
                // the handler goes when the socket does.
                auto received = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                    received->append(socket->readAll());
                    takeRequests(*socket, *received);
                });
            }
        });
        qputenv(UrlService::kTestPortVariable, QByteArray::number(m_server.serverPort()));
        // The port variable must be set before this reset, so that the address is worked out again
        // from the new port.
        UrlService::resetForTesting();
    }

    QList<QByteArray> requests;
    // Content-Length has to match the body, here 2 for "{}". A test that sets another body must
    // set its length too.
    QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";

private:
    // Cuts complete requests off the front of the buffer, records and answers them, and leaves an
    // unfinished one for the next readyRead. With 100 bytes of headers and a Content-Length of 2,
    // the request ends at 100 + 4 + 2 = 106.
    void takeRequests(QTcpSocket &socket, QByteArray &received)
    {
        for (;;) {
            const qsizetype headersEnd = received.indexOf("\r\n\r\n");
            if (headersEnd < 0)
                return;
            // A request without the header counts as having no body.
            qsizetype length = 0;
            // Splitting at '\n' leaves a '\r' at the end of a line, which trimmed() removes; 15 is
            // the length of "content-length:".
            for (const QByteArray &line : received.left(headersEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            const qsizetype end = headersEnd + 4 + length;
            if (received.size() < end)
                return;
            requests.append(received.left(end));
            // The loop then looks at what is left, as one connection can carry several requests.
            received.remove(0, end);
            socket.write(answer);
        }
    }

    QTcpServer m_server;
};

} // namespace

TEST_F(ServiceRequestTest, ABodyWrittenFromItsRowsGoesOnTheWireAsTheSameBodyHeldWhole)
{
    // Large enough for the network to read it in many pieces; texts that need escapes or more
    // than one byte a character.
    QList<QStringList> rows;
    // 40,000 cells of at least 14 bytes, so well over half a megabyte before escapes and
    // punctuation.
    for (int r = 0; r < 4000; ++r) {
        QStringList row;
        for (int c = 0; c < 10; ++c)
            row.append(QStringLiteral("r%1 c%2 é\"\n😀").arg(r).arg(c));
        rows.append(row);
    }
    Json body = Json::object();
    body["mode"] = "replace";
    // The placeholder marks where row list 0 belongs. Both ways of writing the body put the rows
    // in its place.
    body["rows"] = json::placeholder(0).toStdString();
    body["fileColumns"] = Json::array();
    // Builds both requests with the same path, headers and token, so a difference between the
    // recorded bytes can come from the body alone.
    const auto requestWith = [](auto setBody) {
        ServiceRequest request("POST", QStringLiteral("sheets/41/import/apply"));
        setBody(request);
        request.header(QByteArrayLiteral("Tabulon-Data-Checksum"), QByteArrayLiteral("sum"));
        request.bearer(QStringLiteral("token"));
        return request;
    };
    RecordingServer server;
    const QByteArray whole = json::dumpUtf8WithRows(body, {&rows});
    const auto held = runTask(ServiceCall::send(requestWith([&](ServiceRequest &r) { r.jsonText(whole); })));
    // Sent after the first answer is in, so request 0 is the body held whole and request 1 the one
    // written from rows. The request shares ownership of the rows it still has to read.
    const auto written = runTask(ServiceCall::send(requestWith([&](ServiceRequest &r) {
        r.jsonRows(std::make_shared<const json::RowsText>(body, QList<QList<QStringList>>{rows}));
    })));
    EXPECT_EQ(held.status, 200);
    EXPECT_EQ(written.status, 200);
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_TRUE(server.requests.at(0).endsWith(whole));
    EXPECT_EQ(server.requests.at(1).size(), server.requests.at(0).size());
    // Equality covers the headers, so the body written from rows announces the same Content-Length
    // up front. Comparing inside EXPECT_TRUE keeps a failure from printing both bodies.
    EXPECT_TRUE(server.requests.at(1) == server.requests.at(0));
}

namespace {

// Keeps the pieces of an answer as it is given them.
class KeptPieces : public AnswerPieces {
public:
    // Copies the bytes at once, so nothing here relies on the caller's buffer after the call
    // returns.
    void take(const char *bytes, qsizetype size) override
    {
        ++count;
        kept.append(bytes, size);
    }

    QByteArray kept;
    int count = 0;
};

} // namespace

TEST_F(ServiceRequestTest, AnAnswerOfTheStatusTakenInPiecesGoesToItsTakerAndAnyOtherIsHeldWhole)
{
    // Larger than what the network holds of an answer before it is read.
    QByteArray body = R"({"rows":[)";
    // Gives {"rows":[["0"],["1"],...]}, about 2 MB in total.
    for (int i = 0; i < 200000; ++i)
        body += (i > 0 ? ",[\"" : "[\"") + QByteArray::number(i) + "\"]";
    body += "]}";
    RecordingServer server;
    for (const QByteArray &status : {QByteArray("200 OK"), QByteArray("409 Conflict")}) {
        SCOPED_TRACE(status.toStdString());
        server.answer = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        auto pieces = std::make_shared<KeptPieces>();
        ServiceRequest request("POST", QStringLiteral("sheets/41/import/apply"));
        request.jsonBody(Json::object());
        // Asks for pieces for status 200 alone. With 409 the taker stays untouched and the body is
        // held in the answer, where the caller can read the reason for the failure.
        request.answerPieces(200, pieces);
        const ServiceAnswer answer = runTask(ServiceCall::send(std::move(request)));
        if (status.startsWith("200")) {
            EXPECT_EQ(answer.status, 200);
            EXPECT_TRUE(answer.body.isEmpty());
            EXPECT_TRUE(pieces->kept == body);
            // More than one call shows that the body was passed on as it came, not gathered first
            // and handed over in one go.
            EXPECT_GT(pieces->count, 1);
        } else {
            EXPECT_EQ(answer.status, 409);
            EXPECT_TRUE(answer.body == body);
            EXPECT_EQ(pieces->count, 0);
        }
    }
}

TEST(ServiceCallThreadTest, TheApplicationsEndEndsTheNetworkThreadWithARequestStillOut)
{
    QProcess child;
    // Run as a program of its own, because how an application ends can be watched only from
    // outside it.
    child.start(networkExitBinary(), {});
    ASSERT_TRUE(child.waitForFinished(60000)) << "still running: a hang at the application's end";
    // Checked apart from the exit code, which means nothing after a crash.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << "2: the network thread outlived the application; 3: nothing reached the port";
}
