#pragma once

// Installs an in-memory registry of open spreadsheets for one scope and restores a new empty one
// after.

#include "store/stores_registry.h"

#include <QString>

#include <memory>
#include <optional>

namespace tabulon::test {

class ScopedStoresRegistry {
public:
    explicit ScopedStoresRegistry(std::optional<QString> type = std::nullopt)
        : m_registry(std::make_shared<MemoryStoresRegistry>(std::move(type)))
    {
        StoresRegistry::install(m_registry);
    }
    ~ScopedStoresRegistry() { StoresRegistry::install(nullptr); }
    ScopedStoresRegistry(const ScopedStoresRegistry &) = delete;
    ScopedStoresRegistry &operator=(const ScopedStoresRegistry &) = delete;

    MemoryStoresRegistry *operator->() const { return m_registry.get(); }

private:
    std::shared_ptr<MemoryStoresRegistry> m_registry;
};

} // namespace tabulon::test
