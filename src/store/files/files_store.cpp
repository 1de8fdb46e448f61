#include "store/files/files_store.h"

#include "model/file_update.h"
#include "store/files/durable_io.h"
#include "store/files/journal_file.h"
#include "store/files/journal_state.h"
#include "utils/app_dirs.h"
#include "utils/arrival.h"
#include "utils/async.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tabulon {

namespace {

using durable_io::fail;

const QString kPendingSuffix = QStringLiteral(".pending");
// A sheet copy written beside its entry on the copies' thread, the number of its save following.
const QString kWritingSuffix = QStringLiteral(".writing");
// A sheet's copy is encoded into the file a piece at a time: its text is as large as the sheet's
// cells and is never needed whole.
constexpr qsizetype kSheetPiece = 512 * 1024;

// Disk work under way on the workers of every store, and the time each one waits first (tests).
std::atomic<int> g_diskWork{0};
std::atomic<quint64> g_diskWorkQueued{0};
std::atomic<qint64> g_diskDelayMs{0};
// Read by the copies' threads while a test may set it.
std::mutex g_copyWriteHookLock;
std::function<void(const QString &)> g_copyWriteHook;

void beforeCopyWrite(const QString &sheetName)
{
    std::function<void(const QString &)> hook;
    {
        const std::lock_guard<std::mutex> lock(g_copyWriteHookLock);
        hook = g_copyWriteHook;
    }
    if (hook)
        hook(sheetName);
}

// What a caller waits on for its job: filled and resumed on the caller's thread by one queued
// call.
template <typename T>
struct DiskOutcome : Arrival {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
};

// The job on the store's worker, counted while it runs. The job, and what it holds, is gone
// before its caller is told.
template <typename F, typename T>
class DiskJob : public QRunnable {
public:
    DiskJob(F job, std::shared_ptr<DiskOutcome<T>> outcome, QObject *receiver)
        : m_job(std::move(job))
        , m_outcome(std::move(outcome))
        , m_receiver(receiver)
    {
    }

    void run() override
    {
        {
            ++g_diskWork;
            struct Done {
                ~Done() { --g_diskWork; }
            } done;
            if (const qint64 delay = g_diskDelayMs)
                QThread::msleep(static_cast<unsigned long>(delay));
            try {
                if constexpr (std::is_void_v<T>) {
                    (*m_job)();
                    m_outcome->value.emplace(true);
                } else {
                    m_outcome->value.emplace((*m_job)());
                }
            } catch (...) {
                m_outcome->error = std::current_exception();
            }
            m_job.reset();
        }
        QMetaObject::invokeMethod(
            m_receiver,
            [outcome = std::move(m_outcome)] { outcome->arrive(); },
            Qt::QueuedConnection);
    }

private:
    std::optional<F> m_job;
    std::shared_ptr<DiskOutcome<T>> m_outcome;
    QObject *m_receiver;
};

// Runs the job on the store's worker; the caller resumes on its event loop with the result, or
// with the job's failure rethrown.
template <typename F, typename T = std::invoke_result_t<F &>>
QCoro::Task<T> onDisk(F job, QThreadPool *pool)
{
    ++g_diskWorkQueued;
    auto outcome = std::make_shared<DiskOutcome<T>>();
    pool->start(new DiskJob<F, T>(std::move(job), outcome, arrivalReceiver()));
    ArrivalAwaiter arrival(outcome);
    co_await arrival;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome->value);
}

bool isPlainByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

int hexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

QString journalEntry()
{
    return QString::fromLatin1(AbstractFilesStore::kUpdatesEntry);
}

QString sheetEntry(const QString &sheetName)
{
    return QString::fromLatin1(AbstractFilesStore::kSheetPrefix) + sheetName;
}

QString fileEntry(const QString &name)
{
    return QString::fromLatin1(AbstractFilesStore::kFilePrefix) + name;
}

} // namespace

struct FileStore::Disk {
    std::atomic<bool> closed{false};
    bool dirReady = false;
    QString dirPath;
    // The copies a crash left beside their entries were dealt with since the directory was made.
    bool recovered = false;
    // A guest never recovers: the owner may be between writing a copy and declaring it valid.
    bool owner = true;
    JournalFile journal;
    // Bumped on the caller's thread by each clear called: a copy saved before it is not put in
    // place after it.
    std::atomic<quint64> clearCalls{0};
    // By sheet entry, the number of the save whose copy is in place: an older one that finishes
    // later is dropped.
    QHash<QString, quint64> placedCopies;

