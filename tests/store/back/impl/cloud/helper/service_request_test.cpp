#include "store/back/impl/cloud/helper/service_request.h"

#include "cloud_fixture.h"
#include "model/network_exception.h"
#include "support/build_paths.h"
#include "support/dead_port.h"
#include "support/known_points.h"
#include "utils/async.h"
#include "utils/preferences.h"
#include "utils/test_run.h"

#include <QProcess>

using namespace tabulon;
using namespace tabulon::test;

namespace {

class ServiceRequestTest : public CloudServiceTest {};

} // namespace

TEST_F(ServiceRequestTest, CallAbandonedAtItsLimitFailsAndItsLateAnswerIsDropped)
{
    const auto account = accountOf(newUser());
    const auto id = runTask(UserSpreadsheetsService(account).createSpreadsheet({}, QStringLiteral("en"),
                                                                             QStringLiteral("Slow"))).id;
    ScopedTimeFactor fast(0.001); // 120 s become 120 ms
    service().setFault("GET", "/v1/spreadsheets/" + std::to_string(id), std::nullopt, {}, 400, 1);
    {
        auto client = std::make_unique<UserSpreadsheetsService>(account);
        EXPECT_THROW(runTask(withTimeout(client->getSpreadsheetById(id), std::chrono::seconds(120))),
                     TimeoutException);
    } // the client is gone while its request is still out
    EXPECT_TRUE(runUntilAnswered()); // the late answer is in, to nobody
    EXPECT_EQ(runTask(UserSpreadsheetsService(account).getSpreadsheetById(id)).id, id);
}

TEST_F(ServiceRequestTest, NoAnswerIsANetworkFailure)
{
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
    request.header("tabulon-batch-check", "wrong");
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
    QCoro::Task<ServiceAnswer> out = ServiceCall::send(ServiceRequest("GET", QStringLiteral("status/health")));
    ServiceCall::stopNetworkThread();
    try {
        runTask(std::move(out));
        FAIL() << "answered";
    } catch (const NetworkException &e) {
        EXPECT_EQ(e.error(), QNetworkReply::OperationCanceledError);
    }
    EXPECT_EQ(NetworkActivity::waiting(), 0);

    service().clearFaults();
    EXPECT_EQ(runTask(ServiceCall::send(ServiceRequest("GET", QStringLiteral("status/health")))).status, 200);
}

TEST(ServiceCallThreadTest, TheApplicationsEndEndsTheNetworkThreadWithARequestStillOut)
{
    QProcess child;
    child.start(networkExitBinary(), {});
    ASSERT_TRUE(child.waitForFinished(60000)) << "still running: a hang at the application's end";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << "2: the network thread outlived the application; 3: nothing reached the port";
}
