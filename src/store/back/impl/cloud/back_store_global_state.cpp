/*
 * Combines the online flag and the account's token state into one availability answer.
 */
#include "store/back/impl/cloud/back_store_global_state.h"

#include "store/back/impl/cloud/cloud_account.h"

namespace tabulon {

bool BackStoreGlobalState::available() const
{
    return m_online && m_account && m_account->isAuthorized();
}

} // namespace tabulon
