/*
 * Runs at most one current loop that sends usage counters through the cloud back store and keeps
 * the periods and version that come back. A call to init retires the loop it finds, creates a new
 * Loop record and launches runLoop, which drives thread and signals when it is over; thread in
 * turn repeats pass. Each run holds its own reference to its Loop and compares it with m_loop
 * after a suspension, which is how a run left behind by a reset knows it must not touch the shared
 * members. Failures inside a pass are logged there, so the next pass still takes place.
 */
#include "store/metrics.h"

#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/helper/service_settings.h"
#include "utils/app_version.h"
#include "utils/async.h"
#include "utils/logger.h"
#include "utils/preferences.h"
#include "utils/test_run.h"

#include <QStringList>

#include <algorithm>

namespace tabulon {

struct Metrics::Loop {
    bool running = true;
    OneShotEvent wakeUp;
    OneShotEvent ended;
};

Metrics &Metrics::instance()
{
    static Metrics metrics;
    return metrics;
}

void Metrics::resetForTesting()
{
    // The old loop must be told to end before the assignment below drops m_loop. The running
    // coroutine holds its own reference, so the record outlives the reset.
    Metrics &metrics = instance();
    if (metrics.m_loop) {
        metrics.m_loop->running = false;
        metrics.m_loop->wakeUp.fire();
    }
    metrics = Metrics();
}

bool Metrics::isRunning() const
{
    // False as soon as stop clears the flag, even while m_loop is still set because the last pass
    // has not ended.
    return m_loop && m_loop->running;
}

QCoro::Task<> Metrics::init(std::shared_ptr<CloudBackStore> backStore)
{
    // Overlapping inits each wait for the loop they found; whichever resumes last stops the loop
    // an earlier one started meanwhile, so one loop is left.
    while (m_loop)
        co_await stop();
    m_backStore = std::move(backStore);
    m_loop = std::make_shared<Loop>();
    m_client.reset();
    co_await _loadSkippedVersion();
    m_appVersion = co_await AppVersion::getVersion();
    start();
}

void Metrics::start()
{
    Logger::debug(QStringLiteral("Metrics start "));
    // A loop stopped before its launch is still launched: it sees running false, ends at once and
    // fires the event that stop is waiting for.
    if (m_loop)
        spawn(runLoop(m_loop));
}

QCoro::Task<> Metrics::runLoop(std::shared_ptr<Loop> loop)
{
    try {
        co_await instance().thread();
    } catch (...) {
        // The event has to fire on the failing path too, or stop would wait for it without end.
        loop->ended.fire();
        throw;
    }
    loop->ended.fire();
}

QCoro::Task<> Metrics::thread()
{
    const std::shared_ptr<Loop> loop = m_loop;
    if (!loop)
        co_return;
    while (loop->running) {
        co_await pass(loop);
        // Checked before the counter is cleared, because after a reset the counter belongs to the
        // new state.
        if (loop != m_loop)
            break;
        m_frontFileRequests = 0;
        co_await loop->wakeUp.waitFor(kPeriod);
    }
}

MetricsRequest Metrics::buildReport() const
{
    // The counters travel as text, and m_syncFiles goes out as "-1" until a media loop has set it.
    return MetricsRequest(QStringLiteral("windows"), QStringLiteral("cloud"), QString::number(m_frontFileRequests),
                          QString::number(m_syncFiles), QStringLiteral("0"), QStringLiteral("0"));
}

QCoro::Task<> Metrics::pass(std::shared_ptr<Loop> loop)
{
    // A local reference, since stop clears m_backStore while a request may still be under way.
    const std::shared_ptr<CloudBackStore> backStore = m_backStore;
    Logger::debug(QStringLiteral("Metrics backstore ") +
                  (backStore ? (backStore->available() ? QStringLiteral("true") : QStringLiteral("false"))
                             : QStringLiteral("null")));
    try {
        const std::shared_ptr<CloudAccount> account =
            backStore && backStore->globalState() ? backStore->globalState()->account() : nullptr;
        if (!backStore || !backStore->available() || !account)
            co_return;
        if (RunSwitches::current().mockedMetrics) {
            // Only the first mocked pass shortens the data period to 1, so a period set afterwards
            // is kept.
            if (m_firstMock) {
                m_firstMock = false;
                m_dataDuration = 1;
                Logger::debug(QStringLiteral("Metrics mocked (test run)"));
            }
            co_return;
        }
        const MetricsRequest report = buildReport();
        // Built on the first pass that has an account and reused until the next init drops it.
        if (!m_client)
            m_client.emplace(account);
        const MetricsService client = *m_client;
        // Named before the co_await (g++ 12 may destroy a lambda temporary there twice); it keeps
        // copies of what the request needs.
        auto send = [client, report] { return client.sendMetrics(report); };
        const MetricsResponse response = co_await backStore->callService(send);
        // A loop forgotten by a test reset leaves the new state alone.
        if (loop != m_loop)
            co_return;
        m_dataDuration = response.dataDuration;
        m_syncDuration = response.syncDuration;
        // An answer without a version leaves the last known one in place.
        if (response.lastAppVersion)
            m_lastAppVersion = response.lastAppVersion;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        Logger::error(QStringLiteral("getMetrics : ") + Logger::describe(failure), Logger::traceOf(failure));
    }
}

QCoro::Task<> Metrics::stop()
{
    Logger::debug(QStringLiteral("Metrics stop "));
    m_backStore.reset();
    const std::shared_ptr<Loop> loop = m_loop;
    if (!loop)
        co_return;
    loop->running = false;
    loop->wakeUp.fire();
    co_await loop->ended.wait();
    // Another caller may have installed a new loop during the wait; only the loop stopped here may
    // be forgotten.
    if (m_loop == loop)
        m_loop.reset();
}

bool Metrics::updateAvailable() const
{
    if (!m_lastAppVersion || !m_appVersion)
        return false;
    // Compared as text, so skipping "1.2" does not hide "1.2.0", and a later version is offered
    // again.
    if (m_lastAppVersion == m_skippedVersion)
        return false;
    return _compareVersions(*m_appVersion, *m_lastAppVersion) < 0;
}

QCoro::Task<> Metrics::skipVersion(QString version)
{
    m_skippedVersion = version;
    ServiceSettings::preferences()->setString(QString::fromLatin1(kSkippedVersionPreference), version);
    co_return;
}

QCoro::Task<> Metrics::_loadSkippedVersion()
{
    m_skippedVersion = ServiceSettings::preferences()->getString(QString::fromLatin1(kSkippedVersionPreference));
    co_return;
}

int Metrics::_compareVersions(const QString &a, const QString &b)
{
    // With "1.10" and "1.9" the first parts are equal and 10 - 9 is positive, so the result is 1,
    // where a text comparison would say the opposite. "1.2" and "1.2.0" give 0.
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    const qsizetype length = std::max(left.size(), right.size());
    const auto part = [](const QStringList &parts, qsizetype i) -> long long {
        if (i >= parts.size())
            return 0;
        bool ok = false;
        const long long value = parts.at(i).toLongLong(&ok);
        return ok ? value : 0;
    };
    for (qsizetype i = 0; i < length; ++i) {
        const long long difference = part(left, i) - part(right, i);
        if (difference != 0)
            return difference < 0 ? -1 : 1;
    }
    return 0;
}

} // namespace tabulon
