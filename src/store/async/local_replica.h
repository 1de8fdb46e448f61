#pragma once

// The local side of one open spreadsheet's store: the files store (journal, sheet copies, byte
// entries), the sheet copies read or saved so far, the loaded structure, the sheet caches and the
// last build of each, and the journal record a pass is sending; and the operations on them: the
// copies' reads and saves, the caches' builds and reads (local_replica_builds.cpp), the journal's
// reads and local changes (local_replica_journal.cpp), the reads of one check or plan with the
// removal plan, and the data checksum (local_replica_plans.cpp). cacheLock serialises every
// change of the journal and of the caches; the operations not shown a hold take it themselves.
//
// What the builds need of the service side (the rows as last read, which may come from the
// service) and of the store (the structure's wait, the store the computed columns read) comes in
// through the interfaces given at construction, which the store implements and outlives the replica.
//
// Once closed, nothing more is kept: work still under way cannot bring back what a clear forgets.

#include "model/file_update.h"
#include "model/sheet_matrix.h"
#include "store/async/store_lock.h"
#include "store/files/abstract_store.h"
#include "store/async/meta_datas_cache.h"
#include "utils/ordered_map.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tabulon {

class CascadeRemovePlan;
class ReplayedSheet;
class SheetDatas;
class StoreApi;
struct SheetDescriptor;
struct SpreadsheetInfos;

using RawRow = OrderedMap<QString, QString>;
using RawRows = QList<RawRow>;
using DatasCache = QHash<QString, RawRows>;

// One sheet's loaded rows.
struct SheetAsyncCache {
    // The sheet's revision in the service's summary read before the rows the cache is built on
    // were read from the service; "local" when they come from a copy found on disk, or no summary
    // listing the sheet had been read.
    QString revision{};
    // Shared with readers, who keep the rows they were given when the store replaces them.
    std::shared_ptr<SheetDatas> sheetDatas{};
};

class LocalReplica {
public:
    // The last build of a sheet's cache, which the next build brings up to date in place, or
    // whose untouched rows a rebuild takes over.
    struct SheetBuild {
        std::shared_ptr<const MetaDatasCache> metadata;
        std::shared_ptr<ReplayedSheet> replayed;
        std::shared_ptr<const SheetDatas> datas;
    };

    // A sheet's rows read from the service before its first build, under the structure they were
    // read for.
    struct FirstRead {
        SheetMatrix rows;
        QString revision;
        quint64 marksBeforeRead = 0;
        std::shared_ptr<const MetaDatasCache> structure;
    };

