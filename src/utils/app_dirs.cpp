/*
 * Resolves the application's directories through Qt, with one process-wide override for the
 * support directory.
 */
#include "utils/app_dirs.h"

#include "utils/test_run.h"

#include <QDir>
#include <QStandardPaths>

namespace tabulon {

namespace {
QString &overridden()
{
    static QString path;
    return path;
}
} // namespace

QString AppDirs::applicationSupportDir()
{
    if (!overridden().isEmpty())
        return overridden();
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString AppDirs::tempDir()
{
    return QDir::tempPath();
}

QString AppDirs::cacheDir()
{
    // Built on applicationSupportDir(), so a redirected support directory moves this cache too;
    // without the switch the override has no effect here.
    if (RunSwitches::current().cacheInSupportDir)
        return applicationSupportDir() + QStringLiteral("/cache");
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

void AppDirs::setApplicationSupportDirForTesting(const QString &path)
{
    overridden() = path;
}

} // namespace tabulon
