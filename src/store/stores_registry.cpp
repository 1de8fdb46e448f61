/*
 * Holds the process-wide registry in one static pointer that install() replaces and never leaves
 * null.
 */
#include "store/stores_registry.h"

namespace tabulon {

namespace {
std::shared_ptr<StoresRegistry> &installed()
{
    static std::shared_ptr<StoresRegistry> registry = std::make_shared<MemoryStoresRegistry>();
    return registry;
}
} // namespace

std::shared_ptr<StoresRegistry> StoresRegistry::instance()
{
    return installed();
}

void StoresRegistry::install(std::shared_ptr<StoresRegistry> registry)
{
    installed() = registry ? std::move(registry) : std::make_shared<MemoryStoresRegistry>();
}

QCoro::Task<> MemoryStoresRegistry::changeBackStoreType()
{
    // Nothing here suspends, so the new type is already set when the call returns its task.
    m_type = QStringLiteral("cloud");
    ++m_changes;
    co_return;
}

} // namespace tabulon