    // What the builds take from outside the replica; it outlives the replica.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The sheet's rows as last read: the local copy, or the service's when `forceReload` is
        // set or there is no copy.
        virtual QCoro::Task<SheetMatrix> lastSheetMatrix(QString sheetName, bool forceReload) = 0;
        // The same rows as maps by stored-column name.
        virtual QCoro::Task<RawRows> lastSheetRawData(QString sheetName, bool forceReload) = 0;
        // The loaded structure, waiting until there is one.
        virtual QCoro::Task<std::shared_ptr<const MetaDatasCache>> structure() = 0;
        // The store that the cached rows' computed columns read.
        virtual std::weak_ptr<StoreApi> store() = 0;
        // The rows in which `newer` may differ from `older`, two copies read one after the other,
        // when the service's side knows them; none when it does not. May be empty.
        virtual std::optional<std::vector<qsizetype>> rowsChangedBetween(const SheetMatrix &older,
                                                                         const SheetMatrix &newer)
        {
            return std::nullopt;
        }
    };

    // Where a sheet's first build may take its rows from the service; it outlives the replica.
    class FirstReads {
    public:
        virtual ~FirstReads() = default;
        // The sheet's rows read from the service for its first build, with the summary's
        // revision and the marks before the read; none when the service is not available or the
        // structure does not describe the sheet.
        virtual QCoro::Task<std::optional<FirstRead>> serviceSheet(QString sheetName) = 0;
    };

    // The revision of a cache built on a copy whose revision is not known.
    static const QString kLocalRevision;

    // Without `firstReads`, a first build reads the rows itself (through `sources`).
    LocalReplica(std::unique_ptr<AbstractFilesStore> filesStore, Sources &sources, FirstReads *firstReads = nullptr);
    ~LocalReplica();
    LocalReplica(const LocalReplica &) = delete;
    LocalReplica &operator=(const LocalReplica &) = delete;

    AbstractFilesStore *filesStore() const { return m_filesStore.get(); }
    // Deletes the local files ("_LOCAL_…") among the references, one after the other.
    QCoro::Task<> removeLocalFiles(QList<std::optional<QString>> references);
    CacheLock &cacheLock() { return m_cacheLock; }
    const CacheLock &cacheLock() const { return m_cacheLock; }

    bool isClosed() const { return m_closed; }
    // The files store writes nothing from now on, and nothing more is kept here.
    void close();

    // ---- The structure ----------------------------------------------------------------------

    // nullptr while none is loaded. Replaced whole, never changed in place, so a reader may keep
    // the pointer it took.
    const std::shared_ptr<const MetaDatasCache> &metaDatasCache() const { return m_metaDatasCache; }
    void putMetaDatasCache(std::shared_ptr<const MetaDatasCache> loaded);
    // The record's values of the sheet's stored columns, in column order. StoreSheetException when
    // the loaded structure does not describe the record's sheet.
    RawRow formatExternalDatas(const FileUpdate &update) const;

    // ---- The sheet caches -------------------------------------------------------------------

    // By sheet name, in the order the sheets were first loaded.
    const OrderedMap<QString, SheetAsyncCache> &sheetCaches() const { return m_sheetCaches; }
    void putSheetCache(const QString &sheetName, SheetAsyncCache cache);
    // Builds the sheet's missing unique indexes on a worker from a snapshot of its cached rows; the
    // cache takes them if its rows have not changed meanwhile. A check that comes first builds its
    // index itself, as it would without.
    void buildUniqueIndexes(const QString &sheetName, const SheetDescriptor &sheet);
    // The cache alone: a sheet that left the structure.
    void dropSheetCache(const QString &sheetName) { m_sheetCaches.erase(sheetName); }
    // The cache with its build and the revision of its copy.
    void dropSheet(const QString &sheetName);
    // A sheet that left the structure: all the replica holds of it, its copy in memory included.
    void forgetSheet(const QString &sheetName);

    // Empty when the sheet was never built.
    SheetBuild sheetBuild(const QString &sheetName) const { return m_sheetBuilds.value(sheetName); }
    void keepSheetBuild(const QString &sheetName, SheetBuild build);
    // Brings the sheet's last build, and its cache, to the replay of `matrix` and `journal` in
    // place when the change is one the replay follows (ReplayedSheet::update); false when it must
    // be rebuilt. `revision`: the revision of the copy the rows come from.
    bool updateSheetInPlace(const QString &sheetName, const std::shared_ptr<const MetaDatasCache> &loaded,
                            const SheetDescriptor &sheet, const SheetMatrix &matrix, const QList<FileUpdate> &journal,
                            JournalStamp stamp, const QString &revision, const std::weak_ptr<StoreApi> &store);

    // By sheet, the revision that the summary gave before its copy was last read from the
    // service; the revision of every cache built on that copy. None for a copy found on disk.
    std::optional<QString> copyRevision(const QString &sheetName) const;
    void setCopyRevision(const QString &sheetName, const QString &revision);

    // ---- The local sheet copies -------------------------------------------------------------

    // The copy read or saved so far: none when it was not read yet, an empty one for a sheet
    // known to have no copy.
    std::optional<std::optional<SheetMatrix>> keptCopy(const QString &sheetName) const;
    // Bumped by every save and forget, so that a read that ran meanwhile keeps nothing stale.
    quint64 localCopiesGeneration() const { return m_localCopiesGeneration; }
    // A copy read from the files store, kept unless a save or a forget came since `generation`.
    void keepReadCopy(const QString &sheetName, std::optional<SheetMatrix> rows, quint64 generation);
    // A copy just saved.
    void keepSavedCopy(const QString &sheetName, SheetMatrix rows);

    // The local copy of a sheet ("META_DATAS" for the structure), kept in memory once read and
    // replaced by every save; none when there is none.
    QCoro::Task<std::optional<SheetMatrix>> loadLocalSheetCopy(QString sheetName);
    // Saves the rows as the sheet's local copy, on disk and in memory. While records marked sent
    // wait in the journal, the copy is kept in memory and written with their drop
    // (commitSentRecords). `marksBeforeRead`: the number of marks when the rows were read from the
    // service; a copy read before a mark does not show that mark's records.
    QCoro::Task<> saveLocalSheetCopy(QString sheetName, SheetMatrix rows,
                                     std::optional<quint64> marksBeforeRead = std::nullopt);
    // The same in memory at once; the disk's copy is left to writeOwedCopies, so that a caller
    // holding cacheLock does not hold it over a whole sheet's write. The rows were read after
    // every record marked so far reached the service.
    void keepCopyToWrite(const QString &sheetName, SheetMatrix rows);
    bool copiesOwed() const { return !m_copiesOwed.isEmpty(); }
    // Writes the copies kept by keepCopyToWrite, each sheet's latest, one at a time, until none is
    // owed; takes no lock. Only one runs at a time: a second call leaves the work to the first.
    // A copy that cannot be written is logged and left: the disk keeps the older one, which the
    // journal still completes.
    QCoro::Task<> writeOwedCopies();

    // ---- The builds and reads of the sheet caches (local_replica_builds.cpp) -------------------

    // The sheet's rows as last read with the journal replayed. Fails with StoreSheetException when
    // the structure does not describe the sheet.
    QCoro::Task<RawRows> loadRawDatas(QString sheetName, bool forceReload);
    // Builds the sheet's cache from loadRawDatas; for a sheet that the structure does not describe,
    // removes its cache when `forceReload` is set and does nothing otherwise.
    // `read`: the rows just read from the service, saved as the copy, for a forced reload that
    // must not read again.
    QCoro::Task<> loadUIDatasSync(QString sheetName, bool forceReload, CacheLockHeld,
                                  std::optional<SheetMatrix> read = std::nullopt);
    // The three rebuilds: one sheet, several sheets (one lock hold each), one sheet read again from
    // the service. Each first empties the computed virtual values of every cached sheet, then
    // builds under cacheLock: taken here, or held by the caller who shows its guard.
    QCoro::Task<> _updaleLocalSheetDatas(QString sheetName);
    QCoro::Task<> _updaleLocalSheetDatas(QString sheetName, CacheLockHeld);
    QCoro::Task<> _updaleLocalSheetsDatas(QStringList sheetNames);
    QCoro::Task<> _updaleLocalSheetsDatas(QStringList sheetNames, CacheLockHeld);
    QCoro::Task<> _loadUISheetDatas(QString sheetName);
    QCoro::Task<> _loadUISheetDatas(QString sheetName, CacheLockHeld, std::optional<SheetMatrix> read = std::nullopt);
    void _clearVirtualColumns();

    // The sheet's cached rows, building the cache first when there is none. Fails with
    // StoreSheetException for a sheet that the structure does not describe (no cache is built),
    // and as the build fails.
    QCoro::Task<std::shared_ptr<SheetDatas>> getDatas(QString sheetName);
    // The cached rows at once; UnavailableSheetsException naming the sheet when it has no cache.
    std::shared_ptr<SheetDatas> getSheetDatas(const QString &sheetName) const;

    // ---- Reads for one check or plan, the removal plan, the checksum (local_replica_plans.cpp) ---

    // The sheet's rows held in `datasCache`, or read (with the journal replayed, or as last read)
    // and kept there.
    QCoro::Task<RawRows> getDataCache(DatasCache &datasCache, QString sheetName, bool replayJournal);

    // Plans the removal of the last row of `sheetName` whose key is `key`, with the rows of other
    // sheets that cascade-delete columns drag along, depth-first, each row once. Fails with
    // StoreRecordException (after logging every journal record) when no row has the key, with
    // StoreSheetException when the loaded structure does not describe a planned row's sheet, and
    // with StoreReferencedRecordException when a prevent-remove column refers to a planned row; the
    // plan keeps what was appended before. A row whose key is empty drags nothing and is protected
    // by nothing. `plan` must outlive the task.
    QCoro::Task<> prepareCascadeRemove(CascadeRemovePlan &plan, QString sheetName, QString key);
    // The same for the row at `position` among the plan's rows of the sheet (std::out_of_range
    // when there is none), even when a later row repeats its key.
    QCoro::Task<> prepareCascadeRemoveAt(CascadeRemovePlan &plan, QString sheetName, int position);

    // SHA-256 (64 lower-case hexadecimal digits) of "name:revision|" for each sheet of the
    // summary, by name in UTF-16 order, whose revision the replica knows ("_METADATAS": the loaded
    // structure's; others: their cache's), blanks written "T" and "Z" removed.
    QString sheetsChecksum(const SpreadsheetInfos &infos) const;

    // ---- The journal's operations (local_replica_journal.cpp) ----------------------------------

    // True when the journal holds a record of any action.
    QCoro::Task<bool> hasUpdates();
    // The journal's records other than "removeFromCache": the changes waiting to be sent.
    QCoro::Task<int> pendingUpdates();

    // What a removal plan was made over: the journal and the generation of the local copies. The
    // plan still holds while both are the same.
    struct PlanBasis {
        QList<FileUpdate> journal;
        quint64 localCopies = 0;
        bool operator==(const PlanBasis &) const = default;
    };
    QCoro::Task<PlanBasis> planBasis();

    // Called with the record once it is journaled and its sheet reloaded, still under the hold,
    // and the row's stored texts as cached right before the append (none when it was not cached).
    using RowWriteJournaled = std::function<void(const FileUpdate &record, const std::optional<RawRow> &before)>;
    // The journal append of a "create" or "modify" whose row has the key `key`, and the sheet's
    // reload, in one hold of cacheLock. A "create" whose key a cached row holds by then fails with
    // StoreDuplicateKeyException. Sets `journaled` once the record is in the journal.
    // `onJournaled` may be empty.
    QCoro::Task<> journalRowWrite(FileUpdate record, QString key, std::shared_ptr<bool> journaled,
                                  RowWriteJournaled onJournaled);
    // Drops the sent record when it is still the oldest (marks it sent when it reached the
    // service); true when it did.
    QCoro::Task<bool> dropSentRecord(FileUpdate sent, bool reachedService, CacheLockHeld);
    // The records waiting, as loadWaitingRecords gives them; those the mark of a sent record left
    // while no journal operation was called since.
    QCoro::Task<AbstractFilesStore::WaitingRecords> waitingRecords();
    // The oldest record waiting, the same way; lets go of the records the mark left.
    QCoro::Task<std::optional<FileUpdate>> oldestWaiting();
    // Lets go of the records the mark of a sent record left.
    void forgetWaitingLeft() { m_waitingLeft.reset(); }
    // The records a previous run marked sent and left, found at start, and those that may have
    // reached the service before the journal's head was lost.
    QCoro::Task<> readSentRecordsLeft();
    // The record is one that a lost head of the journal brought back, perhaps sent already: its
    // resending finds the service holding it, or the row it removes gone.
    bool mayHaveReachedService(const FileUpdate &record) const;
    // Takes the last "remove" of the journal out with every "removeFromCache" after it (the others
    // keep their order), unless a pass is sending that very record; gives the record taken out.
    QCoro::Task<std::optional<FileUpdate>> withdrawLastRemove(CacheLockHeld);

    // ---- The record a pass is sending --------------------------------------------------------

    // From its sending until it is dropped; none between records. The undo part leaves it alone.
    const std::optional<FileUpdate> &updateInFlight() const { return m_updateInFlight; }
    void beginSending(FileUpdate update) { m_updateInFlight = std::move(update); }
    void endSending() { m_updateInFlight.reset(); }

    // ---- Records sent, marked so in the journal, not yet dropped ----------------------------------
    // A crash before their drop finds them with the copies that predate them, and replays them
    // over those copies; so copies are kept for the drop instead of written meanwhile.

    // Some record is marked.
    bool anySent() const { return m_sent.any; }
    // Marks made so far.
    quint64 sentMarks() const { return m_sent.marks; }
    // One mark: the records just marked sent, each awaiting a copy of its sheet read after it.
    void markSent(const QList<FileUpdate> &records);
    // The records an earlier run marked sent and left: replayed over the copies of their sheets
    // until those are read from the service again.
    void takeSentByEarlierRun(QList<FileUpdate> records);
    // The records to replay before the journal over the sheet's copy: those of an earlier run
    // when the copy predates them, then the sheet's own marked since the copy's rows were read (a
    // refresh that failed after the send leaves the copy older than the mark), oldest first.
    QList<FileUpdate> replayedBeforeJournal(const QString &sheetName) const;
    // While records are marked, takes the saved copy for the drop (true); `marksBeforeRead`: the
    // marks when its rows were read from the service, which the copy shows. A copy older than a
    // mark of its sheet leaves that sheet awaiting a newer one. False when none is marked: the copy
    // is to be written now.
    bool keepCopyForDrop(const QString &sheetName, const SheetMatrix &rows, quint64 marksBeforeRead);
    // The sheets of marked records whose copy was not read since.
    QStringList sheetsAwaitingCopy() const { return m_sent.awaitingCopy.keys(); }
    bool copiesAwaited() const { return !m_sent.awaitingCopy.isEmpty(); }
    // A sheet that is gone has no copy to show its records.
    void stopAwaitingCopy(const QString &sheetName) { m_sent.awaitingCopy.remove(sheetName); }
    // The copies kept for the drop.
    QList<AbstractFilesStore::SheetCopy> copiesForDrop() const;
    // The copies the drop wrote, unless a newer one was kept meanwhile.
    void forgetWrittenCopies(const QList<AbstractFilesStore::SheetCopy> &written);
    // Once the drop is written: forgets the marks and gives the copies still to write.
    QHash<QString, SheetMatrix> endSent();

    // ---- Clear ---------------------------------------------------------------------------------

    // The copies kept and the marks, before the files store is cleared.
    void forgetCopies();
    // The structure, the caches, their builds and revisions, once it is.
    void forgetCaches();

