// The facade's batch writes, per-sheet import and export, and PDF.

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

// A coroutine with an empty body, so a skipped batch write still hands its caller a finished task
// to await.
QCoro::Task<> nothing()
{
    co_return;
}

// The throw happens inside a coroutine body, so QCoro keeps the exception in the task and the
// caller meets it on co_await, not at the call itself.
template <typename T = void>
QCoro::Task<T> failWithoutStore()
{
    throw NoSpreadsheetException();
    // Never reached, but a co_return is what makes this function a coroutine; without it the
    // exception would leave the call directly.
    co_return T();
}

} // namespace

// The back store is asked first: when it is not available the write is dropped quietly, even if
// there is no store either. Only an available back store without a store fails.
QCoro::Task<> FrontStore::createBatchDatas(QString sheetName, QList<RawRow> rows)
{
    if (!m_backStore->available())
        return nothing();
    if (!m_store)
        return failWithoutStore();
    return m_store->createBatchDatas(std::move(sheetName), std::move(rows));
}

QCoro::Task<> FrontStore::removeDataBatch(QString sheetName)
{
    if (!m_backStore->available())
        return nothing();
    if (!m_store)
        return failWithoutStore();
    return m_store->removeDataBatch(std::move(sheetName));
}

QCoro::Task<> FrontStore::importDataIntoSheet(QString sheetName, QByteArray zip, SheetImportMode mode,
                                              std::shared_ptr<TransferProgress> progress)
{
    if (!m_store)
        return nothing();
    return m_store->importDataIntoSheet(std::move(sheetName), std::move(zip), mode, std::move(progress));
}

// The caller expects bytes, so a missing store fails here, where an import just completes.
QCoro::Task<QByteArray> FrontStore::exportSheetData(QString sheetName, std::shared_ptr<TransferProgress> progress)
{
    if (!m_store)
        return failWithoutStore<QByteArray>();
    return m_store->exportSheetData(std::move(sheetName), std::move(progress));
}

QCoro::Task<QByteArray> FrontStore::generateSheetPdf(QString sheetName, QString html)
{
    if (!m_store)
        return failWithoutStore<QByteArray>();
    return m_store->generateSheetPdf(std::move(sheetName), std::move(html));
}

} // namespace tabulon
