/*
 * Keeps the process-wide hooks in one function-local static that starts as the null
 * implementation; installing replaces them and gives AppLocalizations a function that asks the
 * hooks current at each call.
 */
#include "utils/shell_hooks.h"

#include "l10n/app_localizations.h"

namespace tabulon {

namespace {
std::shared_ptr<ShellHooks> &installed()
{
    static std::shared_ptr<ShellHooks> hooks = std::make_shared<NullShellHooks>();
    return hooks;
}

const AppLocalizations *hooksLocalizations()
{
    return ShellHooks::instance()->localizations();
}
} // namespace

std::shared_ptr<ShellHooks> ShellHooks::instance()
{
    return installed();
}

void ShellHooks::install(std::shared_ptr<ShellHooks> hooks)
{
    installed() = hooks ? std::move(hooks) : std::make_shared<NullShellHooks>();
    AppLocalizations::setSource(&hooksLocalizations);
}

} // namespace tabulon
