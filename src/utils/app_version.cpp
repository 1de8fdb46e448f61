/*
 * Reads the application's version through a replaceable reader and keeps the text for the run.
 * Both coroutines go through readVersion(), which turns a missing version or a throwing reader
 * into an empty text; each then puts its own fallback in place of it. The kept state has no lock.
 */
#include "utils/app_version.h"

#include <QCoreApplication>
#include <QStringList>

namespace tabulon {

namespace {

std::optional<QString> readPlatformVersion()
{
    QString version = QCoreApplication::applicationVersion();
#ifdef TABULON_VERSION
    if (version.isEmpty())
        version = QStringLiteral(TABULON_VERSION);
#endif
    if (version.isEmpty())
        return std::nullopt;
    return version;
}

struct VersionState {
    AppVersion::VersionReader reader = readPlatformVersion;
    // What the reader gave, once read; an empty text when it gave nothing or failed.
    std::optional<QString> read;
};

VersionState &state()
{
    static VersionState s;
    return s;
}

// The version as read once per run (or after a new reader); empty when unreadable.
QString readVersion()
{
    auto &s = state();
    if (!s.read) {
        std::optional<QString> version;
        try {
            version = s.reader ? s.reader() : std::nullopt;
        } catch (...) {
            version.reset();
        }
        // An empty text still counts as read, so a reader that failed is not called again.
        s.read = version.value_or(QString());
    }
    return *s.read;
}

} // namespace

QString AppVersion::majorMinorOf(const std::optional<QString> &version)
{
    if (!version || version->isEmpty())
        return QStringLiteral("0.0");
    // "1.4.2" splits into "1", "4" and "2" and gives "1.4"; "7" has one part and is returned whole
    // below.
    const QStringList parts = version->split(QLatin1Char('.'));
    if (parts.size() >= 2)
        return parts.at(0) + QLatin1Char('.') + parts.at(1);
    return *version;
}

QCoro::Task<QString> AppVersion::getMajorMinor()
{
    const QString version = readVersion();
    const QString result = majorMinorOf(version);
    co_return result;
}

QCoro::Task<QString> AppVersion::getVersion()
{
    const QString version = readVersion();
    const QString result = version.isEmpty() ? QStringLiteral("0.0.0") : version;
    co_return result;
}

void AppVersion::setVersionReaderForTesting(VersionReader reader)
{
    auto &s = state();
    s.reader = reader ? std::move(reader) : VersionReader(readPlatformVersion);
    // Without this, a text already read would hide the new reader.
    s.read.reset();
}

} // namespace tabulon
