#include "utils/async.h"

#include "utils/delay_clock.h"
#include "utils/error_handler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace tabulon {

namespace {
double g_timeFactor = 1.0;
} // namespace

double TimeFactor::get()
{
    return g_timeFactor;
}

void TimeFactor::set(double factor)
{
    g_timeFactor = factor > 0 ? factor : 0;
}

std::chrono::milliseconds TimeFactor::scale(std::chrono::milliseconds duration)
{
    if (duration.count() <= 0)
        return 0ms;
    const double scaled = std::round(double(duration.count()) * g_timeFactor);
    return std::chrono::milliseconds(static_cast<long long>(scaled));
}

// ---------------------------------------------------------------------------------------------
// delay and its clock

namespace {

// One running delay, registered from its start to its end (or to the destruction of the task
// that waits in it). Lives in the delay's coroutine frame.
class DelayWaiter {
public:
    explicit DelayWaiter(std::chrono::milliseconds duration);
    ~DelayWaiter();
    DelayWaiter(const DelayWaiter &) = delete;
    DelayWaiter &operator=(const DelayWaiter &) = delete;

    bool woken() const { return m_woken; }
    void suspend(std::coroutine_handle<> handle) { m_handle = handle; }
    void wake()
    {
        if (m_woken)
            return;
        m_woken = true;
        if (auto h = std::exchange(m_handle, {}))
            h.resume();
    }
    bool isManual() const { return m_manual && !m_woken; }
    std::chrono::milliseconds end() const { return m_end; }
    // A timer for the rest of the time (scaled by the time factor).
    void startTimer(std::chrono::milliseconds rest)
    {
        m_manual = false;
        m_timer = std::make_unique<QTimer>();
        m_timer->setSingleShot(true);
        QObject::connect(m_timer.get(), &QTimer::timeout, [this] { wake(); });
        m_timer->start(TimeFactor::scale(rest));
    }

private:
    quint64 m_number = 0;
    std::chrono::milliseconds m_end{0};
    std::unique_ptr<QTimer> m_timer;
    std::coroutine_handle<> m_handle;
    bool m_manual = false;
    bool m_woken = false;
};

struct DelayRegistry {
    quint64 started = 0;
    bool manual = false;
    std::chrono::milliseconds now{0};
    std::map<quint64, DelayWaiter *> running;
};

// Never destroyed: a task may end a delay while the program exits.
DelayRegistry &delays()
{
    static auto *registry = new DelayRegistry;
    return *registry;
}

DelayWaiter::DelayWaiter(std::chrono::milliseconds duration)
{
    DelayRegistry &registry = delays();
    m_number = ++registry.started;
    registry.running.emplace(m_number, this);
    // A delay of 0 ms only lets the event loop run: it is not held by the manual clock.
    if (registry.manual && duration.count() > 0) {
        m_manual = true;
        m_end = registry.now + duration;
    } else {
        startTimer(duration);
    }
}

DelayWaiter::~DelayWaiter()
{
    delays().running.erase(m_number);
}

// A raw pointer for the same reason as TimeoutAwaiter: the delay's frame owns the waiter.
struct DelayAwaiter {
    DelayWaiter *waiter;
    bool await_ready() const noexcept { return waiter->woken(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { waiter->suspend(h); }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<> delay(std::chrono::milliseconds duration)
{
    DelayWaiter waiter(duration);
    co_await DelayAwaiter{&waiter};
}

quint64 DelayClock::started()
{
    return delays().started;
}

bool DelayClock::runningUpTo(quint64 mark)
{
    const auto &running = delays().running;
    return !running.empty() && running.begin()->first <= mark;
}

void DelayClock::setManual(bool manual)
{
    DelayRegistry &registry = delays();
    if (registry.manual == manual)
        return;
    registry.manual = manual;
    if (manual)
        return;
    for (const auto &[number, waiter] : registry.running) {
        if (waiter->isManual())
            waiter->startTimer(std::max(waiter->end() - registry.now, std::chrono::milliseconds(0)));
    }
}

bool DelayClock::isManual()
{
    return delays().manual;
}

std::chrono::milliseconds DelayClock::now()
{
    return delays().now;
}

bool DelayClock::runOutNext(std::chrono::milliseconds until)
{
    DelayRegistry &registry = delays();
    DelayWaiter *next = nullptr;
    // In the order of their ends, then of their starts.
    for (const auto &[number, waiter] : registry.running) {
        if (waiter->isManual() && waiter->end() <= until && (!next || waiter->end() < next->end()))
            next = waiter;
    }
    if (!next)
        return false;
    moveTo(next->end());
    next->wake();
    return true;
}

void DelayClock::moveTo(std::chrono::milliseconds time)
{
    DelayRegistry &registry = delays();
    registry.now = std::max(registry.now, time);
}

void DelayClock::endRunning()
{
    std::vector<quint64> numbers;
    for (const auto &[number, waiter] : delays().running)
        numbers.push_back(number);
    // A resumed waiter may end or start others: look each one up again.
    for (const quint64 number : numbers) {
        const auto &running = delays().running;
        if (const auto it = running.find(number); it != running.end())
            it->second->wake();
    }
}

QCoro::Task<bool> sleepSteps(StopFlag flag, int steps, std::chrono::milliseconds step)
{
    for (int i = 0; i < steps; ++i) {
        if (flag.isStopped())
            co_return false;
        co_await delay(step);
    }
    co_return !flag.isStopped();
}

TimeoutException::TimeoutException(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

namespace detail {

QCoro::Task<> runSpawned(QCoro::Task<> task)
{
    try {
        co_await task;
    } catch (...) {
        handleError(std::current_exception());
    }
}

namespace {

struct LimitTable {
    // Never deleted, as the table: a waiter may end its limit while the thread exits.
    QTimer *timer = nullptr;
    std::chrono::steady_clock::time_point armedFor;
    quint64 numbered = 0;
    // By the limit's end, then by its start.
    std::map<std::pair<std::chrono::steady_clock::time_point, quint64>, std::pair<PendingLimit::Expire, void *>> pending;

    void arm()
    {
        if (pending.empty())
            return;
        const auto next = pending.begin()->first.first;
        if (timer->isActive() && armedFor <= next)
            return;
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        timer->start(std::clamp(rest, 0ms, std::chrono::milliseconds(std::numeric_limits<int>::max())));
        armedFor = next;
    }

    void expireDue()
    {
        const auto now = std::chrono::steady_clock::now();
        // Only the limits registered before this firing: one that a resumed waiter starts waits
        // for a later turn of the loop, as its own timer would have.
        const quint64 last = numbered;
        while (true) {
            auto due = pending.begin();
            while (due != pending.end() && due->first.first <= now && due->first.second > last)
                ++due;
            if (due == pending.end() || due->first.first > now)
                break;
            const auto [expire, context] = due->second;
            pending.erase(due);
            // Resumes a waiter, which may end or start other limits: the table is read again.
            expire(context);
        }
        arm();
    }
};

LimitTable &limitTable()
{
    thread_local LimitTable *const table = [] {
        auto *created = new LimitTable;
        created->timer = new QTimer;
        created->timer->setSingleShot(true);
        created->timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(created->timer, &QTimer::timeout, [created] { created->expireDue(); });
        return created;
    }();
    return *table;
}

} // namespace

PendingLimit::PendingLimit(std::chrono::milliseconds limit, Expire expire, void *context)
    : m_at(std::chrono::steady_clock::now() + limit)
{
    LimitTable &table = limitTable();
    m_number = ++table.numbered;
    table.pending.emplace(std::make_pair(m_at, m_number), std::make_pair(expire, context));
    table.arm();
}

PendingLimit::~PendingLimit()
{
    // The timer is left as it is: at its end it finds nothing due and is armed for the next.
    limitTable().pending.erase({m_at, m_number});
}

QString defaultTimeoutMessage(std::chrono::milliseconds limit)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    if (seconds * 1000 == limit.count())
        return QStringLiteral("Operation timed out after %1 seconds").arg(seconds);
    return QStringLiteral("Operation timed out after %1 milliseconds").arg(limit.count());
}

} // namespace detail

void AsyncMutex::unlock()
{
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    // The lock passes straight to the oldest waiter (it stays locked, so nobody can overtake);
    // the waiter resumes from the event loop rather than inside the releaser's stack.
    auto next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// OneShotEvent

namespace detail {

// One suspended wait. Woken once, by the firing or by its time limit, whichever comes first.
struct EventWaiter {
    std::coroutine_handle<> handle;
    bool woken = false;

    void wake()
    {
        if (woken)
            return;
        woken = true;
        if (auto h = std::exchange(handle, {}))
            h.resume();
    }
};

// Holds a raw pointer for the same reason as TimeoutAwaiter: the awaiting frame owns the waiter.
struct EventAwaiter {
    EventWaiter *waiter;
    bool await_ready() const noexcept { return waiter->woken; }
    void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
    void await_resume() const noexcept {}
};

} // namespace detail

struct OneShotEvent::State {
    bool fired = false;
    std::vector<std::shared_ptr<detail::EventWaiter>> waiters;
};

OneShotEvent::OneShotEvent()
    : m_state(std::make_shared<State>())
{
}

void OneShotEvent::fire()
{
    if (m_state->fired)
        return;
    m_state->fired = true;
    for (auto &waiter : std::exchange(m_state->waiters, {})) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter->wake(); }, Qt::QueuedConnection);
    }
}

bool OneShotEvent::isFired() const
{
    return m_state->fired;
}

QCoro::Task<> OneShotEvent::wait() const
{
    co_await waitUntil(std::nullopt);
}

QCoro::Task<bool> OneShotEvent::waitFor(std::chrono::milliseconds limit) const
{
    return waitUntil(limit);
}

QCoro::Task<bool> OneShotEvent::waitUntil(std::optional<std::chrono::milliseconds> limit) const
{
    const std::shared_ptr<State> state = m_state;
    if (state->fired)
        co_return true;
    auto waiter = std::make_shared<detail::EventWaiter>();
    state->waiters.push_back(waiter);
    QTimer timer;
    if (limit) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [waiter] { waiter->wake(); });
        timer.start(TimeFactor::scale(*limit));
    }
    co_await detail::EventAwaiter{waiter.get()};
    // A wait that ended at its limit leaves the list; a fired event has emptied it already.
    std::erase(state->waiters, waiter);
    co_return state->fired;
}

} // namespace tabulon
