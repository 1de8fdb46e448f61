/*
 * Keeps a spreadsheet's update journal, sheet copies and byte entries in in-memory maps, behind
 * coroutine methods. The journal coroutines other than clear() count the call, wait for
 * m_journalLock, then have holdJournal() decode the stored text into m_sentRecords and m_waiting,
 * which they work on from then on. A record moves from waiting to sent to dropped, and
 * m_firstSequence, m_sent and m_generation together let a caller tell whether a position it noted
 * earlier still means the same record. Sheet copies share m_texts with the journal's text, while
 * byte entries live apart in m_files.
 */
#include "store/files/web_files_store.h"

#include "model/file_update.h"
#include "store/files/journal_state.h"
#include "utils/async.h"
#include "utils/logger.h"

#include <algorithm>
#include <stdexcept>

namespace tabulon {

namespace {

QString journalEntryOfWebFilesStore()
{
    return QString::fromLatin1(AbstractFilesStore::kUpdatesEntry);
}

QString sheetEntryOfWebFilesStore(const QString &sheetName)
{
    return QString::fromLatin1(AbstractFilesStore::kSheetPrefix) + sheetName;
}

} // namespace

WebFilesStore::WebFilesStore()
    : m_journalLock(std::make_unique<AsyncMutex>())
{
}

// Defaulted here rather than in the header, where AsyncMutex is only declared: unique_ptr needs
// the complete type to delete it.
WebFilesStore::~WebFilesStore() = default;

// Decoding comes before any member is changed, so a damaged text throws and leaves the store not
// held; the next call tries again.
void WebFilesStore::holdJournal()
{
    if (m_held)
        return;
    const auto it = m_texts.find(journalEntryOfWebFilesStore());
    QList<FileUpdate> records = it == m_texts.end() ? QList<FileUpdate>() : decodeJournal(it->second);
    m_stored = it != m_texts.end();
    // m_sent outlives the held records, so a shorter text put in place since must cap it: with
    // m_sent 3 and 2 records read, both count as sent and none waits.
    m_sent = std::min(m_sent, int(records.size()));
    m_sentRecords = records.mid(0, m_sent);
    records.remove(0, m_sent);
    m_waiting = std::move(records);
    m_held = true;
}

QList<FileUpdate> WebFilesStore::readJournal()
{
    holdJournal();
    return m_sentRecords.isEmpty() ? m_waiting : m_sentRecords + m_waiting;
}

std::optional<QByteArray> WebFilesStore::journalText() const
{
    // Held records without a stored entry give none, not an empty array: merely reading a journal
    // that was never written doesn't create it.
    if (m_held)
        return m_stored ? std::optional<QByteArray>(encodeJournal(m_sentRecords + m_waiting)) : std::nullopt;
    const auto it = m_texts.find(journalEntryOfWebFilesStore());
    return it == m_texts.end() ? std::nullopt : std::optional<QByteArray>(it->second);
}

void WebFilesStore::setJournalText(const QByteArray &text)
{
    // Another writer's journal: what was given before is not the journal's any more.
    ++m_journalCalls;
    m_held = false;
    m_sentRecords.clear();
    m_waiting.clear();
    // Positions given out earlier may now point at other records, so the generation must change.
    ++m_generation;
    m_texts.insert_or_assign(journalEntryOfWebFilesStore(), text);
}

QCoro::Task<QList<FileUpdate>> WebFilesStore::loadSheetUpdates()
{
    ++m_journalCalls;
    Logger::debug(QStringLiteral("loadUpdate"));
    const auto guard = co_await m_journalLock->lock();
    holdJournal();
    QList<FileUpdate> updates = m_waiting;
    co_return updates;
}

QCoro::Task<AbstractFilesStore::WaitingRecords> WebFilesStore::loadWaitingRecords()
{
    ++m_journalCalls;
    const auto guard = co_await m_journalLock->lock();
    holdJournal();
    // The first waiting record's number skips the sent ones: with m_firstSequence 10 and m_sent 2,
    // it is 12.
    WaitingRecords waiting{m_waiting, {m_generation, m_firstSequence + m_sent}};
    co_return waiting;
}

QCoro::Task<JournalState> WebFilesStore::loadJournal()
{
    ++m_journalCalls;
    const auto guard = co_await m_journalLock->lock();
    // Braced initializers run left to right, so readJournal() has capped m_sent before it is
    // copied here.
    JournalState journal{readJournal(), m_sent, m_firstSequence};
    co_return journal;
}

// The update is taken by value so that the coroutine owns it while it waits for the lock.
QCoro::Task<> WebFilesStore::saveSheetUpdate(FileUpdate update)
{
    ++m_journalCalls;
    Logger::debug(QStringLiteral("saveUpdate"));
    const auto guard = co_await m_journalLock->lock();
    // Asked only once the lock is held, so that a store closed during the wait still refuses the
    // write.
    if (refusedWhenClosed("saveUpdate"))
        co_return;
    holdJournal();
    m_waiting.append(std::move(update));
    m_stored = true;
}

QCoro::Task<> WebFilesStore::saveMultipleSheetUpdates(QList<FileUpdate> updates)
{
    ++m_journalCalls;
    Logger::debug(QStringLiteral("saveMultipleSheetUpdates"));
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("saveMultipleSheetUpdates"))
        co_return;
    holdJournal();
    m_waiting.append(std::move(updates));
    m_stored = true;
}