    // The spreadsheet's directory (`path`), made when missing, except once the store is closed:
    // a closed store makes no directory, and its reads then find nothing.
    QString localPath(const QString &path)
    {
        if (dirReady)
            return dirPath;
        if (closed)
            return path;
        if (!QFileInfo(path).isDir()) {
            Logger::debug(QStringLiteral("create ") + path);
            if (!QDir().mkpath(path))
                fail(QStringLiteral("Cannot create"), path, QStringLiteral("directory not created"));
        }
        dirPath = path;
        dirReady = true;
        return dirPath;
    }

    // The path of the entry's file inside the directory. Fails for an over-long name.
    QString entryPath(const QString &dir, const QString &entryName)
    {
        const QString fileName = encodeEntryName(entryName);
        if (fileName.size() > kMaxEncodedNameLength)
            throw FilesStoreException(QStringLiteral("Entry name too long: %1 characters once encoded, at most %2")
                                          .arg(fileName.size())
                                          .arg(kMaxEncodedNameLength));
        const QString base = localPath(dir);
        recover(base);
        return base + QLatin1Char('/') + fileName;
    }

    QString journalPath(const QString &dir) { return entryPath(dir, journalEntry()); }

    // Puts in place the sheet copies that the journal declared valid, and deletes the others.
    void recover(const QString &base)
    {
        if (recovered || !dirReady || !owner)
            return;
        recovered = true;
        // Copies a crash cut short on the copies' thread.
        const QStringList writing =
            QDir(base).entryList({QStringLiteral("*") + kWritingSuffix + QStringLiteral("*")}, QDir::Files | QDir::Hidden);
        for (const QString &name : writing)
            QFile::remove(base + QLatin1Char('/') + name);
        const QString journalFile = base + QLatin1Char('/') + encodeEntryName(journalEntry());
        if (!QFileInfo::exists(JournalFile::sidePath(journalFile)))
            return;
        const bool valid = journal.copiesPending(journalFile);
        const QStringList pending =
            QDir(base).entryList({QStringLiteral("*") + kPendingSuffix}, QDir::Files | QDir::Hidden);
        for (const QString &name : pending) {
            const QString path = base + QLatin1Char('/') + name;
            const QString target = path.chopped(kPendingSuffix.size());
            if (valid && decodeEntryName(QFileInfo(target).fileName()))
                durable_io::rename(path, target);
            else
                QFile::remove(path);
        }
        durable_io::syncDirectory(base);
        if (valid) {
            journal.read(journalFile);
            journal.pendingCopiesPlaced(journalFile);
        }
    }
};

FileStore::FileStore(QString spreadsheetId, FolderRole role)
    : m_journalLock(std::make_unique<AsyncMutex>())
    , m_spreadsheetId(std::move(spreadsheetId))
    , m_disk(std::make_shared<Disk>())
    , m_worker(std::make_unique<QThreadPool>())
    , m_copyWorker(std::make_unique<QThreadPool>())
{
    m_disk->owner = role == FolderRole::owner;
    // One thread: the disk sees the operations one at a time, in the order they were queued.
    m_worker->setMaxThreadCount(1);
    m_copyWorker->setMaxThreadCount(1);
}

FileStore::~FileStore()
{
    // The copies' thread first: its last jobs queue work on the other.
    m_copyWorker->waitForDone();
}

int FileStore::diskWorkUnderWay()
{
    return g_diskWork;
}

quint64 FileStore::diskWorkQueued()
{
    return g_diskWorkQueued;
}

void FileStore::setDiskDelayForTesting(std::chrono::milliseconds delay)
{
    g_diskDelayMs = delay.count();
}

void FileStore::setCopyWriteHookForTesting(std::function<void(const QString &)> hook)
{
    const std::lock_guard<std::mutex> lock(g_copyWriteHookLock);
    g_copyWriteHook = std::move(hook);
}

void FileStore::closed()
{
    m_disk->closed = true;
}

