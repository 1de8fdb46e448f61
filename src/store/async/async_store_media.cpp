// The store's media read, forwarded to its MediaReader with the store kept alive while a read runs.

#include "store/async/async_store.h"

#include <utility>

namespace tabulon {

QCoro::Task<std::optional<QByteArray>> AsyncStore::getMedia(QString reference, bool externalContent,
                                                            std::optional<PictureFormat> format)
{
    const auto self = shared_from_this();
    std::optional<QByteArray> bytes = co_await m_media.getMedia(std::move(reference), externalContent, format);
    co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> AsyncStore::getMediaRaw(QString reference, bool externalContent)
{
    const auto self = shared_from_this();
    std::optional<QByteArray> bytes = co_await m_media.getMediaRaw(std::move(reference), externalContent);
    co_return bytes;
}

void AsyncStore::removeThumbnailCache(const QString &reference)
{
    m_media.removeThumbnailCache(reference);
}

void AsyncStore::removeMediaCache(const QString &reference)
{
    m_media.removeMediaCache(reference);
}

} // namespace tabulon
