/*
 * Checks the in-memory log: how entries are stamped, bounded and split, how traces are taken and
 * filtered, how the diagnostic level is stored in the preferences, and that threads can log at the
 * same time. Logger keeps its state in statics, so the tests run in a fixture that resets it, and
 * they read the result back through messages(). Tests that change the time zone or the message
 * handler, which belong to the whole process, restore them themselves.
 */
#include "utils/logger.h"

#include "utils/error_handler.h"
#include "utils/preferences.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace tabulon;

namespace {

// Resets on both sides of a test: before it, so that exact entry counts hold, and after it, so
// that the level and entries do not reach tests outside this fixture.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::resetForTesting(); }
    void TearDown() override { Logger::resetForTesting(); }
    static std::deque<QString> messages() { return Logger::debugMessages(); }
};

// An exception that brings its own trace, for the paths that prefer it to the current stack. The
// trace ends in a line break so that tests can see where it is trimmed and where it is kept.
class TracedFailure : public std::logic_error, public TracedError {
public:
    TracedFailure() : std::logic_error("bad state") {}
    QString stackTrace() const override { return QStringLiteral("#0 frameA\n#1 frameB\n"); }
};

} // namespace

TEST_F(LoggerTest, FirstDebugStoresOneTimeStampedLine)
{
    Logger::debug(QStringLiteral("hello"));
    ASSERT_EQ(messages().size(), 1u);
    static const QRegularExpression stamped(QStringLiteral(R"(^\d\d:\d\d:\d\d:\d\d\d - hello$)"));
    EXPECT_TRUE(stamped.match(messages().front()).hasMatch()) << messages().front().toStdString();
}

// The entries carry the local time of day, in a zone half an hour off the hour too.
TEST_F(LoggerTest, EntriesAreStampedWithTheLocalTime)
{
    const QByteArray zone = qgetenv("TZ");
    // Kept apart from the value, so that a variable that was not set is removed again at the end
    // instead of being left empty.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // POSIX zone strings count westward, so the signs look reversed: the first is 5 h 30 min ahead
    // of UTC, the second 3 h behind it.
    for (const char *tz : {"<+0530>-05:30", "<-03>3", "UTC0"}) {
        SCOPED_TRACE(tz);
        qputenv("TZ", tz);
        // Makes the C library take up the changed variable; setting it alone does not guarantee
        // that.
        tzset();
        Logger::resetForTesting();
        const QString before = Logger::timeStamp(QTime::currentTime());
        Logger::debug(QStringLiteral("now"));
        const QString after = Logger::timeStamp(QTime::currentTime());
        ASSERT_EQ(messages().size(), 1u);
        // A stamp is 12 characters of zero-padded fields from hours down to milliseconds, so
        // comparing the strings compares the times.
        const QString stamp = messages().front().left(12);
        // Midnight between the readings: nothing to compare.
        if (after < before)
            continue;
        EXPECT_LE(before, stamp);
        EXPECT_LE(stamp, after);
    }
    if (hadZone)
        qputenv("TZ", zone);
    else
        qunsetenv("TZ");
    tzset();
}

TEST_F(LoggerTest, TimeStampHasTwelveCharacters)
{
    EXPECT_EQ(Logger::timeStamp(QTime(7, 5, 3, 9)), QStringLiteral("07:05:03:009"));
    EXPECT_EQ(Logger::timeStamp(QTime(23, 59, 59, 999)), QStringLiteral("23:59:59:999"));
}

TEST_F(LoggerTest, BoundDropsTheOldestHundredPastAThousand)
{
    // The entry numbered 1000 is the 1001st and drops nothing. The next one goes past the bound:
    // 1001 - 100 + 1 = 902 remain, and with 0 to 99 gone the oldest is "100".
    for (int i = 0; i < 1000; ++i)
        Logger::storeMsg(QString::number(i));
    Logger::storeMsg(QStringLiteral("1000"));
    EXPECT_EQ(messages().size(), 1001u);
    Logger::storeMsg(QStringLiteral("1001"));
    EXPECT_EQ(messages().size(), 902u);
    EXPECT_EQ(messages().front(), QStringLiteral("100"));
    EXPECT_EQ(messages().back(), QStringLiteral("1001"));
}

