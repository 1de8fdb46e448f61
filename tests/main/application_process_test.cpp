// The built application as a person starts it: its own home, settings and runtime folders, no
// test run, pointed at a local service with --service-url; then later launches with account links.

#include "support/local_service.h"
#include "support/build_paths.h"
#include "support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tabulon::test::LocalService;
using tabulon::test::runUntil;

namespace {

// Runs the real binary as a child process in a throwaway home. What the test knows of it comes
// from its printed output, its exit code and its process state.
class ApplicationProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts from the real environment, so that variables the binary may need to load and run
        // stay in place, and then changes only what would tie it to this session.
        environment = QProcessEnvironment::systemEnvironment();
        // Without the test variables the application runs as it does for a user. Without the bus
        // and display variables it is not pointed at the desktop session of whoever runs the
        // tests.
        for (const char *name : {"TABULON_TEST_RUN", "TABULON_TEST_SERVICE_PORT", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY",
                                 "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        const QString base = home.path();
        const QString runtime = base + QStringLiteral("/run");
        QDir().mkpath(runtime);
        // The XDG rules ask for a runtime folder that only its owner can use, and Qt checks this.
        // The folder must exist before its permissions can be set.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("HOME"), base);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), base + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), base + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), base + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // With the display variables removed, Qt needs a platform that works without a display
        // server.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    void TearDown() override
    {
        // Also reached when an ASSERT ended the test early, so the child process does not outlive
        // it.
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            if (!app.waitForFinished(10000))
                app.kill();
            // Waits again after a kill, since the process object must not be destroyed while its
            // process still runs. If the first wait succeeded, this one returns at once.
            app.waitForFinished(10000);
        }
    }

    // What the first instance printed so far.
    QString output()
    {
        // readAll hands over each byte once, so the text is gathered here. Without that, a line
        // read by one check would be lost to the next.
        printed += QString::fromUtf8(app.readAll());
        return printed;
    }
    bool printedLine(const QString &ending)
    {
        // Matches the end of the line, so "init" accepts a line ending in "- init" but not one
        // ending in "- init prefs".
        for (const QString &line : output().split(QLatin1Char('\n')))
            if (line.trimmed().endsWith(QStringLiteral("- ") + ending))
                return true;
        return false;
    }

    // A second launch with the link; its exit code and how long it ran.
    std::pair<int, qint64> launchWithLink(const QString &link, QString *secondOutput)
    {
        QProcess second;
        // The same environment gives the second launch the same home and runtime folders, which it
        // must share with the first instance to reach it.
        second.setProcessEnvironment(environment);
        second.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        clock.start();
        second.start(tabulon::test::applicationBinary(), {link});
        EXPECT_TRUE(second.waitForFinished(30000));
        *secondOutput = QString::fromUtf8(second.readAll());
        // After a crash the exit code means nothing, so -1 is returned, which cannot be taken for
        // the expected 0.
        return {second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1, clock.elapsed()};
    }

    // Declared before the process, so it is destroyed after it: the folder is removed only once
    // the process object is gone.
    QTemporaryDir home;
    QProcessEnvironment environment;
    QProcess app;
    QString printed;
};

} // namespace

TEST_F(ApplicationProcessTest, StartsInOrderAndTakesResetLinksFromLaterLaunchesBeforeAndAfterItsWait)
{
    LocalService service;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(tabulon::test::applicationBinary(),
              {QStringLiteral("--service-url"), QString::fromStdString(service.baseUrl())});
    ASSERT_TRUE(app.waitForStarted(30000));
    ASSERT_TRUE(runUntil([&] { return printedLine(QStringLiteral("init")); }, 60s)) << output().toStdString();

    // During the first instance's 3-second wait.
    QString secondOutput;
    const auto [duringCode, duringTime] = launchWithLink(QStringLiteral("tabulon://reset-password?token=during-wait-secret"),
                                                         &secondOutput);
    EXPECT_EQ(duringCode, 0) << secondOutput.toStdString();
    // The hand-over waits 2 s at most for the answer; the rest is the process's own start.
    EXPECT_LT(duringTime, 20000);
    // Shows that the launch really fell within the wait. Had the refresh step been printed
    // already, the test would not have covered the early case.
    EXPECT_FALSE(printedLine(QStringLiteral("init refreshThread")));

    ASSERT_TRUE(runUntil([&] { return printedLine(QStringLiteral("init refreshThread")); }, 60s))
        << output().toStdString();
    const QStringList steps = {QStringLiteral("init"),          QStringLiteral("init deep link handler"),
                               QStringLiteral("init sheet stores"), QStringLiteral("init sheet"),
                               QStringLiteral("init prefs"),    QStringLiteral("init logger"),
                               QStringLiteral("init refreshThread")};
    const QStringList lines = output().split(QLatin1Char('\n'));
    // Counts the steps found in their order; other lines may stand between them. If "init prefs"
    // came before "init sheet", it would be passed over while step 3 is awaited, the count would
    // stop at 4, and the check against 7 would fail.
    int at = 0;
    for (const QString &line : lines) {
        if (at < steps.size() && line.trimmed().endsWith(QStringLiteral("- ") + steps[at]))
            ++at;
    }
    EXPECT_EQ(at, steps.size()) << output().toStdString();
    // The link handed over during the wait must have been taken exactly once by now.
    ASSERT_TRUE(runUntil([&] { return output().count(QStringLiteral("Received password reset token from deep link")) == 1; },
                         30s));

    // And after it.
    const auto [afterCode, afterTime] = launchWithLink(QStringLiteral("tabulon://reset-password?token=after-wait-secret"),
                                                       &secondOutput);
    EXPECT_EQ(afterCode, 0) << secondOutput.toStdString();
    EXPECT_LT(afterTime, 20000);
    // The output is cumulative, so the first link still counts and the total must reach 2.
    ASSERT_TRUE(runUntil([&] { return output().count(QStringLiteral("Received password reset token from deep link")) == 2; },
                         30s));

    // Both tokens end in "secret", so one search finds either of them in the log.
    EXPECT_FALSE(output().contains(QStringLiteral("secret"))) << output().toStdString();
    EXPECT_FALSE(secondOutput.contains(QStringLiteral("secret")));
    EXPECT_EQ(app.state(), QProcess::Running);
}
