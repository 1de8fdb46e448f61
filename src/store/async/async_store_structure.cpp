// The structure writes' names on the store (ServiceWrites), the store kept alive until each ends.

#include "store/async/async_store.h"

namespace tabulon {

// Runs to its end before it returns, so it can take references and needs no hold on the store. The
// rows go on as a mutable reference, so a caller must expect its list to be changed.
CellRows AsyncStore::_normalizeBatchDatas(const QString &sheetName, QList<RawRow> &rows, const MetaDatas &metadata,
                                          const std::function<QString()> &draw)
{
    return ServiceWrites::_normalizeBatchDatas(sheetName, rows, metadata, draw);
}

QCoro::Task<> AsyncStore::updateMetadatas(MetaDatas metadata, std::optional<QString> baseRevision)
{
    // Needs a store already owned by a shared_ptr. Otherwise shared_from_this throws, and the
    // exception reaches whoever awaits the task before the write has begun.
    const auto self = shared_from_this();
    co_await m_serviceWrites.updateMetadatas(std::move(metadata), std::move(baseRevision));
}

QCoro::Task<> AsyncStore::createSheet(QString sheetName, MetaDatas metadata, std::optional<QString> baseRevision)
{
    const auto self = shared_from_this();
    // An absent base revision is passed on as absent; no default is chosen here.
    co_await m_serviceWrites.createSheet(std::move(sheetName), std::move(metadata), std::move(baseRevision));
}

QCoro::Task<> AsyncStore::createSheetWithDatas(QString sheetName, SheetDescriptor descriptor, FormDescriptor mainView,
                                               QList<RawRow> rows, std::shared_ptr<TransferProgress> progress)
{
    const auto self = shared_from_this();
    // Moving the progress object hands over this frame's reference only; a caller that kept its
    // own still shares the same object while the write runs.
    co_await m_serviceWrites.createSheetWithDatas(std::move(sheetName), std::move(descriptor), std::move(mainView),
                                                  std::move(rows), std::move(progress));
}

QCoro::Task<> AsyncStore::createSheetWithLists(QString sheetName, SheetDescriptor descriptor, FormDescriptor mainView,
                                               CellRows rows, std::shared_ptr<TransferProgress> progress)
{
    const auto self = shared_from_this();
    // Takes rows already in the CellRows form that _normalizeBatchDatas returns, where
    // createSheetWithDatas takes raw ones.
    co_await m_serviceWrites.createSheetWithLists(std::move(sheetName), std::move(descriptor), std::move(mainView),
                                                  std::move(rows), std::move(progress));
}

QCoro::Task<> AsyncStore::deleteSheet(QString sheetName)
{
    const auto self = shared_from_this();
    co_await m_serviceWrites.deleteSheet(std::move(sheetName));
}

QCoro::Task<AsyncStore::SheetDeletion> AsyncStore::prepareSheetDeletion(MetaDatas metadata, QString sheetName)
{
    const auto self = shared_from_this();
    // The metadata is this call's own copy, so the caller's structure stays as it was and the
    // outcome has to be taken from the returned SheetDeletion.
    SheetDeletion deletion = co_await m_serviceWrites.prepareSheetDeletion(std::move(metadata), std::move(sheetName));
    co_return deletion;
}

QCoro::Task<> AsyncStore::addPersistentColumn(QString sheetName, ColumnPlace place, PersistentColumnDescriptor column)
{
    const auto self = shared_from_this();
    co_await m_serviceWrites.addPersistentColumn(std::move(sheetName), std::move(place), std::move(column));
}

QCoro::Task<> AsyncStore::deleteColumnFromSheet(QString sheetName, QString columnName)
{
    const auto self = shared_from_this();
    co_await m_serviceWrites.deleteColumnFromSheet(std::move(sheetName), std::move(columnName));
}

// Neither the names nor the direction text is interpreted here; a failure in the service write
// passes through the co_await to the caller.
QCoro::Task<> AsyncStore::moveColumnInSheet(QString sheetName, QString columnName, QString direction)
{
    const auto self = shared_from_this();
    co_await m_serviceWrites.moveColumnInSheet(std::move(sheetName), std::move(columnName), std::move(direction));
}

} // namespace tabulon
