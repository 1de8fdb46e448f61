// The cache part of the store: the structure and the sheets as last read; the entry points of
// what the local replica makes: the sheet caches, the data checksum, the reads of one check or
// plan and the removal plan.

#include "store/async/async_store.h"

#include "model/file_update.h"
#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "parser/parser.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "store/files/abstract_store.h"
#include "store/live_manager.h"
#include "utils/logger.h"

#include <QElapsedTimer>

#include <stdexcept>

namespace tabulon {

namespace {

constexpr int kCachesWaitSeconds = 10;

// The local copy that holds the structure's grid.
const QString kMetadataCopy = QStringLiteral("META_DATAS");

// Loads a sheet for waitForStoreCachesAvailable, which reports what stays missing itself.
QCoro::Task<> loadQuietly(std::shared_ptr<AsyncStore> store, QString sheetName)
{
    try {
        co_await store->getDatas(sheetName);
    } catch (...) {
        Logger::debug(QStringLiteral("load of ") + sheetName + QStringLiteral(" failed: ")
                      + Logger::describe(std::current_exception()));
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Structure

// From the local copy "META_DATAS" when `localOnly` is set or the service is not available
// (revision ""), otherwise from the service's "_METADATAS" sheet, saved as the local copy (revision:
// the summary's for "_METADATAS", else ""). Without grid rows nothing changes.
QCoro::Task<> AsyncStore::loadMetadatas(bool localOnly)
{
    const auto self = shared_from_this();
    std::optional<SheetMatrix> rows;
    const bool fromService = !localOnly && m_backStore->available();
    if (fromService) {
        const SheetMatrix read = co_await m_backStore->getMetadatasDatasRows();
        co_await saveLocalSheetCopy(kMetadataCopy, read);
        rows = read;
    } else {
        rows = co_await m_local.loadLocalSheetCopy(kMetadataCopy);
    }
    if (!rows)
        co_return;
    auto loaded = std::make_shared<MetaDatasCache>();
    const QList<QStringList> grid = rows->toLists();
    loaded->metaDatas.views = m_parser->parseForms(grid);
    loaded->metaDatas.sheets = m_parser->parseDescriptors(grid);
    if (fromService) {
        const SpreadsheetInfos infos = co_await getSpreadsheetInfos();
        const auto entry = infos.sheets.find(QString::fromLatin1(kMetadataSheetName));
        if (entry != infos.sheets.end())
            loaded->revision = entry->second.revision;
    }
    m_local.putMetaDatasCache(std::move(loaded));
}

// The loaded record itself (replaced whole, never changed), waiting in 1-second steps until one is
// loaded; StoreStoppedException once the store is stopped without one.
QCoro::Task<std::shared_ptr<const MetaDatasCache>> AsyncStore::waitForMetadatas()
{
    const auto self = shared_from_this();
    while (true) {
        if (metaDatasCache()) {
            std::shared_ptr<const MetaDatasCache> loaded = metaDatasCache();
            co_return loaded;
        }
        // A waiter would otherwise keep a stopped store alive, polling for ever.
        if (isStopped())
            throw StoreStoppedException();
        co_await delay(1s);
    }
}

QCoro::Task<MetaDatas> AsyncStore::getMetadatas()
{
    const std::shared_ptr<const MetaDatasCache> loaded = co_await waitForMetadatas();
    MetaDatas metadata = loaded->metaDatas;
    co_return metadata;
}

QCoro::Task<std::optional<SheetDescriptor>> AsyncStore::loadDescriptor(QString sheetName)
{
    const std::shared_ptr<const MetaDatasCache> loaded = co_await waitForMetadatas();
    std::optional<SheetDescriptor> descriptor;
    if (const SheetDescriptor *sheet = describedSheet(loaded, sheetName))
        descriptor = *sheet;
    co_return descriptor;
}

// ---------------------------------------------------------------------------------------------
// Sheets as last read

QCoro::Task<> AsyncStore::saveLocalSheetCopy(QString sheetName, SheetMatrix rows, std::optional<quint64> marksBeforeRead)
{
    const auto self = shared_from_this();
    co_await m_local.saveLocalSheetCopy(std::move(sheetName), std::move(rows), marksBeforeRead);
}

QCoro::Task<SheetMatrix> AsyncStore::loadBackstoreDatas(const MetaDatas &metadata, QString sheetName)
{
    const auto self = shared_from_this();
    SheetMatrix matrix = co_await m_sync.loadBackstoreDatas(metadata, std::move(sheetName));
    co_return matrix;
}

bool AsyncStore::checkIdentifiers(const SheetMatrix &matrix, int columnPosition, const QString &sheetName) const
{
    // The rows come from the back store's copy, which counts its "?" cells: scanned only when
    // there is one, to report them.
    if (m_backStore->unfinishedKeyIn(matrix, columnPosition) == false)
        return false;
    return SyncEngine::checkIdentifiers(matrix, columnPosition, sheetName);
}

QCoro::Task<SheetMatrix> AsyncStore::getLastSheetMatrix(QString sheetName, bool forceReload)
{
    const auto self = shared_from_this();
    const std::shared_ptr<const MetaDatasCache> loaded = co_await waitForMetadatas();
    const std::optional<SheetMatrix> copy = co_await m_local.loadLocalSheetCopy(sheetName);
    const bool serviceReadWanted = forceReload || !copy;
    if (!m_backStore->available() || !serviceReadWanted) {
        if (!copy)
            throw UnavailableSheetsException({sheetName});
        SheetMatrix rows = *copy;
        co_return rows;
    }
    // The summary in hand was read before these rows: they are at least that recent. A summary
    // stored while they are read may be more recent than they are, so it is taken now.
    const QString revision = m_sync.listedRevision(sheetName).value_or(kLocalRevision);
    const quint64 marks = m_local.sentMarks();
    // The copy's rows are the store's cells: a whole read shares their texts.
    if (copy)
        m_backStore->offerKnownRows(sheetName, *copy);
    SheetMatrix matrix;
    try {
        matrix = co_await readServiceSheet(loaded, sheetName);
    } catch (...) {
        m_backStore->withdrawKnownRows(sheetName);
        throw;
    }
    m_backStore->withdrawKnownRows(sheetName);
    co_await saveLocalSheetCopy(sheetName, matrix, marks);
    m_local.setCopyRevision(sheetName, revision);
    co_return matrix;
}

QCoro::Task<SheetMatrix> AsyncStore::readServiceSheet(std::shared_ptr<const MetaDatasCache> loaded, QString sheetName)
{
    const auto self = shared_from_this();
    SheetMatrix matrix = co_await loadBackstoreDatas(loaded->metaDatas, sheetName);
    // A "?" key is a row the service had not finished writing: read once more.
    const SheetDescriptor *sheet = describedSheet(loaded, sheetName);
    const int keyColumn = int(sheet->storedColumnNames().indexOf(sheet->primaryKey));
    if (keyColumn >= 0 && checkIdentifiers(matrix, keyColumn, sheetName))
        matrix = co_await loadBackstoreDatas(loaded->metaDatas, sheetName);
    co_return matrix;
}

QCoro::Task<std::optional<LocalReplica::FirstRead>> AsyncStore::readSheetForFirstBuild(QString sheetName)
{
    const auto self = shared_from_this();
    const std::shared_ptr<const MetaDatasCache> loaded = co_await waitForMetadatas();
    if (!m_backStore->available() || !describedSheet(loaded, sheetName))
        co_return std::nullopt;
    // As getLastSheetMatrix takes them: the summary in hand and the marks, before the rows.
    LocalReplica::FirstRead read;
    read.revision = m_sync.listedRevision(sheetName).value_or(kLocalRevision);
    read.marksBeforeRead = m_local.sentMarks();
    read.structure = loaded;
    read.rows = co_await readServiceSheet(loaded, sheetName);
    co_return read;
}

// The sheet's rows as last read from the service: the local copy, unless `forceReload` is set or
// there is none, in which case (when the service is available) the sheet is read from the service
// (twice when a key cell holds "?"), saved as the local copy, and returned. Fails with
// UnavailableSheetsException naming the sheet when there is neither a copy nor the service.
QCoro::Task<RawRows> AsyncStore::getLastSheetRawData(QString sheetName, bool forceReload)
{
    const auto self = shared_from_this();
    const SheetMatrix matrix = co_await getLastSheetMatrix(sheetName, forceReload);
    const std::shared_ptr<const MetaDatasCache> loaded = co_await waitForMetadatas();
    RawRows rows = transformSheetRowsToMap(matrix, loaded->metaDatas, sheetName);
    co_return rows;
}

// StoreSheetException when `metadata` does not describe the sheet.
RawRows AsyncStore::transformSheetRowsToMap(const SheetMatrix &matrix, const MetaDatas &metadata,
                                            const QString &sheetName) const
{
    const auto sheet = metadata.sheets.find(sheetName);
    if (sheet == metadata.sheets.end())
        throw StoreSheetException(sheetName);
    const PersistentColumns &columns = sheet->second.columns;
    RawRows rows;
    rows.reserve(matrix.size());
    for (const SheetMatrix::Row &cells : matrix) {
        RawRow row;
        row.reserve(columns.size());
        qsizetype j = 0;
        for (const auto &[name, column] : columns) {
            row.insert({name, j < cells.size() ? cells.at(j) : QString(QLatin1String(""))});
            ++j;
        }
        rows.append(std::move(row));
    }
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Sheet caches

QCoro::Task<RawRows> AsyncStore::loadRawDatas(QString sheetName, bool forceReload)
{
    const auto self = shared_from_this();
    RawRows rows = co_await m_local.loadRawDatas(std::move(sheetName), forceReload);
    co_return rows;
}

QCoro::Task<> AsyncStore::loadUIDatasSync(QString sheetName, bool forceReload, CacheLockHeld held)
{
    const auto self = shared_from_this();
    co_await m_local.loadUIDatasSync(std::move(sheetName), forceReload, held);
}

void AsyncStore::_clearVirtualColumns()
{
    m_local._clearVirtualColumns();
}

QCoro::Task<> AsyncStore::_updaleLocalSheetDatas(QString sheetName)
{
    const auto self = shared_from_this();
    co_await m_local._updaleLocalSheetDatas(std::move(sheetName));
}

QCoro::Task<> AsyncStore::_updaleLocalSheetDatas(QString sheetName, CacheLockHeld held)
{
    const auto self = shared_from_this();
    co_await m_local._updaleLocalSheetDatas(std::move(sheetName), held);
}

QCoro::Task<> AsyncStore::_loadUISheetDatas(QString sheetName)
{
    const auto self = shared_from_this();
    co_await m_local._loadUISheetDatas(std::move(sheetName));
}

QCoro::Task<> AsyncStore::_loadUISheetDatas(QString sheetName, CacheLockHeld held)
{
    const auto self = shared_from_this();
    co_await m_local._loadUISheetDatas(std::move(sheetName), held);
}

QCoro::Task<std::shared_ptr<SheetDatas>> AsyncStore::getDatas(QString sheetName)
{
    const auto self = shared_from_this();
    std::shared_ptr<SheetDatas> datas = co_await m_local.getDatas(std::move(sheetName));
    co_return datas;
}

std::shared_ptr<SheetDatas> AsyncStore::getSheetDatas(const QString &sheetName) const
{
    return m_local.getSheetDatas(sheetName);
}

// Waits for the structure, starts loading every sheet it lists, and waits until all are cached,
// looking every 100 ms; after 10 seconds (scaled) fails with UnavailableSheetsException listing the
// sheets still missing, in structure order. The 10 seconds count from the moment the store's start
// has read the local copies: reading the disk is not waiting for the service.
QCoro::Task<> AsyncStore::waitForStoreCachesAvailable()
{
    const auto self = shared_from_this();
    const std::shared_ptr<const MetaDatasCache> loaded = co_await waitForMetadatas();
    if (m_startBegun)
        co_await m_localCopiesLoaded.wait();
    QElapsedTimer elapsed;
    elapsed.start();
    QStringList names;
    for (const auto &[name, sheet] : loaded->metaDatas.sheets)
        names.append(name);
    // The loads queue on the cache lock; this only watches them.
    for (const QString &name : std::as_const(names))
        spawn(loadQuietly(self, name));
    const qint64 limit = TimeFactor::scale(std::chrono::seconds(kCachesWaitSeconds)).count();
    while (true) {
        QStringList missing;
        for (const QString &name : std::as_const(names)) {
            if (!sheetCaches().contains(name))
                missing.append(name);
        }
        if (missing.isEmpty())
            co_return;
        if (elapsed.elapsed() >= limit)
            throw UnavailableSheetsException(missing);
        co_await delay(100ms);
    }
}

// ---------------------------------------------------------------------------------------------
// Summary and checksum

QCoro::Task<SpreadsheetInfos> AsyncStore::getSpreadsheetInfos()
{
    const auto self = shared_from_this();
    SpreadsheetInfos infos = co_await m_sync.getSpreadsheetInfos();
    co_return infos;
}

QCoro::Task<QString> AsyncStore::computeSheetsChecksum()
{
    const auto self = shared_from_this();
    const QString checksum = co_await m_sync.computeSheetsChecksum();
    co_return checksum;
}

// The record's values of the sheet's stored columns, in column order. StoreSheetException when the
// structure does not describe the record's sheet.
RawRow AsyncStore::formatExternalDatas(const FileUpdate &update) const
{
    return m_local.formatExternalDatas(update);
}

// ---------------------------------------------------------------------------------------------
// Figures

// The journal records other than "removeFromCache", with the sync loop's figures.
QCoro::Task<DatasStats> AsyncStore::readDatasStats()
{
    const auto self = shared_from_this();
    DatasStats stats;
    stats.pendingUpdates = co_await m_local.pendingUpdates();
    stats.running = running();
    stats.secondsToNext = secondsToNext();
    stats.lastRound = lastRound();
    co_return stats;
}

QCoro::Task<bool> AsyncStore::hasUpdates()
{
    const auto self = shared_from_this();
    const bool any = co_await m_local.hasUpdates();
    co_return any;
}

// Asks the live-update service to refresh the open data page (200 ms later, when still shown).
QCoro::Task<> AsyncStore::updateLiveEditors()
{
    co_await LiveManager::instance().updateLiveEditors();
}

// ---------------------------------------------------------------------------------------------
// Reads for one check or plan

QCoro::Task<RawRows> AsyncStore::getDataCache(DatasCache &datasCache, QString sheetName, bool replayJournal)
{
    const auto self = shared_from_this();
    RawRows rows = co_await m_local.getDataCache(datasCache, std::move(sheetName), replayJournal);
    co_return rows;
}

// ---------------------------------------------------------------------------------------------
// The removal plan

QCoro::Task<> AsyncStore::prepareCascadeRemove(CascadeRemovePlan &plan, QString sheetName, QString key)
{
    const auto self = shared_from_this();
    co_await m_local.prepareCascadeRemove(plan, std::move(sheetName), std::move(key));
}

QCoro::Task<> AsyncStore::prepareCascadeRemoveAt(CascadeRemovePlan &plan, QString sheetName, int position)
{
    const auto self = shared_from_this();
    co_await m_local.prepareCascadeRemoveAt(plan, std::move(sheetName), position);
}

} // namespace tabulon
