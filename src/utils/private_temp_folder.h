#pragma once

// The folder "tabulon-app" of the user's cache directory, where the application keeps the copies it
// hands to other programs (documents opened in the system's application, pictures taken with the
// camera or re-encoded from the gallery) until a start sweeps them away once a day old.
//
// Only the user may reach it: it is created with mode 0700 and used only while it is a real
// directory (not a link) that the user owns, so that another account can neither read what is
// opened nor lead the writes or the sweep elsewhere. Its files are created new (never replacing
// one) with mode 0600. Blocking file work: call it on a worker (utils/worker.h).

#include <QByteArray>
#include <QString>

#include "utils/local_file_exception.h"

#include <chrono>
#include <functional>
#include <stdexcept>

namespace tabulon {

// The folder is missing, cannot be made, is not private, or a file cannot be made in it.
class PrivateFolderException : public LocalFileException {
public:
    explicit PrivateFolderException(const QString &reason)
        : LocalFileException(Kind::write, reason, LocalFileException::isDiskFullReason(reason.section(QStringLiteral(": "), -1)))
    {
    }
};

class PrivateTempFolder {
public:
    PrivateTempFolder() = delete;

    static constexpr const char *kName = "tabulon-app";
    // The age past which the sweep deletes a file.
    static constexpr std::chrono::seconds kMaxAge{86400};

    // The folder's path (AppDirs::cacheDir() + "/tabulon-app").
    static QString path();
    // The folder, created (with any missing parent) when it does not exist. Fails with
    // PrivateFolderException when it cannot be made or is not a directory of this user's that
    // others cannot reach; a directory of the user's that others can reach is closed to them
    // first.
    static QString prepare();

    // Writes the bytes whole into a new file "<kind>_<milliseconds>.<extension>" of the folder,
    // the milliseconds those of the clock; when that name is taken, "_1", "_2", … go before the
    // extension until a new file can be made. Gives its path. Fails with PrivateFolderException
    // (a file written in part stays for the sweep).
    static QString writeNewFile(const QString &kind, const QString &extension, const QByteArray &bytes);
    // The same with no bytes: an empty file that a writer of its own fills.
    static QString reserveNewFile(const QString &kind, const QString &extension);

    // Deletes the folder's own files (not links, not sub-folders or what they hold) last modified
    // before the clock's time less kMaxAge. A file that cannot be deleted is logged ("skip temp
    // cleanup for …") and the sweep goes on; a folder that is missing is nothing to do; one that
    // is not private is left alone and logged ("temp cleanup failed: …"). Never fails.
    static void sweep();

    // Milliseconds since the epoch: the names of new files and the sweep's cut-off read it.
    using Clock = std::function<qint64()>;
    // Replaces the clock (tests); an empty one restores the system's.
    static void setClockForTesting(Clock clock);

private:
    static qint64 now();
};

} // namespace tabulon
