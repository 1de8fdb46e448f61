#pragma once

// The registry of open spreadsheets: which spreadsheets the user has open, which one is current
// and which kind of back store they live in, kept from one run to the next in the preference
// "stores". The home screen reads it at start and changes it as spreadsheets are opened,
// switched, closed or lost; the sign-in reads the stored back-store type through StoresRegistry.

#include "store/stores_registry.h"
#include "utils/json_fwd.h"
#include "utils/ordered_map.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <cstddef>
#include <memory>
#include <optional>

namespace tabulon {

class Preferences;

// One open spreadsheet as remembered.
struct SpreadsheetStore {
    // The service's identifier, in decimal.
    QString spreadSheetId;
    QString spreadSheetName;
    // "en" or "fr": the summary's language.
    QString spreadSheetLocale;
    // The user's permission as the service names it ("OWNER", "ADMIN", "EDIT", "VIEW" or "").
    QString userRole;
    // The metadata status the service reported last ("WARN", "ERROR"); nullopt for none.
    std::optional<QString> metadatasCode;

    // Every field equal.
    bool operator==(const SpreadsheetStore &other) const = default;

    // The five members in this order; "metadatasCode" null when none.
    Json toJson() const;
    // The first four members required as texts; "metadatasCode" a text, absent or null. Fails
    // with JsonTypeError.
    static SpreadsheetStore fromJson(const Json &json);
};

// The exclusive or of the five fields' hashes.
std::size_t qHash(const SpreadsheetStore &store, std::size_t seed = 0) noexcept;

// The registry's state.
struct StoresState {
    // "cloud" is the only supported type; nullopt before the first sign-in.
    std::optional<QString> backStoreType;
    std::optional<QString> currentSpreadSheetId;
    // By identifier, in the order the spreadsheets were added.
    OrderedMap<QString, SpreadsheetStore> stores;

    bool operator==(const StoresState &other) const = default;

    // {"backStoreType", "currentSpreadSheetId", "stores"}: the first two texts or null, "stores"
    // the JSON text of the array of records in map order.
    Json toJson() const;
    // "stores" required as such a text; a later record with an identifier already read replaces
    // the earlier one in its place. Fails with JsonTypeError or JsonParseError.
    static StoresState fromJson(const Json &json);
};

class StoresMgr : public StoresRegistry, public std::enable_shared_from_this<StoresMgr> {
public:
    static constexpr const char *kStoresPreference = "stores";

    // The process-wide registry, created on first use. Shared: a task that awaits it keeps it.
    static std::shared_ptr<StoresMgr> instance();

    // Nothing loaded. The preferences are those of the run (ServiceSettings::preferences()),
    // read at each use. Create through std::make_shared (init installs the object).
    StoresMgr();

    // Loads the state, then installs this registry as the process's StoresRegistry. Never fails:
    // a damaged preference loads as the empty state (logged).
    QCoro::Task<> init();
    // The state in memory, or the one read from the preference "stores" (the empty state when
    // absent, damaged or of an unsupported type; the stored text is left as it is).
    QCoro::Task<StoresState> _loadStores();
    // Writes the preference, then makes the state the one in memory.
    QCoro::Task<> _saveStores(StoresState state);

    // The record of the current identifier; nullopt when there is none or the map lacks it.
    // Fails with std::logic_error before init.
    std::optional<SpreadsheetStore> getCurrentStore() const;
    // The loaded state; fails with std::logic_error before init.
    const StoresState &state() const;
    // The record replaces the one with its identifier in its place, or goes to the end; it
    // becomes current. Saved. Fails with std::logic_error before init (as do the three below).
    QCoro::Task<> addStore(SpreadsheetStore store);
    // The record replaces the listed one with its identifier where it stands; the current
    // spreadsheet stays as it is. Saved. An identifier not listed changes and writes nothing.
    QCoro::Task<> updateStore(SpreadsheetStore store);
    // The identifier becomes current, listed or not. Saved.
    QCoro::Task<> switchCurrentStore(QString spreadSheetId);
    // Removes the record; when it was current, the first remaining one becomes current (none when
    // the list is empty). An identifier not listed changes and writes nothing.
    QCoro::Task<> closeStore(QString spreadSheetId);
    // Removes the current record; the one that followed it becomes current, else the one before,
    // else none. Nothing without a current identifier.
    QCoro::Task<> closeCurrentStore();
    // A new state of type "cloud" with no current spreadsheet and no records. Saved.
    QCoro::Task<> changeBackStoreType() override;
    // Removes the preference and loads again: the empty state.
    QCoro::Task<> deleteStores();

    // The loaded state's type. Fails with std::logic_error before init.
    std::optional<QString> backStoreType() const override;

    // A state without type, current spreadsheet or record.
    static StoresState _emptyCache() { return StoresState{}; }

    // Forgets the process instance and returns the installed registry to an empty in-memory one
    // (tests).
    static void resetForTesting();

private:
    const StoresState &loaded() const;
    static std::shared_ptr<Preferences> preferences();
    // The state of a stored text; the empty state, logged, when it is damaged.
    static StoresState readState(const QString &text);

    std::optional<StoresState> m_state;
};

} // namespace tabulon
