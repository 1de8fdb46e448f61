#include "utils/shell_hooks.h"

namespace tabulon {

namespace {
std::shared_ptr<ShellHooks> &installed()
{
    static std::shared_ptr<ShellHooks> hooks = std::make_shared<NullShellHooks>();
    return hooks;
}
} // namespace

std::shared_ptr<ShellHooks> ShellHooks::instance()
{
    return installed();
}

void ShellHooks::install(std::shared_ptr<ShellHooks> hooks)
{
    installed() = hooks ? std::move(hooks) : std::make_shared<NullShellHooks>();
}

} // namespace tabulon