QCoro::Task<> WebFilesStore::saveAllSheetUpdates(QList<FileUpdate> updates)
{
    ++m_journalCalls;
    Logger::debug(QStringLiteral("saveAllSheetUpdates"));
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("saveAllSheetUpdates"))
        co_return;
    // The sent records stay; a damaged journal has none to keep.
    try {
        holdJournal();
    } catch (const std::runtime_error &) {
        // holdJournal() threw before setting anything, so the old m_sent would otherwise count
        // records that are no longer there.
        m_sent = 0;
        m_sentRecords.clear();
        m_held = true;
    }
    m_waiting = std::move(updates);
    m_stored = true;
    ++m_generation;
}

QCoro::Task<> WebFilesStore::removeSheetUpdate()
{
    ++m_journalCalls;
    Logger::debug(QStringLiteral("removeUpdate"));
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("removeUpdate"))
        co_return;
    holdJournal();
    if (m_waiting.isEmpty())
        throw std::out_of_range("removeSheetUpdate: the journal is empty");
    m_waiting.removeFirst();
    m_stored = true;
    // With nothing sent, the removed record was the first, and moving m_firstSequence keeps the
    // others' numbers. With m_firstSequence 5 and 2 sent, record 7 leaves from the middle and
    // record 8 becomes 7, so only a new generation can tell callers.
    if (m_sent == 0)
        ++m_firstSequence;
    else
        ++m_generation;
}

QCoro::Task<> WebFilesStore::markSheetUpdatesSent(int count)
{
    ++m_journalCalls;
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("markSheetUpdatesSent"))
        co_return;
    holdJournal();
    // A negative count marks nothing, and one too large marks all that wait. No record changes its
    // number, so the generation stays.
    const qsizetype marked = std::min(m_waiting.size(), qsizetype(std::max(0, count)));
    m_sentRecords.append(m_waiting.mid(0, marked));
    m_waiting.remove(0, marked);
    m_sent += int(marked);
}

QCoro::Task<AbstractFilesStore::OldestMarked> WebFilesStore::markOldestSent(FileUpdate oldest, SentCount count)
{
    // Kept from before the wait for the lock, since other journal calls may raise m_journalCalls
    // meanwhile.
    const quint64 call = ++m_journalCalls;
    const auto guard = co_await m_journalLock->lock();
    OldestMarked result;
    result.call = call;
    holdJournal();
    // The caller's view of the head must still hold; otherwise nothing is marked and `found` keeps
    // its default.
    if (m_waiting.isEmpty() || !(m_waiting.constFirst() == oldest))
        co_return result;
    result.found = true;
    result.marked = m_waiting.mid(0, count(m_waiting));
    if (refusedWhenClosed("markSheetUpdatesSent"))
        co_return result;
    m_sentRecords.append(result.marked);
    m_waiting.remove(0, result.marked.size());
    // Counts what was really taken, as mid() stops at the end of the list when count() asks for
    // more.
    m_sent += int(result.marked.size());
    result.left = WaitingRecords{m_waiting, {m_generation, m_firstSequence + m_sent}};
    co_return result;
}

