#pragma once

// The media store of one open spreadsheet: local copies of the pictures and documents of its
// synchronized columns, with their thumbnails and a sync state per file, kept by a media loop
// that runs once every sync period; copies that no cell refers to any more are deleted.
//
// Local entries (byte entries of the files store): "_SYNC_" + media identifier (the whole file),
// "_THUMB_" + media identifier (its thumbnail), and "_INFOS_", the sync state: the UTF-8 bytes of
// {"files": <JSON text of {reference: {"dt", "httpCode", "errorMessage", "ignored", "size"}}>},
// absent values as null, "dt" in English as "MMMM d, y h:mm:ss a" in local time.
//
// Ownership: the owning AsyncStore owns it and outlives it; every operation that suspends keeps
// the owner alive until it ends. Hand it out as an aliasing pointer of the owner
// (FrontStore::getBinaryAsyncStore).

#include "store/back/files_sync_infos.h"
#include "store/back/store_records.h"
#include "utils/async.h"
#include "utils/date_time.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tabulon {

class AbstractFilesStore;
class AsyncStore;

class BinaryAsyncStore {
public:
    static constexpr const char *kInfosEntry = "_INFOS_";
    static constexpr const char *kSyncPrefix = "_SYNC_";
    static constexpr const char *kThumbPrefix = "_THUMB_";
    // The message of a file larger than maxSizeInBytes.
    static constexpr const char *kMaxSizeExceeded = "Max size exceeded (32 Mb)";
    // The form of "dt" in "_INFOS_", always in English so that a state outlives a change of
    // language.
    static constexpr const char *kDatePattern = "MMMM d, y h:mm:ss a";

    // `ownFiles`: a files store of its own over the owner's directory, or nullptr to use the
    // owner's files store itself (an in-memory one, whose entries are per instance).
    BinaryAsyncStore(AsyncStore &owner, std::unique_ptr<AbstractFilesStore> ownFiles);
    ~BinaryAsyncStore();
    BinaryAsyncStore(const BinaryAsyncStore &) = delete;
    BinaryAsyncStore &operator=(const BinaryAsyncStore &) = delete;

    // The entry names of a media identifier's copies.
    static QString syncEntry(const QString &mediaId) { return QString::fromLatin1(kSyncPrefix) + mediaId; }
    static QString thumbEntry(const QString &mediaId) { return QString::fromLatin1(kThumbPrefix) + mediaId; }

    // Where the copies and the state live.
    AbstractFilesStore &filesStore() const { return *m_files; }

    // ---- Life ---------------------------------------------------------------------------------

    // Logs "BinaryAsyncStore start " and starts the media loop without waiting for it; its first
    // pass begins at the next turn of the event loop.
    void start();
    // Logs "BinaryAsyncStore stop " and ends the loop for good: a wait under way ends at once, a
    // pass stops before its next file. Never suspends.
    void stop();
    // Forgets the state read and the error flag; deletes its own files store's entries (the
    // owner's directory, which the owner deletes first). Fails as that deletion fails.
    QCoro::Task<> clear();
    // Its own files store writes nothing from now on (the owner closes its own).
    void close();

    // ---- The loop -------------------------------------------------------------------------------

    // The media loop: each turn, unless the owner is in its error state, a pass while the back
    // store is available; then a rebuild of the home screen and the sync period
    // (Metrics::syncDuration, read again at every 1-second step) counted down in secondsToNext.
    // A pass that fails while the back store is available puts the owner in its error state
    // (ErrorPhase::fileSynchro). Runs until stop or until nobody holds the owner; never fails.
    QCoro::Task<> binaryThread();
    // One pass: refreshes the owner from the service (checkAndRefresh, under its service lock),
    // collects the references of the synchronized columns, sets the metrics' sync-files count,
    // copies each (checkFile) and, unless stopped meanwhile, purges the state entries and the
    // copies of references that no cell holds any more. Fails as the refresh or a sheet read
    // fails.
    QCoro::Task<> synchronize();
    // Copies one file and records its state, unless its entry is ignored or holds a copy made
    // without error, or the back store is unavailable. A file over maxSizeInBytes is recorded as
    // kMaxSizeExceeded and ignored; a failed read, while the back store is available, is recorded
    // (status of a BackStoreHttpException, user message) and ignored. Fails only as the state
    // cannot be written.
    QCoro::Task<> checkFile(QString reference);

