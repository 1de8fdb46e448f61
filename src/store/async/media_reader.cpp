/*
 * Finds a media file's bytes in the nearest place that has them: memory first, then the local
 * files, then the service. Both public reads build a key and pass through readOnce, which lets
 * simultaneous requests for the same thing share one read. A thumbnail that cannot be had falls
 * back to the whole file. Failures of the local files or the service are logged and turned into an
 * empty answer, and what is found is put in m_memory for the next request.
 */
#include "store/async/media_reader.h"

#include "store/async/binary_async_store.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/abstract_store.h"
#include "utils/async.h"
#include "utils/logger.h"

#include <exception>
#include <utility>

namespace tabulon {

namespace {

const QString kLocalPrefix = QStringLiteral("_LOCAL_");

QString sizeText(const std::optional<QByteArray> &bytes)
{
    return bytes ? QString::number(bytes->size()) : QStringLiteral("null");
}

} // namespace

// Shared between the reader and those waiting for it. The waiters hold their own pointer, because
// the entry in m_reading is gone before they resume.
struct MediaReader::SharedRead {
    OneShotEvent done;
    std::optional<QByteArray> bytes;
};

MediaReader::MediaReader(AbstractFilesStore &files, std::shared_ptr<CloudBackStore> backStore)
    : m_files(files)
    , m_backStore(std::move(backStore))
{
}

// The first caller with a key runs the read and later ones wait for its answer, so the key has to
// contain whatever can change that answer. If the read throws, the first caller gets the exception
// and the waiters get an empty result.
QCoro::Task<std::optional<QByteArray>> MediaReader::readOnce(QString key,
                                                             std::function<QCoro::Task<std::optional<QByteArray>>()> read)
{
    if (const std::shared_ptr<SharedRead> running = m_reading.value(key)) {
        co_await running->done.wait();
        // A copy: co_return moves from what it is given, and every waiter reads the same answer.
        std::optional<QByteArray> bytes = running->bytes;
        co_return bytes;
    }
    const auto shared = std::make_shared<SharedRead>();
    m_reading.insert(key, shared);
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<QByteArray>> reading = read();
        shared->bytes = co_await std::move(reading);
    } catch (...) {
        // Held back until the key is removed and the event fired: leaving at once would keep the
        // waiters suspended and make later requests for the key wait too.
        failure = std::current_exception();
    }
    // Removed before the event fires, so that a waiter which asks again on resuming starts a new
    // read instead of meeting the finished one.
    m_reading.remove(key);
    shared->done.fire();
    if (failure)
        std::rethrow_exception(failure);
    std::optional<QByteArray> bytes = shared->bytes;
    co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> MediaReader::getMedia(QString reference, bool externalContent,
                                                             std::optional<PictureFormat> format)
{
    // A thumbnail of "_media_x" without external content gets the key "thumbnail-_media_x", the
    // whole file with it "whole+_media_x".
    QString key = (format ? pictureFormatName(*format) : QStringLiteral("whole")) + (externalContent ? u'+' : u'-')
                  + reference;
    // Named before the co_await: g++ 12 destroys a temporary callable inside one twice.
    std::function<QCoro::Task<std::optional<QByteArray>>()> read = [this, reference, externalContent, format] {
        return readMedia(reference, externalContent, format);
    };
    std::optional<QByteArray> bytes = co_await readOnce(std::move(key), std::move(read));
    co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> MediaReader::getMediaRaw(QString reference, bool externalContent)
{
    // The prefix must differ from those of getMedia, whose read calls this method while its own
    // key is still registered: under the same key it would wait for itself forever.
    QString key = QStringLiteral("raw") + (externalContent ? u'+' : u'-') + reference;
    std::function<QCoro::Task<std::optional<QByteArray>>()> read = [this, reference, externalContent] {
        return readMediaRaw(reference, externalContent);
    };
    std::optional<QByteArray> bytes = co_await readOnce(std::move(key), std::move(read));
    co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> MediaReader::readMedia(QString reference, bool externalContent,
                                                              std::optional<PictureFormat> format)
{
    if (format == PictureFormat::thumbnail) {
        std::optional<QByteArray> thumbnail = co_await readThumbnail(reference);
        if (thumbnail)
            co_return thumbnail;
    }
    // Goes through getMediaRaw rather than readMediaRaw, so a thumbnail request that falls back
    // and a request for the whole file can share one read.
    std::optional<QByteArray> whole = co_await getMediaRaw(std::move(reference), externalContent);
    co_return whole;
}

QCoro::Task<std::optional<QByteArray>> MediaReader::readThumbnail(QString reference)
{
    // A hit in the local files or from the service is put in memory, which answers here next time.
    // A failure is not remembered, so the next request tries again.
    if (std::optional<QByteArray> held = m_memory.freshThumbnail(reference))
        co_return held;
    if (const std::optional<QString> mediaId = CloudBackStore::getIdFromUrl(reference)) {
        std::optional<QByteArray> copy = co_await readLocalEntry(BinaryAsyncStore::thumbEntry(*mediaId));
        if (copy) {
            m_memory.putThumbnail(reference, *copy);
            co_return copy;
        }
    }
    if (!m_backStore->available())
        co_return std::nullopt;
    std::exception_ptr failure;
    try {
        QByteArray bytes = co_await m_backStore->readMedia(reference, pictureFormatName(PictureFormat::thumbnail));
        Logger::debug(QStringLiteral("Success on readmedia thumbnail ") + reference);
        m_memory.putThumbnail(reference, bytes);
        co_return bytes;
    } catch (...) {
        failure = std::current_exception();
    }
    Logger::debug(QStringLiteral("Error on readmedia thumbnail ") + reference + QStringLiteral(" = ")
                  + Logger::describe(failure));
    co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> MediaReader::readMediaRaw(QString reference, bool externalContent)
{
    // Has to come before holdsBytes, which would count expired bytes as held.
    m_memory.releaseExpired(reference);
    if (!m_memory.holdsBytes(reference) && reference.startsWith(kLocalPrefix)) {
        std::optional<QByteArray> local = co_await readLocalEntry(reference);
        // Looked up after the local read, so an upload recorded while that read was suspended is
        // still seen.
        const std::optional<QString> uploaded = m_memory.uploadedAs(reference);
        if (local) {
            m_memory.put(reference, std::move(local));
        } else if (uploaded) {
            Logger::debug(QStringLiteral("File has been uploaded. Taking it from uploadedFilesUrls"));
            // From here on the uploaded reference stands for the local one: the bytes are loaded,
            // cached and looked up under it, and so its own age is checked as well.
            reference = *uploaded;
            m_memory.releaseExpired(reference);
        }
    }
    if (!m_memory.holdsBytes(reference))
        co_await loadMedia(reference, externalContent);
    // The outer optional tells whether there is an entry, the inner one whether it has bytes. The
    // caller gets an empty result in both cases.
    const std::optional<std::optional<QByteArray>> entry = m_memory.entry(reference);
    if (!entry)
        co_return std::nullopt;
    Logger::debug(QStringLiteral("get media cache = ") + sizeText(*entry));
    std::optional<QByteArray> bytes = *entry;
    co_return bytes;
}

QCoro::Task<> MediaReader::loadMedia(QString reference, bool externalContent)
{
    std::optional<QByteArray> bytes;
    // A local copy spares the request to the service. It is filed under the id taken from the
    // reference, so a reference that yields no id skips this step.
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
            // Separates a service that failed from one that was not asked, as bytes is empty in
            // both cases. The entry then stored holds no bytes, so the next request tries to load
            // again.
            readFailed = true;
        }
    }
    // A failed read leaves an entry without bytes; a read that nothing could serve leaves none.
    if (bytes || readFailed)
        m_memory.put(reference, std::move(bytes));
}

// Turns an exception of the files store into an empty result, which lets the callers go on to
// their next source.
QCoro::Task<std::optional<QByteArray>> MediaReader::readLocalEntry(QString name)
{
    std::exception_ptr failure;
    try {
        std::optional<QByteArray> bytes = co_await m_files.loadFile(name);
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
