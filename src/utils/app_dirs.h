#pragma once

#include <QString>

namespace tabulon {

// The per-user directories of the application.
class AppDirs {
public:
    // The per-user application-support directory (created on demand by its users).
    static QString applicationSupportDir();
    // The temporary directory, shared with the computer's other users.
    static QString tempDir();
    // The per-user cache directory (not created here); in a test run, the folder "cache" of the
    // application-support directory, so that tests never reach the user's own.
    static QString cacheDir();
    // Redirects the application-support directory (tests); an empty text restores the platform's.
    static void setApplicationSupportDirForTesting(const QString &path);
};

} // namespace tabulon
