#pragma once

// The media read of one open spreadsheet's store: the bytes of a media reference for the screens,
// from memory, from the local files store (files waiting for upload, the media store's copies
// "_SYNC_…" and "_THUMB_…") or from the service; with the local files uploaded since the store
// opened.
//
// Whatever the service or the disk does, a read answers: a failure is logged and gives none, as
// does a reference that nothing holds. A read asked again while the same one runs (a picture
// shown by many cells at once) waits for it and shares its answer.
//
// Ownership: the store owns it and awaits every read from an operation that keeps the store
// alive, so a read never outlives it. The files store it reads (the store's local one) outlives
// it; the back store is shared.

#include "store/async/media_format.h"
#include "store/async/media_memory.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tabulon {

class AbstractFilesStore;
class CloudBackStore;

class MediaReader {
public:
    MediaReader(AbstractFilesStore &files, std::shared_ptr<CloudBackStore> backStore);
    MediaReader(const MediaReader &) = delete;
    MediaReader &operator=(const MediaReader &) = delete;

    // With `format` thumbnail: the thumbnail from memory (kept 300 seconds), else from the local
    // copy "_THUMB_…", else from the service while it is available; when none of them gives one,
    // and without a format, the whole file (getMediaRaw).
    QCoro::Task<std::optional<QByteArray>> getMedia(QString reference, bool externalContent,
                                                    std::optional<PictureFormat> format = std::nullopt);
    // The whole file: from memory (kept 300 seconds); else, for a "_LOCAL_…" reference, the file
    // waiting for upload, or once it is uploaded the media it became; else the local copy
    // "_SYNC_…"; else, when `externalContent` is set and the service is available, the service.
    // What is found (or a failed service read, as none) is kept in memory; past 50 files holding
    // bytes, the 25 oldest release theirs first.
    QCoro::Task<std::optional<QByteArray>> getMediaRaw(QString reference, bool externalContent);

    // Drop the reference's entry from the memory caches, so that the next read looks further.
    void removeThumbnailCache(const QString &reference) { m_memory.removeThumbnail(reference); }
    void removeMediaCache(const QString &reference) { m_memory.remove(reference); }
    // Forgets the bytes held in memory, whole files and thumbnails (not the uploads).
    void clear() { m_memory.clear(); }

    // The local file ("_LOCAL_…") was uploaded as the media reference ("_media_…"): a read of the
    // local reference then serves that media once the local file is gone.
    void addUploadedFileUrl(const QString &localReference, const QString &mediaReference)
    {
        m_memory.addUploaded(localReference, mediaReference);
    }
    // The "_media_…" reference the local file was uploaded as; none before its upload.
    std::optional<QString> uploadedAs(const QString &localReference) const
    {
        return m_memory.uploadedAs(localReference);
    }

    // What is held in memory.
    MediaMemory &memory() { return m_memory; }
    const MediaMemory &memory() const { return m_memory; }

private:
    struct SharedRead;
    // Runs `read` unless a read of the same key is under way, whose answer it then waits for.
    QCoro::Task<std::optional<QByteArray>> readOnce(QString key,
                                                    std::function<QCoro::Task<std::optional<QByteArray>>()> read);
    QCoro::Task<std::optional<QByteArray>> readMedia(QString reference, bool externalContent,
                                                     std::optional<PictureFormat> format);
    QCoro::Task<std::optional<QByteArray>> readMediaRaw(QString reference, bool externalContent);
    QCoro::Task<std::optional<QByteArray>> readThumbnail(QString reference);
    // Loads the reference's whole file into memory from its copy or the service.
    QCoro::Task<> loadMedia(QString reference, bool externalContent);
    // A byte entry of the files store; none when it is absent or cannot be read.
    QCoro::Task<std::optional<QByteArray>> readLocalEntry(QString name);

    AbstractFilesStore &m_files;
    std::shared_ptr<CloudBackStore> m_backStore;
    MediaMemory m_memory;
    QHash<QString, std::shared_ptr<SharedRead>> m_reading;
};

} // namespace tabulon
