// The store's media read: the bytes of a media reference for the screens, from memory, from the
// local files store (files waiting for upload, the media store's copies) or from the service.
//
// Whatever the service or the disk does, a read answers: a failure is logged and gives none.

#include "store/async/async_store.h"

#include "store/async/binary_async_store.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/abstract_store.h"
#include "utils/logger.h"

#include <algorithm>
#include <vector>

namespace tabulon {

namespace {

const QString kLocalPrefix = QStringLiteral("_LOCAL_");

bool expired(const MediaCache &entry, const DateTime &now)
{
    const auto age = std::chrono::microseconds(now.differenceInMicroseconds(entry.cachedAt));
    return age > TimeFactor::scale(std::chrono::duration_cast<std::chrono::milliseconds>(AsyncStore::kMediaCacheAge));
}

QString sizeText(const std::optional<QByteArray> &bytes)
{
    return bytes ? QString::number(bytes->size()) : QStringLiteral("null");
}

} // namespace

void AsyncStore::removeThumbnailCache(const QString &reference)
{
    thumbnailCache.remove(reference);
}

void AsyncStore::removeMediaCache(const QString &reference)
{
    mediaCache.remove(reference);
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
    const auto held = thumbnailCache.constFind(reference);
    if (held != thumbnailCache.cend()) {
        if (held->bytes && !expired(*held, DateTime::nowLocal())) {
            std::optional<QByteArray> bytes = held->bytes;
            co_return bytes;
        }
        thumbnailCache.erase(held);
    }
    if (const std::optional<QString> mediaId = CloudBackStore::getIdFromUrl(reference)) {
        std::optional<QByteArray> copy = co_await readLocalEntry(BinaryAsyncStore::thumbEntry(*mediaId));
        if (copy) {
            thumbnailCache.insert(reference, MediaCache{copy, DateTime::nowLocal()});
            co_return copy;
        }
    }
    if (!backStore->available())
        co_return std::nullopt;
    std::exception_ptr failure;
    try {
        QByteArray bytes = co_await backStore->readMedia(reference, pictureFormatName(PictureFormat::thumbnail));
        Logger::debug(QStringLiteral("Success on readmedia thumbnail ") + reference);
        thumbnailCache.insert(reference, MediaCache{bytes, DateTime::nowLocal()});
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
    releaseExpiredMedia(reference);
    if (!holdsMediaBytes(reference) && reference.startsWith(kLocalPrefix)) {
        std::optional<QByteArray> local = co_await readLocalEntry(reference);
        const auto uploaded = uploadedFilesUrls.find(reference);
        if (local) {
            cacheMedia(reference, std::move(local));
        } else if (uploaded != uploadedFilesUrls.end()) {
            Logger::debug(QStringLiteral("File has been uploaded. Taking it from uploadedFilesUrls"));
            reference = uploaded->second;
            releaseExpiredMedia(reference);
        }
    }
    if (!holdsMediaBytes(reference))
        co_await loadMedia(reference, externalContent);
    const auto entry = mediaCache.constFind(reference);
    if (entry == mediaCache.cend())
        co_return std::nullopt;
    Logger::debug(QStringLiteral("get media cache = ") + sizeText(entry->bytes));
    std::optional<QByteArray> bytes = entry->bytes;
    co_return bytes;
}

void AsyncStore::releaseExpiredMedia(const QString &reference)
{
    const auto entry = mediaCache.find(reference);
    if (entry != mediaCache.end() && entry->bytes && expired(*entry, DateTime::nowLocal()))
        entry->bytes.reset();
}

bool AsyncStore::holdsMediaBytes(const QString &reference) const
{
    const auto entry = mediaCache.constFind(reference);
    return entry != mediaCache.cend() && entry->bytes;
}

QCoro::Task<> AsyncStore::loadMedia(QString reference, bool externalContent)
{
    const auto self = shared_from_this();
    std::optional<QByteArray> bytes;
    if (const std::optional<QString> mediaId = CloudBackStore::getIdFromUrl(reference))
        bytes = co_await readLocalEntry(BinaryAsyncStore::syncEntry(*mediaId));
    bool readFailed = false;
    if (!bytes && externalContent && backStore->available()) {
        std::exception_ptr failure;
        try {
            bytes = co_await backStore->readMedia(reference);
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
        cacheMedia(reference, std::move(bytes));
}

QCoro::Task<std::optional<QByteArray>> AsyncStore::readLocalEntry(QString name)
{
    const auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        std::optional<QByteArray> bytes = co_await filesStore->loadFile(name);
        co_return bytes;
    } catch (...) {
        failure = std::current_exception();
    }
    // An unreadable entry (a name too long for the file system, a disk error) is one the screens
    // cannot show, not a failure of theirs.
    Logger::debug(QStringLiteral("Error on local media ") + name + QStringLiteral(" = ") + Logger::describe(failure));
    co_return std::nullopt;
}

void AsyncStore::cacheMedia(const QString &reference, std::optional<QByteArray> bytes)
{
    std::vector<std::pair<DateTime, quint64>> held;
    for (const MediaCache &entry : std::as_const(mediaCache))
        if (entry.bytes)
            held.emplace_back(entry.cachedAt, entry.sequence);
    if (held.size() > std::size_t(kMediaCacheMaxFiles)) {
        // The 26th oldest is the first kept; entries cached within one millisecond are ordered by
        // their sequence, so exactly the 25 oldest go.
        const auto byAge = [](const auto &a, const auto &b) {
            return a.first.microsecondsSinceEpoch() != b.first.microsecondsSinceEpoch()
                ? a.first.microsecondsSinceEpoch() < b.first.microsecondsSinceEpoch()
                : a.second < b.second;
        };
        const auto firstKept = held.begin() + kMediaCacheMaxFiles / 2;
        std::nth_element(held.begin(), firstKept, held.end(), byAge);
        const std::pair<DateTime, quint64> limit = *firstKept;
        for (MediaCache &entry : mediaCache)
            if (entry.bytes && byAge(std::make_pair(entry.cachedAt, entry.sequence), limit))
                entry.bytes.reset();
    }
    mediaCache.insert(reference, MediaCache{std::move(bytes), DateTime::nowLocal(), ++m_mediaSequence});
}

} // namespace tabulon
