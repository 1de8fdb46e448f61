#pragma once

#include "store/files/abstract_store.h"
#include "utils/ordered_map.h"

#include <memory>

namespace tabulon {

class AsyncMutex;

// The local store of one spreadsheet kept in memory, for test runs. Each instance holds its own
// entries; the sheet copies are kept in their stored (JSON) form, so reading them back behaves as
// it does on disk. The journal, as on disk, is held as its records once written or read: its
// stored form is written from them when asked for, and a stored form put in its place is read at
// the next journal operation. Byte entries are listed in the order they were first stored.
class WebFilesStore : public AbstractFilesStore {
public:
    WebFilesStore();
    ~WebFilesStore() override;
    WebFilesStore(const WebFilesStore &) = delete;
    WebFilesStore &operator=(const WebFilesStore &) = delete;

    QCoro::Task<QList<FileUpdate>> loadSheetUpdates() override;
    QCoro::Task<WaitingRecords> loadWaitingRecords() override;
    QCoro::Task<JournalState> loadJournal() override;
    QCoro::Task<> saveSheetUpdate(FileUpdate update) override;
    QCoro::Task<> saveMultipleSheetUpdates(QList<FileUpdate> updates) override;
    QCoro::Task<> saveAllSheetUpdates(QList<FileUpdate> updates) override;
    QCoro::Task<> removeSheetUpdate() override;
    QCoro::Task<> markSheetUpdatesSent(int count) override;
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

private:
    friend struct FilesStoreTestAccess;

    // Holds the records, reading the stored form when they are not held (JsonParseError,
    // JsonTypeError for a damaged one).
    void holdJournal();
    // Every record, the sent ones first.
    QList<FileUpdate> readJournal();
    // The journal's stored form; none when it was never written.
    std::optional<QByteArray> journalText() const;
    void setJournalText(const QByteArray &text);

    std::unique_ptr<AsyncMutex> m_journalLock;
    quint64 m_journalCalls = 0;
    // The first records of the journal that are sent, and the number of the first record.
    int m_sent = 0;
    qint64 m_firstSequence = 0;
    // The journal's records while held (its stored form in m_texts is then out of date): the sent
    // ones and those waiting, apart; whether a journal entry exists.
    bool m_held = false;
    bool m_stored = false;
    QList<FileUpdate> m_sentRecords;
    QList<FileUpdate> m_waiting;
    // Changes when the records change otherwise than by appends and drops at the head.
    quint64 m_generation = 1;
    // The journal's stored form (while no records are held) and the sheet copies by entry name.
    OrderedMap<QString, QByteArray> m_texts;
    // The byte entries by name, without the "_FILE_" prefix.
    OrderedMap<QString, QByteArray> m_files;
};

} // namespace tabulon
