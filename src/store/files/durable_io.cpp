/*
 * Whole-file reads and replacements for the local store, blocking until the disk has answered. A
 * replacement in one call goes through a temporary file that is committed over the target, then
 * the directory is synced. The two-step way writes and syncs a neighbour file first, and leaves
 * the caller to rename it and sync the directory when it chooses. Every refusal ends in one
 * throwing function, which sorts it by the text it is given.
 */
#include "store/files/durable_io.h"

#include "store/files/abstract_store.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tabulon::durable_io {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// The wording of `what` matters: exactly "Cannot read" gives kind read, while "Cannot sync" or
// "Cannot rename" count as write failures. Disk-full is likewise told from the text of `reason`.
void fail(const QString &what, const QString &path, const QString &reason)
{
    const auto kind = what == QLatin1String("Cannot read") ? FilesStoreException::Kind::read
                                                           : FilesStoreException::Kind::write;
    throw FilesStoreException(what + QLatin1Char(' ') + path + QStringLiteral(": ") + reason, kind,
                              LocalFileException::isDiskFullReason(reason));
}

std::optional<QByteArray> readWhole(const QString &path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot read"), path, file.errorString());
    QByteArray bytes = file.readAll();
    // readAll() reports no failure itself: what it returns after an error could pass for a short
    // or empty file.
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("Cannot read"), path, file.errorString());
    return bytes;
}

void writeWhole(const QString &path, const QByteArray &bytes)
{
    writeWhole(path, [&bytes](const PieceWriter &write) { write(bytes); });
}

void writeWhole(const QString &path, const Pieces &pieces)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("Cannot write"), path, file.errorString());
    // The reason is copied before the cancel, so that the exception carries the refused write's
    // own error.
    const auto refused = [&] {
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(QStringLiteral("Cannot write"), path, reason);
    };
    pieces([&](QByteArrayView piece) {
        if (file.write(piece.data(), piece.size()) != piece.size())
            refused();
    });
    // Flushed here: commit() does not notice a buffered write that the disk refuses at closing.
    if (!file.flush())
        refused();
    if (!file.commit())
        fail(QStringLiteral("Cannot write"), path, file.errorString());
    syncDirectory(QFileInfo(path).absolutePath());
}

void writeBeside(const QString &path, const QString &suffix, const QByteArray &bytes)
{
    writeBeside(path, suffix, [&bytes](const PieceWriter &write) { write(bytes); });
}

// A failure leaves the partial neighbour on disk for the caller to delete. With suffix
// ".writing7", the entry "x" is written as "x.writing7" and "x" itself is untouched.
void writeBeside(const QString &path, const QString &suffix, const Pieces &pieces)
{
    const QString beside = path + suffix;
    QFile file(beside);
    // Unbuffered, because syncFile() hands only the descriptor to fdatasync: bytes still in
    // QFile's buffer would miss the sync.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        fail(QStringLiteral("Cannot write"), beside, file.errorString());
    pieces([&](QByteArrayView piece) {
        if (file.write(piece.data(), piece.size()) != piece.size())
            fail(QStringLiteral("Cannot write"), beside, file.errorString());
    });
    syncFile(file);
}

void rename(const QString &from, const QString &to)
{
#ifdef Q_OS_UNIX
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        fail(QStringLiteral("Cannot rename"), from, systemError(errno));
#else
    // QFile::rename does not overwrite, so the target has to go first.
    QFile::remove(to);
    if (!QFile::rename(from, to))
        fail(QStringLiteral("Cannot rename"), from, QStringLiteral("rename refused"));
#endif
}

void syncFile(QFile &file)
{
#ifdef Q_OS_UNIX
    if (::fdatasync(file.handle()) != 0)
        fail(QStringLiteral("Cannot sync"), file.fileName(), systemError(errno));
#else
    if (!file.flush())
        fail(QStringLiteral("Cannot sync"), file.fileName(), file.errorString());
#endif
}

void syncDirectory(const QString &dirPath)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(dirPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(QStringLiteral("Cannot sync"), dirPath, systemError(errno));
    const int result = ::fsync(fd);
    // Saved at once, since close() may change errno.
    const int error = errno;
    ::close(fd);
    if (result != 0)
        fail(QStringLiteral("Cannot sync"), dirPath, systemError(error));
#else
    Q_UNUSED(dirPath);
#endif
}

} // namespace tabulon::durable_io
