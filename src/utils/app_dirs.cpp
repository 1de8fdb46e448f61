#include "utils/app_dirs.h"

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

void AppDirs::setApplicationSupportDirForTesting(const QString &path)
{
    overridden() = path;
}

} // namespace tabulon