    // ---- The state --------------------------------------------------------------------------------

    // The state, read from "_INFOS_" when none is held. An "_INFOS_" that cannot be decoded is
    // logged at error level and read as empty. Fails as the entry cannot be read.
    QCoro::Task<FilesSyncInfos> readFileState();
    // Puts (or removes) the reference's entry, writes "_INFOS_" and recomputes hasErrors;
    // completes once written. Every such change runs in turn, in call order, so none is lost.
    QCoro::Task<> updateFileState(QString reference, FileSyncInfos infos);
    QCoro::Task<> removeFileState(QString reference);
    // hasErrors := some entry has a status or a message and is not ignored.
    void updateErrors(const FilesSyncInfos &infos);
    // The state, the copies and the thumbnails with their sizes, and the loop's figures.
    QCoro::Task<FilesStats> readSyncFileStats();

    // The stored form of the state and back; decodeFileState fails with JsonParseError,
    // JsonTypeError or FormatException.
    static QByteArray encodeFileState(const FilesSyncInfos &infos);
    static FilesSyncInfos decodeFileState(const QByteArray &utf8);

    // The state as last read from "_INFOS_"; none until the next read after each write (or after
    // forgetHeldState), which then takes the entry again.
    const std::shared_ptr<const FilesSyncInfos> &filesSyncInfos() const { return m_filesSyncInfos; }
    void forgetHeldState() { m_filesSyncInfos.reset(); }
    // The loop runs while set; stop clears it for good (tests clear it before the start to keep
    // the loop off).
    bool loopOn() const { return m_loopOn; }
    void setLoopOn(bool on) { m_loopOn = on; }
    // Some file's state records an error that is not ignored.
    bool hasErrors() const { return m_hasErrors; }
    // A pass is under way.
    bool running() const { return m_running; }
    // Seconds before the next pass; -1 before the first wait.
    int secondsToNext() const { return m_secondsToNext; }
    // When the last pass ended.
    const std::optional<DateTime> &lastRound() const { return m_lastRound; }

private:
    static QCoro::Task<> runLoop(std::weak_ptr<AsyncStore> weakOwner, StopFlag stopFlag);
    // One turn up to its wait.
    QCoro::Task<> turn();
    QCoro::Task<QStringList> collectReferences();
    QCoro::Task<> purge(QStringList collected);
    // The held state, read from the files store when none is held.
    QCoro::Task<std::shared_ptr<const FilesSyncInfos>> currentState();
    QCoro::Task<FilesSyncInfos> loadStateEntry();
    // One read-modify-write of "_INFOS_" under m_stateLock: `put` entries set, `removed` dropped.
    QCoro::Task<> changeFileState(OrderedMap<QString, FileSyncInfos> put, QStringList removed);
    // Reads the file's facts and, unless it is too large, copies it and its thumbnail; the entry
    // to record. Fails as the service does.
    QCoro::Task<FileSyncInfos> copyFile(QString reference);
    // Records a failed copy, unless the back store has become unavailable.
    QCoro::Task<> recordFailure(QString reference, std::exception_ptr failure);

    AsyncStore &m_owner;
    std::unique_ptr<AbstractFilesStore> m_ownFiles;
    AbstractFilesStore *m_files = nullptr;
    StopFlag m_stopFlag;
    // Bumped by every write: a read that ran across a write keeps nothing.
    quint64 m_stateGeneration = 0;
    AsyncMutex m_stateLock;
    std::shared_ptr<const FilesSyncInfos> m_filesSyncInfos;
    bool m_loopOn = true;
    bool m_hasErrors = false;
    bool m_running = false;
    int m_secondsToNext = -1;
    std::optional<DateTime> m_lastRound;
};

} // namespace tabulon
