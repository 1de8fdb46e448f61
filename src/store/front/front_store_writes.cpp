// The facade's row writes, its undo history and the cancel window of a removal.

#include "store/front/front_store.h"

#include "model/context.h"
#include "model/sheet.h"
#include "model/typed_value.h"
#include "store/async/async_store.h"
#include "store/async/store_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/spreadsheet_infos.h"
#include "store/front/datas_row.h"
#include "store/async/file_item.h"
#include "store/front/form_suggestion_item.h"
#include "store/front/list_datas.h"
#include "store/reference_constraint_engine.h"
#include "utils/async.h"
#include "utils/transfer_progress.h"

namespace tabulon {

namespace {

// Each write holds the store until it ends: the shell may drop the facade meanwhile.

QCoro::Task<QString> createIn(std::shared_ptr<AsyncStore> store, QString sheetName, RawRow values,
                              CustomFileStates files, bool syncMode)
{
    // Tested inside the coroutine, so a missing store fails the returned task and not the call
    // that made it.
    if (!store)
        throw NoSpreadsheetException();
    QString key = co_await store->createDatas(std::move(sheetName), std::move(values), std::move(files), syncMode);
    co_return key;
}

QCoro::Task<> modifyIn(std::shared_ptr<AsyncStore> store, QString sheetName, RawRow values, CustomFileStates files,
                       bool syncMode)
{
    if (!store)
        throw NoSpreadsheetException();
    co_await store->modifyDatas(std::move(sheetName), std::move(values), std::move(files), syncMode);
}

// With an onCancelable callback the removal has a cancel window: started before the row is
// removed, reset if the removal fails, and announced through the callback once it has succeeded.
// Without the callback none of these steps happens.
QCoro::Task<> removeIn(std::shared_ptr<AsyncStore> store, QString sheetName, QString key, RemoveDataOptions options)
{
    if (!store)
        throw NoSpreadsheetException();
    const bool cancelable = bool(options.onCancelable);
    if (cancelable)
        store->startCancelRemoveState();
    // The exception is kept so that the window is reset first and the caller then receives the
    // same exception, not a new one.
    std::exception_ptr failure;
    try {
        co_await store->removeData(std::move(sheetName), std::move(key), options.syncMode);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (cancelable)
            store->resetCancelRemoveState();
        std::rethrow_exception(failure);
    }
    // Reached only after removeData has ended without a failure; the callback runs before the task
    // itself completes.
    if (cancelable)
        options.onCancelable();
}

QCoro::Task<> nothingOfFrontStoreWrites()
{
    co_return;
}

QCoro::Task<> failWithoutStoreOfFrontStoreWrites()
{
    // Stored in the task and raised when it is awaited; the co_return after it is there to make
    // the function a coroutine.
    throw NoSpreadsheetException();
    co_return;
}

// A null store is accepted, unlike in the row writes: the task then ends with nothing cancelled.
QCoro::Task<> cancelIn(std::shared_ptr<AsyncStore> store)
{
    if (store)
        co_await store->cancelLastRemove();
}

} // namespace

QCoro::Task<QString> FrontStore::createDatas(QString sheetName, RawRow values, CustomFileStates files, bool syncMode)
{
    return createIn(m_store, std::move(sheetName), std::move(values), std::move(files), syncMode);
}

QCoro::Task<> FrontStore::modifyDatas(QString sheetName, RawRow values, CustomFileStates files, bool syncMode)
{
    return modifyIn(m_store, std::move(sheetName), std::move(values), std::move(files), syncMode);
}

QCoro::Task<> FrontStore::removeData(QString sheetName, QString key, RemoveDataOptions options)
{
    return removeIn(m_store, std::move(sheetName), std::move(key), std::move(options));
}

bool FrontStore::canUndo() const
{
    // The store is tested first, so without one the answer is false and nothing else is asked.
    return m_store && m_backStore->available() && m_store->canUndo();
}

bool FrontStore::canRedo() const
{
    return m_store && m_backStore->available() && m_store->canRedo();
}

QCoro::Task<> FrontStore::undo()
{
    // An unavailable back store wins over a missing store: the task ends without effect. Only when
    // it is available does the lack of a store make the task fail. Redo follows the same order.
    if (!m_backStore->available())
        return nothingOfFrontStoreWrites();
    if (!m_store)
        return failWithoutStoreOfFrontStoreWrites();
    return m_store->undo();
}

QCoro::Task<> FrontStore::redo()
{
    if (!m_backStore->available())
        return nothingOfFrontStoreWrites();
    if (!m_store)
        return failWithoutStoreOfFrontStoreWrites();
    return m_store->redo();
}

void FrontStore::clearUndoList()
{
    // Both conditions are needed: with the back store unavailable the history stays as it is.
    if (m_store && m_backStore->available())
        m_store->clearUndoHistory();
}

void FrontStore::setCancelRemoveExpiredCallback(std::function<void()> callback)
{
    // Nothing is remembered without a store: a callback given then is dropped, and has to be given
    // again once a store is open.
    if (m_store)
        m_store->setCancelRemoveExpiredCallback(std::move(callback));
}

QCoro::Task<> FrontStore::cancelLastRemove()
{
    return cancelIn(m_store);
}

void FrontStore::resetCancelRemoveState()
{
    // Without a store there is no window to reset, so the call is harmless at any time.
    if (m_store)
        m_store->resetCancelRemoveState();
}

} // namespace tabulon