QString FileStore::encodeEntryName(const QString &entryName)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray utf8 = entryName.toUtf8();
    QString encoded;
    encoded.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        if (isPlainByte(c)) {
            encoded.append(QLatin1Char(c));
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded.append(QLatin1Char('%'));
            encoded.append(QLatin1Char(kHex[byte >> 4]));
            encoded.append(QLatin1Char(kHex[byte & 0xF]));
        }
    }
    return encoded;
}

std::optional<QString> FileStore::decodeEntryName(const QString &fileName)
{
    if (fileName.isEmpty())
        return std::nullopt;
    QByteArray utf8;
    utf8.reserve(fileName.size());
    for (qsizetype i = 0; i < fileName.size(); ++i) {
        const QChar c = fileName.at(i);
        if (c.unicode() < 0x80 && isPlainByte(char(c.unicode()))) {
            utf8.append(char(c.unicode()));
            continue;
        }
        if (c != QLatin1Char('%') || i + 2 >= fileName.size())
            return std::nullopt;
        const int high = hexValue(fileName.at(i + 1));
        const int low = hexValue(fileName.at(i + 2));
        if (high < 0 || low < 0)
            return std::nullopt;
        utf8.append(char(high * 16 + low));
        i += 2;
    }
    QString name = QString::fromUtf8(utf8);
    // Only the one spelling that encodeEntryName gives stands for an entry: "%61" for "a", a
    // lower-case digit or bytes that are not UTF-8 would let two files claim one name.
    if (encodeEntryName(name) != fileName)
        return std::nullopt;
    return name;
}

void FileStore::requireValidIdentifier() const
{
    const bool digitsOnly = !m_spreadsheetId.isEmpty()
        && std::all_of(m_spreadsheetId.cbegin(), m_spreadsheetId.cend(),
            [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    if (!digitsOnly)
        throw FilesStoreException(QStringLiteral("Invalid spreadsheet identifier \"%1\"").arg(m_spreadsheetId));
}

QString FileStore::spreadsheetDirPath() const
{
    requireValidIdentifier();
    const QString base = AppDirs::applicationSupportDir();
    if (base.isEmpty() || QDir::isRelativePath(base))
        throw FilesStoreException(QStringLiteral("No application-support directory"));
    return base + QLatin1Char('/') + m_spreadsheetId;
}

// ---------------------------------------------------------------------------------------------
// The journal

QCoro::Task<QList<FileUpdate>> FileStore::loadSheetUpdates()
{
    ++m_journalCalls;
    Logger::debug(QStringLiteral("loadUpdates"));
    const QString dir = spreadsheetDirPath();
    const auto guard = co_await m_journalLock->lock();
    // A copy that shares the records until either side changes them.
    auto job = [disk = m_disk, dir] { return disk->journal.waiting(disk->journalPath(dir)); };
    QList<FileUpdate> updates = co_await onDisk(std::move(job), m_worker.get());
    co_return updates;
}

QCoro::Task<AbstractFilesStore::WaitingRecords> FileStore::loadWaitingRecords()
{
    ++m_journalCalls;
    const QString dir = spreadsheetDirPath();
    const auto guard = co_await m_journalLock->lock();
    auto job = [disk = m_disk, dir] {
            WaitingRecords waiting;
            waiting.records = disk->journal.waiting(disk->journalPath(dir));
            waiting.stamp = {disk->journal.generation(), disk->journal.firstWaitingNumber()};
            return waiting;
        };
    WaitingRecords waiting = co_await onDisk(std::move(job), m_worker.get());
    co_return waiting;
}

QCoro::Task<JournalState> FileStore::loadJournal()
{
    ++m_journalCalls;
    const QString dir = spreadsheetDirPath();
    const auto guard = co_await m_journalLock->lock();
    auto job = [disk = m_disk, dir] {
            return disk->journal.read(disk->journalPath(dir));
        };
    JournalState journal = co_await onDisk(std::move(job), m_worker.get());
    co_return journal;
}

QCoro::Task<> FileStore::saveSheetUpdate(FileUpdate update)
{
    ++m_journalCalls;
    Logger::debug(QStringLiteral("saveUpdate"));
    const QString dir = spreadsheetDirPath();
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("saveUpdate"))
        co_return;
    auto job = [disk = m_disk, dir, update] { disk->journal.append(disk->journalPath(dir), {update}); };
    co_await onDisk(std::move(job), m_worker.get());
}

QCoro::Task<> FileStore::saveMultipleSheetUpdates(QList<FileUpdate> updates)
{
    ++m_journalCalls;
    Logger::debug(QStringLiteral("saveMultipleSheetUpdates"));
    const QString dir = spreadsheetDirPath();
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("saveMultipleSheetUpdates"))
        co_return;
    auto job = [disk = m_disk, dir, updates] { disk->journal.append(disk->journalPath(dir), updates); };
    co_await onDisk(std::move(job), m_worker.get());
}

