#pragma once

// The media bytes of one open spreadsheet's store held in memory: whole files and thumbnails by
// media reference, each kept 300 seconds (scaled), at most 50 whole files holding bytes; and the
// local files uploaded since the store opened.

#include "utils/date_time.h"
#include "utils/ordered_map.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <optional>

namespace tabulon {

// One media file's bytes in memory.
struct MediaCache {
    std::optional<QByteArray> bytes{};
    DateTime cachedAt{};
    // Orders entries cached within the same millisecond, so that the oldest are always known.
    quint64 sequence = 0;
};

class MediaMemory {
public:
    static constexpr std::chrono::seconds kMediaCacheAge{300};
    static constexpr int kMediaCacheMaxFiles = 50;

    // The thumbnail's bytes while they are fresh; an expired entry is dropped.
    std::optional<QByteArray> freshThumbnail(const QString &reference);
    void putThumbnail(const QString &reference, QByteArray bytes);
    void removeThumbnail(const QString &reference) { m_thumbnails.remove(reference); }

    // Releases the whole file's bytes once they are older than the age kept.
    void releaseExpired(const QString &reference);
    // The whole file's entry holds bytes.
    bool holdsBytes(const QString &reference) const;
    // The whole file's entry: none when there is none, an entry without bytes after a failed read.
    std::optional<std::optional<QByteArray>> entry(const QString &reference) const;
    // Keeps the whole file's bytes (none: a failed read); past 50 files holding bytes, the 25
    // oldest release theirs first.
    void put(const QString &reference, std::optional<QByteArray> bytes);
    void remove(const QString &reference) { m_files.remove(reference); }

    // "_LOCAL_…" reference of an uploaded local file → the "_media_…" reference it was uploaded as.
    void addUploaded(const QString &localReference, const QString &mediaReference);
    std::optional<QString> uploadedAs(const QString &localReference) const;

    // Forgets the whole files and the thumbnails (not the uploads).
    void clear();

    // What is held, as the figures and the checks read it.
    const QHash<QString, MediaCache> &files() const { return m_files; }
    const QHash<QString, MediaCache> &thumbnails() const { return m_thumbnails; }
    const OrderedMap<QString, QString> &uploaded() const { return m_uploaded; }
    // Moves the entries' cache time back by `by`, as if they had been cached that much earlier.
    void backdate(const QString &reference, std::chrono::milliseconds by);
    void backdateThumbnail(const QString &reference, std::chrono::milliseconds by);

private:
    QHash<QString, MediaCache> m_files;
    QHash<QString, MediaCache> m_thumbnails;
    OrderedMap<QString, QString> m_uploaded;
    quint64 m_sequence = 0;
};

} // namespace tabulon
