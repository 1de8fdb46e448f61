#pragma once

// What the sign-in needs of the registry of open spreadsheets: the stored back-store type, and
// the reset that the first sign-in makes. The registry installs itself here; until it does, an
// in-memory one answers.

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tabulon {

class StoresRegistry {
public:
    virtual ~StoresRegistry() = default;

    // The back-store type of the loaded state ("cloud" is the only supported one); nullopt when
    // none is stored. The state must have been loaded; never suspends.
    virtual std::optional<QString> backStoreType() const = 0;
    // Saves a new state of type "cloud" with no current spreadsheet and no open spreadsheets.
    virtual QCoro::Task<> changeBackStoreType() = 0;

    // The process-wide registry; an empty MemoryStoresRegistry until one is installed. Shared, so
    // that a task that awaits it keeps it alive through a later install.
    static std::shared_ptr<StoresRegistry> instance();
    // Installs a registry (the shell at start, tests); nullptr returns to a new empty one.
    static void install(std::shared_ptr<StoresRegistry> registry);
};

// Keeps the type in memory only: nothing survives the run.
class MemoryStoresRegistry : public StoresRegistry {
public:
    explicit MemoryStoresRegistry(std::optional<QString> type = std::nullopt) : m_type(std::move(type)) {}

    std::optional<QString> backStoreType() const override { return m_type; }
    QCoro::Task<> changeBackStoreType() override;

    // How many times changeBackStoreType ran (tests).
    int changeCount() const { return m_changes; }

private:
    std::optional<QString> m_type;
    int m_changes = 0;
};

} // namespace tabulon
