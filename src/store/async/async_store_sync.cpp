// The sync part of the store: the pass that every sender of the journal shares (the sync loop,
// the stale-data retry and the error state are SyncEngine's), the sending of one record, the
// reconciliation after a run of stale answers, and the refresh of the spreadsheet from the
// service.
//
// Every pass, every write to the service and every refresh runs under serviceLock. Refreshes
// therefore never interleave: a sheet cache always takes its revision from the summary that was
// read for it, never from a newer one stored by a refresh that finished first.

#include "store/async/async_store.h"

#include "model/store_exceptions.h"
#include "parser/parser.h"
#include "store/async/async_store_constraints.h"
#include "store/async/cascade_remove_plan.h"
#include "store/async/journal_actions.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "store/files/abstract_store.h"
#include "store/files/journal_state.h"
#include "utils/logger.h"
#include "utils/shell_hooks.h"

#include <algorithm>

namespace tabulon {

namespace {

using namespace journal;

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
// The sync loop

QCoro::Task<> AsyncStore::refreshTread()
{
    // The loop calls the pass only while it holds this store.
    SyncEngine::LoopPass pass = [this] { return synchronizeDatas(SyncPassShape::syncLoop); };
    return m_sync.runSyncLoop(weak_from_this(), m_stopFlag, std::move(pass));
}

QCoro::Task<> AsyncStore::_executeServiceSynchronized(std::function<QCoro::Task<>(ServiceLockHeld)> makeTask)
{
    const auto self = shared_from_this();
    co_await m_sync.underServiceLock(std::move(makeTask));
}

// ---------------------------------------------------------------------------------------------
// The pass

QCoro::Task<> AsyncStore::synchronizeDatas(SyncPassShape shape)
{
    const auto self = shared_from_this();
    std::function<QCoro::Task<>(ServiceLockHeld)> pass = [self, shape](ServiceLockHeld held) {
        return self->_synchronizeDatas(held, shape);
    };
    co_await _executeServiceSynchronized(std::move(pass));
}

QCoro::Task<> AsyncStore::_synchronizeDatas(ServiceLockHeld held, SyncPassShape shape)
{
    const auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        if (m_backStore->available())
            co_await sendJournal(held, shape);
        m_sync.clearPassFailure();
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever the pass sent leaves the journal with the copies that show it.
    try {
        co_await commitSentRecords(held);
    } catch (...) {
        Logger::error(QStringLiteral("Asyncstore sent records kept in the journal: ")
                      + Logger::describe(std::current_exception()));
    }
    if (!failure)
        co_return;
    m_sync.recordPassFailure(failure);
    if (shape.silentMode)
        co_return;
    if (shape.gridSelfRefreshingMode)
        std::rethrow_exception(failure);
    spawn(updateLiveEditors());
}

QCoro::Task<> AsyncStore::sendJournal(ServiceLockHeld held, SyncPassShape shape)
{
    const auto self = shared_from_this();
    Logger::debug(QStringLiteral("apply updates"));
    QList<FileUpdate> journal = co_await filesStore()->loadSheetUpdates();
    const bool wasEmpty = journal.isEmpty();
    if (shape.onlyFirst) {
        if (!journal.isEmpty())
            co_await sendAndDrop(held, journal.first());
    } else {
        while (!journal.isEmpty()) {
            const FileUpdate head = journal.first();
            if (!shape.forcePastCancellable && m_undo.cancelWindowOpen() && head.action == kRemove) {
                Logger::debug(QStringLiteral("_synchronizeDatas cancellable remove"));
                break;
            }
            // The rest waits for a later pass.
            if (!m_backStore->available())
                break;
            co_await sendAndDrop(held, head);
            journal = co_await filesStore()->loadSheetUpdates();
        }
    }
    if (shape.gridSelfRefreshingMode) {
        m_sync.markRevisionNotified();
        co_return;
    }
    if (wasEmpty)
        co_await _checkAndRefresh(held);
    if (!m_sync.revisionNotified()) {
        spawn(updateLiveEditors());
        m_sync.markRevisionNotified();
    }
}

QCoro::Task<> AsyncStore::sendAndDrop(ServiceLockHeld held, FileUpdate update)
{
    const auto self = shared_from_this();
    m_local.beginSending(update);
    std::exception_ptr failure;
    try {
        co_await _writeUpdate(held, update);
        m_undo.recordSent(update);
        co_await _reloadUIDatasAfterAsyncUpdate(held, update);
    } catch (...) {
        failure = std::current_exception();
    }
    m_local.endSending();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<bool> AsyncStore::retry(bool skip)
{
    const auto self = shared_from_this();
    // The skip, its refresh and the pass form one exchange: a pass under way that sends the
    // failed record finishes first, and the skip then finds it gone instead of dropping the
    // record behind it, which never failed.
    std::function<QCoro::Task<>(ServiceLockHeld)> exchange = [self, skip](ServiceLockHeld held) {
        return self->retryExchange(held, skip);
    };
    co_await _executeServiceSynchronized(std::move(exchange));
    co_return true;
}

QCoro::Task<> AsyncStore::retryExchange(ServiceLockHeld guard, bool skip)
{
    const auto self = shared_from_this();
    if (skip && state()->failedUpdate) {
        const FileUpdate failed = *state()->failedUpdate;
        std::exception_ptr failure;
        try {
            // The skipped change was replayed into its sheet's cache and never reached the
            // service, whose revision therefore did not move: the refresh alone keeps it shown.
            if (co_await _reloadUIDatasAfterAsyncUpdate(guard, failed, false)) {
                m_undo.recordDropped(failed);
                // A removal hid rows of every sheet its cascade reached.
                QStringList sheets{failed.sheetName};
                if (failed.action == kRemove && metaDatasCache()) {
                    sheets.clear();
                    for (const auto &[name, sheet] : metaDatasCache()->metaDatas.sheets)
                        sheets.append(name);
                }
                co_await _updaleLocalSheetsDatas(sheets);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            m_sync.recordPassFailure(failure);
            co_return;
        }
    }
    co_await _synchronizeDatas(guard, SyncPassShape::retry);
}

void AsyncStore::initErrorState()
{
    m_sync.initErrorState();
}

void AsyncStore::saveError(std::exception_ptr error, ErrorPhase phase)
{
    m_sync.saveError(std::move(error), phase);
}

// ---------------------------------------------------------------------------------------------
// Sending one record

QCoro::Task<> AsyncStore::_writeUpdate(ServiceLockHeld held, FileUpdate update)
{
    const auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        co_await sendRecord(held, update);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        throw UpdateException(update, failure);
}

QCoro::Task<> AsyncStore::sendRecord(ServiceLockHeld held, FileUpdate update)
{
    const auto self = shared_from_this();
    std::function<QCoro::Task<>(ServiceLockHeld, QString)> step;
    if (update.action == kCreate || update.action == kModify) {
        step = [self, update](ServiceLockHeld, QString checksum) {
            return self->writeRow(update, std::move(checksum));
        };
    } else if (update.action == kRemove) {
        step = [self, update](ServiceLockHeld, QString checksum) {
            return self->removeRows(update, std::move(checksum));
        };
    } else {
        co_return;
    }
    co_await withStaleDataRetry<void>(held, std::move(step));
}

QCoro::Task<> AsyncStore::checkSentRow(FileUpdate update)
{
    const auto self = shared_from_this();
    // Against the rows last read from the service, which another client may have changed since
    // the row was written here; a creation checks its unique constraints only.
    AsyncStoreConstraints checks(self);
    ConstraintCheckOptions options;
    options.checkPairing = update.action == kModify;
    co_await checks._checkConstraints(update.sheetName, update.datas, true, options);
}

QCoro::Task<> AsyncStore::writeRow(FileUpdate update, QString checksum)
{
    const auto self = shared_from_this();
    co_await checkSentRow(update);
    if (update.action == kCreate)
        co_await checkCreatedKeyFree(update);
    const CustomFileStates files = co_await _prepareUploadFiles(update);
    const std::shared_ptr<const MetaDatasCache> loaded = co_await waitForMetadatas();
    const RawRow values = formatExternalDatas(update);
    // What the write needs of this store is read here and handed over: the back store does not
    // call back into its store in the middle of a write.
    if (!loaded->metaDatas.sheets.contains(update.sheetName))
        throw StoreSheetException(update.sheetName);
    const SpreadsheetInfos infos = co_await getSpreadsheetInfos();
    const auto listed = infos.sheets.find(update.sheetName);
    if (listed == infos.sheets.end())
        throw BackStoreHttpException(404);
    SheetMatrix lastRows = co_await getLastSheetMatrix(update.sheetName, false);
    OrderedMap<QString, QString> uploadedFiles;
    OrderedMap<QString, QString> newMediaReferences;
    std::exception_ptr failure;
    try {
        co_await m_backStore->saveData(loaded->metaDatas, update.sheetName, values, files, listed->second.id,
                                     std::move(lastRows), uploadedFiles, newMediaReferences, checksum);
    } catch (...) {
        failure = std::current_exception();
    }
    // A row that failed after its files were uploaded names them by their media references when
    // it is sent again.
    for (const auto &[local, reference] : uploadedFiles)
        addUploadedFileUrl(local, reference);
    if (failure)
        std::rethrow_exception(failure);
    QList<std::optional<QString>> references;
    for (const auto &[position, file] : files)
        references.append(file.reference);
    spawn(removeLocalFiles(references));
}

QCoro::Task<> AsyncStore::checkCreatedKeyFree(FileUpdate update)
{
    const auto self = shared_from_this();
    const std::optional<SheetDescriptor> sheet = co_await loadDescriptor(update.sheetName);
    if (!sheet)
        throw StoreSheetException(update.sheetName);
    const QString &keyColumn = sheet->primaryKey;
    const QString key = update.datas.contains(keyColumn) ? update.datas.at(keyColumn) : QString();
    if (key.isEmpty())
        co_return;
    const RawRows rows = co_await getLastSheetRawData(update.sheetName, false);
    // The row the write would go over, as saveData picks it.
    const RawRow *held = nullptr;
    for (const RawRow &row : rows) {
        if (row.contains(keyColumn) && row.at(keyColumn) == key)
            held = &row;
    }
    if (!held)
        co_return;
    // Equal: this store's own append, whose answer was lost, sent again. Files aside: the record
    // holds local names where the service holds media references.
    for (const auto &[name, column] : sheet->columns) {
        if (!update.datas.contains(name) || column.type == column_type::picture()
            || column.type == column_type::document())
            continue;
        const QString cell = held->contains(name) ? held->at(name) : QString();
        if (cell != update.datas.at(name))
            throw StoreDuplicateKeyException(update.sheetName, key);
    }
}

QCoro::Task<> AsyncStore::removeRows(FileUpdate update, QString checksum)
{
    const auto self = shared_from_this();
    const std::shared_ptr<const MetaDatasCache> loaded = co_await waitForMetadatas();
    const auto sheet = loaded->metaDatas.sheets.find(update.sheetName);
    if (sheet == loaded->metaDatas.sheets.end())
        throw StoreSheetException(update.sheetName);
    const auto key = update.datas.find(sheet->second.primaryKey);
    if (key == update.datas.end())
        co_return;
    // Positions as the service holds the rows: the journal is not replayed.
    CascadeRemovePlan plan(loaded->metaDatas, false);
    co_await prepareCascadeRemove(plan, update.sheetName, key->second);
    co_await m_backStore->removeData(plan.items, checksum);
    spawn(removeLocalFiles(plan.medias));
}

QCoro::Task<CustomFileStates> AsyncStore::_prepareUploadFiles(FileUpdate update)
{
    const auto self = shared_from_this();
    const std::shared_ptr<const MetaDatasCache> loaded = co_await waitForMetadatas();
    const auto sheet = loaded->metaDatas.sheets.find(update.sheetName);
    if (sheet == loaded->metaDatas.sheets.end())
        throw StoreSheetException(update.sheetName);
    CustomFileStates files;
    int position = 0;
    for (const auto &[name, column] : sheet->second.columns) {
        const int at = position++;
        if (column.type != column_type::picture() && column.type != column_type::document())
            continue;
        CustomFileState file;
        const auto value = update.datas.find(name);
        if (update.modifiedFileUrls.contains(kRemovePrefix + name)) {
            file.changed = true;
        } else if (value != update.datas.end() && update.modifiedFileUrls.contains(value->second)) {
            const std::optional<QByteArray> bytes = co_await filesStore()->loadFile(value->second);
            file.reference = value->second;
            if (bytes) {
                file.changed = true;
                file.bytes = bytes;
            }
        } else if (value != update.datas.end()) {
            file.reference = value->second;
        }
        files.insert_or_assign(CustomFileState::keyOf(at), file);
    }
    co_return files;
}

QCoro::Task<> AsyncStore::removeLocalFiles(QList<std::optional<QString>> references)
{
    const auto self = shared_from_this();
    for (const std::optional<QString> &reference : references) {
        if (reference && reference->startsWith(kLocalPrefix))
            co_await filesStore()->removeFile(*reference);
    }
}

QCoro::Task<bool> AsyncStore::dropSentRecord(FileUpdate sent, bool reachedService, CacheLockHeld held)
{
    const auto self = shared_from_this();
    const bool dropped = co_await m_local.dropSentRecord(std::move(sent), reachedService, held);
    co_return dropped;
}

QCoro::Task<> AsyncStore::commitSentRecords(ServiceLockHeld)
{
    const auto self = shared_from_this();
    if (!m_local.anySent() || m_local.isClosed())
        co_return;
    // A sheet whose copy was not read since its record was sent is read now, when it can be.
    const QStringList awaiting = m_local.sheetsAwaitingCopy();
    for (const QString &name : awaiting) {
        if (!metaDatasCache() || !metaDatasCache()->metaDatas.sheets.contains(name)) {
            // A sheet that is gone has no copy to show the record.
            m_local.stopAwaitingCopy(name);
            continue;
        }
        if (!m_backStore->available())
            co_return;
        co_await getLastSheetMatrix(name, true);
    }
    if (m_local.copiesAwaited())
        co_return;
    const JournalState journal = co_await filesStore()->loadJournal();
    const QList<AbstractFilesStore::SheetCopy> copies = m_local.copiesForDrop();
    const quint64 marks = m_local.sentMarks();
    co_await filesStore()->dropSentSheetUpdates(journal.sent, copies);
    // Copies read while the drop was written are still to be written.
    m_local.forgetWrittenCopies(copies);
    if (m_local.sentMarks() != marks)
        co_return;
    const QHash<QString, SheetMatrix> left = m_local.endSent();
    for (auto copy = left.cbegin(); copy != left.cend(); ++copy)
        co_await filesStore()->saveSheetFile(copy.key(), copy.value());
}

QCoro::Task<> AsyncStore::readSentRecordsLeft()
{
    const auto self = shared_from_this();
    co_await m_local.readSentRecordsLeft();
}

QCoro::Task<bool> AsyncStore::_reloadUIDatasAfterAsyncUpdate(ServiceLockHeld held, FileUpdate sent,
                                                             bool reachedService)
{
    const auto self = shared_from_this();
    const CacheLock::Guard guard = co_await m_local.cacheLock().lock();
    const bool dropped = co_await dropSentRecord(sent, reachedService, guard);
    co_await _checkAndRefresh(held, guard);
    co_return dropped;
}

// ---------------------------------------------------------------------------------------------
// The stale-data retry

SyncEngine::StaleDataHooks AsyncStore::staleDataHooks()
{
    // Each hook holds the store: the retry keeps it alive until it ends.
    const auto self = shared_from_this();
    SyncEngine::StaleDataHooks hooks;
    hooks.checksum = [self] { return self->computeSheetsChecksum(); };
    hooks.refresh = [self](ServiceLockHeld held) { return self->_checkAndRefresh(held); };
    hooks.reconcile = [self](ServiceLockHeld held) { return self->reconcileWithService(held); };
    return hooks;
}

QCoro::Task<> AsyncStore::reconcileWithService(ServiceLockHeld held)
{
    const auto self = shared_from_this();
    // Twenty stale answers make the local view the least trustworthy: act on what the service
    // holds, and only when it held still while it was read.
    const SpreadsheetInfos before = co_await m_backStore->getSpreadsheetInfos();
    const SheetMatrix grid = co_await m_backStore->getMetadatasDatasRows();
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
        co_await saveMetadatasWithRetry(held, kept, metadataRevisionOf(after), SyncEngine::StaleDataEnd::fail);
    }
}

QCoro::Task<> AsyncStore::_updateMetadatasInternal(ServiceLockHeld held, MetaDatas metadata, QString baseRevision)
{
    co_await saveMetadatasWithRetry(held, std::move(metadata), std::move(baseRevision),
                                    SyncEngine::StaleDataEnd::reconcile);
}

QCoro::Task<> AsyncStore::saveMetadatasWithRetry(ServiceLockHeld held, MetaDatas metadata, QString baseRevision,
                                                 SyncEngine::StaleDataEnd end)
{
    const auto self = shared_from_this();
    if (!m_backStore->available())
        throw BackStoreHttpException(401);
    const SheetMatrix grid = m_parser->formatMetadatas(metadata);
    auto attempts = std::make_shared<int>(0);
    std::function<QCoro::Task<>(ServiceLockHeld, QString)> step = [self, grid, baseRevision,
                                                                   attempts](ServiceLockHeld, QString checksum) {
        return self->saveMetadatasAttempt(grid, baseRevision, (*attempts)++ > 0, std::move(checksum));
    };
    co_await SyncEngine::runStaleDataRetry(held, std::move(step), end, staleDataHooks());
    co_await _checkAndRefresh(held);
}

QCoro::Task<> AsyncStore::saveMetadatasAttempt(SheetMatrix grid, QString baseRevision, bool afterRefresh,
                                               QString checksum)
{
    const auto self = shared_from_this();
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

QCoro::Task<> AsyncStore::checkAndRefresh()
{
    const auto self = shared_from_this();
    std::function<QCoro::Task<>(ServiceLockHeld)> refresh = [self](ServiceLockHeld held) {
        return self->_checkAndRefresh(held);
    };
    co_await _executeServiceSynchronized(std::move(refresh));
}

QCoro::Task<SpreadsheetInfos> AsyncStore::_refreshSpreadsheetCacheAndSheet(std::optional<SpreadsheetInfos> infos)
{
    const auto self = shared_from_this();
    SpreadsheetInfos kept = co_await m_sync.refreshSpreadsheetInfos(std::move(infos));
    co_return kept;
}

QCoro::Task<> AsyncStore::_checkAndRefresh(ServiceLockHeld held)
{
    return refreshFromService(held, std::nullopt);
}

QCoro::Task<> AsyncStore::_checkAndRefresh(ServiceLockHeld held, CacheLockHeld cacheHeld)
{
    return refreshFromService(held, cacheHeld);
}

QCoro::Task<> AsyncStore::refreshFromService(ServiceLockHeld, std::optional<CacheLockHeld> cacheHeld)
{
    const auto self = shared_from_this();
    if (!m_backStore->available())
        co_return;
    co_await m_sync.waitForBackStoreBinding(this);
    const std::optional<QString> previousRevision = m_sync.spreadsheetRevision();

    SpreadsheetInfos infos;
    try {
        infos = co_await _refreshSpreadsheetCacheAndSheet(std::nullopt);
    } catch (const BackStoreHttpException &e) {
        if (e.statusCode() == 403)
            ShellHooks::instance()->didUpdateSheetStoreForbidden(m_fileItem.id);
        else if (e.statusCode() == 404)
            ShellHooks::instance()->didUpdateSheetStoreNotFound(m_fileItem.id);
        throw;
    }
    m_sync.setSpreadsheetRevision(infos.revision);
    Logger::debug((previousRevision == infos.revision ? QStringLiteral("revision NOT changed ! ")
                                                      : QStringLiteral("revision changed ! "))
                  + infos.revision);

    const auto metadataEntry = infos.sheets.find(metadataSheet());
    const bool reload = !metaDatasCache()
        || (m_backStore->available()
            && (metadataEntry == infos.sheets.end() || metadataEntry->second.revision != metaDatasCache()->revision));
    if (reload)
        co_await loadMetadatas(!m_backStore->available());

    if (const std::shared_ptr<const MetaDatasCache> loaded = metaDatasCache()) {
        for (const auto &[name, sheet] : loaded->metaDatas.sheets) {
            const auto cache = sheetCaches().find(name);
            const auto listed = infos.sheets.find(name);
            if (cache == sheetCaches().end() || listed == infos.sheets.end()
                || listed->second.revision != cache->second.revision) {
                if (cacheHeld)
                    co_await _loadUISheetDatas(name, *cacheHeld);
                else
                    co_await _loadUISheetDatas(name);
            } else if (reload) {
                // The new structure may read its cells otherwise.
                if (cacheHeld)
                    co_await _updaleLocalSheetDatas(name, *cacheHeld);
                else
                    co_await _updaleLocalSheetDatas(name);
            }
        }
        QStringList gone;
        for (const auto &[name, cache] : sheetCaches()) {
            if (!loaded->metaDatas.sheets.contains(name))
                gone.append(name);
        }
        for (const QString &name : std::as_const(gone)) {
            Logger::debug(QStringLiteral("remove sheet cache ") + name);
            m_local.dropSheetCache(name);
        }
    }
    ShellHooks::instance()->didUpdateSheetStore(infos, m_sync.lastMetadatasCode().value_or(QStringLiteral("OK")));
}

} // namespace tabulon
