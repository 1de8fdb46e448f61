/*
 * Keeps the one set of hooks that the process shares; install() must come before instance(), which
 * throws while the slot is empty.
 */
#include "utils/ui_hooks.h"

namespace tabulon {

namespace {
std::shared_ptr<UiHooks> &installedOfUiHooks()
{
    // Built on first use, so install() works even during another file's static initialisation.
    static std::shared_ptr<UiHooks> hooks;
    return hooks;
}
} // namespace

UiHooksMissingException::UiHooksMissingException()
    : std::logic_error("No screens are installed: this program was built without the screens library "
                       "(installScreenUiHooks)")
{
}

std::shared_ptr<UiHooks> UiHooks::instance()
{
    if (!installedOfUiHooks())
        throw UiHooksMissingException();
    return installedOfUiHooks();
}

void UiHooks::install(std::shared_ptr<UiHooks> hooks)
{
    installedOfUiHooks() = std::move(hooks);
}

} // namespace tabulon
