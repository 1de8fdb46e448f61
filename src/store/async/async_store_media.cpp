// The store's media read: the bytes of a media reference for the screens, from memory, from the
// local files store (files waiting for upload, the media store's copies) or from the service.
//
// Whatever the service or the disk does, a read answers: a failure is logged and gives none.

#include "store/async/async_store.h"

#include "store/async/binary_async_store.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/abstract_store.h"
#include "utils/logger.h"


namespace tabulon {

namespace {

const QString kLocalPrefix = QStringLiteral("_LOCAL_");

QString sizeText(const std::optional<QByteArray> &bytes)
{
    return bytes ? QString::number(bytes->size()) : QStringLiteral("null");
}

} // namespace

void AsyncStore::removeThumbnailCache(const QString &reference)
{
    m_media.removeThumbnail(reference);
}

void AsyncStore::removeMediaCache(const QString &reference)
{
    m_media.remove(reference);
}

QCoro::Task<std::optional<QByteArray>> AsyncStore::getMedia(QString reference, bool externalContent,
                                                            std::optional<PictureFormat> format)
{
    const auto self = shared_from_this();
    if (format == PictureFormat::thumbnail) {
        std::optional<QByteArray> thumbnail = co_await readThumbnail(reference);
        if (thumbnail)
            co_return thumbnail;
    }
    std::optional<QByteArray> whole = co_await getMediaRaw(std::move(reference), externalContent);
    co_return whole;
}

QCoro::Task<std::optional<QByteArray>> AsyncStore::readThumbnail(QString reference)
{
    const auto self = shared_from_this();
    if (std::optional<QByteArray> held = m_media.freshThumbnail(reference))
        co_return held;
    if (const std::optional<QString> mediaId = CloudBackStore::getIdFromUrl(reference)) {
        std::optional<QByteArray> copy = co_await readLocalEntry(BinaryAsyncStore::thumbEntry(*mediaId));
        if (copy) {
            m_media.putThumbnail(reference, *copy);
            co_return copy;
        }
    }
    if (!m_backStore->available())
        co_return std::nullopt;
    std::exception_ptr failure;
    try {
        QByteArray bytes = co_await m_backStore->readMedia(reference, pictureFormatName(PictureFormat::thumbnail));
        Logger::debug(QStringLiteral("Success on readmedia thumbnail ") + reference);
        m_media.putThumbnail(reference, bytes);
        co_return bytes;
    } catch (...) {
        failure = std::current_exception();
    }
    Logger::debug(QStringLiteral("Error on readmedia thumbnail ") + reference + QStringLiteral(" = ")
                  + Logger::describe(failure));
    co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> AsyncStore::getMediaRaw(QString reference, bool externalContent)
{
    const auto self = shared_from_this();
    m_media.releaseExpired(reference);
    if (!m_media.holdsBytes(reference) && reference.startsWith(kLocalPrefix)) {
        std::optional<QByteArray> local = co_await readLocalEntry(reference);
        const std::optional<QString> uploaded = m_media.uploadedAs(reference);
        if (local) {
            m_media.put(reference, std::move(local));
        } else if (uploaded) {
            Logger::debug(QStringLiteral("File has been uploaded. Taking it from uploadedFilesUrls"));
            reference = *uploaded;
            m_media.releaseExpired(reference);
        }
    }
    if (!m_media.holdsBytes(reference))
        co_await loadMedia(reference, externalContent);
    const std::optional<std::optional<QByteArray>> entry = m_media.entry(reference);
    if (!entry)
        co_return std::nullopt;
    Logger::debug(QStringLiteral("get media cache = ") + sizeText(*entry));
    std::optional<QByteArray> bytes = *entry;
    co_return bytes;
}

QCoro::Task<> AsyncStore::loadMedia(QString reference, bool externalContent)
{
    const auto self = shared_from_this();
    std::optional<QByteArray> bytes;
    if (const std::optional<QString> mediaId = CloudBackStore::getIdFromUrl(reference))
        bytes = co_await readLocalEntry(BinaryAsyncStore::syncEntry(*mediaId));
    bool readFailed = false;
    if (!bytes && externalContent && m_backStore->available()) {
        std::exception_ptr failure;
        try {
            bytes = co_await m_backStore->readMedia(reference);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            Logger::debug(QStringLiteral("Error on readmedia = ") + Logger::describe(failure));
            readFailed = true;
        }
    }
    // A failed read leaves an entry without bytes; a read that nothing could serve leaves none.
    if (bytes || readFailed)
        m_media.put(reference, std::move(bytes));
}

QCoro::Task<std::optional<QByteArray>> AsyncStore::readLocalEntry(QString name)
{
    const auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        std::optional<QByteArray> bytes = co_await filesStore()->loadFile(name);
        co_return bytes;
    } catch (...) {
        failure = std::current_exception();
    }
    // An unreadable entry (a name too long for the file system, a disk error) is one the screens
    // cannot show, not a failure of theirs.
    Logger::debug(QStringLiteral("Error on local media ") + name + QStringLiteral(" = ") + Logger::describe(failure));
    co_return std::nullopt;
}

} // namespace tabulon
