// The row writes, forwarded to RowWrites with the store kept alive until they end.

#include "store/async/async_store.h"

namespace tabulon {

// The inner task is awaited here, not simply returned, because self lives in this coroutine's
// frame: a plain forwarding return would drop it as soon as the write first suspended.
QCoro::Task<QString> AsyncStore::createDatas(QString sheetName, RawRow values, CustomFileStates files, bool syncMode)
{
    const auto self = shared_from_this();
    QString key = co_await m_rowWrites.createDatas(std::move(sheetName), std::move(values), std::move(files), syncMode);
    co_return key;
}

QCoro::Task<> AsyncStore::modifyDatas(QString sheetName, RawRow values, CustomFileStates files, bool syncMode)
{
    const auto self = shared_from_this();
    // The arguments were taken by value, so the frame owns them and can move them on even if the
    // caller's own objects are gone by then.
    co_await m_rowWrites.modifyDatas(std::move(sheetName), std::move(values), std::move(files), syncMode);
}

QCoro::Task<> AsyncStore::removeData(QString sheetName, QString key, bool syncMode)
{
    const auto self = shared_from_this();
    co_await m_rowWrites.removeData(std::move(sheetName), std::move(key), syncMode);
}

} // namespace tabulon
