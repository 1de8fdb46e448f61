/*
 * Exercises the metrics loop against a local service, from the comparison of dotted versions up to
 * starting, failing, restarting and stopping. The fixture wires preferences, an online account and
 * a back store together; init then starts a loop that sends a report, applies the periods and the
 * latest version from the answer, and waits before the next pass. Tests see the effect through the
 * Metrics getters, the debug log and the service's own request log. Metrics, the logger and the
 * test-run switch outlive a single test, so set-up and tear-down have to reset them.
 */
#include "store/metrics.h"

#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/helper/cloud_fixture.h"
#include "support/fake_shell_hooks.h"
#include "support/known_points.h"
#include "utils/app_version.h"
#include "utils/logger.h"
#include "utils/preferences.h"
#include "utils/test_run.h"


#include <algorithm>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Counts over the whole debug log since its last reset, so a test that restarts the loop sees the
// lines of earlier runs too.
int linesContaining(const QString &text)
{
    const auto &lines = Logger::debugMessages();
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); }));
}

std::optional<QString> version(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace

TEST(MetricsVersionTest, ComparesDottedVersionsPartByPart)
{
    struct Case {
        const char *a;
        const char *b;
        int sign;
    };
    // Parts compare as numbers, so 1.10 is above 1.9; missing parts count as 0, so 1.2 equals
    // 1.2.0, and so does a part that is no number, as in 1.2.beta.
    const std::vector<Case> cases{
        {"1.2", "1.2.0", 0},       {"1.10", "1.9", 1},  {"1.9", "1.10", -1}, {"1.2.beta", "1.2.0", 0},
        {"", "0", 0},              {"2.0", "2.0.0", 0}, {"1.4.2", "1.5", -1}, {"1.6", "1.5.9", 1},
        {"0.0.0", "0.0.1", -1},   {"3", "2.99.99", 1},
    };
    for (const auto &c : cases) {
        const int result = Metrics::_compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        // Only the sign of the result is held fixed: the expression turns, say, 5 into 1 and -5
        // into -1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
}

namespace {

// The loop against a local service whose answer names the periods 7 and 9 and the version 1.5,
// with the test-run switch off so that reports are really sent.
class MetricsTest : public CloudServiceTest {
protected:
    static void SetUpTestSuite()
    {
        LocalService::Options options;
        options.extraArgs = {"--data-duration", "7", "--sync-duration", "9", "--last-app-version", "1.5"};
        s_service = new LocalService(options);
    }

    void SetUp() override
    {
        CloudServiceTest::SetUp();
        // The message counts in the tests are exact, so lines of earlier tests must go first.
        Logger::resetForTesting();
        Metrics::resetForTesting();
        preferences->setString(QString::fromLatin1(ServiceSettings::kBaseUrlKey),
                               QString::fromStdString(service().baseUrl()));
        ServiceSettings::setPreferences(preferences);
        TestRun::setForTesting(false);
        account = accountOf(newUser());
        state->setOnline(true);
        state->setAccount(account);
        hooks->watch(state);
        // reportsBefore is still 0 here, so this call yields the full count in the shared
        // service's log and makes it the baseline of the test.
        reportsBefore = reportsSent();
    }

    void TearDown() override
    {
        // The loop has to end before the singleton is reset and the base fixture is torn down,
        // since a pass still under way could reach into both.
        runTask(metrics().stop());
        Metrics::resetForTesting();
        AppVersion::setVersionReaderForTesting(nullptr);
        TestRun::setForTesting(true);
        CloudServiceTest::TearDown();
    }

    static Metrics &metrics() { return Metrics::instance(); }

    // Reports the service answered (or the fault hook answered for it) since the test began.
    int reportsSent() const
    {
        const std::string log = service().log();
        const std::string line = "POST /v1/metrics/collect ";
        int count = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++count;
        return count - reportsBefore;
    }

    // Starts the loop and waits until its first pass has applied an answer of this data period.
    void startAndWaitForPeriod(qint64 period)
    {
        runTask(metrics().init(backStore));
        // The period must differ from the current one, or the wait may end before any answer. A
        // failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(runUntil([&] { return metrics().dataDuration() == period; })) << metrics().dataDuration();
    }

    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    ScopedFakeShellHooks hooks;
    std::shared_ptr<CloudAccount> account;
    // Declared before backStore, whose initializer takes it: members are initialized in this
    // order.
    std::shared_ptr<BackStoreGlobalState> state = std::make_shared<BackStoreGlobalState>();
    std::shared_ptr<CloudBackStore> backStore = std::make_shared<CloudBackStore>(state);
    int reportsBefore = 0;
};

} // namespace

TEST_F(MetricsTest, PeriodsAreTwentySecondsBeforeAnyAnswer)
{
    EXPECT_EQ(metrics().dataDuration(), 20);
    EXPECT_EQ(metrics().syncDuration(), 20);
    EXPECT_EQ(metrics().lastAppVersion(), std::nullopt);
    EXPECT_FALSE(metrics().isRunning());
    EXPECT_FALSE(metrics().updateAvailable());
}

TEST_F(MetricsTest, TheAnswerSetsThePeriodsAndTheLatestVersion)
{
    startAndWaitForPeriod(7);
    EXPECT_EQ(metrics().syncDuration(), 9);
    EXPECT_EQ(metrics().lastAppVersion(), version("1.5"));
    EXPECT_TRUE(metrics().isRunning());
    EXPECT_EQ(reportsSent(), 1);
    EXPECT_EQ(linesContaining(QStringLiteral("Metrics start ")), 1);
    EXPECT_EQ(linesContaining(QStringLiteral("Metrics backstore true")), 1);
}

TEST_F(MetricsTest, AnAnswerWithoutPeriodsOrVersionGivesTenAndKeepsTheVersion)
{
    startAndWaitForPeriod(7);
    runTask(metrics().stop());
    // Replaces a single answer. The expected 10 is the fallback for a missing period, distinct
    // from both the initial 20 and the 7 already applied.
    service().setFault("POST", "/v1/metrics/collect", 200, "{}", 0, 1);
    startAndWaitForPeriod(10);
    EXPECT_EQ(metrics().syncDuration(), 10);
    EXPECT_EQ(metrics().lastAppVersion(), version("1.5"));
}

TEST_F(MetricsTest, TheReportCarriesTheCountersAndTheFixedTexts)
{
    const auto texts = [](const MetricsRequest &r) {
        return QStringList{r.platform, r.backstoreType, r.nbFrontFiles, r.nbSyncFiles, r.nbDataRequests,
                           r.nbFileRequests};
    };
    // The -1 stands until setSyncFiles is called, so a report can tell that state from a count of
    // 0. Building a report leaves the counters as they are.
    EXPECT_EQ(texts(metrics().buildReport()), (QStringList{"windows", "cloud", "0", "-1", "0", "0"}));
    metrics().countFrontFileRequest();
    metrics().countFrontFileRequest();
    metrics().setSyncFiles(3);
    EXPECT_EQ(texts(metrics().buildReport()), (QStringList{"windows", "cloud", "2", "3", "0", "0"}));

    // Each pass starts the file-request count again; the sync count stays.
    startAndWaitForPeriod(7);
    EXPECT_EQ(metrics().frontFileRequests(), 0);
    EXPECT_EQ(metrics().syncFiles(), 3);
    EXPECT_EQ(reportsSent(), 1);
}

TEST_F(MetricsTest, AFailedPassIsLoggedAndTheLoopGoesOn)
{
    ScopedTimeFactor factor(0.005); // 60 s between passes → 300 ms
    service().setFault("POST", "/v1/metrics/collect", 401, R"({"errorCode":"UNAUTHORIZED"})", 0, 1);
    metrics().countFrontFileRequest();
    runTask(metrics().init(backStore));
    ASSERT_TRUE(runUntil([] { return linesContaining(QStringLiteral("getMetrics : Failed to send metrics: 401")) == 1; }));
    // The counter starts again after a failed pass too, and the periods are untouched.
    EXPECT_EQ(metrics().frontFileRequests(), 0);
    // Read during the 300 ms before the next pass, which will turn it into 7.
    EXPECT_EQ(metrics().dataDuration(), 20);
    // The next pass succeeds.
    ASSERT_TRUE(runUntil([] { return Metrics::instance().dataDuration() == 7; }));
    // The metrics client reports a refusal as a plain failure: the token stays and no sign-in is
    // asked for.
    EXPECT_TRUE(account->isAuthorized());
    EXPECT_TRUE(hooks->signinRequiredCalls.empty());
    EXPECT_GE(reportsSent(), 2);
}

TEST_F(MetricsTest, StopDuringTheWaitEndsTheLoopAtOnce)
{
    // The wait between passes lasts 17 hours: a stop that waited for its end would not end
    // within the run's limit.
    ScopedTimeFactor factor(1000.0);
    startAndWaitForPeriod(7);
    runTask(metrics().stop(), 60s);
    EXPECT_FALSE(metrics().isRunning());
    EXPECT_EQ(linesContaining(QStringLiteral("Metrics stop ")), 1);
    EXPECT_EQ(reportsSent(), 1);
}

TEST_F(MetricsTest, StopDuringAReportWaitsForIt)
{
    ScopedTimeFactor factor(1.0);
    // No status of its own: the service gives its normal answer, held back by 400 ms, which leaves
    // time to call stop while the report is open.
    service().setFault("POST", "/v1/metrics/collect", std::nullopt, {}, 400, 1);
    runTask(metrics().init(backStore));
    // init completes without waiting for the first report, so the initial period still stands.
    ASSERT_EQ(metrics().dataDuration(), 20);
    runTask(metrics().stop(), 20s);
    // The answer arrived and was applied before stop completed.
    EXPECT_EQ(metrics().dataDuration(), 7);
    EXPECT_FALSE(metrics().isRunning());
    EXPECT_EQ(reportsSent(), 1);
}

TEST_F(MetricsTest, OverlappingInitsLeaveOneLoop)
{
    ScopedTimeFactor factor(0.01); // 60 s between passes → 600 ms
    // The first two are started without waiting for them, so the three calls overlap; each logs a
    // start, yet only one loop may survive.
    spawn(metrics().init(backStore));
    spawn(metrics().init(backStore));
    runTask(metrics().init(backStore));
    ASSERT_TRUE(metrics().isRunning());
    ASSERT_TRUE(runUntil([&] { return reportsSent() >= 3; }));
    runTask(metrics().stop());
    const int reports = reportsSent();
    // A loop left behind would go on reporting after the stop: its wait run out and its report
    // answered, twice over.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(runOutDelays());
        ASSERT_TRUE(runUntilAnswered());
    }
    EXPECT_EQ(reportsSent(), reports);
    EXPECT_EQ(linesContaining(QStringLiteral("Metrics start ")), 3);
}

TEST_F(MetricsTest, NoReportWithoutAnAvailableBackStore)
{
    ScopedTimeFactor factor(0.005);
    state->setOnline(false);
    runTask(metrics().init(backStore));
    ASSERT_TRUE(runUntil([] { return linesContaining(QStringLiteral("Metrics backstore false")) >= 3; }));
    EXPECT_EQ(reportsSent(), 0);
    // The same loop picks up the change on a later pass; no new init is needed.
    hooks->goOnline();
    ASSERT_TRUE(runUntil([] { return Metrics::instance().dataDuration() == 7; }));

    runTask(metrics().stop());
    runTask(metrics().init(nullptr));
    ASSERT_TRUE(runUntil([] { return linesContaining(QStringLiteral("Metrics backstore null")) >= 1; }));
}

TEST_F(MetricsTest, UnderTheTestRunSwitchNothingIsSentAndTheDataPeriodBecomesOneOnce)
{
    ScopedTimeFactor factor(0.005);
    TestRun::setForTesting(true);
    runTask(metrics().init(backStore));
    ASSERT_TRUE(runUntil([] { return linesContaining(QStringLiteral("Metrics backstore true")) >= 3; }));
    EXPECT_EQ(metrics().dataDuration(), 1);
    EXPECT_EQ(metrics().syncDuration(), 20);
    EXPECT_EQ(linesContaining(QStringLiteral("Metrics mocked (test run)")), 1);
    // Not again after a new sign-in either.
    runTask(metrics().init(backStore));
    // The log still holds at least three of these lines from the first init, hence the higher
    // target.
    ASSERT_TRUE(runUntil([] { return linesContaining(QStringLiteral("Metrics backstore true")) >= 5; }));
    EXPECT_EQ(linesContaining(QStringLiteral("Metrics mocked (test run)")), 1);
    EXPECT_EQ(reportsSent(), 0);
}

TEST_F(MetricsTest, AnUpdateIsAvailableUntilItsVersionIsSkipped)
{
    // Stops the loop first so that the replaced answer goes to the first pass of the new one. It
    // serves a single pass; the service's own 1.5 would return with a later one. The version
    // announced must differ from the current one for the wait to mean anything.
    const auto announce = [&](const char *latest) {
        runTask(metrics().stop());
        service().setFault("POST", "/v1/metrics/collect", 200,
                           std::string(R"({"dataDuration":7,"syncDuration":9,"lastAppVersion":")") + latest + "\"}", 0, 1);
        runTask(metrics().init(backStore));
        ASSERT_TRUE(runUntil([&] { return metrics().lastAppVersion() == version(latest); }));
    };
    AppVersion::setVersionReaderForTesting([] { return version("1.4.2"); });
    announce("1.5");
    EXPECT_EQ(metrics().appVersion(), version("1.4.2"));
    EXPECT_TRUE(metrics().updateAvailable());
    runTask(metrics().skipVersion(QStringLiteral("1.5")));
    EXPECT_FALSE(metrics().updateAvailable());
    announce("1.6");
    EXPECT_TRUE(metrics().updateAvailable());

    AppVersion::setVersionReaderForTesting([] { return version("2.0"); });
    // 2.0.0 equals the running 2.0 because missing parts count as 0, so there is nothing newer to
    // offer.
    announce("2.0.0");
    EXPECT_FALSE(metrics().updateAvailable());
}

TEST_F(MetricsTest, AnUnreadableApplicationVersionIsOlderThanAnyRelease)
{
    AppVersion::setVersionReaderForTesting([]() -> std::optional<QString> { return std::nullopt; });
    startAndWaitForPeriod(7);
    // The fallback 0.0.0 is below 1.5, the version the service names, so the update is offered.
    EXPECT_EQ(metrics().appVersion(), version("0.0.0"));
    EXPECT_TRUE(metrics().updateAvailable());
}

TEST_F(MetricsTest, TheSkippedVersionIsStoredAndReadByTheNextInit)
{
    runTask(metrics().skipVersion(QStringLiteral("1.5")));
    EXPECT_EQ(preferences->getString(QStringLiteral("skippedAppVersion")), version("1.5"));
    Metrics::resetForTesting();
    // The reset drops the value held in memory; it comes back only when init reads the
    // preferences.
    EXPECT_EQ(metrics().skippedVersion(), std::nullopt);
    startAndWaitForPeriod(7);
    EXPECT_EQ(metrics().skippedVersion(), version("1.5"));
    EXPECT_FALSE(metrics().updateAvailable());
}
