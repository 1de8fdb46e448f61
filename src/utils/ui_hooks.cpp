#include "utils/ui_hooks.h"

namespace tabulon {

namespace {
std::shared_ptr<UiHooks> &installed()
{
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
    if (!installed())
        throw UiHooksMissingException();
    return installed();
}

void UiHooks::install(std::shared_ptr<UiHooks> hooks)
{
    installed() = std::move(hooks);
}

} // namespace tabulon
