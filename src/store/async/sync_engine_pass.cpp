// The pass that every sender of the journal shares, and the sending of one record.
//
// Every pass runs under serviceLock. Refreshes therefore never interleave: a sheet cache always
// takes its revision from the summary that was read for it, never from a newer one stored by a
// refresh that finished first.

#include "store/async/sync_engine.h"

#include "model/store_exceptions.h"
#include "store/async/async_store_constraints.h"
#include "store/async/cascade_remove_plan.h"
#include "store/async/journal_actions.h"
#include "store/async/local_replica.h"
#include "store/async/media_reader.h"
#include "store/async/replayed_sheet.h"
#include "store/async/undo_history.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/abstract_store.h"
#include "store/files/journal_state.h"
#include "utils/logger.h"

#include <algorithm>

namespace tabulon {

namespace {

using namespace journal;

// Awaits the task, keeping `owner` alive until it ends.
QCoro::Task<> whileHeld([[maybe_unused]] std::shared_ptr<void> owner, QCoro::Task<> task)
{
    co_await task;
}

// A change of a row that the service no longer holds (another client removed it) is appended:
// with the row's other cells as they stood here when it was journaled, not with "" in every cell
// the change left alone. A row the service holds keeps its own cells there.
RawRow wholeIfGone(const SheetDescriptor &sheet, RawRow values, const RecordTexts &rowCells, const SheetMatrix &rows,
                   const CloudBackStore::KeyRowLookup &keyRow)
{
    const auto key = values.find(sheet.primaryKey);
    if (key == values.end() || key->second.isEmpty())
        return values;
    if (CloudBackStore::lastRowWithKey(rows, sheet.columns, sheet.primaryKey, key->second, keyRow) >= 0)
        return values;
    for (const auto &[name, column] : sheet.columns) {
        const auto cell = rowCells.find(name);
        if (!values.contains(name) && cell != rowCells.end())
            values.insert({name, cell->second});
    }
    return values;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The pass

QCoro::Task<> SyncEngine::synchronizeDatas(SyncPassShape shape)
{
    std::function<QCoro::Task<>(ServiceLockHeld)> pass = [this, shape](ServiceLockHeld held) {
        return _synchronizeDatas(held, shape);
    };
    co_await underServiceLock(std::move(pass));
}

QCoro::Task<> SyncEngine::_synchronizeDatas(ServiceLockHeld held, SyncPassShape shape)
{
    std::exception_ptr failure;
    try {
        if (m_backStore->available())
            co_await sendJournal(held, shape);
        clearPassFailure();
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
    recordPassFailure(failure);
    if (shape.silentMode)
        co_return;
    if (shape.gridSelfRefreshingMode)
        std::rethrow_exception(failure);
    spawn(m_store.updateLiveEditors());
}

QCoro::Task<> SyncEngine::sendJournal(ServiceLockHeld held, SyncPassShape shape)
{
    Logger::debug(QStringLiteral("apply updates"));
    // The records a mark left serve the reads of this pass only.
    struct LetGo {
        LocalReplica &local;
        ~LetGo() { local.forgetWaitingLeft(); }
    } letGo{m_local};
    // Only the oldest record is kept while it is sent: a journal held meanwhile would be copied
    // by every local write appended to it.
    std::optional<FileUpdate> head = co_await oldestWaiting();
    const bool wasEmpty = !head;
    if (shape.onlyFirst) {
        if (head)
            co_await sendAndDrop(held, *head);
    } else {
        while (head) {
            if (!shape.forcePastCancellable && m_undo.cancelWindowOpen() && head->action == kRemove) {
                Logger::debug(QStringLiteral("_synchronizeDatas cancellable remove"));
                break;
            }
            // The rest waits for a later pass.
            if (!m_backStore->available())
                break;
            co_await sendAndDrop(held, *head);
            head = co_await oldestWaiting();
        }
    }
    if (shape.gridSelfRefreshingMode) {
        markRevisionNotified();
        co_return;
    }
    if (wasEmpty)
        co_await _checkAndRefresh(held);
    if (!revisionNotified()) {
        spawn(m_store.updateLiveEditors());
        markRevisionNotified();
    }
}

QCoro::Task<std::optional<FileUpdate>> SyncEngine::oldestWaiting()
{
    std::optional<FileUpdate> oldest = co_await m_local.oldestWaiting();
    co_return oldest;
}

QCoro::Task<> SyncEngine::sendAndDrop(ServiceLockHeld held, FileUpdate update)
{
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

QCoro::Task<bool> SyncEngine::retry(bool skip)
{
    // The skip, its refresh and the pass form one exchange: a pass under way that sends the
    // failed record finishes first, and the skip then finds it gone instead of dropping the
    // record behind it, which never failed.
    std::function<QCoro::Task<>(ServiceLockHeld)> exchange = [this, skip](ServiceLockHeld held) {
        return retryExchange(held, skip);
    };
    co_await underServiceLock(std::move(exchange));
    co_return true;
}

QCoro::Task<> SyncEngine::retryExchange(ServiceLockHeld guard, bool skip)
{
    if (skip && m_state->failedUpdate) {
        const FileUpdate failed = *m_state->failedUpdate;
        std::exception_ptr failure;
        try {
            // The skipped change was replayed into its sheet's cache and never reached the
            // service, whose revision therefore did not move: the refresh alone keeps it shown.
            if (co_await _reloadUIDatasAfterAsyncUpdate(guard, failed, false)) {
                m_undo.recordDropped(failed);
                // A removal hid rows of every sheet its cascade reached.
                QStringList sheets{failed.sheetName};
                if (failed.action == kRemove && m_local.metaDatasCache()) {
                    sheets.clear();
                    for (const auto &[name, sheet] : m_local.metaDatasCache()->metaDatas.sheets)
                        sheets.append(name);
                }
                co_await m_local._updaleLocalSheetsDatas(sheets);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            recordPassFailure(failure);
            co_return;
        }
    }
    co_await _synchronizeDatas(guard, SyncPassShape::retry);
}

// ---------------------------------------------------------------------------------------------
// Sending one record

QCoro::Task<> SyncEngine::_writeUpdate(ServiceLockHeld held, FileUpdate update)
{
    std::exception_ptr failure;
    try {
        co_await sendRecord(held, update);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        throw UpdateException(update, failure);
}

QCoro::Task<> SyncEngine::sendRecord(ServiceLockHeld held, FileUpdate update)
{
    std::function<QCoro::Task<>(ServiceLockHeld, QString)> step;
    if (update.action == kCreate || update.action == kModify) {
        step = [this, update](ServiceLockHeld, QString checksum) { return writeRow(update, std::move(checksum)); };
    } else if (update.action == kRemove) {
        step = [this, update](ServiceLockHeld, QString checksum) { return removeRows(update, std::move(checksum)); };
    } else {
        co_return;
    }
    co_await withStaleDataRetry<void>(held, std::move(step));
}

QCoro::Task<> SyncEngine::checkSentRow(FileUpdate update)
{
    // Against the rows last read from the service, which another client may have changed since
    // the row was written here; a creation checks its unique constraints only.
    AsyncStoreConstraints checks = m_store.constraints();
    ConstraintCheckOptions options;
    options.checkPairing = update.action == kModify;
    co_await checks._checkConstraints(update.sheetName, update.datas, true, options);
}

QCoro::Task<> SyncEngine::writeRow(FileUpdate update, QString checksum)
{
    if (update.action == kModify && m_local.mayHaveReachedService(update)
        && !co_await serviceHoldsKey(update.sheetName, update.datas)) {
        // Sent before the journal's head was lost, its row removed since by a later record (or
        // another client): written again, it would come back.
        Logger::debug(QStringLiteral("A change sent again finds its row gone: done"));
        co_return;
    }
    co_await checkSentRow(update);
    if (update.action == kCreate)
        co_await checkCreatedKeyFree(update);
    const CustomFileStates files = co_await _prepareUploadFiles(update);
    const std::shared_ptr<const MetaDatasCache> loaded = co_await m_store.waitForMetadatas();
    RawRow values = m_local.formatExternalDatas(update);
    // What the write needs of the store is read here and handed over: the back store does not
    // call back into its store in the middle of a write.
    if (!loaded->metaDatas.sheets.contains(update.sheetName))
        throw StoreSheetException(update.sheetName);
    const SpreadsheetInfos infos = co_await getSpreadsheetInfos();
    const auto listed = infos.sheets.find(update.sheetName);
    if (listed == infos.sheets.end())
        throw BackStoreHttpException(404);
    SheetMatrix lastRows = co_await m_store.getLastSheetMatrix(update.sheetName, false);
    // The sheet's last build indexed these very rows by key, as a rule: the row is found there
    // rather than by a scan of the sheet.
    CloudBackStore::KeyRowLookup keyRow;
    if (const std::shared_ptr<ReplayedSheet> replayed = m_local.sheetBuild(update.sheetName).replayed) {
        keyRow = [index = replayed->keyIndex(), rows = lastRows](int keyPosition,
                                                                 const QString &key) -> std::optional<int> {
            if (!index || !index->serves(rows, keyPosition))
                return std::nullopt;
            return index->lastOf(key);
        };
    }
    if (update.action == kModify && !update.rowCells.empty())
        values = wholeIfGone(loaded->metaDatas.sheets.at(update.sheetName), std::move(values), update.rowCells, lastRows,
                             keyRow);
    OrderedMap<QString, QString> uploadedFiles;
    OrderedMap<QString, QString> newMediaReferences;
    std::exception_ptr failure;
    try {
        co_await m_backStore->saveData(loaded->metaDatas, update.sheetName, values, files, listed->second.id,
                                       std::move(lastRows), uploadedFiles, newMediaReferences, checksum,
                                       std::move(keyRow));
    } catch (...) {
        failure = std::current_exception();
    }
    // A row that failed after its files were uploaded names them by their media references when
    // it is sent again.
    for (const auto &[local, reference] : uploadedFiles)
        m_media.addUploadedFileUrl(local, reference);
    if (failure)
        std::rethrow_exception(failure);
    QList<std::optional<QString>> references;
    for (const auto &[position, file] : files)
        references.append(file.reference);
    spawnRemoveLocalFiles(std::move(references));
}

QCoro::Task<> SyncEngine::checkCreatedKeyFree(FileUpdate update)
{
    const std::shared_ptr<const MetaDatasCache> loaded = co_await m_store.waitForMetadatas();
    const SheetDescriptor *described = describedSheet(loaded, update.sheetName);
    if (!described)
        throw StoreSheetException(update.sheetName);
    const SheetDescriptor sheet = *described;
    const QString &keyColumn = sheet.primaryKey;
    const QString key = update.datas.contains(keyColumn) ? update.datas.at(keyColumn) : QString();
    if (key.isEmpty())
        co_return;
    const RawRows rows = co_await m_store.getLastSheetRawData(update.sheetName, false);
    // The row the write would go over, as saveData picks it.
    const RawRow *held = nullptr;
    for (const RawRow &row : rows) {
        if (row.contains(keyColumn) && row.at(keyColumn) == key)
            held = &row;
    }
    if (!held)
        co_return;
    // Sent before the journal's head was lost: the row is this very creation, perhaps changed
    // since by the records after it, which follow it again.
    if (m_local.mayHaveReachedService(update))
        co_return;
    // Equal: this store's own append, whose answer was lost, sent again. Files aside: the record
    // holds local names where the service holds media references.
    for (const auto &[name, column] : sheet.columns) {
        if (!update.datas.contains(name) || column.type == column_type::picture()
            || column.type == column_type::document())
            continue;
        const QString cell = held->contains(name) ? held->at(name) : QString();
        if (cell != update.datas.at(name))
            throw StoreDuplicateKeyException(update.sheetName, key);
    }
}

QCoro::Task<> SyncEngine::removeRows(FileUpdate update, QString checksum)
{
    const std::shared_ptr<const MetaDatasCache> loaded = co_await m_store.waitForMetadatas();
    const auto sheet = loaded->metaDatas.sheets.find(update.sheetName);
    if (sheet == loaded->metaDatas.sheets.end())
        throw StoreSheetException(update.sheetName);
    const auto key = update.datas.find(sheet->second.primaryKey);
    if (key == update.datas.end())
        co_return;
    if (!co_await serviceHoldsKey(update.sheetName, update.datas)) {
        // Removed already: sent before a crash whose journal brought it back, or removed by another
        // client. What the removal asked for is done.
        Logger::debug(QStringLiteral("A removal finds its row already gone from the service: done"));
        co_return;
    }
    // Positions as the service holds the rows: the journal is not replayed.
    CascadeRemovePlan plan(loaded->metaDatas, false);
    co_await m_local.prepareCascadeRemove(plan, update.sheetName, key->second);
    co_await m_backStore->removeData(plan.items, checksum);
    spawnRemoveLocalFiles(plan.medias);
}

QCoro::Task<bool> SyncEngine::serviceHoldsKey(QString sheetName, RawRow values)
{
    const std::shared_ptr<const MetaDatasCache> loaded = co_await m_store.waitForMetadatas();
    const SheetDescriptor *sheet = describedSheet(loaded, sheetName);
    if (!sheet)
        throw StoreSheetException(sheetName);
    const auto key = values.find(sheet->primaryKey);
    if (key == values.end())
        co_return true;
    // The cells by position, as the service holds them: the key is the stored column's.
    qsizetype position = 0;
    for (const auto &[name, column] : sheet->columns) {
        if (name == sheet->primaryKey)
            break;
        ++position;
    }
    const QString wanted = key->second;
    const auto holds = [position, &wanted](const SheetMatrix &rows) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows.rowSize(i) > position && *rows.lend(i, position) == wanted)
                return true;
        }
        return false;
    };
    if (holds(co_await m_store.getLastSheetMatrix(sheetName, false)))
        co_return true;
    // The rows as last read may be behind the service's: they are read again before anything is
    // taken as gone.
    if (!m_backStore->available())
        co_return true;
    co_return holds(co_await m_store.getLastSheetMatrix(sheetName, true));
}

QCoro::Task<CustomFileStates> SyncEngine::_prepareUploadFiles(FileUpdate update)
{
    const std::shared_ptr<const MetaDatasCache> loaded = co_await m_store.waitForMetadatas();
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
            const std::optional<QByteArray> bytes = co_await m_local.filesStore()->loadFile(value->second);
            file.reference = value->second;
            if (const auto name = update.fileNames.find(value->second); name != update.fileNames.end())
                file.fileName = name->second;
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

void SyncEngine::spawnRemoveLocalFiles(QList<std::optional<QString>> references)
{
    // Only local files are removed; most records name none.
    if (std::none_of(references.cbegin(), references.cend(), [](const std::optional<QString> &reference) {
            return reference && reference->startsWith(kLocalPrefix);
        }))
        return;
    std::shared_ptr<void> owner = m_store.hold();
    QCoro::Task<> removal = m_local.removeLocalFiles(std::move(references));
    spawn(whileHeld(std::move(owner), std::move(removal)));
}

void SyncEngine::spawnOwedCopyWrites()
{
    if (!m_local.copiesOwed())
        return;
    spawn(whileHeld(m_store.hold(), m_local.writeOwedCopies()));
}

QCoro::Task<> SyncEngine::commitSentRecords(ServiceLockHeld)
{
    if (!m_local.anySent() || m_local.isClosed())
        co_return;
    // A sheet whose copy was not read since its record was sent is read now, when it can be.
    const QStringList awaiting = m_local.sheetsAwaitingCopy();
    for (const QString &name : awaiting) {
        if (!m_local.metaDatasCache() || !m_local.metaDatasCache()->metaDatas.sheets.contains(name)) {
            // A sheet that is gone has no copy to show the record.
            m_local.stopAwaitingCopy(name);
            continue;
        }
        if (!m_backStore->available())
            co_return;
        co_await m_store.getLastSheetMatrix(name, true);
    }
    if (m_local.copiesAwaited())
        co_return;
    const JournalState journal = co_await m_local.filesStore()->loadJournal();
    const QList<AbstractFilesStore::SheetCopy> copies = m_local.copiesForDrop();
    const quint64 marks = m_local.sentMarks();
    co_await m_local.filesStore()->dropSentSheetUpdates(journal.sent, copies);
    // Copies read while the drop was written are still to be written.
    m_local.forgetWrittenCopies(copies);
    if (m_local.sentMarks() != marks)
        co_return;
    const QHash<QString, SheetMatrix> left = m_local.endSent();
    for (auto copy = left.cbegin(); copy != left.cend(); ++copy)
        co_await m_local.filesStore()->saveSheetFile(copy.key(), copy.value());
}

QCoro::Task<bool> SyncEngine::_reloadUIDatasAfterAsyncUpdate(ServiceLockHeld, FileUpdate sent, bool reachedService)
{
    // The service is read before cacheLock is taken, so local writes go on meanwhile; the drop and
    // what was read are installed in one hold, so that no build in between shows the sheet's older
    // copy without the record.
    std::optional<bool> dropped;
    while (true) {
        std::optional<RefreshRead> read;
        std::exception_ptr failure;
        try {
            read = co_await readForRefresh();
        } catch (...) {
            failure = std::current_exception();
        }
        const CacheLock::Guard guard = co_await m_local.cacheLock().lock();
        if (!dropped)
            dropped = co_await m_local.dropSentRecord(sent, reachedService, guard);
        if (failure)
            std::rethrow_exception(failure);
        if (!read || co_await installRefresh(*read, guard))
            co_return *dropped;
    }
}

} // namespace tabulon
