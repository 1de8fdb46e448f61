// The batch writes' names on the store (ServiceWrites), the store kept alive until each ends.

#include "store/async/async_store.h"

namespace tabulon {

// The arguments are taken by value, so the coroutine's frame owns them across suspensions and can
// move them on. An exception from the write passes through to the awaiting caller.
QCoro::Task<> AsyncStore::createBatchDatas(QString sheetName, QList<RawRow> rows)
{
    const auto self = shared_from_this();
    co_await m_serviceWrites.createBatchDatas(std::move(sheetName), std::move(rows));
}

QCoro::Task<> AsyncStore::removeDataBatch(QString sheetName)
{
    const auto self = shared_from_this();
    co_await m_serviceWrites.removeDataBatch(std::move(sheetName));
}

// The shared `progress` is handed on with the archive's bytes, so a caller that keeps its own
// reference sees the same object while the import runs.
QCoro::Task<> AsyncStore::importDataIntoSheet(QString sheetName, QByteArray zip, SheetImportMode mode,
                                              std::shared_ptr<TransferProgress> progress)
{
    const auto self = shared_from_this();
    co_await m_serviceWrites.importDataIntoSheet(std::move(sheetName), std::move(zip), mode, std::move(progress));
}

// The archive is held in memory as one byte array and reaches the caller only once the export has
// ended.
QCoro::Task<QByteArray> AsyncStore::exportSheetData(QString sheetName, std::shared_ptr<TransferProgress> progress)
{
    const auto self = shared_from_this();
    QByteArray zip = co_await m_serviceWrites.exportSheetData(std::move(sheetName), std::move(progress));
    co_return zip;
}

QCoro::Task<QByteArray> AsyncStore::generateSheetPdf(QString sheetName, QString html)
{
    const auto self = shared_from_this();
    QByteArray pdf = co_await m_serviceWrites.generateSheetPdf(std::move(sheetName), std::move(html));
    co_return pdf;
}

} // namespace tabulon
