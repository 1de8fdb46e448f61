/*
 * Keeps the link to the bound store in one shared weak cell, so whoever holds the cell sees a
 * rebinding or the back store's end.
 */
#include "store/back/back_store.h"

#include "store/back/owning_store.h"

namespace tabulon {

BackStore::BackStore(std::shared_ptr<BackStoreGlobalState> globalState)
    : m_asyncStore(std::make_shared<std::weak_ptr<OwningStore>>())
    , m_globalState(std::move(globalState))
{
}

BackStore::~BackStore()
{
    m_asyncStore->reset();
}

OwningStore *BackStore::asyncStore() const
{
    return m_asyncStore->lock().get();
}

void BackStore::setAsyncStore(std::weak_ptr<OwningStore> store)
{
    m_unownedStore.reset();
    *m_asyncStore = std::move(store);
}

void BackStore::setAsyncStore(OwningStore *store)
{
    if (!store) {
        setAsyncStore(std::weak_ptr<OwningStore>());
        return;
    }
    if (std::weak_ptr<OwningStore> owner = store->weakOwner(); !owner.expired()) {
        setAsyncStore(std::move(owner));
        return;
    }
    // The deleter does nothing because the caller owns the store; the weak link resolves only
    // while this pointer is held, so resetting it unbinds.
    m_unownedStore = std::shared_ptr<OwningStore>(store, [](OwningStore *) {});
    *m_asyncStore = m_unownedStore;
}

} // namespace tabulon
