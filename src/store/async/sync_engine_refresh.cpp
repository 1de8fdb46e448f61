// The refresh of the spreadsheet from the service, the reconciliation after a run of stale
// answers, and the structure's save.

#include "store/async/sync_engine.h"

#include "model/store_exceptions.h"
#include "parser/parser.h"
#include "store/async/local_replica.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "utils/logger.h"
#include "utils/shell_hooks.h"

namespace tabulon {

namespace {

QString metadataSheet()
{
    return QString::fromLatin1(kMetadataSheetName);
}

QString bracketed(const QStringList &names)
{
    return QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The "_METADATAS" revision of a summary; "" when it lists no such sheet, as a structure read
// without one has.
QString metadataRevisionOf(const SpreadsheetInfos &infos)
{
    const auto entry = infos.sheets.find(metadataSheet());
    return entry == infos.sheets.end() ? QString() : entry->second.revision;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The stale-data retry's hooks

SyncEngine::StaleDataHooks SyncEngine::staleDataHooks()
{
    // The retry is awaited from one of the store's operations, which keeps the engine alive.
    StaleDataHooks hooks;
    hooks.checksum = [this] { return computeSheetsChecksum(); };
    hooks.refresh = [this](ServiceLockHeld held) { return _checkAndRefresh(held); };
    hooks.reconcile = [this](ServiceLockHeld held) { return reconcileWithService(held); };
    return hooks;
}

QCoro::Task<QString> SyncEngine::computeSheetsChecksum()
{
    const SpreadsheetInfos infos = co_await getSpreadsheetInfos();
    co_return m_local.sheetsChecksum(infos);
}

QCoro::Task<> SyncEngine::reconcileWithService(ServiceLockHeld held)
{
    // Twenty stale answers make the local view the least trustworthy: act on what the service
    // holds, and only when it held still while it was read.
    const SpreadsheetInfos before = co_await m_backStore->getSpreadsheetInfos();
    const SheetMatrix read = co_await m_backStore->getMetadatasDatasRows();
    const QList<QStringList> grid = read.toLists();
    const SpreadsheetInfos after = co_await m_backStore->getSpreadsheetInfos();
    if (before.revision != after.revision || before.sheets != after.sheets) {
        Logger::debug(QStringLiteral("Reconciliation skipped: the spreadsheet changed while it was read"));
        co_return;
    }
    MetaDatas described;
    described.sheets = m_parser->parseDescriptors(grid);
    described.views = m_parser->parseForms(grid);
    if (described.sheets.empty()) {
        Logger::debug(QStringLiteral("Reconciliation skipped: the service's metadata describes no sheet"));
        co_return;
    }

    // A sheet that the structure does not describe is never cached, so the checksum never covers
    // it and every write would fail: it goes.
    QStringList undescribed;
    QList<qint64> undescribedIds;
    for (const auto &[name, sheet] : after.sheets) {
        if (name != metadataSheet() && !described.sheets.contains(name)) {
            undescribed.append(name);
            undescribedIds.append(sheet.id);
        }
    }
    if (!undescribed.isEmpty()) {
        Logger::debug(QStringLiteral("Sheet found in spreadsheetInfos and NOT in METADATAS : ") + bracketed(undescribed));
        for (const qint64 id : std::as_const(undescribedIds))
            co_await m_backStore->deleteSheetById(id);
    }

    QStringList unlisted;
    for (const auto &[name, sheet] : described.sheets) {
        if (!after.sheets.contains(name))
            unlisted.append(name);
    }
    if (!unlisted.isEmpty()) {
        Logger::debug(QStringLiteral("Sheet found in metadatas and NOT in spreadsheetInfos : ") + bracketed(unlisted));
        MetaDatas kept = described;
        for (const QString &name : std::as_const(unlisted))
            kept.sheets.erase(name);
        co_await saveMetadatasWithRetry(held, kept, metadataRevisionOf(after), StaleDataEnd::fail);
    }
}

// ---------------------------------------------------------------------------------------------
// The structure's save

QCoro::Task<> SyncEngine::_updateMetadatasInternal(ServiceLockHeld held, MetaDatas metadata, QString baseRevision)
{
    co_await saveMetadatasWithRetry(held, std::move(metadata), std::move(baseRevision), StaleDataEnd::reconcile);
}

QCoro::Task<> SyncEngine::saveMetadatasWithRetry(ServiceLockHeld held, MetaDatas metadata, QString baseRevision,
                                                 StaleDataEnd end)
{
    if (!m_backStore->available())
        throw BackStoreHttpException(401);
    const QList<QStringList> grid = m_parser->formatMetadatas(metadata);
    auto attempts = std::make_shared<int>(0);
    StaleDataStep step = [this, grid, baseRevision, attempts](ServiceLockHeld, QString checksum) {
        return saveMetadatasAttempt(grid, baseRevision, (*attempts)++ > 0, std::move(checksum));
    };
    co_await runStaleDataRetry(held, std::move(step), end, staleDataHooks());
    co_await _checkAndRefresh(held);
}

QCoro::Task<> SyncEngine::saveMetadatasAttempt(QList<QStringList> grid, QString baseRevision, bool afterRefresh,
                                               QString checksum)
{
    // Resending the grid after another client changed the structure would erase that change:
    // rows would then be read one column off.
    if (afterRefresh) {
        const SpreadsheetInfos infos = co_await getSpreadsheetInfos();
        if (metadataRevisionOf(infos) != baseRevision) {
            Logger::debug(QStringLiteral("The structure changed on the service during the save: not sent again"));
            throw StaleDataException();
        }
    }
    co_await m_backStore->saveMetadatas(grid, checksum);
}

// ---------------------------------------------------------------------------------------------
// The refresh from the service

QCoro::Task<> SyncEngine::checkAndRefresh()
{
    std::function<QCoro::Task<>(ServiceLockHeld)> refresh = [this](ServiceLockHeld held) {
        return _checkAndRefresh(held);
    };
    co_await underServiceLock(std::move(refresh));
}

QCoro::Task<> SyncEngine::_checkAndRefresh(ServiceLockHeld held)
{
    return refreshFromService(held, std::nullopt);
}

QCoro::Task<> SyncEngine::_checkAndRefresh(ServiceLockHeld held, CacheLockHeld cacheHeld)
{
    return refreshFromService(held, cacheHeld);
}

QCoro::Task<> SyncEngine::refreshFromService(ServiceLockHeld, std::optional<CacheLockHeld> cacheHeld)
{
    while (true) {
        const std::optional<RefreshRead> read = co_await readForRefresh();
        if (!read)
            co_return;
        if (cacheHeld) {
            co_await installRefresh(*read, *cacheHeld);
            co_return;
        }
        const CacheLock::Guard guard = co_await m_local.cacheLock().lock();
        if (co_await installRefresh(*read, guard))
            co_return;
    }
}

QCoro::Task<std::optional<SyncEngine::RefreshRead>> SyncEngine::readForRefresh()
{
    if (!m_backStore->available())
        co_return std::nullopt;
    co_await waitForBackStoreBinding();
    const std::optional<QString> previousRevision = spreadsheetRevision();

    RefreshRead read;
    try {
        read.infos = co_await refreshSpreadsheetInfos(std::nullopt);
    } catch (const BackStoreHttpException &e) {
        if (e.statusCode() == 403)
            ShellHooks::instance()->didUpdateSheetStoreForbidden(m_spreadsheetId);
        else if (e.statusCode() == 404)
            ShellHooks::instance()->didUpdateSheetStoreNotFound(m_spreadsheetId);
        throw;
    }
    const SpreadsheetInfos &infos = read.infos;
    read.revisionMoved = previousRevision && previousRevision != infos.revision;
    setSpreadsheetRevision(infos.revision);
    Logger::debug((previousRevision == infos.revision ? QStringLiteral("revision NOT changed ! ")
                                                      : QStringLiteral("revision changed ! "))
                  + infos.revision);

    const auto metadataEntry = infos.sheets.find(metadataSheet());
    const bool structureReloaded = !m_local.metaDatasCache()
        || (m_backStore->available()
            && (metadataEntry == infos.sheets.end()
                || metadataEntry->second.revision != m_local.metaDatasCache()->revision));
    if (structureReloaded)
        co_await m_store.loadMetadatas(!m_backStore->available());
    read.structure = m_local.metaDatasCache();
    if (!read.structure)
        co_return read;

    try {
        for (const auto &[name, sheet] : read.structure->metaDatas.sheets) {
            const auto cache = m_local.sheetCaches().find(name);
            const auto listed = infos.sheets.find(name);
            const bool changed = cache == m_local.sheetCaches().end() || listed == infos.sheets.end()
                || listed->second.revision != cache->second.revision;
            if (!changed && !structureReloaded)
                continue;
            SheetRead sheetRead{name, std::nullopt, {}};
            if (changed && m_backStore->available()) {
                // The summary in hand was read before these rows: they are at least that recent.
                sheetRead.revision = listedRevision(name).value_or(LocalReplica::kLocalRevision);
                sheetRead.rows = co_await m_store.readServiceSheet(read.structure, name);
            }
            read.sheets.append(std::move(sheetRead));
        }
    } catch (...) {
        read.failure = std::current_exception();
    }
    co_return read;
}

QCoro::Task<bool> SyncEngine::installRefresh(const RefreshRead &read, CacheLockHeld held)
{
    // The rows were read for that structure: under another one their cells may mean otherwise.
    if (read.structure != m_local.metaDatasCache()) {
        if (read.failure)
            std::rethrow_exception(read.failure);
        Logger::debug(QStringLiteral("The structure changed during the refresh: the sheets are read again"));
        co_return false;
    }
    // The journal as it is now, local writes made during the read included, is replayed over the
    // rows.
    for (const SheetRead &sheet : read.sheets) {
        if (sheet.rows) {
            // Marks are made under serviceLock, which the refresh holds: the rows were read after
            // every record marked so far reached the service. The disk's copy is written once the
            // lock is let go: a local write waits for the memory work only.
            m_local.keepCopyToWrite(sheet.name, *sheet.rows);
            m_local.setCopyRevision(sheet.name, sheet.revision);
            co_await m_local._loadUISheetDatas(sheet.name, held, *sheet.rows);
        } else {
            co_await m_local._updaleLocalSheetDatas(sheet.name, held);
        }
    }
    spawnOwedCopyWrites();
    if (read.failure)
        std::rethrow_exception(read.failure);
    if (read.structure) {
        QStringList gone;
        for (const auto &[name, cache] : m_local.sheetCaches()) {
            if (!read.structure->metaDatas.sheets.contains(name))
                gone.append(name);
        }
        for (const QString &name : std::as_const(gone)) {
            Logger::debug(QStringLiteral("remove sheet cache ") + name);
            m_local.forgetSheet(name);
        }
    }
    ShellHooks::instance()->didUpdateSheetStore(read.infos, lastMetadatasCode().value_or(QStringLiteral("OK")));
    // What another client changed is in the caches now: the lists and forms show it at once.
    if (read.revisionMoved)
        m_store.rowsChanged();
    co_return true;
}

} // namespace tabulon
