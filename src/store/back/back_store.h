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
    // back store reads of it); nullptr for the account-wide back store, and once the store is gone.
    // Held weakly: the back store never keeps its store alive.
    OwningStore *asyncStore() const;
    void setAsyncStore(std::weak_ptr<OwningStore> store);
    // A store held by a shared pointer is linked weakly (OwningStore::weakOwner); any other is
    // linked as it is, and must be unbound (nullptr) before it goes away.
    void setAsyncStore(OwningStore *store);
    // The link as a cell that tasks may keep past this back store: it names the store while this
    // back store is bound to it, and nothing once either has let go.
    std::shared_ptr<const std::weak_ptr<OwningStore>> asyncStoreLink() const { return m_asyncStore; }

    const std::shared_ptr<BackStoreGlobalState> &globalState() const { return m_globalState; }

    // True when the service may be called now.
    virtual bool available() const = 0;

private:
    std::shared_ptr<std::weak_ptr<OwningStore>> m_asyncStore;
    // A store linked as it is: a non-owning pointer that the link refers to.
    std::shared_ptr<OwningStore> m_unownedStore;
    std::shared_ptr<BackStoreGlobalState> m_globalState;
};

} // namespace tabulon
