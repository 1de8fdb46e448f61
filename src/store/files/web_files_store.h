#pragma once

#include "store/files/abstract_store.h"
#include "utils/ordered_map.h"

#include <memory>

namespace tabulon {

class AsyncMutex;

// The local store of one spreadsheet kept in memory, for test runs. Each instance holds its own
// entries; the journal and the sheet copies are kept in their stored (JSON) form, so reading them
// back behaves as it does on disk. Byte entries are listed in the order they were first stored.
class WebFilesStore : public AbstractFilesStore {
public:
    WebFilesStore();
    ~WebFilesStore() override;
    WebFilesStore(const WebFilesStore &) = delete;
    WebFilesStore &operator=(const WebFilesStore &) = delete;

    QCoro::Task<QList<FileUpdate>> loadSheetUpdates() override;
    QCoro::Task<JournalState> loadJournal() override;
    QCoro::Task<> saveSheetUpdate(FileUpdate update) override;
    QCoro::Task<> saveMultipleSheetUpdates(QList<FileUpdate> updates) override;
    QCoro::Task<> saveAllSheetUpdates(QList<FileUpdate> updates) override;
    QCoro::Task<> removeSheetUpdate() override;
    QCoro::Task<> markSheetUpdatesSent(int count) override;
    QCoro::Task<> dropSentSheetUpdates(int count, QList<SheetCopy> copies) override;
    QCoro::Task<std::optional<QList<QStringList>>> loadSheetFile(QString sheetName) override;
    QCoro::Task<> saveSheetFile(QString sheetName, QList<QStringList> rows) override;
    QCoro::Task<std::optional<QByteArray>> loadFile(QString name) override;
    QCoro::Task<> saveFile(QString name, QByteArray bytes) override;
    QCoro::Task<> removeFile(QString name) override;
    QCoro::Task<> removeFiles(QStringList names) override;
    QCoro::Task<QList<FileInfo>> loadMultipleFiles(QString prefix) override;
    QCoro::Task<> clear() override;

private:
    friend struct FilesStoreTestAccess;

    QList<FileUpdate> readJournal() const;
    void writeJournal(const QList<FileUpdate> &updates);

    std::unique_ptr<AsyncMutex> m_journalLock;
    // The first records of the journal that are sent, and the number of the first record.
    int m_sent = 0;
    qint64 m_firstSequence = 0;
    // The journal and the sheet copies by entry name.
    OrderedMap<QString, QByteArray> m_texts;
    // The byte entries by name, without the "_FILE_" prefix.
    OrderedMap<QString, QByteArray> m_files;
};

} // namespace tabulon
