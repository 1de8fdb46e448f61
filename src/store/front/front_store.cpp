/*
 * Passes each call on to the open spreadsheet's store or to the back store, after testing that it
 * can be served. The methods are ordinary functions that return tasks: the test runs at the call,
 * and the small coroutines at the top carry what must outlive the facade in their own frames.
 * loadSheet() sets the store that the other store calls test for; without it they give a failing
 * task, an empty result or nothing. stop() does not unset it, so later calls still reach the
 * stopped store.
 */
#include "store/front/front_store.h"

#include "model/context.h"
#include "model/sheet.h"
#include "model/sheet_datas.h"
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

// The co_return is never reached, but it makes this a coroutine, so the exception is kept in the
// task and raised where the caller awaits it, not at the call. It also compiles for void, where
// T() is a void expression.
template <typename T>
QCoro::Task<T> failWithoutSpreadsheet()
{
    throw NoSpreadsheetException();
    co_return T();
}

// Awaits a back-store call while holding the back store, which the facade may let go meanwhile.
template <typename T>
QCoro::Task<T> holding(std::shared_ptr<CloudBackStore> backStore, QCoro::Task<T> call)
{
    // `backStore` is not read: as a parameter taken by value it lives in the coroutine's frame,
    // and so holds the object until the call has ended.
    T result = co_await call;
    co_return result;
}

// Awaits a store call while holding the store, so that the facade may go meanwhile.
template <typename T>
QCoro::Task<T> holdingStore(std::shared_ptr<AsyncStore> store, QCoro::Task<T> call)
{
    T result = co_await call;
    co_return result;
}

// Tasks without a result need this overload, since the template above cannot declare a `T result`
// of type void. Overload resolution prefers it to the template for them.
QCoro::Task<> holdingStore(std::shared_ptr<AsyncStore> store, QCoro::Task<> call)
{
    co_await call;
}

// A finished task with a default-built value, which for the lists below is an empty list.
template <typename T>
QCoro::Task<T> nothingYet()
{
    co_return T();
}

QCoro::Task<> nothingToDo()
{
    co_return;
}

// The pointer is taken by value so that the store lives until its files are gone, even if the
// facade is destroyed during the wait.
QCoro::Task<> closeClearAndStop(std::shared_ptr<AsyncStore> store)
{
    store->close();
    // The loops stop before the files go (their deletion now waits for the disk's worker), and
    // whether or not they could be deleted.
    store->stop();
    co_await store->clear();
}

QCoro::Task<QList<FormDescriptor>> formsOf(std::shared_ptr<AsyncStore> store)
{
    const std::shared_ptr<const MetaDatasCache> loaded = co_await store->waitForMetadatas();
    // The list is copied out of the shared, constant structure, so the caller can change its own
    // without touching the store's.
    QList<FormDescriptor> views = loaded->metaDatas.views;
    co_return views;
}

// The lookup itself is immediate; the coroutine around it makes an exception from getSheetDatas()
// appear at the caller's co_await, like the failures of the other operations.
QCoro::Task<std::shared_ptr<SheetDatas>> cachedDatas(std::shared_ptr<AsyncStore> store, QString sheetName)
{
    std::shared_ptr<SheetDatas> datas = store->getSheetDatas(sheetName);
    co_return datas;
}

} // namespace

NoSpreadsheetException::NoSpreadsheetException()
    : std::logic_error("No spreadsheet defined")
{
}

FrontStore::FrontStore(std::shared_ptr<CloudBackStore> backStore)
    : m_backStore(std::move(backStore)), m_structureLock(std::make_shared<AsyncMutex>())
{
}

void FrontStore::loadSheet(FileItem fileItem, AsyncStore::LocalFiles files)
{
    auto store = AsyncStore::create(m_backStore, std::move(fileItem), files);
    // The back store gets a weak reference only, so this link does not keep the store alive. It is
    // set before start(), whose first steps run inside the call below, up to their first
    // suspension.
    m_backStore->setAsyncStore(std::weak_ptr<OwningStore>(store));
    m_store = store;
    spawn(store->start());
}

QCoro::Task<> FrontStore::stop()
{
    if (!m_store)
        return nothingToDo();
    return closeClearAndStop(m_store);
}

std::shared_ptr<StoreState> FrontStore::getState() const
{
    // Without a store each call builds a new state, so a caller must not expect two calls to give
    // the same object.
    return m_store ? m_store->state() : std::make_shared<StoreState>();
}