QCoro::Task<> FileStore::saveAllSheetUpdates(QList<FileUpdate> updates)
{
    ++m_journalCalls;
    Logger::debug(QStringLiteral("saveAllSheetUpdates"));
    const QString dir = spreadsheetDirPath();
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("saveAllSheetUpdates"))
        co_return;
    auto job = [disk = m_disk, dir, updates] { disk->journal.replaceUnsent(disk->journalPath(dir), updates); };
    co_await onDisk(std::move(job), m_worker.get());
}

QCoro::Task<> FileStore::removeSheetUpdate()
{
    ++m_journalCalls;
    Logger::debug(QStringLiteral("removeUpdate"));
    const QString dir = spreadsheetDirPath();
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("removeUpdate"))
        co_return;
    auto job = [disk = m_disk, dir] {
            const QString path = disk->journalPath(dir);
            disk->journal.removeFirstUnsent(path);
            return disk->journal.waiting(path).size();
        };
    const qsizetype left = co_await onDisk(std::move(job), m_worker.get());
    Logger::debug(QStringLiteral("removeUpdate rows left: ") + QString::number(left));
}

QCoro::Task<> FileStore::markSheetUpdatesSent(int count)
{
    ++m_journalCalls;
    const QString dir = spreadsheetDirPath();
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("markSheetUpdatesSent"))
        co_return;
    auto job = [disk = m_disk, dir, count] { disk->journal.markSent(disk->journalPath(dir), count); };
    co_await onDisk(std::move(job), m_worker.get());
}

QCoro::Task<AbstractFilesStore::OldestMarked> FileStore::markOldestSent(FileUpdate oldest, SentCount count)
{
    const quint64 call = ++m_journalCalls;
    const QString dir = spreadsheetDirPath();
    const auto guard = co_await m_journalLock->lock();
    // Closed, the records are found but not marked, as markSheetUpdatesSent would leave them.
    const bool closed = isClosed();
    auto job = [disk = m_disk, dir, oldest = std::move(oldest), count = std::move(count), closed] {
            OldestMarked result;
            const QString path = disk->journalPath(dir);
            {
                const QList<FileUpdate> &waiting = disk->journal.waiting(path);
                if (waiting.isEmpty() || !(waiting.constFirst() == oldest))
                    return result;
                result.found = true;
                result.marked = waiting.mid(0, count(waiting));
            }
            if (closed)
                return result;
            disk->journal.markSent(path, int(result.marked.size()));
            result.left = WaitingRecords{disk->journal.waiting(path),
                                         {disk->journal.generation(), disk->journal.firstWaitingNumber()}};
            return result;
        };
    OldestMarked marked = co_await onDisk(std::move(job), m_worker.get());
    if (marked.found && closed)
        refusedWhenClosed("markSheetUpdatesSent");
    marked.call = call;
    co_return marked;
}

