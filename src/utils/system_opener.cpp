/*
 * Hands URLs to the desktop through one process-wide opener, which install() can replace and
 * instance() creates on first need.
 */
#include "utils/system_opener.h"

#include <QDesktopServices>

namespace tabulon {

namespace {

std::shared_ptr<SystemOpener> &installed()
{
    static std::shared_ptr<SystemOpener> opener;
    return opener;
}

} // namespace

SystemOpener &SystemOpener::instance()
{
    if (!installed())
        installed() = std::make_shared<DesktopSystemOpener>();
    return *installed();
}

void SystemOpener::install(std::shared_ptr<SystemOpener> opener)
{
    // After a null pointer, the next instance() call makes a desktop opener again.
    installed() = std::move(opener);
}

bool DesktopSystemOpener::openUrl(const QUrl &address)
{
    return QDesktopServices::openUrl(address);
}

} // namespace tabulon
