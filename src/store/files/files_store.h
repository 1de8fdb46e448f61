#pragma once

#include "store/files/abstract_store.h"

#include <memory>

namespace tabulon {

class AsyncMutex;

// The local store of one spreadsheet as files in its own directory, the application-support
// directory followed by "/" and the spreadsheet identifier. The directory is made on first use
// (and again after clear). Every write replaces its file atomically: a crash leaves either the
// old content or the new one, never a mix.
//
// Entry names from other users (sheet names) or from cells ("_LOCAL_" references) never reach the
// file system as they stand: each entry's file is named by encodeEntryName, so no name can leave
// the directory and no two names share a file, even on a file system that ignores case.
//
// Two instances over one spreadsheet share its entries; each has its own journal lock, so only one
// of them may write the journal.
class FileStore : public AbstractFilesStore {
public:
    // `spreadsheetId` must be all decimal digits; anything else makes every operation fail with
    // FilesStoreException before a directory is touched.
    explicit FileStore(QString spreadsheetId);
    ~FileStore() override;
    FileStore(const FileStore &) = delete;
    FileStore &operator=(const FileStore &) = delete;

    QCoro::Task<QList<FileUpdate>> loadSheetUpdates() override;
    QCoro::Task<> saveSheetUpdate(FileUpdate update) override;
    QCoro::Task<> saveMultipleSheetUpdates(QList<FileUpdate> updates) override;
    QCoro::Task<> saveAllSheetUpdates(QList<FileUpdate> updates) override;
    QCoro::Task<> removeSheetUpdate() override;
    QCoro::Task<std::optional<QList<QStringList>>> loadSheetFile(QString sheetName) override;
    QCoro::Task<> saveSheetFile(QString sheetName, QList<QStringList> rows) override;
    QCoro::Task<std::optional<QByteArray>> loadFile(QString name) override;
    QCoro::Task<> saveFile(QString name, QByteArray bytes) override;
    QCoro::Task<> removeFile(QString name) override;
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

private:
    friend struct FilesStoreTestAccess;

    // The spreadsheet's directory, made when missing (see the class comment), except once the
    // store is closed.
    QString localPath();
    // The path of the entry's file inside localPath(). Fails for an over-long name.
    QString entryPath(const QString &entryName);
    // Guards every directory creation and removal.
    void requireValidIdentifier() const;
    QString spreadsheetDirPath() const;

    // The journal as the file holds it now. Decoding 10,000 records takes far longer than reading
    // them, so the decoded journal of the last read or write is kept and used again while the
    // file's bytes are the same; any other content is decoded afresh.
    struct Journal;
    Journal &readJournal();
    // Writes the journal's records (their encoded elements) as the whole file. On failure the
    // kept journal is dropped, so the next read takes the file as it is.
    void writeJournal(Journal &journal);

    std::unique_ptr<AsyncMutex> m_journalLock;
    std::unique_ptr<Journal> m_journal;
    QString m_spreadsheetId;
    bool m_dirReady = false;
    QString m_dirPath;
};

} // namespace tabulon
