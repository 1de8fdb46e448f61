/*
 * Keeps local copies of the media files that the rows of a spreadsheet refer to, with one recorded
 * outcome per reference. A detached loop runs one turn per period: it refreshes the owner, gathers
 * references from the rows, checks them one by one, then purges what no row names any more.
 * Outcomes go through changeFileState, which rewrites the whole state entry under a lock and drops
 * the held state, so that the next currentState call reads it back. Scanning rows and converting
 * the state run on a worker, while the members are touched only outside those worker functions.
 */
#include "store/async/binary_async_store.h"

#include "model/store_exceptions.h"
#include "model/user_error.h"
#include "store/async/async_store.h"
#include "store/async/media_format.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/abstract_store.h"
#include "store/metrics.h"
#include "utils/async.h"
#include "utils/json.h"
#include "utils/logger.h"
#include "utils/pattern_format.h"
#include "utils/shell_hooks.h"
#include "utils/worker.h"

#include <QSet>

#include <algorithm>

namespace tabulon {

namespace {

// A cell value that begins with either prefix is not a reference to fetch. collectReferences skips
// it, so it is not copied, and purge does not count it as in use.
const QString kLocalPrefix = QStringLiteral("_LOCAL_");
const QString kRemovePrefix = QStringLiteral("_REMOVE_");
constexpr qsizetype kLogLinesPerTurn = 1000;

QString infosEntry()
{
    return QString::fromLatin1(BinaryAsyncStore::kInfosEntry);
}

// One per thread: the state is encoded and decoded on a worker, and a pattern format uses the
// formatter that its thread's cache holds, which no other thread may touch.
const DatePatternFormat &dtFormat()
{
    thread_local const DatePatternFormat format(QString::fromLatin1(BinaryAsyncStore::kDatePattern),
                                                QStringLiteral("en"));
    return format;
}

Json nullable(const std::optional<qint64> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Writes started without waiting; each holds the owner, and so the files store, until it ends.
QCoro::Task<> saveCopy(std::shared_ptr<AsyncStore> owner, AbstractFilesStore *files, QString name, QByteArray bytes)
{
    // The parameters are taken by value so that the coroutine's own frame holds them: the caller
    // does not wait, and its locals may be gone before the write ends.
    co_await files->saveFile(std::move(name), std::move(bytes));
}

QCoro::Task<> removeCopies(std::shared_ptr<AsyncStore> owner, AbstractFilesStore *files, QStringList names)
{
    co_await files->removeFiles(std::move(names));
}

// Rethrows the stored exception to sort it by type: an HTTP failure with status 404 gives 404,
// anything else gives no status. The pointer must not be null, as rethrowing a null one is
// undefined.
std::optional<int> statusOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const BackStoreHttpException &e) {
        return e.statusCode();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

// m_files is initialized from m_ownFiles, not from the moved-from parameter, which relies on
// m_ownFiles being declared before it. When it points to the owner's store, this object does not
// own it, and clear() and close() leave it alone.
BinaryAsyncStore::BinaryAsyncStore(AsyncStore &owner, std::unique_ptr<AbstractFilesStore> ownFiles)
    : m_owner(owner)
    , m_ownFiles(std::move(ownFiles))
    , m_files(m_ownFiles ? m_ownFiles.get() : owner.filesStore())
{
}

// Defined here because destroying the unique_ptr needs the complete AbstractFilesStore, which the
// header only declares.
BinaryAsyncStore::~BinaryAsyncStore() = default;

// ---------------------------------------------------------------------------------------------
// Life

void BinaryAsyncStore::start()
{
    Logger::debug(QStringLiteral("BinaryAsyncStore start "));
    spawn(binaryThread());
}

void BinaryAsyncStore::stop()
{
    Logger::debug(QStringLiteral("BinaryAsyncStore stop "));
    // The two marks have different readers. runLoop looks at m_loopOn each time it locks the
    // owner; synchronize polls the stop flag between files, and turn uses it to tell an
    // interrupted pass from a failed one. Clearing m_loopOn alone would let a pass under way run
    // to its end.
    m_loopOn = false;
    m_stopFlag.stop();
}

QCoro::Task<> BinaryAsyncStore::clear()
{
    const auto owner = m_owner.shared_from_this();
    // A currentState read that began before this point then finds another generation and does not
    // put the old state back after the reset.
    ++m_stateGeneration;
    m_filesSyncInfos.reset();
    m_hasErrors = false;
    // Its own disk store then knows that the directory is gone.
    if (m_ownFiles)
        co_await m_ownFiles->clear();
}

void BinaryAsyncStore::close()
{
    if (m_ownFiles)
        m_ownFiles->close();
}

// ---------------------------------------------------------------------------------------------
// The loop

QCoro::Task<> BinaryAsyncStore::binaryThread()
{
    // The owner must already be held by a shared_ptr here; otherwise the weak pointer is empty and
    // the loop ends at its first lock.
    return runLoop(m_owner.weak_from_this(), m_stopFlag);
}

// Static, with a weak owner and its own stop flag object, so that the sleeping loop neither keeps
// the store alive nor touches it after its end. A shared pointer is taken for a turn, or for one
// look at the members, and released before each sleep.
QCoro::Task<> BinaryAsyncStore::runLoop(std::weak_ptr<AsyncStore> weakOwner, StopFlag stopFlag)
{
    // The first pass waits for the next turn of the event loop, so that whoever starts the store
    // has set it up (and may still keep the loop off by clearing loopOn).
    co_await delay(std::chrono::milliseconds(0));
    while (!stopFlag.isStopped()) {
        std::shared_ptr<AsyncStore> owner = weakOwner.lock();
        if (!owner || !owner->binaryAsyncStore()->m_loopOn)
            co_return;
        BinaryAsyncStore &media = *owner->binaryAsyncStore();
        co_await media.turn();
        media.m_secondsToNext = int(Metrics::instance().syncDuration());
        media.m_running = false;
        media.m_lastRound = DateTime::nowLocal();
        // From here on `media` must not be used: this may have been the last shared pointer to the
        // owner, which destroys this object with it.
        owner.reset();

        // The period is read at every step: a new one from the metrics loop applies at once.
        for (int step = 0;; ++step) {
            owner = weakOwner.lock();
            if (!owner || !owner->binaryAsyncStore()->m_loopOn)
                co_return;
            const qint64 period = Metrics::instance().syncDuration();
            // With a period of 60, step 0 shows 60 seconds left, step 59 shows 1, and step 60
            // leaves the wait. If the period falls to 30 while step is 40, the wait ends at this
            // check.
            if (step >= period)
                break;
            owner->binaryAsyncStore()->m_secondsToNext = int(period - step);
            owner.reset();
            if (!co_await sleepSteps(stopFlag, 1))
                co_return;
        }
    }
}

// An exception from the pass is caught here so that it does not end runLoop. It is reported only
// if the back store is still available and no stop was asked for; otherwise it is dropped and the
// turn finishes with updateState, as it does after a good pass or when the owner's error state
// skips the pass.
QCoro::Task<> BinaryAsyncStore::turn()
{
    const auto owner = m_owner.shared_from_this();
    m_running = true;
    std::exception_ptr failure;
    try {
        if (!owner->state()->hasError) {
            const bool available = owner->backStore()->available();
            Logger::debug(QStringLiteral("BinaryAsyncStore thread backstore ")
                          + (available ? QStringLiteral("true") : QStringLiteral("false")));
            if (available)
                co_await synchronize();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A pass cut short by the store's stop (its structure no longer awaited) is no error.
    if (failure && owner->backStore()->available() && !m_stopFlag.isStopped()) {
        Logger::debug(QStringLiteral("BinaryAsyncStore  ") + Logger::describe(failure), Logger::traceOf(failure));
        // Rebuilds the home screen too.
        owner->saveError(failure, ErrorPhase::fileSynchro);
        co_return;
    }
    ShellHooks::instance()->updateState();
}

// The refresh comes first so that the references are taken from current rows. collectReferences
// must return the full list or throw, because purge deletes whatever the list lacks.
QCoro::Task<> BinaryAsyncStore::synchronize()
{
    const auto owner = m_owner.shared_from_this();
    co_await owner->checkAndRefresh();
    const QStringList references = co_await collectReferences();
    // A reference held by several cells is counted several times. Repeats cost little: once the
    // first checkFile has recorded an outcome, be it a copy or an ignored failure, the next one
    // returns early.
    Metrics::instance().setSyncFiles(int(references.size()));
    // stop() ends a pass under way; a loop merely kept off (loopOn cleared before the start)
    // leaves passes run by hand whole.
    for (const QString &reference : references) {
        if (m_stopFlag.isStopped())
            co_return;
        co_await checkFile(reference);
    }
    if (!m_stopFlag.isStopped())
        co_await purge(references);
}

QCoro::Task<QStringList> BinaryAsyncStore::collectReferences()
{
    const auto owner = m_owner.shared_from_this();
    const std::shared_ptr<const MetaDatasCache> metadata = co_await owner->waitForMetadatas();
    QStringList references;
    for (const auto &[sheetName, sheet] : metadata->metaDatas.sheets) {
        QStringList columns;
        for (const auto &[name, column] : sheet.columns)
            if (column.synchronized)
                columns.append(name);
        // Leaves before the rows are loaded, so a sheet without synchronized columns costs no
        // read.
        if (columns.isEmpty())
            continue;
        RawRows rows = co_await owner->loadRawDatas(sheetName, false);
        // Read, and let go, off the window's thread: a large sheet's rows cost tens of
        // milliseconds to walk and to free.
        auto collect = [rows = std::move(rows), columns]() mutable {
            QStringList found;
            for (const QString &column : std::as_const(columns)) {
                for (const RawRow &row : std::as_const(rows)) {
                    const auto cell = row.find(column);
                    if (cell == row.end())
                        continue;
                    const QString &value = cell->second;
                    if (!value.isEmpty() && !value.startsWith(kLocalPrefix) && !value.startsWith(kRemovePrefix))
                        found.append(value);
                }
            }
            // The lambda object can outlive its run and be destroyed on the calling thread.
            // Emptying the rows here makes the worker pay for freeing them, and is why the lambda
            // is mutable.
            rows = RawRows();
            return found;
        };
        references += co_await onWorker(std::move(collect));
    }
    co_return references;
}

// Works in two steps whose order matters: entries missing from `collected` leave the state first,
// then the files are compared with the state as rewritten. A file with no matching entry is thus
// removed too, even if no entry was ever recorded for it. An empty `collected` drops every entry
// and every copy.
QCoro::Task<> BinaryAsyncStore::purge(QStringList collected)
{
    const auto owner = m_owner.shared_from_this();
    const QSet<QString> kept(collected.cbegin(), collected.cend());
    const std::shared_ptr<const FilesSyncInfos> state = co_await currentState();
    QStringList vanished;
    for (const auto &[reference, infos] : state->files)
        if (!kept.contains(reference))
            vanished.append(reference);
    // One rewrite of the state for all of them.
    if (!vanished.isEmpty()) {
        OrderedMap<QString, FileSyncInfos> nothingPut;
        co_await changeFileState(std::move(nothingPut), std::move(vanished));
    }

    const FilesStats stats = co_await readSyncFileStats();
    // Several references may share one identifier; its copies stay while at least one of them
    // remains in the state. A reference that yields no identifier protects no file.
    QSet<QString> mediaIds;
    for (const auto &[reference, infos] : stats.infos.files)
        if (const std::optional<QString> id = CloudBackStore::getIdFromUrl(reference))
            mediaIds.insert(*id);
    // Deleted in one step of the files store, which syncs the directory once for all of them.
    QStringList orphans;
    QStringList lines;
    const auto collectOrphans = [&](const QList<FileInfo> &entries, const char *prefix, const QString &logText) {
        const qsizetype prefixLength = qsizetype(qstrlen(prefix));
        for (const FileInfo &entry : entries) {
            // Cutting the prefix leaves the identifier: "_SYNC_abc" loses 6 characters and
            // "_THUMB_abc" loses 7, and both give "abc", so one set serves both lists.
            if (mediaIds.contains(entry.name.mid(prefixLength)))
                continue;
            orphans.append(entry.name);
            lines.append(logText + entry.name);
        }
    };
    collectOrphans(stats.syncFiles, kSyncPrefix, QStringLiteral("remove obsolete file "));
    collectOrphans(stats.thumbFiles, kThumbPrefix, QStringLiteral("remove obsolete thumbnail "));
    // A line costs microseconds (its time stamp reads the time zone): tens of thousands of them
    // are written a share at a time, the event loop turning in between.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // With 2500 lines the loop pauses twice, before indexes 1000 and 2000; a list of 1000 or
        // fewer never pauses.
        if (i > 0 && i % kLogLinesPerTurn == 0)
            co_await delay(0ms);
        Logger::debug(lines.at(i));
    }
    if (!orphans.isEmpty())
        spawn(removeCopies(owner, m_files, std::move(orphans)));
}

// ---------------------------------------------------------------------------------------------
// One file

QCoro::Task<> BinaryAsyncStore::checkFile(QString reference)
{
    const auto owner = m_owner.shared_from_this();
    const std::shared_ptr<const FilesSyncInfos> state = co_await currentState();
    const auto found = state->files.find(reference);
    // An entry with a status or message whose ignored flag has been cleared falls through and is
    // fetched again. `state` keeps the snapshot alive, so `found` stays valid whatever is written
    // meanwhile.
    if (found != state->files.end()) {
        const FileSyncInfos &current = found->second;
        // Ignored until the user clears the flag; copied without error: nothing to do.
        if (current.ignored || !(current.httpCode || current.errorMessage))
            co_return;
    }
    // Nothing is recorded in this case, so a later pass tries the reference again.
    if (!owner->backStore()->available())
        co_return;
    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block. A failed write of the state in the try block also ends up in recordFailure, whose own
    // write may then throw to the caller.
    std::exception_ptr failure;
    try {
        const FileSyncInfos entry = co_await copyFile(reference);
        co_await updateFileState(reference, entry);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await recordFailure(std::move(reference), failure);
}

QCoro::Task<FileSyncInfos> BinaryAsyncStore::copyFile(QString reference)
{
    const auto owner = m_owner.shared_from_this();
    const std::shared_ptr<CloudBackStore> backStore = owner->backStore();
    const FileInfos facts = co_await backStore->getFileInfos(reference);
    // No status and no message is what marks a good copy; checkFile relies on it to skip the file
    // next time.
    FileSyncInfos entry(facts.uploadedAt, std::nullopt, std::nullopt, false, facts.size);
    // Tested before the content is read, so an oversized file is never downloaded. A file of
    // exactly maxSizeInBytes is still copied.
    if (facts.size > maxSizeInBytes) {
        entry.errorMessage = QString::fromLatin1(kMaxSizeExceeded);
        entry.ignored = true;
        co_return entry;
    }
    const std::optional<QString> mediaId = CloudBackStore::getIdFromUrl(reference);
    const QByteArray bytes = co_await backStore->readMedia(reference);
    // The save is started, not awaited: the entry returned says that the service delivered the
    // bytes, not that they are already stored. Without an identifier there is no entry name to
    // save under, and only the caches are affected.
    if (mediaId)
        spawn(saveCopy(owner, m_files, syncEntry(*mediaId), bytes));
    owner->removeMediaCache(reference);
    if (facts.thumbnail) {
        // The thumbnail counts towards the outcome: if this read throws, the whole reference is
        // recorded as failed, although the save of the main file has been started.
        const QByteArray thumbnail = co_await backStore->readMedia(reference, pictureFormatName(PictureFormat::thumbnail));
        if (mediaId)
            spawn(saveCopy(owner, m_files, thumbEntry(*mediaId), thumbnail));
        owner->removeThumbnailCache(reference);
    }
    co_return entry;
}

QCoro::Task<> BinaryAsyncStore::recordFailure(QString reference, std::exception_ptr failure)
{
    const auto owner = m_owner.shared_from_this();
    // Offline, a failure says nothing about the file.
    if (!owner->backStore()->available())
        co_return;
    const QString message = UserError::getAndLogErrorMsg(failure, std::nullopt, Logger::traceOf(failure));
    // Recorded as ignored, so later passes do not repeat the failing request and updateErrors does
    // not count it. The time is that of the failure, as no upload time is at hand.
    const FileSyncInfos entry(DateTime::nowLocal(), statusOf(failure), message, true);
    co_await updateFileState(std::move(reference), entry);
}

// ---------------------------------------------------------------------------------------------
// The state

QCoro::Task<FilesSyncInfos> BinaryAsyncStore::readFileState()
{
    const std::shared_ptr<const FilesSyncInfos> state = co_await currentState();
    // A copy of its own, so the caller can change it without touching the snapshot that others
    // share.
    FilesSyncInfos copy = *state;
    co_return copy;
}

// Hands out an immutable snapshot that stays valid for its holder after a write drops the held
// one. If a read starts at generation 4 and a write completes meanwhile, making it 5, the caller
// gets what was read but it is not held. It does not take m_stateLock, which lets changeFileState
// call it under that lock.
QCoro::Task<std::shared_ptr<const FilesSyncInfos>> BinaryAsyncStore::currentState()
{
    const auto owner = m_owner.shared_from_this();
    if (m_filesSyncInfos) {
        std::shared_ptr<const FilesSyncInfos> held = m_filesSyncInfos;
        co_return held;
    }
    const quint64 generation = m_stateGeneration;
    FilesSyncInfos read = co_await loadStateEntry();
    auto state = std::make_shared<const FilesSyncInfos>(std::move(read));
    // A state read across a write is already stale: keep it for this caller only.
    if (generation == m_stateGeneration) {
        m_filesSyncInfos = state;
        // The flag describes the state as read too, not only as this run wrote it.
        updateErrors(*state);
    }
    co_return state;
}

QCoro::Task<FilesSyncInfos> BinaryAsyncStore::loadStateEntry()
{
    // Kept outside the try block: a failed read must reach the caller, since taking it for an
    // empty state would let the next change overwrite the stored entries.
    const std::optional<QByteArray> stored = co_await m_files->loadFile(infosEntry());
    if (!stored)
        co_return FilesSyncInfos{};
    std::exception_ptr failure;
    try {
        // Thousands of entries: decoded off the window's thread.
        // Named first: g++ 12 destroys a lambda made inside a co_await expression twice.
        auto decode = [bytes = *stored] { return decodeFileState(bytes); };
        FilesSyncInfos infos = co_await onWorker(std::move(decode));
        co_return infos;
    } catch (...) {
        failure = std::current_exception();
    }
    Logger::error(QStringLiteral("File State cannot be decoded : ") + Logger::describe(failure));
    co_return FilesSyncInfos{};
}

QCoro::Task<> BinaryAsyncStore::updateFileState(QString reference, FileSyncInfos infos)
{
    OrderedMap<QString, FileSyncInfos> put;
    put.insert({std::move(reference), std::move(infos)});
    QStringList nothingRemoved;
    co_await changeFileState(std::move(put), std::move(nothingRemoved));
}

// A reference that is still in the sheets then counts as never copied, and the next pass fetches
// it again.
QCoro::Task<> BinaryAsyncStore::removeFileState(QString reference)
{
    OrderedMap<QString, FileSyncInfos> nothingPut;
    QStringList removed{std::move(reference)};
    co_await changeFileState(std::move(nothingPut), std::move(removed));
}

// The lock is held from the read to the reset, so a second change starts from what the first one
// wrote. A reference in both arguments ends up set, as `put` is applied last. If encoding or
// saving throws, the members below keep their values.
QCoro::Task<> BinaryAsyncStore::changeFileState(OrderedMap<QString, FileSyncInfos> put, QStringList removed)
{
    const auto owner = m_owner.shared_from_this();
    const AsyncMutex::Guard guard = co_await m_stateLock.lock();
    const std::shared_ptr<const FilesSyncInfos> current = co_await currentState();
    FilesSyncInfos infos;
    if (removed.isEmpty()) {
        infos = *current;
    } else {
        // Rebuilt rather than erased one by one: an ordered map's erase moves every later entry.
        const QSet<QString> dropped(removed.cbegin(), removed.cend());
        infos.files.reserve(current->files.size());
        for (const auto &[reference, entry] : current->files)
            if (!dropped.contains(reference))
                infos.files.insert({reference, entry});
    }
    for (const auto &[reference, entry] : put)
        infos.files.insert_or_assign(reference, entry);
    // Shared and const, so that the worker can encode it and updateErrors can read it afterwards
    // without another copy of the map.
    auto encoded = std::make_shared<const FilesSyncInfos>(std::move(infos));
    auto encode = [encoded] { return encodeFileState(*encoded); };
    const QByteArray bytes = co_await onWorker(std::move(encode));
    co_await m_files->saveFile(infosEntry(), bytes);
    updateErrors(*encoded);
    // No suspension lies between these two steps, so a reader on this thread cannot see the new
    // generation with the old state still held.
    ++m_stateGeneration;
    m_filesSyncInfos.reset();
}

void BinaryAsyncStore::updateErrors(const FilesSyncInfos &infos)
{
    m_hasErrors = std::any_of(infos.files.begin(), infos.files.end(),
                            [](const auto &entry) { return entry.second.hasError(); });
}

QCoro::Task<FilesStats> BinaryAsyncStore::readSyncFileStats()
{
    const auto owner = m_owner.shared_from_this();
    FilesStats stats;
    stats.infos = co_await readFileState();
    stats.syncFiles = co_await m_files->loadMultipleFiles(QString::fromLatin1(kSyncPrefix));
    stats.thumbFiles = co_await m_files->loadMultipleFiles(QString::fromLatin1(kThumbPrefix));
    // The loop's figures are taken after the last await, so they are current when the result is
    // returned, while the lists may be slightly older.
    stats.running = m_running;
    stats.secondsToNext = m_secondsToNext;
    stats.lastRound = m_lastRound;
    co_return stats;
}

// ---------------------------------------------------------------------------------------------
// The stored form

QByteArray BinaryAsyncStore::encodeFileState(const FilesSyncInfos &infos)
{
    Json files = Json::object();
    for (const auto &[reference, entry] : infos.files) {
        Json stored = Json::object();
        // The text has whole seconds and no time zone: 14:07:09.5 is written as 2:07:09 PM.
        // Fractions are lost, and the time is read back in the local zone of that moment.
        stored["dt"] = json::toStd(dtFormat().format(CivilDateTime::fromDateTime(entry.dt.toLocal())));
        stored["httpCode"] = entry.httpCode ? Json(*entry.httpCode) : Json(nullptr);
        stored["errorMessage"] = entry.errorMessage ? Json(json::toStd(*entry.errorMessage)) : Json(nullptr);
        stored["ignored"] = entry.ignored;
        stored["size"] = nullable(entry.size);
        files[json::toStd(reference)] = std::move(stored);
    }
    Json root = Json::object();
    // The map is stored as a string of JSON text, not as a nested object, which is why
    // decodeFileState parses twice.
    root["files"] = json::toStd(json::dump(files));
    return json::dumpUtf8(root);
}

// All or nothing: one malformed entry throws and no partial state is returned. A missing "ignored"
// reads as false.
FilesSyncInfos BinaryAsyncStore::decodeFileState(const QByteArray &utf8)
{
    const Json root = json::parse(utf8);
    const Json files = json::parse(json::requireString(root, "files"));
    // Other JSON values, such as an array, would parse as well but have no reference names to
    // serve as keys.
    if (!files.is_object())
        throw JsonTypeError(QStringLiteral("\"files\" is not an object"));
    FilesSyncInfos infos;
    infos.files.reserve(files.size());
    for (auto item = files.begin(); item != files.end(); ++item) {
        const Json &stored = item.value();
        const std::optional<qint64> status = json::optionalInt(stored, "httpCode");
        const DateTime dt = dtFormat().parse(json::requireString(stored, "dt")).toLocalDateTime();
        infos.files.insert_or_assign(json::toQString(item.key()),
                                     FileSyncInfos(dt, status ? std::optional<int>(int(*status)) : std::nullopt,
                                                   json::optionalString(stored, "errorMessage"),
                                                   json::optionalBool(stored, "ignored").value_or(false),
                                                   json::optionalInt(stored, "size")));
    }
    return infos;
}

} // namespace tabulon
