/*
 * Checks that a failure in one piece of work is logged once and leaves the rest running. It tries
 * three places: an event handler called through a guard, a spawned task, and the clean-ups
 * registered for start-up. The log is the evidence, so each test empties it first and then counts
 * lines by a marker.
 */
#include "main/guarded_application.h"

#include "support/run_task.h"
#include "utils/async.h"
#include "utils/logger.h"
#include "utils/startup_cleanups.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace tabulon;
using namespace std::chrono_literals;

namespace {

int linesWith(const QString &marker)
{
    int count = 0;
    for (const QString &line : Logger::debugMessages())
        count += line.contains(marker) ? 1 : 0;
    return count;
}

// Throws from its event handler for the first event it gets, then counts the others.
class Throwing : public QObject {
public:
    int handled = 0;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        // The count rises before the throw: the first event leaves it at 1 and throws, the second
        // makes it 2 and returns true.
        if (handled++ == 0)
            throw std::runtime_error("handler failed");
        return true;
    }
};

QCoro::Task<> failing()
{
    // The delay makes the task fail after spawn() has returned, when no caller is left to catch
    // the exception.
    co_await delay(1ms);
    throw std::runtime_error("task failed");
}

} // namespace

TEST(GuardedApplicationTest, ExceptionFromAnEventHandlerIsLoggedOnceAndTheNextEventIsHandled)
{
    Logger::resetForTesting();
    Throwing receiver;
    QEvent first(QEvent::User);
    QEvent second(QEvent::User);
    const auto deliver = [&](QEvent *event) { return guardEvent([&] { return qApp->notify(&receiver, event); }); };
    EXPECT_FALSE(deliver(&first));
    EXPECT_EQ(linesWith(QStringLiteral("==> FRAMEWORK ")), 1);
    EXPECT_EQ(linesWith(QStringLiteral("handler failed")), 1);
    EXPECT_TRUE(deliver(&second));
    EXPECT_EQ(receiver.handled, 2);
    EXPECT_EQ(linesWith(QStringLiteral("==> FRAMEWORK ")), 1);
}

TEST(GuardedApplicationTest, FailingSpawnedTaskLogsOneAsyncLine)
{
    Logger::resetForTesting();
    spawn(failing());
    ASSERT_TRUE(test::runUntil([] { return linesWith(QStringLiteral("==> ASYNC ")) > 0; }));
    // Gives a second, unwanted log line the chance to appear before the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(linesWith(QStringLiteral("==> ASYNC ")), 1);
    EXPECT_EQ(linesWith(QStringLiteral("task failed")), 1);
}

TEST(StartupCleanupsTest, EveryRegisteredCleanupRunsAndAFailureStopsNoOther)
{
    Logger::resetForTesting();
    StartupCleanups::resetForTesting();
    std::vector<int> ran;
    StartupCleanups::add([&]() -> QCoro::Task<> {
        ran.push_back(1);
        throw std::runtime_error("cleanup failed");
        // Not reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself and not the task.
        co_return;
    });
    StartupCleanups::add([&]() -> QCoro::Task<> {
        co_await delay(1ms);
        ran.push_back(2);
    });
    StartupCleanups::runAll();
    ASSERT_TRUE(test::runUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(linesWith(QStringLiteral("cleanup failed")), 1);
    StartupCleanups::resetForTesting();
}
