#pragma once

// The metrics loop: while a user is signed in, reports usage counters to the service every 60
// seconds. The answer sets the periods of the stores' background loops (the data period of each
// sync loop, the sync period of each media loop) and names the latest application version, from
// which the home screen and the settings page learn whether an update is available.

#include "store/back/impl/cloud/helper/metrics_service.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tabulon {

class CloudBackStore;

class Metrics {
public:
    static constexpr const char *kSkippedVersionPreference = "skippedAppVersion";
    static constexpr std::chrono::seconds kPeriod{60};

    // The process-wide instance, created on first use; never replaced, so a task may keep the
    // reference across a suspension.
    static Metrics &instance();

    // Stops a running loop and waits for its end, binds the account-wide back store, loads the
    // skipped version, reads the application's version and starts a new loop. Exactly one loop
    // runs afterwards, however many calls overlap. Never fails.
    QCoro::Task<> init(std::shared_ptr<CloudBackStore> backStore);
    // Launches the loop (thread) without waiting for it; init calls it.
    void start();
    // The loop: one pass, then a wait of 60 seconds (scaled) that stop cuts short, until stopped.
    // Completes when the loop ends.
    QCoro::Task<> thread();
    // Unbinds the back store, ends the wait under way at once and waits for the loop's end (a
    // report under way is waited for). Nothing to wait for without a loop. Never fails.
    QCoro::Task<> stop();

    // True when the service named a latest version that is newer than this application's and is
    // not the skipped one.
    bool updateAvailable() const;
    // Remembers the version as skipped, in the preference "skippedAppVersion".
    QCoro::Task<> skipVersion(QString version);
    // Reads the preference "skippedAppVersion".
    QCoro::Task<> _loadSkippedVersion();
    // Compares dotted versions part by part as integers (a part that is not one counts as 0, a
    // missing part as 0): negative, zero or positive as a is older than, equal to or newer than b.
    static int _compareVersions(const QString &a, const QString &b);

    // Seconds between two passes of a spreadsheet's sync loop: 20 until the first answer.
    qint64 dataDuration() const { return m_dataDuration; }
    // Seconds between two passes of a spreadsheet's media loop: 20 until the first answer.
    qint64 syncDuration() const { return m_syncDuration; }
    // Sets both periods as an answer of the service would (tests).
    void setDurationsForTesting(qint64 dataSeconds, qint64 syncSeconds)
    {
        m_dataDuration = dataSeconds;
        m_syncDuration = syncSeconds;
    }
    // The latest version the service named; nullopt before it named one.
    std::optional<QString> lastAppVersion() const { return m_lastAppVersion; }
    std::optional<QString> skippedVersion() const { return m_skippedVersion; }
    // This application's version as init read it; nullopt before the first init.
    std::optional<QString> appVersion() const { return m_appVersion; }

    // One file read requested by a screen (counted from one report to the next).
    void countFrontFileRequest() { ++m_frontFileRequests; }
    int frontFileRequests() const { return m_frontFileRequests; }
    // The number of media files the last pass of a media loop had to synchronise.
    void setSyncFiles(int count) { m_syncFiles = count; }
    int syncFiles() const { return m_syncFiles; }

    // The report of the counters as they stand.
    MetricsRequest buildReport() const;
    // True from init until stop.
    bool isRunning() const;

    // Back to the values at creation: no back store, no loop, periods 20 and 20, counters 0 and
    // -1, no versions, the test-run pass not yet made (tests). A loop still running is told to
    // end and no longer touches this object's state.
    static void resetForTesting();

private:
    // One run of the loop: its running flag, the wake-up that ends its wait, and the event that
    // marks its end (what stop waits for).
    struct Loop;

    Metrics() = default;

    QCoro::Task<> pass(std::shared_ptr<Loop> loop);
    static QCoro::Task<> runLoop(std::shared_ptr<Loop> loop);

    int m_frontFileRequests = 0;
    int m_syncFiles = -1;
    std::shared_ptr<CloudBackStore> m_backStore;
    std::shared_ptr<Loop> m_loop;
    qint64 m_dataDuration = 20;
    qint64 m_syncDuration = 20;
    bool m_firstMock = true;
    std::optional<MetricsService> m_client;
    std::optional<QString> m_lastAppVersion;
    std::optional<QString> m_skippedVersion;
    std::optional<QString> m_appVersion;
};

} // namespace tabulon
