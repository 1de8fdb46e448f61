#pragma once

// Files of the local store written so that a crash, or a power loss, leaves either what was there
// or what was written: written beside the target, synced, renamed over it, and the rename synced
// with its directory. Every failure is a FilesStoreException naming the path (never contents).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

class QFile;

namespace tabulon::durable_io {

[[noreturn]] void fail(const QString &what, const QString &path, const QString &reason);

// None when there is no such file. A directory, or a file that cannot be read, fails.
std::optional<QByteArray> readWhole(const QString &path);
// Replaces the file whole, durably (see above).
void writeWhole(const QString &path, const QByteArray &bytes);
// Writes the file beside `path` as `path` + `suffix`, synced, without putting it in place.
void writeBeside(const QString &path, const QString &suffix, const QByteArray &bytes);
// A file written in pieces: the function hands each piece, in order, to the writer it is given.
using PieceWriter = std::function<void(QByteArrayView)>;
using Pieces = std::function<void(const PieceWriter &)>;
// As above, with the file's bytes never held whole. A piece the disk refuses fails at once.
void writeWhole(const QString &path, const Pieces &pieces);
void writeBeside(const QString &path, const QString &suffix, const Pieces &pieces);
// Renames over the target; the caller syncs the directory.
void rename(const QString &from, const QString &to);
// The file's data on disk.
void syncFile(QFile &file);
// The renames, creations and deletions of files in the directory on disk.
void syncDirectory(const QString &dirPath);

} // namespace tabulon::durable_io
