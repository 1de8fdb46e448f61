#pragma once

// Opening an address in an external application: a web page in the user's browser, a file in the
// program the desktop associates with it. Screens reach the platform only through this interface,
// so that tests record the addresses instead of launching programs. Screens library.

#include <QStringList>
#include <QUrl>

#include <memory>
#include <utility>

namespace tabulon {

class SystemOpener {
public:
    virtual ~SystemOpener() = default;

    // Asks the platform to open the address. True when the platform reports that it did; never
    // fails otherwise.
    virtual bool openUrl(const QUrl &address) = 0;
    // Opens the file at `path` with the program the desktop associates with it, through the
    // system's own command ("xdg-open" on Linux, "start" of "cmd" on Windows), started detached
    // with the path as one argument, never through a shell. True when the command started; its
    // outcome is not awaited.
    virtual bool openWithCommand(const QString &path) = 0;

    // The process-wide opener: the desktop's until another is installed.
    static SystemOpener &instance();
    // Installs an opener (tests); nullptr returns to the desktop's.
    static void install(std::shared_ptr<SystemOpener> opener);
};

// The desktop's opener (QDesktopServices, QProcess).
class DesktopSystemOpener : public SystemOpener {
public:
    bool openUrl(const QUrl &address) override;
    bool openWithCommand(const QString &path) override;

    // The program and arguments that open `path` on this system.
    static std::pair<QString, QStringList> commandFor(const QString &path);
};

} // namespace tabulon
