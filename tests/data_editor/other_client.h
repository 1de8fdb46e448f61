#pragma once

// Another client's change of a spreadsheet's structure, made at the moment that tests of the
// structure edits need it: between an edit's refresh and its save.

#include "store/async/async_store.h"
#include "store/async/binary_async_store.h"
#include "store/async/file_item.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/helper/cloud_fixture.h"
#include "store/back/impl/cloud/helper/transactional_update.h"
#include "store/back/impl/cloud/helper/user_spreadsheet_services.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "support/run_task.h"
#include "utils/async.h"

#include <memory>

namespace tabulon::test {

// Another device of the account with the spreadsheet open in a store of its own (in memory, its
// loops stopped: the test runs its passes), up to date with the service. Stop it before the end.
inline std::shared_ptr<FrontStore> openOnOtherDevice(std::shared_ptr<CloudAccount> account, const QString &spreadsheetId)
{
    auto global = std::make_shared<BackStoreGlobalState>();
    global->setOnline(true);
    global->setAccount(std::move(account));
    auto other = std::make_shared<FrontStore>(std::make_shared<CloudBackStore>(global));
    other->loadSheet(FileItem{spreadsheetId}, AsyncStore::LocalFiles::memory);
    FrontStoreAccess::store(*other)->setSyncLoopOn(false);
    other->getBinaryAsyncStore()->setLoopOn(false);
    runTask(FrontStoreAccess::store(*other)->checkAndRefresh());
    return other;
}

// Another client rewrites the structure once the store's service lock is free, and the store
// refreshes, as its sync loop would: queued behind an edit's refresh, all this happens before the
// edit's save, and the store then holds a structure the edit has not seen.
inline QCoro::Task<> otherClientBetweenRefreshAndSave(std::shared_ptr<AsyncStore> store, std::shared_ptr<CloudAccount> account,
                                               qint64 spreadsheetId, qint64 metadataId, SheetMatrix grid)
{
    const ServiceLock::Guard guard = co_await store->serviceLock().lock();
    const UserSpreadsheetsService spreadsheets(account);
    const SpreadsheetDTO spreadsheet = co_await spreadsheets.getSpreadsheetById(spreadsheetId);
    const QList<BatchOperation> operations{BatchOperation::clearSheet(metadataId),
                                           BatchOperation::appendRows(grid, metadataId)};
    const TransactionalUpdate update(account);
    co_await update.execute(operations, dataChecksum(spreadsheet));
    co_await store->_checkAndRefresh(guard);
}

} // namespace tabulon::test
