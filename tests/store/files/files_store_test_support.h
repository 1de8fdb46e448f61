/*
 * Lets tests look behind the public interface of the file stores and run them against a throwaway
 * directory. The access struct forwards to private codecs and locks, and reads or replaces one
 * in-memory entry of the web store, with the updates journal going through its own accessors
 * instead of the text map. The scoped directory changes process-wide state, so it has to outlive
 * the code that resolves paths through it. The free functions build records, reduce results to
 * comparable string lists and wrap lock waits as tasks.
 */
#pragma once

// What the files-store tests share: a reach into the stores' journal lock and in-memory entries,
// a scoped application-support directory, records and the log lines.

#include "model/file_update.h"
#include "store/async/store_lock.h"
#include "store/files/files_store.h"
#include "store/files/web_files_store.h"
#include "utils/app_dirs.h"
#include "utils/async.h"
#include "utils/logger.h"

#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <vector>

namespace tabulon {

// Befriended by both stores.
struct FilesStoreTestAccess {
    static AsyncMutex &journalLock(FileStore &store) { return *store.m_journalLock; }
    static AsyncMutex &journalLock(WebFilesStore &store) { return *store.m_journalLock; }

    static QList<QStringList> decodeSheetRows(const QByteArray &utf8)
    {
        return WebFilesStore::decodeSheetRows(utf8).toLists();
    }
    // The bytes are taken by value so that the coroutine frame owns them while it is suspended; a
    // reference could dangle once the caller moves on.
    static QCoro::Task<QList<QStringList>> decodeSheetRowsOnWorkers(QByteArray utf8, qsizetype splitFrom)
    {
        const SheetMatrix rows = co_await WebFilesStore::decodeSheetRowsOnWorkers(std::move(utf8), splitFrom);
        co_return rows.toLists();
    }
    static QByteArray encodeSheetRows(const QList<QStringList> &rows) { return WebFilesStore::encodeSheetRows(rows); }
    static void writeSheetRows(const QList<QStringList> &rows, qsizetype piece,
                               const std::function<void(QByteArrayView)> &write)
    {
        WebFilesStore::writeSheetRows(rows, piece, write);
    }

    static std::optional<QByteArray> rawEntry(WebFilesStore &store, const QString &entry)
    {
        if (entry == QLatin1String(AbstractFilesStore::kUpdatesEntry))
            return store.journalText();
        const auto it = store.m_texts.find(entry);
        // A missing entry gives nullopt, while an entry stored as empty gives an empty byte array,
        // so a test can tell the two apart.
        return it == store.m_texts.end() ? std::nullopt : std::optional<QByteArray>(it->second);
    }
    static void setRawEntry(WebFilesStore &store, const QString &entry, const QByteArray &content)
    {
        if (entry == QLatin1String(AbstractFilesStore::kUpdatesEntry))
            return store.setJournalText(content);
        // Replaces the text of an existing entry; a plain insert would leave the old one in place.
        store.m_texts.insert_or_assign(entry, content);
    }
};

namespace test {

// Points the application-support directory at a new temporary directory for one scope.
class ScopedSupportDir {
public:
    ScopedSupportDir() : m_previous(AppDirs::applicationSupportDir())
    {
        AppDirs::setApplicationSupportDirForTesting(m_dir.path());
    }
    // Runs before the members are destroyed, so the previous path is back before the temporary
    // directory is deleted. Nested scopes unwind correctly because each one remembers the path it
    // found.
    ~ScopedSupportDir() { AppDirs::setApplicationSupportDirForTesting(m_previous); }
    ScopedSupportDir(const ScopedSupportDir &) = delete;
    ScopedSupportDir &operator=(const ScopedSupportDir &) = delete;

    QString path() const { return m_dir.path(); }
    // The directory of a spreadsheet under it.
    QString spreadsheetDir(const QString &spreadsheetId) const { return m_dir.path() + QLatin1Char('/') + spreadsheetId; }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// The key also shapes the name: key "7" gives ID "7" and name "Client 7".
inline FileUpdate record(const QString &key, const QString &action = QStringLiteral("create"))
{
    FileUpdate update;
    update.action = action;
    update.sheetName = QStringLiteral("Clients");
    update.datas.insert({QStringLiteral("ID"), key});
    update.datas.insert({QStringLiteral("name"), QStringLiteral("Client ") + key});
    return update;
}

// The primary keys of the records, in order.
inline QStringList keys(const QList<FileUpdate> &updates)
{
    QStringList result;
    for (const FileUpdate &update : updates)
        result.append(update.datas.at(QStringLiteral("ID")));
    return result;
}

// The messages logged since the last Logger::resetForTesting(), without their time stamps.
inline QStringList loggedLines()
{
    QStringList lines;
    // Cuts after the first " - " only, so "10:00 - saved - ok" becomes "saved - ok". Each line
    // needs that separator: without it, -1 + 3 would drop the first two characters.
    for (const QString &line : Logger::debugMessages())
        lines.append(line.mid(line.indexOf(QStringLiteral(" - ")) + 3));
    return lines;
}

// Takes the vector by value to keep the tasks alive until the last is done. QCoro tasks start when
// created, so they already overlap and this loop only waits for them in turn.
inline QCoro::Task<> awaitAll(std::vector<QCoro::Task<>> tasks)
{
    for (auto &task : tasks)
        co_await task;
}

// Turns the wait for the lock into a task that yields the guard. The lock stays held as long as
// the caller keeps that guard, and the mutex must outlive both.
inline QCoro::Task<AsyncMutex::Guard> acquire(AsyncMutex &mutex)
{
    co_return co_await mutex.lock();
}

template <typename Tag>
QCoro::Task<typename StoreLock<Tag>::Guard> acquire(StoreLock<Tag> &lock)
{
    co_return co_await lock.lock();
}

} // namespace test
} // namespace tabulon
