// The local replica's journal: what it holds, the appends of row writes, the drop of a sent record
// and the withdrawal of a removal, each change under cacheLock; the records an earlier run left
// marked sent.

#include "store/async/local_replica.h"

#include "model/row_values.h"
#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "store/async/journal_actions.h"
#include "store/files/journal_state.h"
#include "utils/logger.h"

#include <algorithm>
#include <stdexcept>

namespace tabulon {

namespace {

using namespace journal;

RawRow storedTexts(const RowValues &row)
{
    RawRow texts;
    row.forEach([&texts](const QString &name, const UIValue &value) { texts.insert({name, value.text()}); });
    return texts;
}

// The row's cells that the change leaves as they are. A "_LOCAL_" name waits for an upload that
// an earlier record makes and is left out: the service would be handed a file it never had.
RecordTexts otherCells(const RowValues &row, const RecordTexts &changed)
{
    RecordTexts cells;
    row.forEach([&](const QString &name, const UIValue &value) {
        if (!changed.contains(name) && !value.text().startsWith(kLocalPrefix))
            cells.insert_or_assign(name, value.text());
    });
    return cells;
}

} // namespace

QCoro::Task<bool> LocalReplica::hasUpdates()
{
    const QList<FileUpdate> journal = co_await m_filesStore->loadSheetUpdates();
    co_return !journal.isEmpty();
}

QCoro::Task<int> LocalReplica::pendingUpdates()
{
    const QList<FileUpdate> journal = co_await m_filesStore->loadSheetUpdates();
    co_return int(std::count_if(journal.cbegin(), journal.cend(),
                                [](const FileUpdate &update) { return update.action != kRemoveFromCache; }));
}

QCoro::Task<LocalReplica::PlanBasis> LocalReplica::planBasis()
{
    PlanBasis basis;
    basis.journal = co_await m_filesStore->loadSheetUpdates();
    basis.localCopies = m_localCopiesGeneration;
    co_return basis;
}

QCoro::Task<std::shared_ptr<SheetDatas>> LocalReplica::heldSheetDatas(QString sheetName, CacheLockHeld held)
{
    if (!m_sheetCaches.contains(sheetName))
        co_await loadUIDatasSync(sheetName, false, held);
    std::shared_ptr<SheetDatas> datas = getSheetDatas(sheetName);
    co_return datas;
}

QCoro::Task<> LocalReplica::journalRowWrite(FileUpdate record, QString key, std::shared_ptr<bool> journaled,
                                            RowWriteJournaled onJournaled)
{
    FirstReadHold first = co_await readBeforeFirstBuild(record.sheetName);
    const CacheLock::Guard guard = co_await m_cacheLock.lock();
    first.gate.release();
    co_await installFirstRead(record.sheetName, std::move(first.read), guard);
    // The rows as they are right before the append: another write may have come in since the
    // checks.
    std::shared_ptr<SheetDatas> cached = co_await heldSheetDatas(record.sheetName, guard);
    const RowValues *before = cached->getDataByPrimaryKey(key);
    if (record.action == kCreate && before)
        throw StoreDuplicateKeyException(record.sheetName, key);
    std::optional<RawRow> beforeTexts;
    if (onJournaled && before)
        beforeTexts = storedTexts(*before);
    if (record.action == kModify && before)
        record.rowCells = otherCells(*before, record.datas);

    // Let go before the cache is brought up to date: rows held here would have to be copied.
    cached.reset();
    co_await m_filesStore->saveSheetUpdate(record);
    *journaled = true;
    co_await _updaleLocalSheetDatas(record.sheetName, guard);
    // Within the hold, so that what binds to the record comes in the order the records were
    // appended.
    if (onJournaled)
        onJournaled(record, beforeTexts);
}

QCoro::Task<bool> LocalReplica::dropSentRecord(FileUpdate sent, bool reachedService, CacheLockHeld)
{
    // The service removed those rows through the plan of the "remove".
    AbstractFilesStore::SentCount count = [removal = sent.action == kRemove](const QList<FileUpdate> &journal) {
        qsizetype count = 1;
        if (removal) {
            while (count < journal.size() && journal.at(count).action == kRemoveFromCache)
                ++count;
        }
        return count;
    };
    // Only the record that was sent may go: when the head changed meanwhile (the cancel of a
    // removal, a skip), dropping by position would lose a record that never reached the service.
    const auto notOldest = [&sent] {
        Logger::debug(QStringLiteral("The sent record is no longer the oldest of the journal, nothing dropped: ")
                      + sent.action + QLatin1Char(' ') + sent.sheetName);
    };
    if (reachedService) {
        // One exchange with the files store for the check, the mark and the records left.
        AbstractFilesStore::OldestMarked marked = co_await m_filesStore->markOldestSent(sent, std::move(count));
        if (!marked.found) {
            notOldest();
            co_return false;
        }
        markSent(marked.marked);
        forgetUnsure(marked.marked);
        if (marked.left)
            m_waitingLeft = WaitingLeft{marked.call, std::move(*marked.left)};
        co_return true;
    }
    QList<FileUpdate> journal = co_await m_filesStore->loadSheetUpdates();
    if (journal.isEmpty() || !(journal.constFirst() == sent)) {
        notOldest();
        co_return false;
    }
    const qsizetype dropped = count(journal);
    forgetUnsure(journal.mid(0, dropped));
    if (dropped == 1) {
        co_await m_filesStore->removeSheetUpdate();
    } else {
        journal.remove(0, dropped);
        co_await m_filesStore->saveAllSheetUpdates(journal);
    }
    co_return true;
}

std::optional<AbstractFilesStore::WaitingRecords> LocalReplica::waitingLeft()
{
    if (m_waitingLeft && m_filesStore->journalCalls() == m_waitingLeft->call)
        return m_waitingLeft->waiting;
    m_waitingLeft.reset();
    return std::nullopt;
}

QCoro::Task<AbstractFilesStore::WaitingRecords> LocalReplica::waitingRecords()
{
    if (std::optional<AbstractFilesStore::WaitingRecords> left = waitingLeft())
        co_return std::move(*left);
    AbstractFilesStore::WaitingRecords waiting = co_await m_filesStore->loadWaitingRecords();
    co_return waiting;
}

QCoro::Task<std::optional<FileUpdate>> LocalReplica::oldestWaiting()
{
    std::optional<FileUpdate> oldest;
    if (std::optional<AbstractFilesStore::WaitingRecords> left = waitingLeft()) {
        // Only the oldest is kept: records held here would be copied by the next append.
        forgetWaitingLeft();
        if (!left->records.isEmpty())
            oldest = left->records.constFirst();
        co_return oldest;
    }
    const QList<FileUpdate> journal = co_await m_filesStore->loadSheetUpdates();
    if (!journal.isEmpty())
        oldest = journal.constFirst();
    co_return oldest;
}

QCoro::Task<> LocalReplica::readSentRecordsLeft()
{
    JournalState journal;
    try {
        journal = co_await m_filesStore->loadJournal();
    } catch (const std::runtime_error &) {
        // A damaged journal fails the reads that need it, as it always did.
        co_return;
    }
    m_unsureRecords = journal.records.mid(journal.sent, std::max(0, journal.unsure - journal.sent));
    if (!m_unsureRecords.isEmpty())
        Logger::debug(QStringLiteral("Records waiting that may have reached the service before the journal's head was lost: ")
                      + QString::number(m_unsureRecords.size()));
    if (journal.sent == 0)
        co_return;
    takeSentByEarlierRun(journal.records.mid(0, journal.sent));
    Logger::debug(QStringLiteral("Records sent by an earlier run, not yet dropped: ") + QString::number(journal.sent));
}

bool LocalReplica::mayHaveReachedService(const FileUpdate &record) const
{
    return m_unsureRecords.contains(record);
}

void LocalReplica::forgetUnsure(const QList<FileUpdate> &records)
{
    for (const FileUpdate &record : records)
        m_unsureRecords.removeOne(record);
}

QCoro::Task<std::optional<FileUpdate>> LocalReplica::withdrawLastRemove(CacheLockHeld)
{
    const QList<FileUpdate> journal = co_await m_filesStore->loadSheetUpdates();
    qsizetype last = journal.size() - 1;
    while (last >= 0 && journal.at(last).action != kRemove)
        --last;
    if (last < 0)
        co_return std::nullopt;
    if (m_updateInFlight && *m_updateInFlight == journal.at(last)) {
        // The service is applying it already: withdrawn here, its rows would show again although
        // they are gone.
        Logger::debug(QStringLiteral("cancelLastRemove: the removal is being sent, it stays"));
        co_return std::nullopt;
    }
    QList<FileUpdate> kept = journal.mid(0, last);
    for (qsizetype i = last + 1; i < journal.size(); ++i) {
        if (journal.at(i).action != kRemoveFromCache)
            kept.append(journal.at(i));
    }
    co_await m_filesStore->saveAllSheetUpdates(kept);
    std::optional<FileUpdate> withdrawn = journal.at(last);
    co_return withdrawn;
}

} // namespace tabulon
