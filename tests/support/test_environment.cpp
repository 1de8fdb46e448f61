#include "support/test_environment.h"

#include "support/known_points.h"
#include "support/network_activity.h"
#include "utils/app_dirs.h"
#include "utils/delay_clock.h"
#include "utils/logger.h"
#include "utils/test_run.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace tabulon::test {

namespace {

// The tests of a suite share one process: each one starts as if it had the process to itself.
class EachTestAlone : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo &) override
    {
        // Local copies of an earlier test (spreadsheet folders named by ids that every fresh
        // service hands out again) must not be found by this one.
        m_supportDir = std::make_unique<QTemporaryDir>();
        AppDirs::setApplicationSupportDirForTesting(m_supportDir->path());
    }

    void OnTestEnd(const ::testing::TestInfo &) override
    {
        // What the test left waiting in a delay (a snack bar's time, an undo window) ends now,
        // with the test's objects gone, rather than during the next test and its known points.
        DelayClock::endRunning();
        // Nor do its requests answer during the next test (a suite's service outlives its tests).
        runUntilAnswered(std::chrono::seconds(30));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        AppDirs::setApplicationSupportDirForTesting(m_processDir.path());
        m_supportDir.reset();
    }

    // Outside any test (the program's own start and end).
    QString processDir() const { return m_processDir.path(); }

private:
    QTemporaryDir m_processDir;
    std::unique_ptr<QTemporaryDir> m_supportDir;
};

} // namespace

void prepareTestEnvironment()
{
    QCoreApplication::setApplicationName(QStringLiteral("TabulonTests"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tabulon"));
    TestRun::setForTesting(true);
    Logger::setConsoleOutput(qEnvironmentVariableIsSet("TABULON_TEST_VERBOSE"));
    auto *eachTestAlone = new EachTestAlone;
    AppDirs::setApplicationSupportDirForTesting(eachTestAlone->processDir());
    ::testing::UnitTest::GetInstance()->listeners().Append(eachTestAlone);
    NetworkActivity::install();
}

} // namespace tabulon::test
