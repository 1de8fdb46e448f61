/*
 * Tests the JSON forms of the metrics request and response, then the call that sends one and reads
 * the other. The record tests need no server; the fixture's tests send a small report as a new
 * user and check both the outcome and the debug lines it leaves. Those lines are held in a static
 * log, so a service test empties it before the call it looks at.
 */
#include "store/back/impl/cloud/helper/metrics_service.h"

#include "cloud_fixture.h"
#include "utils/json.h"
#include "utils/logger.h"

using namespace tabulon;
using namespace tabulon::test;

TEST(MetricsRecordsTest, RequestWritesItsSixTextsInOrder)
{
    const MetricsRequest request(QStringLiteral("windows"), QStringLiteral("cloud"), QStringLiteral("3"),
                                 QStringLiteral("-1"), QStringLiteral("0"), QStringLiteral("0"));
    // The counts travel as JSON texts, not numbers. Comparing the whole dump pins the order of the
    // members as well as their values.
    EXPECT_EQ(json::dump(request.toJson()),
              QStringLiteral(R"({"platform":"windows","backstoreType":"cloud","nbFrontFiles":"3","nbSyncFiles":"-1",)"
                             R"("nbDataRequests":"0","nbFileRequests":"0"})"));
}

TEST(MetricsRecordsTest, ResponseDurationsDefaultToTenSeconds)
{
    const auto bare = MetricsResponse::fromJson(Json::parse("{}"));
    EXPECT_EQ(bare.dataDuration, 10);
    EXPECT_EQ(bare.syncDuration, 10);
    EXPECT_EQ(bare.lastAppVersion, std::nullopt);
    const auto full = MetricsResponse::fromJson(Json::parse(R"({"dataDuration": 5, "syncDuration": 30, "lastAppVersion": "1.5"})"));
    EXPECT_EQ(full.dataDuration, 5);
    EXPECT_EQ(full.syncDuration, 30);
    EXPECT_EQ(full.lastAppVersion, QStringLiteral("1.5"));
    // A duration sent as a text is refused, not converted: "5" throws where 5 is read.
    EXPECT_THROW(MetricsResponse::fromJson(Json::parse(R"({"dataDuration": "5"})")), JsonTypeError);
}

namespace {

class MetricsServiceTest : public CloudServiceTest {
protected:
    static MetricsRequest report()
    {
        return MetricsRequest(QStringLiteral("windows"), QStringLiteral("cloud"), QStringLiteral("1"),
                              QStringLiteral("-1"), QStringLiteral("0"), QStringLiteral("0"));
    }

    static bool logged(const QString &text)
    {
        const auto &lines = Logger::debugMessages();
        return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); });
    }
};

} // namespace

TEST_F(MetricsServiceTest, ServiceAnswersThePeriods)
{
    Logger::resetForTesting();
    const auto response = runTask(MetricsService(accountOf(newUser())).sendMetrics(report()));
    EXPECT_EQ(response.dataDuration, 10);
    EXPECT_EQ(response.syncDuration, 20);
    EXPECT_TRUE(logged(QStringLiteral("Metrics response: {")));
}

TEST_F(MetricsServiceTest, AnotherStatusFailsAndIsLogged)
{
    Logger::resetForTesting();
    service().setFault("POST", "/v1/metrics/collect", 201, "{}", 0, 1);
    try {
        runTask(MetricsService(accountOf(newUser())).sendMetrics(report()));
        FAIL() << "accepted 201";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Failed to send metrics: 201");
    }
    // The doubled prefix in the second text is the thrown message, "Failed to send metrics: 201",
    // logged again behind the same words.
    EXPECT_TRUE(logged(QStringLiteral("Failed to send metrics: 201")));
    EXPECT_TRUE(logged(QStringLiteral("Failed to send metrics: Failed to send metrics: 201")));
}

TEST_F(MetricsServiceTest, RefusedTokenFailsAndIsLogged)
{
    auto user = newUser();
    // The token is replaced before the account is built from the user, so the request goes out
    // with it and is answered 401.
    user.token = "not-a-token";
    Logger::resetForTesting();
    EXPECT_THROW(runTask(MetricsService(accountOf(user)).sendMetrics(report())), std::runtime_error);
    EXPECT_TRUE(logged(QStringLiteral("Failed to send metrics: 401")));
    // The refused token itself must stay out of the log.
    EXPECT_FALSE(logged(QStringLiteral("not-a-token")));
}