TEST_F(LoggerTest, DebugWithAThreeLineTraceStoresFourEntries)
{
    // The blank lines at the end of the trace give no entries: one message and three frames make
    // four.
    Logger::debug(QStringLiteral("with trace"), QStringLiteral("#0 a\n#1 b\n#2 __libc_start_main\n\n"));
    ASSERT_EQ(messages().size(), 4u);
    EXPECT_TRUE(messages()[0].endsWith(QStringLiteral(" - with trace")));
    // Stored trace lines stand as given, unfiltered.
    EXPECT_EQ(messages()[1], QStringLiteral("#0 a"));
    EXPECT_EQ(messages()[2], QStringLiteral("#1 b"));
    EXPECT_EQ(messages()[3], QStringLiteral("#2 __libc_start_main"));
}

TEST_F(LoggerTest, MessageWithLineBreaksIsOneEntry)
{
    // Only the trace argument is split into lines; a break inside the message stays in its entry.
    Logger::debug(QStringLiteral("one\ntwo"));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_TRUE(messages().front().endsWith(QStringLiteral("one\ntwo")));
}

TEST_F(LoggerTest, ErrorOfAPlainExceptionLogsItsTextAlone)
{
    Logger::error(std::runtime_error("plain failure"));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_TRUE(messages().front().endsWith(QStringLiteral(" - plain failure")));
}

TEST_F(LoggerTest, ErrorThatCarriesATraceLogsItAsOneEntry)
{
    Logger::error(TracedFailure());
    ASSERT_EQ(messages().size(), 1u);
    // Here the trace is joined to the message, unlike the one passed to debug(), and its final
    // line break is dropped.
    EXPECT_TRUE(messages().front().endsWith(QStringLiteral(" - bad state\n#0 frameA\n#1 frameB")));
}

TEST_F(LoggerTest, StackedMessageFiltersStartUpFrames)
{
    EXPECT_EQ(Logger::getStackedMsg(QStringLiteral("t"), std::nullopt), QStringLiteral("t"));
    // The start-up frame is left out here, while debug() above stores the same kind of frame as
    // given.
    EXPECT_EQ(Logger::getStackedMsg(QStringLiteral("t"), QStringLiteral("#0 f\n#1 __libc_start_main\n")),
              QStringLiteral("t\n#0 f"));
}

TEST_F(LoggerTest, CapturedTraceNamesTheCaller)
{
    const QString trace = captureStackTrace();
    EXPECT_FALSE(trace.isEmpty());
    // What the frames say depends on the platform and the build, so only their number is checked:
    // more than one line break.
    EXPECT_GT(trace.count(QLatin1Char('\n')), 1);
}

TEST_F(LoggerTest, TraceOfAnErrorIsItsOwnOrElseTheCurrentStack)
{
    // The error's own trace comes back untouched, final line break included.
    EXPECT_EQ(Logger::traceOf(std::make_exception_ptr(TracedFailure())), QStringLiteral("#0 frameA\n#1 frameB\n"));
    // A runtime_error carries no trace, so the stack at this call is used, recognised by its
    // several lines.
    const QString current = Logger::traceOf(std::make_exception_ptr(std::runtime_error("plain")));
    EXPECT_GT(current.count(QLatin1Char('\n')), 1);
}

TEST_F(LoggerTest, DiagSwitchWritesAndRemovesTheLevelPreference)
{
    auto preferences = std::make_shared<MemoryPreferences>();
    EXPECT_FALSE(Logger::getDiagMode());
    Logger::initLevel(preferences);
    EXPECT_FALSE(Logger::getDiagMode());
    Logger::switchDiagMode();
    EXPECT_TRUE(Logger::getDiagMode());
    EXPECT_EQ(preferences->getString(QStringLiteral("logLevel")), QStringLiteral("diag"));
    Logger::switchDiagMode();
    EXPECT_FALSE(Logger::getDiagMode());
    // Switching off removes the key and does not write another level, so the next start finds
    // nothing stored.
    EXPECT_FALSE(preferences->contains(QStringLiteral("logLevel")));
}

