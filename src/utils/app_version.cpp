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
    std::optional<QString> cached;
};

VersionState &state()
{
    static VersionState s;
    return s;
}

} // namespace

QString AppVersion::majorMinorOf(const std::optional<QString> &version)
{
    if (!version || version->isEmpty())
        return QStringLiteral("0.0");
    const QStringList parts = version->split(QLatin1Char('.'));
    if (parts.size() >= 2)
        return parts.at(0) + QLatin1Char('.') + parts.at(1);
    return *version;
}

QCoro::Task<QString> AppVersion::getMajorMinor()
{
    auto &s = state();
    if (!s.cached) {
        std::optional<QString> version;
        try {
            version = s.reader ? s.reader() : std::nullopt;
        } catch (...) {
            version.reset();
        }
        s.cached = majorMinorOf(version);
    }
    // A copy: QCoro's co_return moves out of a non-const lvalue, which would empty the cache.
    const QString result = *s.cached;
    co_return result;
}

void AppVersion::setVersionReaderForTesting(VersionReader reader)
{
    auto &s = state();
    s.reader = reader ? std::move(reader) : VersionReader(readPlatformVersion);
    s.cached.reset();
}

} // namespace tabulon
