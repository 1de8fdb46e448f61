/*
 * Stamps each message with the local time, writes it to stderr and keeps it in a bounded list in
 * memory. The error overloads turn what they are given into one text, with a filtered trace when
 * there is one, and pass it to debug, which writes it whatever the level is. The list, the level,
 * the preferences and the console switch sit in one state under one mutex. That mutex is not
 * recursive, so code holding it must not log or call the preferences.
 */
#include "utils/logger.h"

#include "utils/date_time.h"
#include "utils/preferences.h"

#include <QDateTime>

#include <cxxabi.h>
#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>

namespace tabulon {

namespace {

constexpr std::size_t kMaxEntries = 1000;
constexpr std::size_t kTrimBlock = 100;

// Qt delivers messages from its network and keychain threads (the framework message handler):
// every member is read and written under the mutex, which is never held while calling out.
struct LoggerState {
    std::mutex mutex;
    std::deque<QString> messages;
    LoggerLevel level = LoggerLevel::error;
    std::shared_ptr<Preferences> preferences;
    bool console = true;
};

// A local static is made at the first call, under the language's own guard, so logging also works
// from another file's static initialisers.
LoggerState &state()
{
    static LoggerState s;
    return s;
}

// The zone's offset from UTC, in seconds, with the quarter of an hour it was read in (UTC), packed
// as (quarter << 32) | offset; -1 when not read yet. Reading the local time asks the C library,
// which looks at the zone's file on disk each time: for every entry, a system call. Zones change
// their offset on the quarter of an hour only, so one reading per quarter gives the same times.
std::atomic<qint64> g_zoneOffset{-1};
constexpr qint64 kQuarterMs = 15 * 60 * 1000;
constexpr qint64 kDayMs = 24 * 60 * 60 * 1000;

// Adds the cached zone offset to the UTC clock. Quarter and offset share one atomic value, so a
// thread cannot see the quarter of one reading with the offset of another. Threads that find the
// value out of date at the same moment each read the zone and store the same result, which needs
// no lock.
QTime localTimeOfDay()
{
    const qint64 utcMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 quarter = utcMs / kQuarterMs;
    qint64 packed = g_zoneOffset.load(std::memory_order_relaxed);
    if (packed < 0 || (packed >> 32) != quarter) {
        const qint32 offset = QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc();
        // The cast through quint32 keeps a negative offset out of the upper half: -3600 becomes
        // 0xFFFFF1F0, where plain sign extension would set all the quarter's bits. The cast back
        // to qint32 below restores the sign.
        packed = (quarter << 32) | qint64(quint32(offset));
        g_zoneOffset.store(packed, std::memory_order_relaxed);
    }
    const qint64 local = utcMs + qint64(qint32(quint32(packed & 0xffffffff))) * 1000;
    // The remainder of a negative number is negative in C++, so a day is added and the remainder
    // taken again: -1 ms gives 86399999, which is 23:59:59.999.
    return QTime::fromMSecsSinceStartOfDay(int(((local % kDayMs) + kDayMs) % kDayMs));
}

// Trailing white space goes first, so a final line feed does not make an empty last entry. An
// empty trace still gives one empty line.
QStringList traceLines(const QString &trace)
{
    QString text = trace;
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

// Drops the frames of the capture machinery and of the C runtime's start-up; keeps the order.
QStringList filterFrames(const QStringList &lines)
{
    QStringList kept;
    for (const QString &line : lines) {
        // These are matches on text: renaming captureStackTrace without changing the literal here
        // would leave its frame in every filtered trace.
        if (line.contains(QLatin1String("captureStackTrace")) || line.contains(QLatin1String("__libc_start"))
            || line.contains(QLatin1String("ld-linux")) || line.trimmed() == QLatin1String("_start"))
            continue;
        kept.append(line);
    }
    return kept;
}

// Replaces a frame by its readable signature, dropping the binary and the address. A frame without
// a name, as in "app(+0x1f) [0x...]", or with a name that is not a mangled C++ one stays as it
// was.
QString demangleFrame(const char *symbol)
{
    // "binary(mangled+0x1f) [0x...]"
    QString frame = QString::fromLocal8Bit(symbol);
    const char *open = std::strchr(symbol, '(');
    const char *plus = open ? std::strchr(open, '+') : nullptr;
    if (!open || !plus || plus == open + 1)
        return frame;
    std::string mangled(open + 1, plus);
    int status = 0;
    char *demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        frame = QString::fromLocal8Bit(demangled);
        // The demangler allocates its result with malloc, so it is released with free and not
        // delete.
        std::free(demangled);
    }
    return frame;
}

} // namespace

QString loggerLevelName(LoggerLevel level)
{
    return level == LoggerLevel::diag ? QStringLiteral("diag") : QStringLiteral("error");
}

QString flagText(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

QString toString(LoggerLevel level)
{
    return QStringLiteral("LoggerLevel.") + loggerLevelName(level);
}

// Keeps the 64 innermost frames at most; a deeper stack loses its outer end.
QString captureStackTrace()
{
    void *frames[64];
    const int count = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, count);
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(symbols ? demangleFrame(symbols[i]) : QStringLiteral("?"));
    // The array and its strings are one block, so a single free releases them all. It is null when
    // the allocation failed, and the lines are then "?".
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

QString Logger::timeStamp(const QTime &time)
{
    // An invalid time gives -1 for each of its fields, so it does not take the digit path below.
    if (!time.isValid())
        return time.toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(':')
            + QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0'));
    // Every entry has one: written digit by digit, not through the locale's formatter.
    QString stamp;
    // The length of "HH:mm:ss:zzz".
    stamp.reserve(12);
    for (const int field : {time.hour(), time.minute(), time.second()}) {
        appendDigits(stamp, field, 2);
        stamp += QLatin1Char(':');
    }
    appendDigits(stamp, time.msec(), 3);
    return stamp;
}

void Logger::debug(const QString &message, const std::optional<QString> &stackTrace)
{
    const QString line = timeStamp(localTimeOfDay()) + QStringLiteral(" - ") + message;
    if (!stackTrace) {
        // The mutex is released between printing and storing, so entries of two threads may stand
        // in a different order on the console and in the list.
        print(line);
        appendBounded({line});
        return;
    }
    print(line + QLatin1Char('\n') + filterFrames(traceLines(*stackTrace)).join(QLatin1Char('\n')));
    // One append, so that another thread's entries never land inside the trace.
    appendBounded(QStringList{line} + traceLines(*stackTrace));
}

void Logger::error(const std::exception &error, const std::optional<QString> &stackTrace)
{
    std::optional<QString> trace = stackTrace;
    if (!trace) {
        // A cross-cast: TracedError is no std::exception, and the cast succeeds when the thrown
        // object's class derives from both.
        if (const auto *traced = dynamic_cast<const TracedError *>(&error))
            trace = traced->stackTrace();
    }
    debug(getStackedMsg(QString::fromUtf8(error.what()), trace));
}

// The pointer is rethrown to learn its type. A std::exception goes to the overload above, which
// also looks for a trace of its own; a null pointer and any other type fall through to describe.
void Logger::error(std::exception_ptr error, const std::optional<QString> &stackTrace)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // Qualified because the parameter named error hides the function.
        Logger::error(e, stackTrace);
        return;
    } catch (...) {
    }
    debug(getStackedMsg(describe(error), stackTrace));
}

