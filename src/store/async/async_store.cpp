// The store's construction, life and the hooks of its loops.

#include "store/async/async_store.h"

#include "model/sheet_datas.h"
#include "parser/parser.h"
#include "store/async/async_store_constraints.h"
#include "store/async/backstore_ref_data_source.h"
#include "store/async/binary_async_store.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/files_store.h"
#include "store/files/web_files_store.h"
#include "store/live_manager.h"
#include "utils/logger.h"
#include "utils/memory_trim.h"
#include "utils/test_run.h"

#include <QTimer>

namespace tabulon {

const QString AsyncStore::kLocalRevision = QStringLiteral("local");

namespace {

bool inMemory(AsyncStore::LocalFiles kind)
{
    return kind == AsyncStore::LocalFiles::memory || (kind == AsyncStore::LocalFiles::automatic && RunSwitches::current().localFilesInMemory);
}

// The check's object lives as long as the check, which refers to it.
QCoro::Task<> checkRowConstraints(std::shared_ptr<AsyncStore> store, QString sheetName, RawRow values,
                                  bool fromService, ConstraintCheckOptions options)
{
    AsyncStoreConstraints constraints(std::move(store));
    co_await constraints._checkConstraints(std::move(sheetName), std::move(values), fromService, std::move(options));
}

} // namespace

std::unique_ptr<AbstractFilesStore> AsyncStore::makeFilesStore(const QString &spreadsheetId, LocalFiles kind)
{
    if (inMemory(kind))
        return std::make_unique<WebFilesStore>();
    return std::make_unique<FileStore>(spreadsheetId);
}

// A new store over the back store, for the spreadsheet that `fileItem` names. A back store that
// does not know its store yet fails its spreadsheet calls, hence bind first, then start.
// `localFiles`, when given, takes the place of the local files store that `files` would make; the
// media store is made as for `files` (sharing the local one when in memory).
std::shared_ptr<AsyncStore> AsyncStore::create(std::shared_ptr<CloudBackStore> backStore, FileItem fileItem,
                                               LocalFiles files, std::unique_ptr<AbstractFilesStore> localFiles)
{
    if (!localFiles)
        localFiles = makeFilesStore(fileItem.id, files);
    // On disk the media store has a files store of its own over the same directory, as a guest:
    // what a crash left there is the owner's to deal with. An in-memory store keeps its entries
    // per instance, so there the media store shares the owner's: its copies must be visible to
    // the media read and go with the owner's clear.
    std::unique_ptr<AbstractFilesStore> mediaFiles;
    if (!inMemory(files))
        mediaFiles = std::make_unique<FileStore>(fileItem.id, FileStore::FolderRole::guest);
    return std::make_shared<AsyncStore>(Passkey{}, std::move(backStore), std::move(fileItem), std::move(localFiles),
                                        std::move(mediaFiles));
}

AsyncStore::AsyncStore(Passkey, std::shared_ptr<CloudBackStore> backStore, FileItem fileItem,
                       std::unique_ptr<AbstractFilesStore> files, std::unique_ptr<AbstractFilesStore> mediaFiles)
    : m_backStore(std::move(backStore))
    , m_parser(std::make_shared<const Parser>())
    , m_fileItem(std::move(fileItem))
    , m_local(std::move(files), m_link, &m_link)
    , m_sync(m_backStore, m_local, m_media, m_undo, m_parser, m_fileItem.id, m_link)
    , m_media(*m_local.filesStore(), m_backStore)
    , m_replay(m_undo, m_local, m_sync, m_media, m_backStore, m_parser, m_link)
    , m_rowWrites(m_local, m_undo, m_link)
    , m_serviceWrites(m_local, m_sync, m_undo, m_backStore, m_parser, m_link)
    , m_binaryAsyncStore(std::make_unique<BinaryAsyncStore>(*this, std::move(mediaFiles)))
{
}

AsyncStore::~AsyncStore()
{
    // A closed spreadsheet's rows go back to the system, not to the allocator's keeping.
    memory_trim::releaseFreedMemorySoon();
    // The shell may have bound a newer store to the same back store meanwhile.
    if (m_backStore && m_backStore->asyncStore() == static_cast<OwningStore *>(this))
        m_backStore->setAsyncStore(nullptr);
}

// Loads the local structure and the sheets it lists (from their local copies, or from the service
// when a sheet has none and the service is available); a failure, or no local structure at all, is
// logged as "Asyncstore start() ERROR  " and the caches stay empty. Then schedules the sync loop and
// starts the media loop. Never fails.
QCoro::Task<> AsyncStore::start()
{
    const auto self = shared_from_this();
    Logger::debug(QStringLiteral("Asyncstore start"));
    Logger::debug(QStringLiteral("Asyncstore loading local datas"));
    m_startBegun = true;
    std::exception_ptr failure;
    try {
        co_await loadMetadatas(true);
        const std::shared_ptr<const MetaDatasCache> metadata = metaDatasCache();
        if (!metadata) {
            co_await m_local.readSentRecordsLeft();
            throw std::runtime_error("no local metadata");
        }
        // Every copy's read is asked before the journal's: the copies then decode on workers
        // while the files store's thread reads the journal. Failures count in the order of a
        // reading one after the other (the journal's first).
        std::vector<std::pair<QString, QCoro::Task<std::optional<SheetMatrix>>>> reads;
        for (const auto &[name, sheet] : metadata->metaDatas.sheets)
            reads.emplace_back(name, m_local.loadLocalSheetCopy(name));
        std::exception_ptr readFailure;
        try {
            co_await m_local.readSentRecordsLeft();
        } catch (...) {
            readFailure = std::current_exception();
        }
        // The sheets with a local copy first: their reading is the disk's work, which the wait
        // for the caches lets run to its end; then those that the service must give.
        QStringList copied;
        QStringList uncopied;
        for (auto &[name, read] : reads) {
            try {
                const std::optional<SheetMatrix> copy = co_await std::move(read);
                (copy ? copied : uncopied).append(name);
            } catch (...) {
                if (!readFailure)
                    readFailure = std::current_exception();
            }
        }
        if (readFailure)
            std::rethrow_exception(readFailure);
        co_await m_local._updaleLocalSheetsDatas(copied);
        m_localCopiesLoaded.fire();
        co_await m_local._updaleLocalSheetsDatas(uncopied);
    } catch (...) {
        failure = std::current_exception();
    }
    m_localCopiesLoaded.fire();
    if (failure)
        Logger::error(QStringLiteral("Asyncstore start() ERROR  ") + Logger::describe(failure));
    spawn(refreshTread());
    m_binaryAsyncStore->start();
}

// Ends the loops at their next test of their flags (a pass or a wait under way runs to its end; the
// media loop's wait ends at once), and every wait for the structure, under way or later, with
// StoreStoppedException.
void AsyncStore::stop()
{
    Logger::debug(QStringLiteral("Asyncstore stop"));
    m_sync.setSyncLoopOn(false);
    m_stopFlag.stop();
    m_binaryAsyncStore->stop();
}

// From now on the local files stores (the media store's too) write nothing and create no directory,
// so that work still under way cannot bring back what clear() deletes; caches are no longer filled.
void AsyncStore::close()
{
    m_local.close();
    m_binaryAsyncStore->close();
}

// Deletes the local files (journal and media copies included), forgets the loaded structure, the
// sheet caches, the media caches and the media store's state. Fails when the local files cannot be
// deleted.
QCoro::Task<> AsyncStore::clear()
{
    const auto self = shared_from_this();
    Logger::debug(QStringLiteral("clear"));
    m_local.forgetCopies();
    co_await filesStore()->clear();
    co_await m_binaryAsyncStore->clear();
    m_local.forgetCaches();
    // Thumbnails too: their copies went with the directory.
    m_media.clear();
}

// ---------------------------------------------------------------------------------------------
// What the parts call of the store and of one another

QCoro::Task<SheetMatrix> AsyncStore::PartsLink::lastSheetMatrix(QString sheetName, bool forceReload)
{
    return m_store.getLastSheetMatrix(std::move(sheetName), forceReload);
}

QCoro::Task<RawRows> AsyncStore::PartsLink::lastSheetRawData(QString sheetName, bool forceReload)
{
    return m_store.getLastSheetRawData(std::move(sheetName), forceReload);
}

QCoro::Task<std::shared_ptr<const MetaDatasCache>> AsyncStore::PartsLink::structure()
{
    return m_store.waitForMetadatas();
}

std::weak_ptr<StoreApi> AsyncStore::PartsLink::store()
{
    return std::weak_ptr<StoreApi>(m_store.weak_from_this());
}

std::optional<std::vector<qsizetype>> AsyncStore::PartsLink::rowsChangedBetween(const SheetMatrix &older,
                                                                                const SheetMatrix &newer)
{
    return m_store.m_backStore->rowsChangedBetween(older, newer);
}

QCoro::Task<std::optional<LocalReplica::FirstRead>> AsyncStore::PartsLink::serviceSheet(QString sheetName)
{
    return m_store.readSheetForFirstBuild(std::move(sheetName));
}

QCoro::Task<> AsyncStore::PartsLink::loadMetadatas(bool localOnly)
{
    return m_store.loadMetadatas(localOnly);
}

QCoro::Task<std::shared_ptr<const MetaDatasCache>> AsyncStore::PartsLink::waitForMetadatas()
{
    return m_store.waitForMetadatas();
}

QCoro::Task<SheetMatrix> AsyncStore::PartsLink::getLastSheetMatrix(QString sheetName, bool forceReload)
{
    return m_store.getLastSheetMatrix(std::move(sheetName), forceReload);
}

QCoro::Task<RawRows> AsyncStore::PartsLink::getLastSheetRawData(QString sheetName, bool forceReload)
{
    return m_store.getLastSheetRawData(std::move(sheetName), forceReload);
}

QCoro::Task<SheetMatrix> AsyncStore::PartsLink::readServiceSheet(std::shared_ptr<const MetaDatasCache> loaded,
                                                                 QString sheetName)
{
    return m_store.readServiceSheet(std::move(loaded), std::move(sheetName));
}

AsyncStoreConstraints AsyncStore::PartsLink::constraints()
{
    return AsyncStoreConstraints(m_store.shared_from_this());
}

QCoro::Task<> AsyncStore::PartsLink::updateLiveEditors()
{
    return m_store.updateLiveEditors();
}

void AsyncStore::PartsLink::rowsChanged()
{
    LiveManager::instance().viewsChanged(static_cast<const void *>(&m_store));
}

bool AsyncStore::PartsLink::boundToBackStore()
{
    return m_store.m_backStore->asyncStore() == static_cast<OwningStore *>(&m_store);
}

std::shared_ptr<void> AsyncStore::PartsLink::hold()
{
    return m_store.shared_from_this();
}

QCoro::Task<> AsyncStore::PartsLink::checkConstraints(QString sheetName, RawRow values, bool fromService,
                                                      ConstraintCheckOptions options)
{
    return checkRowConstraints(m_store.shared_from_this(), std::move(sheetName), std::move(values), fromService,
                               std::move(options));
}

void AsyncStore::PartsLink::synchronizeDatas()
{
    // synchronizeDatas holds the store until the pass ends.
    spawn(m_store.synchronizeDatas(SyncPassShape::afterGridWrite));
}

RawRows AsyncStore::PartsLink::transformSheetRowsToMap(const SheetMatrix &matrix, const MetaDatas &metadata,
                                                       const QString &sheetName) const
{
    return m_store.transformSheetRowsToMap(matrix, metadata, sheetName);
}

std::shared_ptr<RefDataSource> AsyncStore::PartsLink::backstoreRefDataSource(std::shared_ptr<const MetaDatas> metaDatas,
                                                                             std::shared_ptr<DatasCache> datasCache)
{
    return std::make_shared<BackstoreRefDataSource>(m_store.shared_from_this(), std::move(metaDatas),
                                                    std::move(datasCache));
}

QCoro::Task<> AsyncStore::PartsLink::_synchronizeDatas(ServiceLockHeld held, SyncPassShape shape)
{
    return m_store.m_sync._synchronizeDatas(held, shape);
}

QCoro::Task<> AsyncStore::PartsLink::_checkAndRefresh(ServiceLockHeld held)
{
    return m_store.m_sync._checkAndRefresh(held);
}

SyncEngine::StaleDataHooks AsyncStore::PartsLink::staleDataHooks()
{
    return m_store.m_sync.staleDataHooks();
}

QCoro::Task<> AsyncStore::PartsLink::_updateMetadatasInternal(ServiceLockHeld held, MetaDatas metadata,
                                                              QString baseRevision)
{
    return m_store.m_sync._updateMetadatasInternal(held, std::move(metadata), std::move(baseRevision));
}

// ---------------------------------------------------------------------------------------------
// What the back store reads of its store

void AsyncStore::addUploadedFileUrl(const QString &localReference, const QString &mediaReference)
{
    m_media.addUploadedFileUrl(localReference, mediaReference);
}

void AsyncStore::setLastMetadatasCode(std::optional<QString> code)
{
    m_sync.setLastMetadatasCode(std::move(code));
}

} // namespace tabulon
