/*
 * Makes new files in one folder closed to other users, and deletes those older than a day. Writing
 * goes through prepare(), which creates the folder if needed and checks it, then tries names built
 * from the clock until one is free. The sweep makes the same check before it deletes, but never
 * creates the folder. Failures while writing are thrown as PrivateFolderException, while the sweep
 * logs them. Both take the time from now(), so a clock installed for tests drives file names and
 * ages alike.
 */
#include "utils/private_temp_folder.h"

#include "utils/app_dirs.h"
#include "utils/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace tabulon {

namespace {

constexpr QFile::Permissions kFolderPermissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions kFilePermissions = QFile::ReadOwner | QFile::WriteOwner;
// Names tried for one kind and millisecond before giving up.
constexpr int kMaxNameAttempts = 10000;

PrivateTempFolder::Clock &installedClock()
{
    // Empty until a test installs one, which now() takes to mean the system's clock. It has no
    // lock, so replace it only while no worker is using the folder.
    static PrivateTempFolder::Clock clock;
    return clock;
}

[[noreturn]] void fail(const QString &reason)
{
    throw PrivateFolderException(reason);
}

// Refuses what is not a real directory of this user's; closes one of the user's to the others.
void checkPrivate(const QString &folder)
{
    const QFileInfo info(folder);
    // This test comes first because isDir() follows links: a link to a directory would pass it.
    if (info.isSymLink() || info.isJunction())
        fail(folder + QStringLiteral(" is a link"));
    if (!info.isDir())
        fail(folder + QStringLiteral(" is not a directory"));
#ifdef Q_OS_UNIX
    if (info.ownerId() != ::geteuid())
        fail(folder + QStringLiteral(" belongs to another user"));
#endif
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::WriteOther | QFile::ExeOther;
    // Permissions are changed only when a group or other bit is set: 0755 becomes 0700, while 0700
    // is left untouched.
    if ((info.permissions() & others) && !QFile::setPermissions(folder, kFolderPermissions))
        fail(QStringLiteral("Cannot close ") + folder + QStringLiteral(" to other users"));
}

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows a link and is false when its target is missing. The second test makes such
    // a link count as present, so prepare() goes on to checkPrivate(), which refuses it.
    return info.exists() || info.isSymLink();
}

} // namespace

QString PrivateTempFolder::path()
{
    return AppDirs::cacheDir() + QLatin1Char('/') + QLatin1String(kName);
}

QString PrivateTempFolder::prepare()
{
    const QString folder = path();
    if (!entryExists(folder)) {
        // mkdir() makes only the last level, so the parents come first, with default permissions;
        // only the folder itself is made closed.
        const QString parent = QFileInfo(folder).absolutePath();
        if (!QDir().mkpath(parent))
            fail(QStringLiteral("Cannot create ") + parent);
        // Made closed from the start; a folder that appeared meanwhile is checked below.
        if (!QDir().mkdir(folder, kFolderPermissions) && !entryExists(folder))
            fail(QStringLiteral("Cannot create ") + folder);
    }
    checkPrivate(folder);
    return folder;
}

QString PrivateTempFolder::writeNewFile(const QString &kind, const QString &extension, const QByteArray &bytes)
{
    const QString folder = prepare();
    // The clock is read once, so all attempts share one stem. With kind "photo", extension "jpg"
    // and clock 1700000000000, the names tried are photo_1700000000000.jpg,
    // photo_1700000000000_1.jpg and so on up to _9999.
    const QString stem = folder + QLatin1Char('/') + kind + QLatin1Char('_') + QString::number(now());
    const QString suffix = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const QString filePath = stem + (attempt == 0 ? QString() : QLatin1Char('_') + QString::number(attempt)) + suffix;
        QFile file(filePath);
        // NewOnly: an existing file, or a link put in its place, is never written through.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kFilePermissions)) {
            // Only a taken name is worth another attempt. Other causes, such as a full disk, would
            // fail for the next names too, so they are reported at once.
            if (entryExists(filePath))
                continue;
            fail(QStringLiteral("Cannot create ") + filePath + QStringLiteral(": ") + file.errorString());
        }
        // The flush hands buffered bytes to the system here, so a write error shows before the
        // path is given out.
        if (file.write(bytes) != bytes.size() || !file.flush())
            fail(QStringLiteral("Cannot write ") + filePath + QStringLiteral(": ") + file.errorString());
        file.close();
        if (file.error() != QFileDevice::NoError)
            fail(QStringLiteral("Cannot write ") + filePath + QStringLiteral(": ") + file.errorString());
        return filePath;
    }
    fail(QStringLiteral("No free name for ") + stem + suffix);
}

QString PrivateTempFolder::reserveNewFile(const QString &kind, const QString &extension)
{
    // The empty file holds the name, so later calls in the same millisecond move on to the next
    // suffix.
    return writeNewFile(kind, extension, QByteArray());
}

void PrivateTempFolder::sweep()
{
    try {
        const QString folder = path();
        if (!entryExists(folder))
            return;
        checkPrivate(folder);
        // kMaxAge is 86400000 ms: with the clock at 1700000000000 the cut-off is 1699913600000. A
        // file modified exactly then is kept.
        const qint64 cutoff = now() - std::chrono::duration_cast<std::chrono::milliseconds>(kMaxAge).count();
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System
                                                                 | QDir::NoSymLinks | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            if (entry.isSymLink() || !entry.isFile())
                continue;
            const QDateTime modified = entry.lastModified();
            // A file whose modification time cannot be read is not kept by this test and goes on
            // to be deleted.
            if (modified.isValid() && modified.toMSecsSinceEpoch() >= cutoff)
                continue;
            QFile file(entry.filePath());
            if (!file.remove())
                Logger::debug(QStringLiteral("skip temp cleanup for ") + entry.filePath() + QStringLiteral(": ")
                              + file.errorString());
        }
    } catch (const std::exception &error) {
        Logger::debug(QStringLiteral("temp cleanup failed: ") + QString::fromStdString(error.what()));
    }
}

void PrivateTempFolder::setClockForTesting(Clock clock)
{
    installedClock() = std::move(clock);
}

qint64 PrivateTempFolder::now()
{
    // An empty std::function tests false; calling it would throw.
    if (const Clock &clock = installedClock())
        return clock();
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace tabulon
