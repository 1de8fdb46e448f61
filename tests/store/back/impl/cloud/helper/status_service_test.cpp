/*
 * Checks that the health check reports trouble as false instead of throwing, whether it comes from
 * the database, the answer, the connection or a time limit. Each test sets up one condition, runs
 * the check through the shared StatusService instance and, where false alone does not tell the
 * reason, looks for it in the log. The log is shared as well, so it is reset before the call under
 * test.
 */
#include "store/back/impl/cloud/helper/status_service.h"

#include "cloud_fixture.h"
#include "support/dead_port.h"
#include "support/known_points.h"
#include "utils/async.h"
#include "utils/logger.h"


using namespace tabulon;
using namespace tabulon::test;

namespace {

class StatusServiceTest : public CloudServiceTest {
protected:
    static bool checkHealth() { return runTask(StatusService::instance().checkHealth()); }

    // Finds the text anywhere in a line, so whatever stands before it does not matter.
    static bool logged(const QString &start)
    {
        const auto &lines = Logger::debugMessages();
        return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(start); });
    }
};

} // namespace

TEST_F(StatusServiceTest, UpServiceWithItsDatabaseIsHealthy)
{
    EXPECT_TRUE(checkHealth());
}

TEST_F(StatusServiceTest, DownDatabaseAnswers503AndIsNotHealthy)
{
    service().setDatabaseDown(true);
    Logger::resetForTesting();
    EXPECT_FALSE(checkHealth());
    // The line names both states, which shows that the body of a 503 is read too.
    EXPECT_TRUE(logged(QStringLiteral("Health check: UP, Database: DISCONNECTED")));
}

TEST_F(StatusServiceTest, AnswerBodyDecidesFor200And503)
{
    struct Case {
        int status;
        const char *body;
        bool healthy;
    };
    // For 200 and 503 both fields must be right: UP with DISCONNECTED is false. A null timestamp
    // is accepted but a string is not, and 500 or 201 gives false even with a good body.
    const Case cases[] = {
        {503, R"({"status":"UP","database":"CONNECTED"})", true},
        {200, R"({"status":"UP","database":"DISCONNECTED","timestamp":1})", false},
        {200, "{}", false},
        {200, R"({"status":"UP","database":"CONNECTED","timestamp":"now"})", false},
        {200, R"({"status":"UP","database":"CONNECTED","timestamp":null})", true},
        {200, R"(["UP"])", false},
        {200, "not json", false},
        {500, R"({"status":"UP","database":"CONNECTED"})", false},
        {201, R"({"status":"UP","database":"CONNECTED"})", false},
    };
    for (const auto &c : cases) {
        service().setFault("GET", "/v1/status/health", c.status, c.body, 0, 1);
        EXPECT_EQ(checkHealth(), c.healthy) << c.status << " " << c.body;
    }
}

TEST_F(StatusServiceTest, OtherStatusIsLoggedWithoutReadingTheBody)
{
    Logger::resetForTesting();
    // The body is broken JSON on purpose: parsing it would fail, so the missing error line below
    // shows it was not parsed.
    service().setFault("GET", "/v1/status/health", 500, "{", 0, 1);
    EXPECT_FALSE(checkHealth());
    EXPECT_TRUE(logged(QStringLiteral("Health check failed with status: 500")));
    EXPECT_FALSE(logged(QStringLiteral("Health check error")));
}

TEST_F(StatusServiceTest, DeadPortGivesFalseLoggedWithoutThrowing)
{
    pointServiceClientsAtADeadPort();
    Logger::resetForTesting();
    EXPECT_FALSE(checkHealth());
    EXPECT_TRUE(logged(QStringLiteral("Health check error: Socket error")));
}

TEST_F(StatusServiceTest, AnswerSlowerThanTheLimitGivesFalseAndIsDroppedLater)
{
    ScopedTimeFactor fast(0.01); // the 5-second limit becomes 50 ms
    // No status is given, only a delay of 300 ms, well over the 50 ms limit. The logged message
    // still names the unscaled 5 seconds.
    service().setFault("GET", "/v1/status/health", std::nullopt, {}, 300, 1);
    Logger::resetForTesting();
    EXPECT_FALSE(checkHealth());
    EXPECT_TRUE(logged(QStringLiteral("Health check error: Operation timed out after 5 seconds")));
    // The abandoned request still gets its answer; taking it must touch nothing freed.
    EXPECT_TRUE(runUntilAnswered());
    // The fault covered one request, so a new check succeeds, undisturbed by the late answer.
    EXPECT_TRUE(checkHealth());
}
