#pragma once

// The state of one open spreadsheet's store: what its parts (cache, sync, mutations, undo) work
// on. The media bytes in memory and the undo history are collaborators of their own
// (MediaMemory, UndoHistory); the rest is a plain record whose fields the parts read and change
// directly, on the one event loop.

#include "store/async/media_memory.h"
#include "store/async/snapshot_manager.h"
#include "store/async/undo_history.h"
#include "store/async/store_lock.h"
#include "store/async/store_state.h"
#include "store/back/spreadsheet_infos.h"
#include "store/front/file_item.h"
#include "store/front/meta_datas_cache.h"
#include "utils/async.h"
#include "utils/date_time.h"
#include "utils/ordered_map.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tabulon {

class AbstractFilesStore;
class BinaryAsyncStore;
class CloudBackStore;
class Parser;
class SheetDatas;

// One sheet's loaded rows.
struct SheetAsyncCache {
    // The sheet's revision in the service's summary read before the rows the cache is built on
    // were read from the service; "local" when they come from a copy found on disk, or no summary
    // listing the sheet had been read.
    QString revision{};
    // Shared with readers, who keep the rows they were given when the store replaces them.
    std::shared_ptr<SheetDatas> sheetDatas{};
};

class AsyncStoreBase {
public:
    AsyncStoreBase(std::shared_ptr<CloudBackStore> backStore, FileItem fileItem);
    virtual ~AsyncStoreBase();
    AsyncStoreBase(const AsyncStoreBase &) = delete;
    AsyncStoreBase &operator=(const AsyncStoreBase &) = delete;

    // The spreadsheet's back store, shared with the facade; it refers back to this store.
    std::shared_ptr<CloudBackStore> backStore;
    // The spreadsheet's revision as last read from the service; none before the first refresh.
    std::optional<QString> spreadsheetRevision;
    // The revision for which the open editors were last notified.
    std::optional<QString> notifiedRevision;
    // The metadata grid's reader and writer; stateless, shared.
    std::shared_ptr<const Parser> parser;
    // The spreadsheet's local files store: journal, sheet copies, byte entries. Set once by the
    // constructor.
    std::unique_ptr<AbstractFilesStore> filesStore;
    // The media store: copies of the synchronized pictures and documents, and their sync state.
    // Set once by the constructor.
    std::unique_ptr<BinaryAsyncStore> binaryAsyncStore;
    // Loaded rows by sheet name, in the order the sheets were first loaded.
    OrderedMap<QString, SheetAsyncCache> sheetCaches;

protected:
    // The media bytes held in memory and the uploads (MediaMemory), and the undo history with its
    // bindings and cancel window (UndoHistory): collaborators with state of their own.
    MediaMemory m_media;
    UndoHistory m_undo;

public:
    // Views of the collaborators' state under the names the store's readers and tests know.
    QHash<QString, MediaCache> &mediaCache = m_media.m_files;
    QHash<QString, MediaCache> &thumbnailCache = m_media.m_thumbnails;
    OrderedMap<QString, QString> &uploadedFilesUrls = m_media.m_uploaded;
    // The loaded structure; nullptr while none is loaded. Replaced whole, never changed in place,
    // so a reader may keep the pointer it took.
    std::shared_ptr<const MetaDatasCache> metaDatasCache;
    // A pass of the sync loop is under way.
    bool running = false;
    // Seconds before the sync loop's next pass; -1 before its first wait.
    int secondsToNext = -1;
    // When the sync loop's last pass ended.
    std::optional<DateTime> lastRound;
    // The metadata status that came with the last read of the service's "_METADATAS" sheet.
    std::optional<QString> lastMetadatasCode;
    // The spreadsheet this store serves.
    FileItem fileItem;
    // The sync loop runs while this is set.
    bool syncLoopOn = true;
    // The error state; the same object for the store's whole life.
    std::shared_ptr<StoreState> state;
    // Serialises every change of the journal and of the sheet caches.
    CacheLock cacheLock;
    // Serialises every exchange that writes to the service. May be held while the cache lock is
    // taken, never the reverse.
    ServiceLock serviceLock;
    // The service's summary of the spreadsheet; none until first needed.
    std::optional<SpreadsheetInfos> spreadsheetInfos;
    // Views of the undo history, its cancel window and the window's timer (created on first use).
    SnapshotManager &snapshotManager = m_undo.m_entries;
    bool &cancelRemoveWindowOpen = m_undo.m_cancelWindowOpen;
    std::unique_ptr<QTimer> &cancelRemoveTimer = m_undo.m_cancelTimer;
    // The journal record that a pass is sending, from its sending until it is dropped; none
    // between records. The undo part leaves it alone.
    std::optional<FileUpdate> updateInFlight;
};

} // namespace tabulon