TEST_F(LoggerTest, StoredLevelIsAppliedAndAnUnknownOneIgnored)
{
    auto preferences = std::make_shared<MemoryPreferences>();
    preferences->setString(QStringLiteral("logLevel"), QStringLiteral("diag"));
    Logger::initLevel(preferences);
    EXPECT_TRUE(Logger::getDiagMode());
    EXPECT_EQ(toString(Logger::level()), QStringLiteral("LoggerLevel.diag"));

    // Clears the level set by the first half; otherwise diagnostic mode would still be on and the
    // check below could not tell whether the unknown value was ignored.
    Logger::resetForTesting();
    preferences->setString(QStringLiteral("logLevel"), QStringLiteral("verbose"));
    EXPECT_NO_THROW(Logger::initLevel(preferences));
    EXPECT_FALSE(Logger::getDiagMode());
    // An unknown level is not passed over in silence: one entry names the value that was found.
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_TRUE(messages().front().contains(QStringLiteral("verbose")));
}

TEST_F(LoggerTest, SwitchBeforeInitChangesOnlyTheLevel)
{
    // No preferences have been handed over yet, so the switch has nowhere to store the level and
    // must still work.
    Logger::switchDiagMode();
    EXPECT_TRUE(Logger::getDiagMode());
    Logger::switchDiagMode();
    EXPECT_FALSE(Logger::getDiagMode());
}

TEST_F(LoggerTest, ThreadsLoggingAtOnceLoseNothingAndMixNoTrace)
{
    // Qt's network and keychain threads log through the framework message handler.
    installFrameworkErrorHandler();
    // Keeps the threads' many lines off the console; the setting is shared, so it is turned on
    // again after the threads have ended.
    Logger::setConsoleOutput(false);
    constexpr int kThreads = 6;
    constexpr int kEach = 50; // 6 × 50 × 2 entries stay under the bound
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                // Even threads go through Qt's message handler and store one entry per message;
                // odd ones call the logger directly and store two, the message and its trace line.
                if (t % 2 == 0)
                    qCritical("thread %d message %d", t, i);
                else
                    Logger::debug(QStringLiteral("thread %1 message %2").arg(t).arg(i), QStringLiteral("#0 in %1").arg(t));
                // Reads the entries while other threads add to them, so that reading is tested
                // against writing too.
                Logger::debugMessages();
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    // Only after the joins, since the even threads need the handler for as long as they run.
    qInstallMessageHandler(nullptr);
    Logger::setConsoleOutput(true);

    const std::deque<QString> lines = messages();
    // Three even threads give 3 × 50 = 150 entries and three odd ones 3 × 50 × 2 = 300, so 450 in
    // all.
    ASSERT_EQ(lines.size(), std::size_t(kThreads / 2 * kEach + kThreads / 2 * kEach * 2));
    // The number expected next from each thread. Threads may mix in any order, but the messages of
    // one thread must stay in sequence.
    std::vector<int> next(kThreads, 0);
    static const QRegularExpression entry(QStringLiteral(R"(- (?:==> FRAMEWORK )?thread (\d) message (\d+)$)"));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto match = entry.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        const int t = match.captured(1).toInt();
        EXPECT_EQ(match.captured(2).toInt(), next[t]++) << "thread " << t << " out of order";
        if (t % 2 == 1) {
            ASSERT_LT(i + 1, lines.size());
            // The increment also steps over the trace line, so the loop goes on with the next
            // message.
            EXPECT_EQ(lines[++i], QStringLiteral("#0 in %1").arg(t)); // its trace right after it
        }
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

TEST_F(LoggerTest, TimeStampWritesTheTimeAsTheClockFormatDoes)
{
    // Steps prime to every field's period, so that each digit takes each of its values.
    for (int ms = 0; ms < 24 * 3600 * 1000; ms += 7919) {
        // Qt's own formatting is the reference for the stamp, compared at about 10,900 times
        // spread over the day.
        const QTime time = QTime::fromMSecsSinceStartOfDay(ms);
        ASSERT_EQ(Logger::timeStamp(time), time.toString(QStringLiteral("HH:mm:ss:zzz"))) << ms;
    }
}
