#pragma once

// The local store of one open spreadsheet: its journal of unsent row changes, one copy per sheet
// of the rows last read from the service, and named byte entries (files waiting for upload, the
// media cache and its state).
//
// Entry names as callers use them:
//   "_UPDATES"            the journal, a JSON array of FileUpdate records, oldest first;
//   "_SHEET_" + sheet     the rows of a sheet ("META_DATAS" holds the metadata grid);
//   "_FILE_" + name       the bytes saved under `name` ("_LOCAL_…", "_SYNC_…", "_THUMB_…", "_INFOS_").
// Callers only ever give the sheet name or the byte entry's name; the prefixes are the store's.

#include "model/file_update.h"
#include "model/sheet_matrix.h"
#include "store/files/file_info.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "utils/local_file_exception.h"

#include <functional>
#include <optional>
#include <stdexcept>

namespace tabulon {

struct FileUpdate;
struct JournalState;

// A file or directory of the local store that could not be read, written, created or deleted, an
// entry name too long for the file system, or a spreadsheet identifier that cannot name a
// directory. The text names the path (never file contents).
class FilesStoreException : public LocalFileException {
public:
    // A failure to write, unless `kind` says otherwise.
    explicit FilesStoreException(const QString &message, Kind kind = Kind::write, bool diskFull = false);
};

// The store must outlive the tasks it returns. The journal operations of one instance run one at
// a time, in the order they were called, whether or not their callers await them; the other
// operations take no lock. A failed operation leaves the journal as it was.
//
// Records sent to the service may stay in the journal, marked sent, until the sheet copies that
// show their effect are written: the journal as the other operations see it ("the records waiting")
// leaves them out, and only loadJournal shows them. dropSentSheetUpdates drops them and puts the new
// copies in place as one step that a crash cannot split.
class AbstractFilesStore {
public:
    virtual ~AbstractFilesStore() = default;

    // A sheet copy written with the drop of sent records.
    struct SheetCopy {
        QString sheetName;
        SheetMatrix rows;
    };

    // The records waiting, oldest first: a new list each call; empty when there is no journal or
    // it is empty. Fails with JsonParseError or JsonTypeError when the stored journal is damaged.
    virtual QCoro::Task<QList<FileUpdate>> loadSheetUpdates() = 0;
    // The records waiting, as loadSheetUpdates gives them, and where they stand in the journal.
    struct WaitingRecords {
        QList<FileUpdate> records;
        JournalStamp stamp;
    };
    // By default the records of loadSheetUpdates, with no stamp.
    virtual QCoro::Task<WaitingRecords> loadWaitingRecords();
    // The journal, the records sent but not yet dropped included. By default the records waiting,
    // none sent, numbered from 0: a store that keeps no sent records.
    virtual QCoro::Task<JournalState> loadJournal();
    // Appends one record at the end of the journal.
    virtual QCoro::Task<> saveSheetUpdate(FileUpdate update) = 0;
    // Appends the records at the end of the journal, in their order.
    virtual QCoro::Task<> saveMultipleSheetUpdates(QList<FileUpdate> updates) = 0;
    // Replaces the records waiting by `updates` (an empty list leaves none).
    virtual QCoro::Task<> saveAllSheetUpdates(QList<FileUpdate> updates) = 0;
    // Drops the oldest record waiting. Fails with std::out_of_range, writing nothing, when none
    // waits.
    virtual QCoro::Task<> removeSheetUpdate() = 0;
    // Marks the `count` oldest records waiting as sent. By default they are dropped at once.
    virtual QCoro::Task<> markSheetUpdatesSent(int count);
    // How many of the records waiting, from the oldest, a mark takes; run where the store works,
    // over the records as they stand then.
    using SentCount = std::function<qsizetype(const QList<FileUpdate> &waiting)>;
    // What markOldestSent found and left.
    struct OldestMarked {
        // The oldest record waiting was the one given, and `marked` are the records marked sent.
        bool found = false;
        QList<FileUpdate> marked;
        // The records waiting right after the mark, when the store gives them with it; they stay
        // the journal's while journalCalls() answers `call`.
        std::optional<WaitingRecords> left;
        quint64 call = 0;
    };
    // When the oldest record waiting is `oldest`, marks the records that `count` takes as sent, as
    // markSheetUpdatesSent does; nothing otherwise. Its failures are loadSheetUpdates' and
    // markSheetUpdatesSent's. By default those two one after the other, nothing left given.
    virtual QCoro::Task<OldestMarked> markOldestSent(FileUpdate oldest, SentCount count);
    // The number of journal operations called on this store so far, each counted as it is called,
    // reads included: what an operation gave back stays the journal's (another process writing the
    // files aside) while the number stays. None when the store does not count.
    virtual std::optional<quint64> journalCalls() const { return std::nullopt; }
    // Drops the `count` oldest records marked sent and saves the copies, as one step. By default
    // the copies are saved one after the other.
    virtual QCoro::Task<> dropSentSheetUpdates(int count, QList<SheetCopy> copies);

