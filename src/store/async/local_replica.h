#pragma once

// The local side of one open spreadsheet's store: the files store (journal, sheet copies, byte
// entries), the sheet copies read or saved so far, the loaded structure, the sheet caches and the
// last build of each, and the journal record a pass is sending. cacheLock serialises every change
// of the journal and of the caches; the store takes it, this class only keeps it.
//
// Once closed, nothing more is kept: work still under way cannot bring back what a clear forgets.

#include "model/file_update.h"
#include "store/async/store_lock.h"
#include "store/files/abstract_store.h"
#include "store/front/meta_datas_cache.h"
#include "utils/ordered_map.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tabulon {

class ReplayedSheet;
class SheetDatas;
class StoreApi;
struct SheetDescriptor;

using SheetMatrix = QList<QStringList>;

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

    explicit LocalReplica(std::unique_ptr<AbstractFilesStore> filesStore);
    ~LocalReplica();
    LocalReplica(const LocalReplica &) = delete;
    LocalReplica &operator=(const LocalReplica &) = delete;

    AbstractFilesStore *filesStore() const { return m_filesStore.get(); }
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

    // ---- The sheet caches -------------------------------------------------------------------

    // By sheet name, in the order the sheets were first loaded.
    const OrderedMap<QString, SheetAsyncCache> &sheetCaches() const { return m_sheetCaches; }
    void putSheetCache(const QString &sheetName, SheetAsyncCache cache);
    // The cache alone: a sheet that left the structure.
    void dropSheetCache(const QString &sheetName) { m_sheetCaches.erase(sheetName); }
    // The cache with its build and the revision of its copy.
    void dropSheet(const QString &sheetName);

    // Empty when the sheet was never built.
    SheetBuild sheetBuild(const QString &sheetName) const { return m_sheetBuilds.value(sheetName); }
    void keepSheetBuild(const QString &sheetName, SheetBuild build);
    // Brings the sheet's last build, and its cache, to the replay of `matrix` and `journal` in
    // place when the change is one the replay follows (ReplayedSheet::update); false when it must
    // be rebuilt. `revision`: the revision of the copy the rows come from.
    bool updateSheetInPlace(const QString &sheetName, const std::shared_ptr<const MetaDatasCache> &loaded,
                            const SheetDescriptor &sheet, const SheetMatrix &matrix, const QList<FileUpdate> &journal,
                            const QString &revision, const std::weak_ptr<StoreApi> &store);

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
    // when the copy predates them, none otherwise.
    QList<FileUpdate> replayedBeforeJournal(const QString &sheetName) const;
    // While records are marked, takes the saved copy for the drop (true); `marksBeforeRead`: the
    // marks when its rows were read from the service, which the copy shows. False when none is
    // marked: the copy is to be written now.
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
    std::unique_ptr<AbstractFilesStore> m_filesStore;
    CacheLock m_cacheLock;
    bool m_closed = false;
    std::shared_ptr<const MetaDatasCache> m_metaDatasCache;
    OrderedMap<QString, SheetAsyncCache> m_sheetCaches;
    QHash<QString, SheetBuild> m_sheetBuilds;
    QHash<QString, QString> m_copyRevisions;
    QHash<QString, std::optional<SheetMatrix>> m_localCopies;
    quint64 m_localCopiesGeneration = 0;
    std::optional<FileUpdate> m_updateInFlight;

    struct SentRecords {
        bool any = false;
        quint64 marks = 0;
        // By sheet, the number of the last mark that concerned it.
        QHash<QString, quint64> awaitingCopy;
        // The copies read since the first mark, written with the drop.
        QHash<QString, SheetMatrix> copies;
        QList<FileUpdate> leftByEarlierRun;
        QSet<QString> predatingCopies;
    };
    SentRecords m_sent;
};

} // namespace tabulon