QCoro::Task<> WebFilesStore::dropSentSheetUpdates(int count, QList<SheetCopy> copies)
{
    ++m_journalCalls;
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("dropSentSheetUpdates"))
        co_return;
    holdJournal();
    // Dropping leaves the first waiting number alone: from m_firstSequence 10 and m_sent 3,
    // dropping 2 gives 12 and 1, still 13.
    const int dropped = std::clamp(count, 0, m_sent);
    m_sentRecords.remove(0, dropped);
    m_sent -= dropped;
    m_firstSequence += dropped;
    m_stored = true;
    // Written under the same lock as the drop with no suspension between, so no other journal call
    // sees one without the other.
    for (const SheetCopy &copy : copies) {
        Logger::debug(QStringLiteral("save sheet ") + copy.sheetName);
        m_texts.insert_or_assign(sheetEntryOfWebFilesStore(copy.sheetName), encodeSheetRows(copy.rows));
    }
}

QCoro::Task<std::optional<SheetMatrix>> WebFilesStore::loadSheetFile(QString sheetName)
{
    Logger::debug(QStringLiteral("load sheet ") + sheetName);
    std::optional<SheetMatrix> rows;
    const auto it = m_texts.find(sheetEntryOfWebFilesStore(sheetName));
    if (it != m_texts.end())
        rows = decodeSheetRows(it->second);
    co_return rows;
}

QCoro::Task<> WebFilesStore::saveSheetFile(QString sheetName, SheetMatrix rows)
{
    if (refusedWhenClosed("saveSheetFile"))
        co_return;
    Logger::debug(QStringLiteral("save sheet ") + sheetName);
    m_texts.insert_or_assign(sheetEntryOfWebFilesStore(sheetName), encodeSheetRows(rows));
    co_return;
}

QCoro::Task<std::optional<QByteArray>> WebFilesStore::loadFile(QString name)
{
    Logger::debug(QStringLiteral("load file ") + name);
    std::optional<QByteArray> bytes;
    const auto it = m_files.find(name);
    if (it != m_files.end())
        bytes = it->second;
    co_return bytes;
}

QCoro::Task<> WebFilesStore::saveFile(QString name, QByteArray bytes)
{
    if (refusedWhenClosed("saveFile"))
        co_return;
    Logger::debug(QStringLiteral("save file ") + name);
    m_files.insert_or_assign(std::move(name), std::move(bytes));
    co_return;
}

QCoro::Task<> WebFilesStore::removeFile(QString name)
{
    if (refusedWhenClosed("removeFile"))
        co_return;
    m_files.erase(name);
    co_return;
}

QCoro::Task<> WebFilesStore::removeFiles(QStringList names)
{
    if (refusedWhenClosed("removeFiles"))
        co_return;
    for (const QString &name : names)
        m_files.erase(name);
    co_return;
}

QCoro::Task<QList<FileInfo>> WebFilesStore::loadMultipleFiles(QString prefix)
{
    QList<FileInfo> files;
    for (const auto &[name, bytes] : m_files) {
        if (name.startsWith(prefix))
            files.append(FileInfo{name, bytes.size()});
    }
    co_return files;
}

QCoro::Task<> WebFilesStore::clear()
{
    ++m_journalCalls;
    try {
        // Moves past every record held, so numbers aren't reused: from 3 with 3 records, the next
        // first record is 6. It must run before the lists are emptied.
        m_firstSequence += readJournal().size();
    } catch (const std::runtime_error &) {
        // A damaged journal goes with the rest.
    }
    m_sent = 0;
    // The next journal call finds no entry in m_texts and starts from an empty journal.
    m_held = false;
    m_stored = false;
    m_sentRecords.clear();
    m_waiting.clear();
    ++m_generation;
    m_texts.clear();
    m_files.clear();
    co_return;
}

} // namespace tabulon
