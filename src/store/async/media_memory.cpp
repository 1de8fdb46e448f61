/*
 * Keeps media bytes by reference and judges their age against the local clock. Thumbnails are
 * checked as they are read, and a stale one is erased. Whole files are not: entry and holdsBytes
 * ignore age, so a caller runs releaseExpired first. Releasing empties the bytes but leaves the
 * entry, so an entry without bytes can stand for a failed read or for bytes let go. Nothing here
 * locks the maps, so calls must not overlap between threads.
 */
#include "store/async/media_memory.h"

#include "utils/async.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tabulon {

namespace {

bool expired(const MediaCache &entry, const DateTime &now)
{
    const auto age = std::chrono::microseconds(now.differenceInMicroseconds(entry.cachedAt));
    // Unscaled, an entry cached 299 seconds ago is fresh and one of 301 seconds is expired; at
    // exactly the age kept it is still fresh.
    return age > TimeFactor::scale(std::chrono::duration_cast<std::chrono::milliseconds>(MediaMemory::kMediaCacheAge));
}

} // namespace

std::optional<QByteArray> MediaMemory::freshThumbnail(const QString &reference)
{
    const auto held = m_thumbnails.constFind(reference);
    if (held == m_thumbnails.cend())
        return std::nullopt;
    if (held->bytes && !expired(*held, DateTime::nowLocal()))
        return held->bytes;
    m_thumbnails.erase(held);
    return std::nullopt;
}

void MediaMemory::putThumbnail(const QString &reference, QByteArray bytes)
{
    m_thumbnails.insert(reference, MediaCache{std::move(bytes), DateTime::nowLocal()});
}

void MediaMemory::releaseExpired(const QString &reference)
{
    const auto entry = m_files.find(reference);
    if (entry != m_files.end() && entry->bytes && expired(*entry, DateTime::nowLocal()))
        entry->bytes.reset();
}

bool MediaMemory::holdsBytes(const QString &reference) const
{
    const auto entry = m_files.constFind(reference);
    return entry != m_files.cend() && entry->bytes;
}

std::optional<std::optional<QByteArray>> MediaMemory::entry(const QString &reference) const
{
    const auto entry = m_files.constFind(reference);
    if (entry == m_files.cend())
        return std::nullopt;
    return entry->bytes;
}

void MediaMemory::put(const QString &reference, std::optional<QByteArray> bytes)
{
    // Copies times and sequences, not bytes, and leaves out entries already emptied, which do not
    // count towards the limit. With 51 held, 25 release theirs and 26 stay before the new one goes
    // in.
    std::vector<std::pair<DateTime, quint64>> held;
    for (const MediaCache &entry : std::as_const(m_files))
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
        // A full sort is not needed: this puts the element of index 25 in its sorted place, and
        // the comparison with it then picks the entries to empty.
        std::nth_element(held.begin(), firstKept, held.end(), byAge);
        const std::pair<DateTime, quint64> limit = *firstKept;
        for (MediaCache &entry : m_files)
            if (entry.bytes && byAge(std::make_pair(entry.cachedAt, entry.sequence), limit))
                entry.bytes.reset();
    }
    // Replaces an earlier entry of the same reference, so its age starts again and it becomes the
    // newest.
    m_files.insert(reference, MediaCache{std::move(bytes), DateTime::nowLocal(), ++m_sequence});
}

void MediaMemory::addUploaded(const QString &localReference, const QString &mediaReference)
{
    m_uploaded.insert_or_assign(localReference, mediaReference);
}

std::optional<QString> MediaMemory::uploadedAs(const QString &localReference) const
{
    const auto found = m_uploaded.find(localReference);
    if (found == m_uploaded.end())
        return std::nullopt;
    return found->second;
}

void MediaMemory::clear()
{
    // The uploads stay because a "_LOCAL_" reference may still be asked for after its bytes are
    // gone.
    m_files.clear();
    m_thumbnails.clear();
}

namespace {

void moveBack(QHash<QString, MediaCache> &entries, const QString &reference, std::chrono::milliseconds by)
{
    const auto entry = entries.find(reference);
    // Moving back by 1000 milliseconds takes 1,000,000 microseconds off; an unknown reference
    // changes nothing.
    if (entry != entries.end())
        entry->cachedAt = entry->cachedAt.addMicroseconds(-qint64(by.count()) * 1000);
}

} // namespace

void MediaMemory::backdate(const QString &reference, std::chrono::milliseconds by)
{
    moveBack(m_files, reference, by);
}

void MediaMemory::backdateThumbnail(const QString &reference, std::chrono::milliseconds by)
{
    moveBack(m_thumbnails, reference, by);
}

} // namespace tabulon
