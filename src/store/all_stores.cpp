/*
 * Keeps the open spreadsheets in memory and mirrors them in one preference text. The first load
 * parses the text into m_state, and later loads answer from memory. Changes to the list copy the
 * loaded state, edit the copy and hand it to _saveStores, which writes the preference before
 * replacing the state in memory. A load must therefore come before those changes and before the
 * getters, which throw otherwise.
 */
#include "store/all_stores.h"

#include "store/back/impl/cloud/helper/service_settings.h"
#include "store/back_store_factory.h"
#include "utils/json.h"
#include "utils/logger.h"
#include "utils/preferences.h"

#include <cstddef>
#include <stdexcept>

namespace tabulon {

namespace {

// Keeps the key in the output with a null value instead of leaving it out.
Json textOrNull(const std::optional<QString> &text)
{
    return text ? Json(json::toStd(*text)) : Json(nullptr);
}

// Returned by reference so that instance() can fill the pointer and resetForTesting() can empty
// it.
std::shared_ptr<StoresMgr> &processInstance()
{
    static std::shared_ptr<StoresMgr> instance;
    return instance;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Records

Json SpreadsheetStore::toJson() const
{
    Json json = Json::object();
    json["spreadSheetId"] = json::toStd(spreadSheetId);
    json["spreadSheetName"] = json::toStd(spreadSheetName);
    json["spreadSheetLocale"] = json::toStd(spreadSheetLocale);
    json["userRole"] = json::toStd(userRole);
    json["metadatasCode"] = textOrNull(metadatasCode);
    return json;
}

SpreadsheetStore SpreadsheetStore::fromJson(const Json &json)
{
    SpreadsheetStore store;
    store.spreadSheetId = json::requireString(json, "spreadSheetId");
    store.spreadSheetName = json::requireString(json, "spreadSheetName");
    store.spreadSheetLocale = json::requireString(json, "spreadSheetLocale");
    store.userRole = json::requireString(json, "userRole");
    store.metadatasCode = json::optionalString(json, "metadatasCode");
    return store;
}

std::size_t qHash(const SpreadsheetStore &store, std::size_t seed) noexcept
{
    // nullptr belongs to no namespace that argument lookup could search, and the qHash declared
    // here hides the global one, so the call must be qualified.
    const std::size_t code = store.metadatasCode ? qHash(*store.metadatasCode, seed) : ::qHash(nullptr, seed);
    // Exclusive or ignores the order of the fields: two records with name and locale swapped hash
    // alike, and only operator== tells them apart.
    return qHash(store.spreadSheetId, seed) ^ qHash(store.spreadSheetName, seed) ^
           qHash(store.spreadSheetLocale, seed) ^ qHash(store.userRole, seed) ^ code;
}

Json StoresState::toJson() const
{
    Json list = Json::array();
    for (const auto &[id, store] : stores)
        list.push_back(store.toJson());
    Json json = Json::object();
    json["backStoreType"] = textOrNull(backStoreType);
    json["currentSpreadSheetId"] = textOrNull(currentSpreadSheetId);
    // The array is encoded as text inside the outer object, so an empty list is written as the
    // string "[]" and fromJson has to parse twice.
    json["stores"] = json::toStd(json::dump(list));
    return json;
}

StoresState StoresState::fromJson(const Json &json)
{
    const Json list = json::parse(json::requireString(json, "stores"));
    if (!list.is_array())
        throw JsonTypeError(QStringLiteral("\"stores\" does not hold an array"));
    StoresState state;
    for (const Json &item : list) {
        SpreadsheetStore store = SpreadsheetStore::fromJson(item);
        // Copied before the move below, which may leave the record's own identifier empty.
        const QString id = store.spreadSheetId;
        state.stores.insert_or_assign(id, std::move(store));
    }
    state.backStoreType = json::optionalString(json, "backStoreType");
    state.currentSpreadSheetId = json::optionalString(json, "currentSpreadSheetId");
    return state;
}

// ---------------------------------------------------------------------------------------------
// The registry
//
// The preferences store is synchronous, so none of these tasks suspends: each runs to its end
// when it is called, and `this` is never kept across a suspension.

std::shared_ptr<StoresMgr> StoresMgr::instance()
{
    auto &instance = processInstance();
    if (!instance)
        instance = std::make_shared<StoresMgr>();
    return instance;
}

StoresMgr::StoresMgr() = default;

void StoresMgr::resetForTesting()
{
    // Drops only this reference; a task that still holds the registry keeps its object alive.
    processInstance().reset();
    StoresRegistry::install(nullptr);
}

std::shared_ptr<Preferences> StoresMgr::preferences()
{
    return ServiceSettings::preferences();
}

const StoresState &StoresMgr::loaded() const
{
    if (!m_state)
        throw std::logic_error("The registry of open spreadsheets is used before it was loaded");
    return *m_state;
}

const StoresState &StoresMgr::state() const
{
    return loaded();
}

QCoro::Task<> StoresMgr::init()
{
    co_await _loadStores();
    // Installed after the load, so whoever reaches it through StoresRegistry finds a state.
    // shared_from_this throws unless a shared_ptr already owns the object.
    StoresRegistry::install(shared_from_this());
}

StoresState StoresMgr::readState(const QString &text)
{
    // A damaged preference gives the empty state rather than a failure: the failure would stop
    // every later start of the application before anything could repair the preference.
    try {
        return StoresState::fromJson(json::parse(text));
    } catch (const std::exception &e) {
        Logger::error(QStringLiteral("Unreadable stored spreadsheets, starting with none: ") +
                      QString::fromUtf8(e.what()));
    }
    return _emptyCache();
}

QCoro::Task<StoresState> StoresMgr::_loadStores()
{
    // The preference is read only while memory holds nothing, so a text changed elsewhere goes
    // unnoticed until deleteStores clears the state.
    if (!m_state) {
        const std::optional<QString> text = preferences()->getString(QString::fromLatin1(kStoresPreference));
        StoresState state = text ? readState(*text) : _emptyCache();
        // An absent or unsupported type discards the whole state, not just the type: a text with
        // two records and a null "backStoreType" loads with no records.
        if (!state.backStoreType || !BackStoreFactory::isSupported(*state.backStoreType))
            state = _emptyCache();
        m_state = std::move(state);
    }
    // The caller gets its own copy; editing it changes nothing here until it is passed to
    // _saveStores.
    const StoresState copy = *m_state;
    co_return copy;
}

QCoro::Task<> StoresMgr::_saveStores(StoresState state)
{
    // If the write throws, the state in memory stays as it was.
    preferences()->setString(QString::fromLatin1(kStoresPreference), json::dump(state.toJson()));
    m_state = std::move(state);
    co_return;
}

std::optional<SpreadsheetStore> StoresMgr::getCurrentStore() const
{
    const StoresState &state = loaded();
    if (!state.currentSpreadSheetId)
        return std::nullopt;
    const auto found = state.stores.find(*state.currentSpreadSheetId);
    // Possible because switchCurrentStore accepts an identifier that is not listed.
    if (found == state.stores.end())
        return std::nullopt;
    return found->second;
}

QCoro::Task<> StoresMgr::addStore(SpreadsheetStore store)
{
    // Works on a copy, so the loaded state stays whole until the save replaces it.
    StoresState next = loaded();
    next.currentSpreadSheetId = store.spreadSheetId;
    const QString id = store.spreadSheetId;
    next.stores.insert_or_assign(id, std::move(store));
    co_await _saveStores(std::move(next));
}

QCoro::Task<> StoresMgr::updateStore(SpreadsheetStore store)
{
    // This reference points into m_state, which the save at the end replaces, so it must not be
    // read after that.
    const StoresState &state = loaded();
    if (!state.stores.contains(store.spreadSheetId))
        co_return;
    StoresState next = state;
    const QString id = store.spreadSheetId;
    next.stores.insert_or_assign(id, std::move(store));
    co_await _saveStores(std::move(next));
}

QCoro::Task<> StoresMgr::switchCurrentStore(QString spreadSheetId)
{
    StoresState next = loaded();
    next.currentSpreadSheetId = std::move(spreadSheetId);
    co_await _saveStores(std::move(next));
}

QCoro::Task<> StoresMgr::closeStore(QString spreadSheetId)
{
    const StoresState &state = loaded();
    if (!state.stores.contains(spreadSheetId))
        co_return;
    StoresState next = state;
    next.stores.erase(spreadSheetId);
    // An empty optional equals no identifier, so closing a record while none is current leaves it
    // that way. With A, B and C listed and B current, closing B makes A current, whereas
    // closeCurrentStore would choose C.
    if (next.currentSpreadSheetId == spreadSheetId) {
        if (next.stores.empty())
            next.currentSpreadSheetId.reset();
        else
            next.currentSpreadSheetId = next.stores.begin()->first;
    }
    co_await _saveStores(std::move(next));
}

QCoro::Task<> StoresMgr::closeCurrentStore()
{
    const StoresState &state = loaded();
    if (!state.currentSpreadSheetId)
        co_return;
    StoresState next = state;
    const auto found = next.stores.find(*state.currentSpreadSheetId);
    if (found != next.stores.end()) {
        // Taken before the erase, which invalidates the iterator. With A, B and C listed and B
        // current, the position is 1 and two records remain, so C, now at 1, becomes current. With
        // C current, the position is 2, which is past the end, so B at 1 is chosen.
        const std::ptrdiff_t position = found - next.stores.begin();
        next.stores.erase(found);
        const auto remaining = static_cast<std::ptrdiff_t>(next.stores.size());
        if (position < remaining)
            next.currentSpreadSheetId = next.stores.nth(position)->first;
        else if (remaining > 0)
            next.currentSpreadSheetId = next.stores.nth(remaining - 1)->first;
        else
            next.currentSpreadSheetId.reset();
    }
    // Also reached when the current identifier was not listed; the state is then written back
    // unchanged.
    co_await _saveStores(std::move(next));
}

QCoro::Task<> StoresMgr::changeBackStoreType()
{
    // Starts from a blank state instead of the loaded one, so it also works before any load and
    // forgets the open spreadsheets.
    StoresState next;
    next.backStoreType = QString::fromLatin1(BackStoreFactory::kCloudType);
    co_await _saveStores(std::move(next));
}

QCoro::Task<> StoresMgr::deleteStores()
{
    preferences()->remove(QString::fromLatin1(kStoresPreference));
    // Both the preference and the memory must be cleared before loading: _loadStores would
    // otherwise return the old state from whichever was left.
    m_state.reset();
    co_await _loadStores();
}

std::optional<QString> StoresMgr::backStoreType() const
{
    return loaded().backStoreType;
}

} // namespace tabulon
