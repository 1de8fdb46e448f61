// The facade's structure writes: sheets, columns and the structure saved whole.

#include "store/front/front_store.h"

#include "model/context.h"
#include "model/sheet.h"
#include "model/typed_value.h"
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

// A write that is already finished: awaiting it does nothing and raises nothing.
QCoro::Task<> nothingOfFrontStoreStructure()
{
    co_return;
}

// The exception is thrown inside a coroutine, so it reaches whoever awaits the task rather than
// the code that calls the write.
QCoro::Task<> failWithoutStoreOfFrontStoreStructure()
{
    throw NoSpreadsheetException();
    // Not reached, but it is what makes this function a coroutine: without it the exception would
    // leave the call itself.
    co_return;
}

} // namespace

QCoro::Task<> FrontStore::updateMetadatas(MetaDatas metadata, std::optional<QString> baseRevision)
{
    // Only the store is checked here, so without one the task fails whatever the state of the back
    // store, unlike the sheet and column edits below.
    if (!m_store)
        return failWithoutStoreOfFrontStoreStructure();
    return m_store->updateMetadatas(std::move(metadata), std::move(baseRevision));
}

QCoro::Task<> FrontStore::createSheet(QString sheetName, MetaDatas metadata, std::optional<QString> baseRevision)
{
    // Tested before the store: with the back store unavailable the edit ends quietly, even when no
    // store is open. Only an available back store without a store makes the task fail. The edits
    // down to moveColumnInSheet keep this order.
    if (!m_backStore->available())
        return nothingOfFrontStoreStructure();
    if (!m_store)
        return failWithoutStoreOfFrontStoreStructure();
    // The store's own task is handed back as it is, so its failure reaches the awaiting caller
    // unchanged.
    return m_store->createSheet(std::move(sheetName), std::move(metadata), std::move(baseRevision));
}

QCoro::Task<> FrontStore::deleteSheet(QString sheetName)
{
    if (!m_backStore->available())
        return nothingOfFrontStoreStructure();
    if (!m_store)
        return failWithoutStoreOfFrontStoreStructure();
    return m_store->deleteSheet(std::move(sheetName));
}

QCoro::Task<> FrontStore::addPersistentColumn(QString sheetName, ColumnPlace place, PersistentColumnDescriptor column)
{
    if (!m_backStore->available())
        return nothingOfFrontStoreStructure();
    if (!m_store)
        return failWithoutStoreOfFrontStoreStructure();
    return m_store->addPersistentColumn(std::move(sheetName), std::move(place), std::move(column));
}

QCoro::Task<> FrontStore::deleteColumnFromSheet(QString sheetName, QString columnName)
{
    if (!m_backStore->available())
        return nothingOfFrontStoreStructure();
    if (!m_store)
        return failWithoutStoreOfFrontStoreStructure();
    return m_store->deleteColumnFromSheet(std::move(sheetName), std::move(columnName));
}

// The direction goes through unread; what it may hold is for the store to decide.
QCoro::Task<> FrontStore::moveColumnInSheet(QString sheetName, QString columnName, QString direction)
{
    if (!m_backStore->available())
        return nothingOfFrontStoreStructure();
    if (!m_store)
        return failWithoutStoreOfFrontStoreStructure();
    return m_store->moveColumnInSheet(std::move(sheetName), std::move(columnName), std::move(direction));
}

QCoro::Task<> FrontStore::createSheetWithDatas(QString sheetName, SheetDescriptor descriptor, FormDescriptor mainView,
                                               QList<RawRow> rows, std::shared_ptr<TransferProgress> progress)
{
    // A missing store is no failure here: the task ends without creating the sheet, and the rows
    // given are dropped. The back store's availability is not looked at.
    if (!m_store)
        return nothingOfFrontStoreStructure();
    return m_store->createSheetWithDatas(std::move(sheetName), std::move(descriptor), std::move(mainView),
                                         std::move(rows), std::move(progress));
}

QCoro::Task<> FrontStore::createSheetWithLists(QString sheetName, SheetDescriptor descriptor, FormDescriptor mainView,
                                               QList<QStringList> rows, std::shared_ptr<TransferProgress> progress)
{
    // As for raw rows: without a store the task ends normally and nothing is created.
    if (!m_store)
        return nothingOfFrontStoreStructure();
    return m_store->createSheetWithLists(std::move(sheetName), std::move(descriptor), std::move(mainView),
                                         std::move(rows), std::move(progress));
}

} // namespace tabulon