QCoro::Task<> FileStore::dropSentSheetUpdates(int count, QList<SheetCopy> copies)
{
    ++m_journalCalls;
    const quint64 save = ++m_copySaves;
    const quint64 clears = m_disk->clearCalls;
    const QString dir = spreadsheetDirPath();
    if (refusedWhenClosed("dropSentSheetUpdates"))
        co_return;
    QStringList paths;
    if (!copies.isEmpty()) {
        // The copies are written beside their entries on the copies' thread, before the journal is
        // touched: the journal's operations queued meanwhile run on theirs.
        auto prepare = [disk = m_disk, dir, copies] {
            QStringList prepared;
            for (const SheetCopy &copy : copies)
                prepared.append(disk->entryPath(dir, sheetEntry(copy.sheetName)));
            return prepared;
        };
        paths = co_await onDisk(std::move(prepare), m_worker.get());
        auto write = [paths, copies] {
            for (qsizetype i = 0; i < copies.size(); ++i) {
                Logger::debug(QStringLiteral("saveFile ") + copies.at(i).sheetName);
                beforeCopyWrite(copies.at(i).sheetName);
                durable_io::writeBeside(paths.at(i), kPendingSuffix, [&copy = copies.at(i)](const durable_io::PieceWriter &write) {
                    writeSheetRows(copy.rows, kSheetPiece, write);
                });
            }
        };
        co_await onDisk(std::move(write), m_copyWorker.get());
    }
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("dropSentSheetUpdates"))
        co_return;
    auto job = [disk = m_disk, dir, count, copies, paths, save, clears] {
            const QString journal = disk->journalPath(dir);
            // A clear since deleted what was written beside.
            const bool placing = !copies.isEmpty() && disk->clearCalls == clears;
            // One durable write drops the sent records and makes the copies valid.
            disk->journal.dropSent(journal, count, placing);
            if (!placing)
                return;
            for (qsizetype i = 0; i < copies.size(); ++i) {
                const QString &path = paths.at(i);
                // A copy saved later is already in place.
                if (disk->placedCopies.value(copies.at(i).sheetName, 0) > save) {
                    QFile::remove(path + kPendingSuffix);
                    continue;
                }
                durable_io::rename(path + kPendingSuffix, path);
                disk->placedCopies.insert(copies.at(i).sheetName, save);
            }
            durable_io::syncDirectory(disk->localPath(dir));
            disk->journal.pendingCopiesPlaced(journal);
        };
    co_await onDisk(std::move(job), m_worker.get());
}

// ---------------------------------------------------------------------------------------------
// Other entries

QCoro::Task<std::optional<SheetMatrix>> FileStore::loadSheetFile(QString sheetName)
{
    Logger::debug(QStringLiteral("loadFile ") + sheetName);
    const QString dir = spreadsheetDirPath();
    auto job = [disk = m_disk, dir, sheetName] { return durable_io::readWhole(disk->entryPath(dir, sheetEntry(sheetName))); };
    std::optional<QByteArray> bytes = co_await onDisk(std::move(job), m_worker.get());
    // The text is whole once read (a copy is replaced by a rename): its decoding leaves the
    // store's one thread to the reads and writes queued behind it.
    std::optional<SheetMatrix> rows;
    if (bytes)
        rows = co_await decodeSheetRowsOnWorkers(std::move(*bytes));
    co_return rows;
}

