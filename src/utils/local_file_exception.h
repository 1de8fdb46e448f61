#pragma once

// A file of this computer that could not be written or read, or whose content is damaged. Its
// text names the path and the system's reason, for the log only; UserError shows the user a
// sentence of the kind instead.

#include <QString>

#include <stdexcept>

namespace tabulon {

class LocalFileException : public std::runtime_error {
public:
    enum class Kind {
        // The application's own files (the local copy, the journal, temporary files).
        write,
        read,
        damaged,
        // A file the user chose to save.
        save,
    };

    LocalFileException(Kind kind, const QString &detail, bool diskFull = false);

    Kind kind() const { return m_kind; }
    // The disk (or the user's quota) had no room left.
    bool diskFull() const { return m_diskFull; }

    // True when the system's reason text (as QFile gives it) says the disk or the quota is full.
    static bool isDiskFullReason(const QString &reason);

private:
    Kind m_kind;
    bool m_diskFull;
};

} // namespace tabulon