    // The rows saved for the sheet (each a list of cell texts), or none when there are none.
    // Fails with JsonParseError or JsonTypeError when the stored copy is damaged.
    virtual QCoro::Task<std::optional<SheetMatrix>> loadSheetFile(QString sheetName) = 0;
    // Saves the rows as the sheet's copy, replacing the previous one.
    virtual QCoro::Task<> saveSheetFile(QString sheetName, SheetMatrix rows) = 0;

    // The bytes saved under `name`, or none.
    virtual QCoro::Task<std::optional<QByteArray>> loadFile(QString name) = 0;
    // Saves the bytes under `name`, creating or replacing the entry.
    virtual QCoro::Task<> saveFile(QString name, QByteArray bytes) = 0;
    // Deletes the entry; nothing happens when there is none.
    virtual QCoro::Task<> removeFile(QString name) = 0;
    // Deletes the entries, as one step of the disk's (a purge's many files). By default one after
    // the other.
    virtual QCoro::Task<> removeFiles(QStringList names);
    // The byte entries whose name begins with `prefix` (all of them for an empty prefix).
    virtual QCoro::Task<QList<FileInfo>> loadMultipleFiles(QString prefix) = 0;

    // Deletes every entry, unsent journal records included. The store stays usable, unless it
    // was closed.
    virtual QCoro::Task<> clear() = 0;

    // Refuses every later write for good: from now on each write (journal, sheet copy, byte entry,
    // removal) is logged at debug level and does nothing, and no directory is created, not even by
    // a read. clear() still deletes. Work still under way on a spreadsheet that is being closed or
    // signed out of cannot then bring back what the clear deleted. Never suspends.
    void close()
    {
        m_closed = true;
        closed();
    }
    bool isClosed() const { return m_closed; }

    static constexpr const char *kUpdatesEntry = "_UPDATES";
    static constexpr const char *kSheetPrefix = "_SHEET_";
    static constexpr const char *kFilePrefix = "_FILE_";

protected:
    // Called once close() took effect.
    virtual void closed() {}
    // True, after a debug line naming the operation, when the store is closed: the caller then
    // writes nothing.
    bool refusedWhenClosed(const char *operation) const;

    // The journal's stored form and back. decodeJournal reads an empty text as an empty journal and
    // fails with FilesStoreException (kind damaged) for a text that is not a journal.
    static QList<FileUpdate> decodeJournal(const QByteArray &utf8);
    static QByteArray encodeJournal(const QList<FileUpdate> &updates);
    static SheetMatrix decodeSheetRows(const QByteArray &utf8);
    static QByteArray encodeSheetRows(const SheetMatrix &rows);
    // decodeSheetRows on workers, a text of `splitFrom` bytes or more cut at a row boundary past
    // its middle into two read at once: the same rows, the same failure.
    static QCoro::Task<SheetMatrix> decodeSheetRowsOnWorkers(QByteArray utf8, qsizetype splitFrom = kSplitSheetRowsFrom);
    static constexpr qsizetype kSplitSheetRowsFrom = 256 * 1024;
    // The same bytes, handed to `write` in order in pieces of at most `piece` bytes (16 at least).
    static void writeSheetRows(const SheetMatrix &rows, qsizetype piece,
                               const std::function<void(QByteArrayView)> &write);

private:
    bool m_closed = false;
};

} // namespace tabulon