void Logger::error(const QString &text, const std::optional<QString> &stackTrace)
{
    debug(getStackedMsg(text, stackTrace));
}

QString Logger::describe(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("null");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (const QString &text) {
        return text;
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Without a carried trace, the result is the stack of this call and not of the place that threw. A
// null pointer takes the same way.
QString Logger::traceOf(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TracedError &traced) {
        return traced.stackTrace();
    } catch (...) {
    }
    return captureStackTrace();
}

void Logger::storeMsg(const QString &line)
{
    appendBounded({line});
}

// The lock covers the whole batch, which keeps the lines of one trace next to each other.
void Logger::appendBounded(const QStringList &entries)
{
    auto &s = state();
    const std::lock_guard lock(s.mutex);
    for (const QString &entry : entries) {
        // Checked before each append, so the list reaches 1001 entries; the next one first drops
        // 100, leaving 901, and makes 902. Trimming in blocks spares an erase for every entry once
        // the list is full.
        if (s.messages.size() > kMaxEntries)
            s.messages.erase(s.messages.begin(), s.messages.begin() + kTrimBlock);
        s.messages.push_back(entry);
    }
}

QString Logger::getStackedMsg(const QString &text, const std::optional<QString> &stackTrace)
{
    if (!stackTrace)
        return text;
    return text + QLatin1Char('\n') + filterFrames(traceLines(*stackTrace)).join(QLatin1Char('\n'));
}

// The preferences are read with the mutex released, since a store that logs would otherwise wait
// for itself. A null pointer forgets the earlier store, and without a stored value the level stays
// as it is.
void Logger::initLevel(std::shared_ptr<Preferences> preferences)
{
    auto &s = state();
    {
        const std::lock_guard lock(s.mutex);
        s.preferences = preferences;
    }
    if (!preferences)
        return;
    const auto stored = preferences->getString(QString::fromLatin1(kLevelPreference));
    if (!stored)
        return;
    if (*stored == loggerLevelName(LoggerLevel::diag) || *stored == loggerLevelName(LoggerLevel::error)) {
        const std::lock_guard lock(s.mutex);
        s.level = *stored == loggerLevelName(LoggerLevel::diag) ? LoggerLevel::diag : LoggerLevel::error;
    } else {
        debug(QStringLiteral("Ignoring unknown log level \"%1\"").arg(*stored));
    }
}

bool Logger::getDiagMode()
{
    return level() == LoggerLevel::diag;
}

LoggerLevel Logger::level()
{
    auto &s = state();
    const std::lock_guard lock(s.mutex);
    return s.level;
}

// The new level and the store are copied under the lock and the store is written after it. The
// error level is saved as a missing key, which initLevel reads as no change from the initial
// level.
void Logger::switchDiagMode()
{
    auto &s = state();
    LoggerLevel level;
    std::shared_ptr<Preferences> preferences;
    {
        const std::lock_guard lock(s.mutex);
        s.level = s.level == LoggerLevel::diag ? LoggerLevel::error : LoggerLevel::diag;
        level = s.level;
        preferences = s.preferences;
    }
    if (!preferences)
        return;
    const QString key = QString::fromLatin1(kLevelPreference);
    if (level == LoggerLevel::diag)
        preferences->setString(key, loggerLevelName(LoggerLevel::diag));
    else
        preferences->remove(key);
}

std::deque<QString> Logger::debugMessages()
{
    auto &s = state();
    const std::lock_guard lock(s.mutex);
    return s.messages;
}

void Logger::setConsoleOutput(bool enabled)
{
    auto &s = state();
    const std::lock_guard lock(s.mutex);
    s.console = enabled;
}

void Logger::resetForTesting()
{
    auto &s = state();
    const std::lock_guard lock(s.mutex);
    s.messages.clear();
    s.level = LoggerLevel::error;
    s.preferences.reset();
    // Lets the next entry read the zone again, even within the same quarter of an hour.
    g_zoneOffset = -1;
}

// The switch is read under the lock but the write happens outside it, so a slow console does not
// hold up threads that only store or read entries.
void Logger::print(const QString &text)
{
    {
        auto &s = state();
        const std::lock_guard lock(s.mutex);
        if (!s.console)
            return;
    }
    // One write per entry: stdio locks the stream for each call.
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
}

} // namespace tabulon
