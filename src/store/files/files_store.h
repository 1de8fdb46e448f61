#pragma once

#include "store/files/abstract_store.h"

#include <chrono>
#include <functional>
#include <memory>

class QThreadPool;

namespace tabulon {

class AsyncMutex;

// The local store of one spreadsheet as files in its own directory, the application-support
// directory followed by "/" and the spreadsheet identifier. The directory is made on first use
// (and again after clear). Every write is durable once its task completes, and a crash leaves
// either the old content or the new one, never a mix: a whole entry is written beside its file,
// synced, renamed over it, and the directory synced; the journal is written in place
// (JournalFile).
//
// The disk work (reads, writes and syncs, directory deletions) runs on a worker thread of the
// store's own, one operation after the other in the order they were called (the journal's
// operations in the order they got the journal lock): the window's thread only waits for their
// tasks. A sheet copy saved alone is encoded, written and synced on a second thread, so that a
// large copy does not hold the journal up; it is put in place on the first thread, unless a copy
// of the same sheet saved later is there first.
//
// Sheet copies that a commit of sent records (dropSentSheetUpdates) puts in place are first
// written beside their entries with the suffix ".pending"; the journal's side file tells whether
// they are valid, and the first operation on the directory afterwards puts valid ones in place and
// deletes the others (the state a crash left).
//
// Entry names from other users (sheet names) or from cells ("_LOCAL_" references) never reach the
// file system as they stand: each entry's file is named by encodeEntryName, so no name can leave
// the directory and no two names share a file, even on a file system that ignores case.
//
// Two instances over one spreadsheet share its entries; each has its own journal lock, so only one
// of them may write the journal: the folder's owner. Only the owner deals with what a crash left
// beside the entries: another instance (a guest) could otherwise delete a copy that the owner is
// writing at that moment.
class FileStore : public AbstractFilesStore {
public:
    enum class FolderRole { owner, guest };

    // `spreadsheetId` must be all decimal digits; anything else makes every operation fail with
    // FilesStoreException before a directory is touched.
    explicit FileStore(QString spreadsheetId, FolderRole role = FolderRole::owner);
    // Waits for the disk work under way.
    ~FileStore() override;
    FileStore(const FileStore &) = delete;
    FileStore &operator=(const FileStore &) = delete;

    QCoro::Task<QList<FileUpdate>> loadSheetUpdates() override;
    QCoro::Task<WaitingRecords> loadWaitingRecords() override;
    QCoro::Task<JournalState> loadJournal() override;
    QCoro::Task<> saveSheetUpdate(FileUpdate update) override;
    QCoro::Task<> saveMultipleSheetUpdates(QList<FileUpdate> updates) override;
    QCoro::Task<> saveAllSheetUpdates(QList<FileUpdate> updates) override;
    QCoro::Task<> removeSheetUpdate() override;
    QCoro::Task<> markSheetUpdatesSent(int count) override;
    // The check of the oldest record, the mark and the records left, as one operation of the
    // worker's.
    QCoro::Task<OldestMarked> markOldestSent(FileUpdate oldest, SentCount count) override;
    QCoro::Task<> dropSentSheetUpdates(int count, QList<SheetCopy> copies) override;
    std::optional<quint64> journalCalls() const override { return m_journalCalls; }
    QCoro::Task<std::optional<SheetMatrix>> loadSheetFile(QString sheetName) override;
    QCoro::Task<> saveSheetFile(QString sheetName, SheetMatrix rows) override;
    QCoro::Task<std::optional<QByteArray>> loadFile(QString name) override;
    QCoro::Task<> saveFile(QString name, QByteArray bytes) override;
    QCoro::Task<> removeFile(QString name) override;
    QCoro::Task<> removeFiles(QStringList names) override;
    QCoro::Task<QList<FileInfo>> loadMultipleFiles(QString prefix) override;
    QCoro::Task<> clear() override;

    // The file name of an entry: its UTF-8 bytes, those outside [a-z0-9_-] written as "%" and two
    // upper-case hexadecimal digits (so "_SHEET_Clients" gives "_%53%48%45%45%54_%43lients").
    static QString encodeEntryName(const QString &entryName);
    // The entry a file name stands for; none for a file name that encodeEntryName never gives
    // (a temporary file of an atomic write, a file someone else put there).
    static std::optional<QString> decodeEntryName(const QString &fileName);
    // Longer encoded names are refused, leaving room for the temporary file of an atomic write
    // under the common 255-character limit of a file name.
    static constexpr int kMaxEncodedNameLength = 240;

    // The operations of every store whose disk work is running now, on their workers.
    static int diskWorkUnderWay();
    // The operations handed to the workers of every store so far, each a round trip of the
    // caller's thread to a worker.
    static quint64 diskWorkQueued();
    // Makes every store's disk work wait that long first, as a slow disk would (tests).
    static void setDiskDelayForTesting(std::chrono::milliseconds delay);
    // Called with the sheet's name on the thread that writes a copy saved by saveSheetFile, just
    // before it writes (tests: a slow disk under one copy). Set it while no store works.
    static void setCopyWriteHookForTesting(std::function<void(const QString &)> hook);

protected:
    void closed() override;

private:
    friend struct FilesStoreTestAccess;

    // Guards every directory creation and removal.
    void requireValidIdentifier() const;
    QString spreadsheetDirPath() const;

    // What the worker thread works on: the directory and the journal. Touched by the worker only
    // (the closed flag aside), shared with the work queued.
    struct Disk;
    std::unique_ptr<AsyncMutex> m_journalLock;
    quint64 m_journalCalls = 0;
    QString m_spreadsheetId;
    std::shared_ptr<Disk> m_disk;
    std::unique_ptr<QThreadPool> m_worker;
    // The sheet copies' encoding, writing and syncing.
    std::unique_ptr<QThreadPool> m_copyWorker;
    // The sheet copies saved so far (saveSheetFile and dropSentSheetUpdates), counted as called.
    quint64 m_copySaves = 0;
};

} // namespace tabulon
