#pragma once

// The abstract back store that a spreadsheet's store talks to, and the base of its account.

#include <memory>

namespace tabulon {

class BackStoreGlobalState;
class OwningStore;

// The signed-in account of a back store (CloudAccount is the only kind).
class BackStoreAccount {
public:
    virtual ~BackStoreAccount() = default;
};

class BackStore {
public:
    explicit BackStore(std::shared_ptr<BackStoreGlobalState> globalState);
    virtual ~BackStore();
    BackStore(const BackStore &) = delete;
    BackStore &operator=(const BackStore &) = delete;

    // The store of the spreadsheet this back store serves (the data store, seen through what the
    // back store reads of it); nullptr for the account-wide back store. Not owned: the store sets
    // it when it is created over this back store and clears it before it goes away.
    OwningStore *asyncStore() const { return *m_asyncStore; }
    void setAsyncStore(OwningStore *store) { *m_asyncStore = store; }
    // The same pointer as a cell that tasks may keep past this back store: it names the store
    // while this back store is bound to it, and nothing once either has let go.
    std::shared_ptr<OwningStore *const> asyncStoreLink() const { return m_asyncStore; }

    const std::shared_ptr<BackStoreGlobalState> &globalState() const { return m_globalState; }

    // True when the shared state is online with an authorised account.
    bool available() const;

private:
    std::shared_ptr<OwningStore *> m_asyncStore;
    std::shared_ptr<BackStoreGlobalState> m_globalState;
};

} // namespace tabulon
