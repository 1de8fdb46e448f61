#pragma once

// The application's only logging facility: time-stamped lines to the console and to a bounded
// in-memory list that the log viewer shows. Safe to call from any thread.

#include <QString>
#include <QStringList>
#include <QTime>

#include <deque>
#include <exception>
#include <memory>
#include <optional>

namespace tabulon {

class Preferences;

// The diagnostic mode. Its name ("error", "diag") is what the preference "logLevel" stores.
enum class LoggerLevel { error, diag };

QString loggerLevelName(LoggerLevel level);
// "LoggerLevel." followed by the name.
QString toString(LoggerLevel level);

// "true" or "false", as log lines write a flag.
QString flagText(bool flag);

// An exception that carries the stack trace of the place where it was made; Logger::error uses
// that trace when it is given none.
class TracedError {
public:
    virtual ~TracedError() = default;
    virtual QString stackTrace() const = 0;
};

// Captures the calling thread's stack as text, one frame per line, innermost first.
QString captureStackTrace();

class Logger {
public:
    Logger() = delete;

    static constexpr const char *kLevelPreference = "logLevel";

    // Writes "HH:mm:ss:zzz - message" to the console and the list; a trace, when given, follows on
    // the console (filtered) and is stored line by line (as it stands).
    static void debug(const QString &message, const std::optional<QString> &stackTrace = std::nullopt);

    // Logs an error by its printed text joined to its filtered trace, as one entry. Without a
    // trace, an error that carries its own (TracedError) gives that one. Never throws.
    static void error(const std::exception &error, const std::optional<QString> &stackTrace = std::nullopt);
    static void error(std::exception_ptr error, const std::optional<QString> &stackTrace = std::nullopt);
    static void error(const QString &text, const std::optional<QString> &stackTrace = std::nullopt);

    // Appends one entry under the bound (past 1000 entries the oldest 100 go first).
    static void storeMsg(const QString &line);

    // The text alone without a trace; else the text, a line feed and the filtered trace lines.
    static QString getStackedMsg(const QString &text, const std::optional<QString> &stackTrace);

    // Keeps the preferences and applies the stored level. An unknown stored value is ignored
    // (logged once) rather than failing start-up.
    static void initLevel(std::shared_ptr<Preferences> preferences);
    static bool getDiagMode();
    static LoggerLevel level();
    // Toggles the mode; writes "diag" under "logLevel" or removes it, once initLevel gave a store.
    static void switchDiagMode();

    // A copy of the list, oldest first.
    static std::deque<QString> debugMessages();

    // "HH:mm:ss:zzz" of the given local time.
    static QString timeStamp(const QTime &time);

    // The printed text of an error of any kind.
    static QString describe(std::exception_ptr error);
    // The trace an error carries (TracedError), or else the calling thread's stack.
    static QString traceOf(std::exception_ptr error);

    // Console output can be silenced (benchmarks, noisy tests); the list is always kept.
    static void setConsoleOutput(bool enabled);
    // Empties the list, forgets the preferences and returns to the error level (tests only).
    static void resetForTesting();

private:
    static void appendBounded(const QStringList &entries);
    static void print(const QString &text);
};

} // namespace tabulon