std::shared_ptr<BinaryAsyncStore> FrontStore::getBinaryAsyncStore() const
{
    if (!m_store)
        return nullptr;
    // The aliasing constructor: the result points at the media store but counts as an owner of
    // m_store, so holding it keeps the whole store alive.
    return std::shared_ptr<BinaryAsyncStore>(m_store, m_store->binaryAsyncStore());
}

QString FrontStore::spreadsheetId() const
{
    return m_store ? m_store->spreadsheetId() : QString();
}

std::weak_ptr<StoreApi> FrontStore::valueStore() const
{
    // Weak, so that cell values do not prolong the store's life; whoever reads through it must
    // lock it and cope with an empty result.
    return m_store ? std::weak_ptr<StoreApi>(m_store) : std::weak_ptr<StoreApi>();
}

void FrontStore::stopLoops()
{
    if (m_store)
        m_store->stop();
}

QCoro::Task<bool> FrontStore::hasUpdates()
{
    if (!m_store)
        return failWithoutSpreadsheet<bool>();
    return holdingStore(m_store, m_store->hasUpdates());
}

QCoro::Task<> FrontStore::synchronizeDatas()
{
    if (!m_store)
        return failWithoutSpreadsheet<void>();
    return holdingStore(m_store, m_store->synchronizeDatas());
}

QCoro::Task<DatasStats> FrontStore::readDatasStats()
{
    if (!m_store)
        return failWithoutSpreadsheet<DatasStats>();
    return holdingStore(m_store, m_store->readDatasStats());
}

void FrontStore::clearErrorState()
{
    if (m_store)
        m_store->initErrorState();
}

QCoro::Task<> FrontStore::checkAndRefresh()
{
    if (!m_store)
        return failWithoutSpreadsheet<void>();
    return holdingStore(m_store, m_store->checkAndRefresh());
}

QCoro::Task<bool> FrontStore::retry(bool skip)
{
    if (!m_store)
        return failWithoutSpreadsheet<bool>();
    return m_store->retry(skip);
}

QCoro::Task<MetaDatas> FrontStore::getMetadatas()
{
    if (!m_store)
        return failWithoutSpreadsheet<MetaDatas>();
    return m_store->getMetadatas();
}

QCoro::Task<std::shared_ptr<const MetaDatasCache>> FrontStore::getMetadatasWithRevision()
{
    if (!m_store)
        return failWithoutSpreadsheet<std::shared_ptr<const MetaDatasCache>>();
    return holdingStore(m_store, m_store->waitForMetadatas());
}

QCoro::Task<QList<FormDescriptor>> FrontStore::getForms()
{
    if (!m_store)
        return failWithoutSpreadsheet<QList<FormDescriptor>>();
    return formsOf(m_store);
}

QCoro::Task<std::optional<SheetDescriptor>> FrontStore::loadDescriptor(QString sheetName)
{
    if (!m_store)
        return failWithoutSpreadsheet<std::optional<SheetDescriptor>>();
    return m_store->loadDescriptor(std::move(sheetName));
}

QCoro::Task<std::shared_ptr<SheetDatas>> FrontStore::getDatas(QString sheetName)
{
    if (!m_store)
        return failWithoutSpreadsheet<std::shared_ptr<SheetDatas>>();
    return cachedDatas(m_store, std::move(sheetName));
}

QCoro::Task<QList<SpreadsheetInfos>> FrontStore::allFileList(std::optional<QString> filter)
{
    // Only the back store is asked, so this also serves a facade on which loadSheet() was never
    // called. Availability is tested once, at the call; a failure after that reaches the caller
    // through the task.
    if (!m_backStore->available())
        return nothingYet<QList<SpreadsheetInfos>>();
    return holding(m_backStore, m_backStore->allFileList(std::move(filter)));
}

QCoro::Task<QList<SpreadsheetInfos>> FrontStore::getPublicSpreadsheets(std::optional<QString> filter)
{
    if (!m_backStore->available())
        return nothingYet<QList<SpreadsheetInfos>>();
    return holding(m_backStore, m_backStore->getPublicSpreadsheets(std::move(filter)));
}

QCoro::Task<QStringList> FrontStore::getSheetsNames()
{
    // An empty list can mean an unavailable back store as well as no sheets, so it does not prove
    // that the spreadsheet is empty.
    if (!m_backStore->available())
        return nothingYet<QStringList>();
    return holding(m_backStore, m_backStore->getSheetNames());
}

} // namespace tabulon
