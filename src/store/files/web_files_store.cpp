#include "store/files/web_files_store.h"

#include "store/files/file_update.h"
#include "utils/async.h"
#include "utils/logger.h"

#include <stdexcept>

namespace tabulon {

namespace {

QString journalEntry()
{
    return QString::fromLatin1(AbstractFilesStore::kUpdatesEntry);
}

QString sheetEntry(const QString &sheetName)
{
    return QString::fromLatin1(AbstractFilesStore::kSheetPrefix) + sheetName;
}

} // namespace

WebFilesStore::WebFilesStore()
    : m_journalLock(std::make_unique<AsyncMutex>())
{
}

WebFilesStore::~WebFilesStore() = default;

QList<FileUpdate> WebFilesStore::readJournal() const
{
    const auto it = m_texts.find(journalEntry());
    return it == m_texts.end() ? QList<FileUpdate>() : decodeJournal(it->second);
}

void WebFilesStore::writeJournal(const QList<FileUpdate> &updates)
{
    m_texts.insert_or_assign(journalEntry(), encodeJournal(updates));
}

QCoro::Task<QList<FileUpdate>> WebFilesStore::loadSheetUpdates()
{
    Logger::debug(QStringLiteral("loadUpdate"));
    const auto guard = co_await m_journalLock->lock();
    QList<FileUpdate> updates = readJournal();
    co_return updates;
}

QCoro::Task<> WebFilesStore::saveSheetUpdate(FileUpdate update)
{
    Logger::debug(QStringLiteral("saveUpdate"));
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("saveUpdate"))
        co_return;
    QList<FileUpdate> updates = readJournal();
    updates.append(std::move(update));
    writeJournal(updates);
}

QCoro::Task<> WebFilesStore::saveMultipleSheetUpdates(QList<FileUpdate> updates)
{
    Logger::debug(QStringLiteral("saveMultipleSheetUpdates"));
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("saveMultipleSheetUpdates"))
        co_return;
    QList<FileUpdate> journal = readJournal();
    journal.append(std::move(updates));
    writeJournal(journal);
}

QCoro::Task<> WebFilesStore::saveAllSheetUpdates(QList<FileUpdate> updates)
{
    Logger::debug(QStringLiteral("saveAllSheetUpdates"));
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("saveAllSheetUpdates"))
        co_return;
    writeJournal(updates);
}

QCoro::Task<> WebFilesStore::removeSheetUpdate()
{
    Logger::debug(QStringLiteral("removeUpdate"));
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("removeUpdate"))
        co_return;
    QList<FileUpdate> updates = readJournal();
    if (updates.isEmpty())
        throw std::out_of_range("removeSheetUpdate: the journal is empty");
    updates.removeFirst();
    writeJournal(updates);
}

QCoro::Task<std::optional<QList<QStringList>>> WebFilesStore::loadSheetFile(QString sheetName)
{
    Logger::debug(QStringLiteral("load sheet ") + sheetName);
    std::optional<QList<QStringList>> rows;
    const auto it = m_texts.find(sheetEntry(sheetName));
    if (it != m_texts.end())
        rows = decodeSheetRows(it->second);
    co_return rows;
}

QCoro::Task<> WebFilesStore::saveSheetFile(QString sheetName, QList<QStringList> rows)
{
    if (refusedWhenClosed("saveSheetFile"))
        co_return;
    Logger::debug(QStringLiteral("save sheet ") + sheetName);
    m_texts.insert_or_assign(sheetEntry(sheetName), encodeSheetRows(rows));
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
    m_texts.clear();
    m_files.clear();
    co_return;
}

} // namespace tabulon
