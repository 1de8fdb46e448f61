#pragma once

#include <QString>

namespace tabulon {

// The per-user directories of the application.
class AppDirs {
public:
    // The per-user application-support directory (created on demand by its users).
    static QString applicationSupportDir();
    // The temporary directory.
    static QString tempDir();
    // Redirects the application-support directory (tests); an empty text restores the platform's.
    static void setApplicationSupportDirForTesting(const QString &path);
};

} // namespace tabulon
