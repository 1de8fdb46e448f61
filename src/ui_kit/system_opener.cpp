/*
 * Opens addresses and files through one process-wide opener that can be swapped. instance()
 * creates a DesktopSystemOpener when none is held, install() replaces the held one, and both work
 * on the same static pointer; the desktop's opener hands over to Qt or to a detached command.
 */
#include "ui_kit/system_opener.h"

#include <QDesktopServices>
#include <QProcess>

namespace tabulon {

namespace {

std::shared_ptr<SystemOpener> &installedOfSystemOpener()
{
    static std::shared_ptr<SystemOpener> opener;
    return opener;
}

} // namespace

SystemOpener &SystemOpener::instance()
{
    if (!installedOfSystemOpener())
        installedOfSystemOpener() = std::make_shared<DesktopSystemOpener>();
    return *installedOfSystemOpener();
}

// A reference taken from instance() must not be kept across this call, which may destroy the
// opener behind it.
void SystemOpener::install(std::shared_ptr<SystemOpener> opener)
{
    installedOfSystemOpener() = std::move(opener);
}

bool DesktopSystemOpener::openUrl(const QUrl &address)
{
    return QDesktopServices::openUrl(address);
}

bool DesktopSystemOpener::openWithCommand(const QString &path)
{
    const auto [program, arguments] = commandFor(path);
    return QProcess::startDetached(program, arguments);
}

std::pair<QString, QStringList> DesktopSystemOpener::commandFor(const QString &path)
{
#ifdef Q_OS_WIN
    // The empty text is start's window title: without it a quoted path would be taken for one.
    return {QStringLiteral("cmd"), {QStringLiteral("/c"), QStringLiteral("start"), QString(), path}};
#else
    return {QStringLiteral("xdg-open"), {path}};
#endif
}

} // namespace tabulon