QCoro::Task<> FileStore::saveSheetFile(QString sheetName, SheetMatrix rows)
{
    if (refusedWhenClosed("saveSheetFile"))
        co_return;
    Logger::debug(QStringLiteral("saveFile ") + sheetName);
    const quint64 save = ++m_copySaves;
    const quint64 clears = m_disk->clearCalls;
    const QString dir = spreadsheetDirPath();
    // The copy is encoded, written and synced on a thread of its own: the journal's operations
    // queued meanwhile run on theirs. Only the directory's side (made, recovered; the rename) is
    // the journal thread's, so that the copies a commit of sent records puts in place and these
    // come in the order they were saved: a save older than the copy in place is dropped.
    auto prepare = [disk = m_disk, dir, sheetName, clears]() -> std::optional<QString> {
        if (disk->clearCalls != clears || disk->closed)
            return std::nullopt;
        return disk->entryPath(dir, sheetEntry(sheetName));
    };
    const std::optional<QString> path = co_await onDisk(std::move(prepare), m_worker.get());
    if (!path)
        co_return;
    const QString beside = kWritingSuffix + QString::number(save);
    auto write = [path = *path, beside, rows = std::move(rows), sheetName] {
            beforeCopyWrite(sheetName);
            durable_io::writeBeside(path, beside, [&rows](const durable_io::PieceWriter &write) {
                writeSheetRows(rows, kSheetPiece, write);
            });
        };
    std::exception_ptr failure;
    try {
        co_await onDisk(std::move(write), m_copyWorker.get());
    } catch (...) {
        failure = std::current_exception();
    }
    auto place = [disk = m_disk, dir, sheetName, clears, save, path = *path, beside, failed = bool(failure)] {
            const QString written = path + beside;
            if (failed || disk->clearCalls != clears || disk->closed
                || disk->placedCopies.value(sheetName, 0) > save) {
                QFile::remove(written);
                return;
            }
            durable_io::rename(written, path);
            durable_io::syncDirectory(disk->localPath(dir));
            disk->placedCopies.insert(sheetName, save);
        };
    co_await onDisk(std::move(place), m_worker.get());
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<std::optional<QByteArray>> FileStore::loadFile(QString name)
{
    const QString dir = spreadsheetDirPath();
    auto job = [disk = m_disk, dir, name] { return durable_io::readWhole(disk->entryPath(dir, fileEntry(name))); };
    std::optional<QByteArray> bytes = co_await onDisk(std::move(job), m_worker.get());
    co_return bytes;
}

QCoro::Task<> FileStore::saveFile(QString name, QByteArray bytes)
{
    if (refusedWhenClosed("saveFile"))
        co_return;
    Logger::debug(QStringLiteral("saveFile _FILE_") + name);
    const QString dir = spreadsheetDirPath();
    auto job = [disk = m_disk, dir, name, bytes] { durable_io::writeWhole(disk->entryPath(dir, fileEntry(name)), bytes); };
    co_await onDisk(std::move(job), m_worker.get());
}

QCoro::Task<> FileStore::removeFile(QString name)
{
    if (refusedWhenClosed("removeFile"))
        co_return;
    QStringList names{name};
    co_await removeFiles(std::move(names));
}

QCoro::Task<> FileStore::removeFiles(QStringList names)
{
    if (refusedWhenClosed("removeFiles"))
        co_return;
    const QString dir = spreadsheetDirPath();
    auto job = [disk = m_disk, dir, names] {
            bool removed = false;
            for (const QString &name : names) {
                const QString path = disk->entryPath(dir, fileEntry(name));
                QFile file(path);
                if (!QFileInfo::exists(path))
                    continue;
                if (!file.remove())
                    fail(QStringLiteral("Cannot delete"), path, file.errorString());
                removed = true;
            }
            // Deletions need not survive a crash one by one: a copy that comes back is removed
            // again by the next purge. One sync for all.
            if (removed && names.size() > 1)
                durable_io::syncDirectory(disk->localPath(dir));
        };
    co_await onDisk(std::move(job), m_worker.get());
}

QCoro::Task<QList<FileInfo>> FileStore::loadMultipleFiles(QString prefix)
{
    const QString dir = spreadsheetDirPath();
    auto job = [disk = m_disk, dir, prefix] {
            const QString wanted = fileEntry(prefix);
            const qsizetype prefixLength = QString::fromLatin1(kFilePrefix).size();
            QList<FileInfo> listed;
            const QString base = disk->localPath(dir);
            disk->recover(base);
            const QDir directory(base);
            const QFileInfoList entries =
                directory.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Unsorted);
            for (const QFileInfo &entry : entries) {
                const std::optional<QString> name = decodeEntryName(entry.fileName());
                if (name && name->startsWith(wanted))
                    listed.append(FileInfo{name->mid(prefixLength), entry.size()});
            }
            return listed;
        };
    QList<FileInfo> files = co_await onDisk(std::move(job), m_worker.get());
    co_return files;
}

QCoro::Task<> FileStore::clear()
{
    ++m_journalCalls;
    ++m_disk->clearCalls;
    Logger::debug(QStringLiteral("clear files"));
    const QString path = spreadsheetDirPath();
    auto job = [disk = m_disk, path] {
            disk->journal.forget();
            disk->placedCopies.clear();
            disk->dirReady = false;
            disk->recovered = false;
            disk->dirPath.clear();
            QDir dir(path);
            if (dir.exists() && !dir.removeRecursively())
                fail(QStringLiteral("Cannot delete"), path, QStringLiteral("directory not removed"));
        };
    co_await onDisk(std::move(job), m_worker.get());
}

} // namespace tabulon