private:
    // One row planned once its sheet is read: `added` with the row's key, `already` planned, or
    // `missing` when no row has the key.
    enum class PlanOutcome { added, already, missing };
    std::pair<PlanOutcome, QString> planLoadedRow(CascadeRemovePlan &plan, const QString &sheetName,
                                                  const std::optional<QString> &key, std::optional<int> position) const;
    QCoro::Task<> runCascadePlan(CascadeRemovePlan &plan, QString sheetName, std::optional<QString> key,
                                 std::optional<int> position);
    // Logs every journal record, then fails with StoreRecordException.
    QCoro::Task<> failMissingRecord(const CascadeRemovePlan &plan, QString sheetName, QString key);

    // The rows as last read and the journal that a build of the sheet replays.
    struct ReplayInputs {
        SheetMatrix matrix;
        QList<FileUpdate> journal;
        // None when records sent by an earlier run come first.
        JournalStamp stamp;
    };
    QCoro::Task<ReplayInputs> replayInputs(QString sheetName, bool forceReload,
                                           std::optional<SheetMatrix> read = std::nullopt);
    // The journal replayed over the sheet's last rows; `metadata` describes the sheet.
    QCoro::Task<std::shared_ptr<ReplayedSheet>> replayedSheet(std::shared_ptr<const MetaDatasCache> metadata,
                                                              QString sheetName, bool forceReload);
    // The sheet's cached rows, built first when missing.
    QCoro::Task<std::shared_ptr<SheetDatas>> heldSheetDatas(QString sheetName, CacheLockHeld);
    // For a sheet with no cache and no local copy: its rows read from the service before
    // cacheLock is taken, so that the build under it reads nothing over the network. The gate is
    // held until the caller has its place in cacheLock's queue: the operations that read first
    // keep the order they were called in.
    struct FirstReadHold {
        std::optional<FirstRead> read;
        AsyncMutex::Guard gate;
    };
    QCoro::Task<FirstReadHold> readBeforeFirstBuild(QString sheetName);
    // Saves the rows read as the copy and builds the cache on them (true), unless the sheet was
    // built, or got a copy, or the structure changed meanwhile (the build then reads as it
    // always did).
    QCoro::Task<bool> installFirstRead(QString sheetName, std::optional<FirstRead> read, CacheLockHeld);
    // The revision of every cache built on the sheet's copy as it is now.
    QString builtRevision(const QString &sheetName) const { return copyRevision(sheetName).value_or(kLocalRevision); }

    Sources &m_sources;
    FirstReads *m_firstReadSource;
    std::unique_ptr<AbstractFilesStore> m_filesStore;
    CacheLock m_cacheLock;
    AsyncMutex m_firstReads;
    bool m_closed = false;
    std::shared_ptr<const MetaDatasCache> m_metaDatasCache;
    OrderedMap<QString, SheetAsyncCache> m_sheetCaches;
    QHash<QString, SheetBuild> m_sheetBuilds;
    QHash<QString, QString> m_copyRevisions;
    QHash<QString, std::optional<SheetMatrix>> m_localCopies;
    quint64 m_localCopiesGeneration = 0;
    // By sheet, the latest copy kept by keepCopyToWrite and not yet handed to the files store.
    QHash<QString, SheetMatrix> m_copiesOwed;
    bool m_writingCopies = false;
    std::optional<FileUpdate> m_updateInFlight;
    // The records waiting as the last mark of a sent record left them, and the files store's
    // journal call that did.
    struct WaitingLeft {
        quint64 call = 0;
        AbstractFilesStore::WaitingRecords waiting;
    };
    std::optional<WaitingLeft> m_waitingLeft;
    std::optional<AbstractFilesStore::WaitingRecords> waitingLeft();
    // The sheets whose unique indexes a worker builds.
    QSet<QString> m_uniqueBuilds;
    // The records waiting that may have reached the service (readSentRecordsLeft), until dropped.
    QList<FileUpdate> m_unsureRecords;
    void forgetUnsure(const QList<FileUpdate> &records);

    struct SentRecords {
        bool any = false;
        quint64 marks = 0;
        // By sheet, the number of the last mark that concerned it, while the copy kept is older.
        QHash<QString, quint64> awaitingCopy;
        // By sheet, the number of the last mark that concerned it.
        QHash<QString, quint64> lastMarks;
        // The records marked, oldest first, each with the number of its mark.
        QList<std::pair<quint64, FileUpdate>> marked;
        // By sheet, the marks the copy kept shows; none for a copy kept before the first mark.
        QHash<QString, quint64> copyShows;
        // The copies read since the first mark, written with the drop.
        QHash<QString, SheetMatrix> copies;
        QList<FileUpdate> leftByEarlierRun;
        QSet<QString> predatingCopies;
    };
    SentRecords m_sent;
    // The window's thread's side of the workers' builds: gone first, so that none comes back to a
    // replica being destroyed.
    std::unique_ptr<QObject> m_context;
};

} // namespace tabulon
