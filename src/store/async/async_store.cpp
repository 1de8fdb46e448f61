// The store's construction, life and the hooks of its loops.

#include "store/async/async_store.h"

#include "model/sheet_datas.h"
#include "parser/parser.h"
#include "store/async/binary_async_store.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/files_store.h"
#include "store/files/web_files_store.h"
#include "utils/logger.h"
#include "utils/test_run.h"

#include <QTimer>

namespace tabulon {

StoreStoppedException::StoreStoppedException()
    : std::runtime_error("Store stopped")
{
}

AsyncStoreBase::AsyncStoreBase(std::shared_ptr<CloudBackStore> backStore, FileItem fileItem)
    : backStore(std::move(backStore))
    , parser(std::make_shared<const Parser>())
    , fileItem(std::move(fileItem))
    , state(std::make_shared<StoreState>())
{
}

AsyncStoreBase::~AsyncStoreBase() = default;

const QString AsyncStore::kLocalRevision = QStringLiteral("local");

namespace {

bool inMemory(AsyncStore::LocalFiles kind)
{
    return kind == AsyncStore::LocalFiles::memory || (kind == AsyncStore::LocalFiles::automatic && TestRun::isActive());
}

} // namespace

std::unique_ptr<AbstractFilesStore> AsyncStore::makeFilesStore(const QString &spreadsheetId, LocalFiles kind)
{
    if (inMemory(kind))
        return std::make_unique<WebFilesStore>();
    return std::make_unique<FileStore>(spreadsheetId);
}

std::shared_ptr<AsyncStore> AsyncStore::create(std::shared_ptr<CloudBackStore> backStore, FileItem fileItem,
                                               LocalFiles files)
{
    return std::make_shared<AsyncStore>(Passkey{}, std::move(backStore), std::move(fileItem), files);
}

AsyncStore::AsyncStore(Passkey, std::shared_ptr<CloudBackStore> backStore, FileItem fileItem, LocalFiles files)
    : AsyncStoreBase(std::move(backStore), std::move(fileItem))
{
    filesStore = makeFilesStore(this->fileItem.id, files);
    // On disk the media store has a files store of its own over the same directory. An in-memory
    // store keeps its entries per instance, so there the media store shares the owner's: its
    // copies must be visible to the media read and go with the owner's clear.
    std::unique_ptr<AbstractFilesStore> mediaFiles;
    if (!inMemory(files))
        mediaFiles = makeFilesStore(this->fileItem.id, LocalFiles::disk);
    binaryAsyncStore = std::make_unique<BinaryAsyncStore>(*this, std::move(mediaFiles));
}

AsyncStore::~AsyncStore()
{
    // The shell may have bound a newer store to the same back store meanwhile.
    if (backStore && backStore->asyncStore() == static_cast<OwningStore *>(this))
        backStore->setAsyncStore(nullptr);
}

QCoro::Task<> AsyncStore::start()
{
    const auto self = shared_from_this();
    Logger::debug(QStringLiteral("Asyncstore start"));
    Logger::debug(QStringLiteral("Asyncstore loading local datas"));
    m_startBegun = true;
    std::exception_ptr failure;
    try {
        co_await loadMetadatas(true);
        co_await readSentRecordsLeft();
        const std::shared_ptr<const MetaDatasCache> metadata = metaDatasCache;
        if (!metadata)
            throw std::runtime_error("no local metadata");
        // The sheets with a local copy first: their reading is the disk's work, which the wait
        // for the caches lets run to its end; then those that the service must give.
        QStringList copied;
        QStringList uncopied;
        for (const auto &[name, sheet] : metadata->metaDatas.sheets) {
            const std::optional<SheetMatrix> copy = co_await loadLocalSheetCopy(name);
            (copy ? copied : uncopied).append(name);
        }
        co_await _updaleLocalSheetsDatas(copied);
        m_localCopiesLoaded.fire();
        co_await _updaleLocalSheetsDatas(uncopied);
    } catch (...) {
        failure = std::current_exception();
    }
    m_localCopiesLoaded.fire();
    if (failure)
        Logger::error(QStringLiteral("Asyncstore start() ERROR  ") + Logger::describe(failure));
    spawn(refreshTread());
    binaryAsyncStore->start();
}

void AsyncStore::stop()
{
    Logger::debug(QStringLiteral("Asyncstore stop"));
    syncLoopOn = false;
    m_stopFlag.stop();
    binaryAsyncStore->stop();
}

void AsyncStore::close()
{
    m_closed = true;
    filesStore->close();
    binaryAsyncStore->close();
}

QCoro::Task<> AsyncStore::clear()
{
    const auto self = shared_from_this();
    Logger::debug(QStringLiteral("clear"));
    ++m_localCopiesGeneration;
    m_localCopies.clear();
    m_sent = SentRecords();
    co_await filesStore->clear();
    co_await binaryAsyncStore->clear();
    sheetCaches.clear();
    m_sheetBuilds.clear();
    m_copyRevisions.clear();
    // Thumbnails too: their copies went with the directory.
    m_media.clear();
    metaDatasCache.reset();
}

// ---------------------------------------------------------------------------------------------
// What the back store reads of its store

void AsyncStore::addUploadedFileUrl(const QString &localReference, const QString &mediaReference)
{
    m_media.addUploaded(localReference, mediaReference);
}

void AsyncStore::setLastMetadatasCode(std::optional<QString> code)
{
    lastMetadatasCode = std::move(code);
}

} // namespace tabulon
