#include "store/back/back_store.h"

#include "store/back/back_store_global_state.h"

namespace tabulon {

BackStore::BackStore(std::shared_ptr<BackStoreGlobalState> globalState)
    : m_asyncStore(std::make_shared<OwningStore *>(nullptr))
    , m_globalState(std::move(globalState))
{
}

BackStore::~BackStore()
{
    *m_asyncStore = nullptr;
}

bool BackStore::available() const
{
    return m_globalState && m_globalState->available();
}

} // namespace tabulon
