/*
 * Holds the in-memory state of a spreadsheet's local side and decides when a sheet copy goes to
 * disk. Copies read or saved land in m_localCopies, and caches are built on them. Once markSent()
 * or takeSentByEarlierRun() has run, keepCopyForDrop() diverts new copies into m_sent, and
 * replayedBeforeJournal() supplies the sent records a copy does not show yet. The drop then takes
 * copiesForDrop(), reports back through forgetWrittenCopies(), and finishes with endSent(), which
 * returns what is still unwritten. After close(), copies, caches and builds are no longer kept.
 */
#include "store/async/local_replica.h"

#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "store/async/journal_actions.h"
#include "store/async/replayed_sheet.h"
#include "utils/logger.h"

#include <algorithm>
#include <utility>

namespace tabulon {

const QString LocalReplica::kLocalRevision = QStringLiteral("local");

LocalReplica::LocalReplica(std::unique_ptr<AbstractFilesStore> filesStore, Sources &sources, FirstReads *firstReads)
    : m_sources(sources)
    , m_firstReadSource(firstReads)
    , m_filesStore(std::move(filesStore))
    , m_context(std::make_unique<QObject>())
{
}

LocalReplica::~LocalReplica() = default;

// The list is taken by value so that it lives in the coroutine across the waits.
QCoro::Task<> LocalReplica::removeLocalFiles(QList<std::optional<QString>> references)
{
    for (const std::optional<QString> &reference : references) {
        if (reference && reference->startsWith(journal::kLocalPrefix))
            co_await m_filesStore->removeFile(*reference);
    }
}

void LocalReplica::close()
{
    m_closed = true;
    m_filesStore->close();
}

void LocalReplica::putMetaDatasCache(std::shared_ptr<const MetaDatasCache> loaded)
{
    if (!m_closed)
        m_metaDatasCache = std::move(loaded);
}

// Walks the sheet's columns and not the record's values: a value whose column the structure lacks
// is dropped, and a column without a value gets no entry.
RawRow LocalReplica::formatExternalDatas(const FileUpdate &update) const
{
    const SheetDescriptor *sheet = describedSheet(m_metaDatasCache, update.sheetName);
    if (!sheet)
        throw StoreSheetException(update.sheetName);
    RawRow values;
    for (const auto &[name, column] : sheet->columns) {
        const auto value = update.datas.find(name);
        if (value != update.datas.end())
            values.insert({name, value->second});
    }
    return values;
}

void LocalReplica::putSheetCache(const QString &sheetName, SheetAsyncCache cache)
{
    if (!m_closed)
        m_sheetCaches.insert_or_assign(sheetName, std::move(cache));
}

void LocalReplica::dropSheet(const QString &sheetName)
{
    m_sheetCaches.erase(sheetName);
    m_sheetBuilds.remove(sheetName);
    m_copyRevisions.remove(sheetName);
}

void LocalReplica::forgetSheet(const QString &sheetName)
{
    dropSheet(sheetName);
    // A read of the copy under way keeps nothing of it either.
    ++m_localCopiesGeneration;
    m_localCopies.remove(sheetName);
    m_copiesOwed.remove(sheetName);
}

void LocalReplica::keepSheetBuild(const QString &sheetName, SheetBuild build)
{
    if (!m_closed)
        m_sheetBuilds.insert(sheetName, std::move(build));
}

bool LocalReplica::updateSheetInPlace(const QString &sheetName, const std::shared_ptr<const MetaDatasCache> &loaded,
                                      const SheetDescriptor &sheet, const SheetMatrix &matrix,
                                      const QList<FileUpdate> &journal, JournalStamp stamp,
                                      const QString &revision, const std::weak_ptr<StoreApi> &store)
{
    auto build = m_sheetBuilds.find(sheetName);
    auto cache = m_sheetCaches.find(sheetName);
    // Editing in place needs a build made under this very structure object, a replay nobody else
    // holds, and a cache that still points to the rows of that build; a cache replaced since then
    // fails the last test.
    if (m_closed || build == m_sheetBuilds.end() || cache == m_sheetCaches.end() || build->metadata != loaded
        || !build->replayed || build->replayed.use_count() != 1 || !cache->second.sheetDatas
        || cache->second.sheetDatas != build->datas)
        return false;
    // A reader holding the rows keeps them as they are: it gets a copy edited instead. The cache
    // and the build hold the rows twice.
    std::shared_ptr<SheetDatas> datas = cache->second.sheetDatas;
    // The third holder is the local pointer above. A count of 4 therefore means one reader, and
    // the edit goes to a copy.
    if (datas.use_count() > 3)
        datas = std::make_shared<SheetDatas>(*datas);
    // The service's copy names the rows its last change touched: the others need no look.
    std::optional<std::vector<qsizetype>> changedRows;
    // When both matrices share their cells, the rows read are the same and there is no list of
    // changed rows to ask for.
    if (!matrix.isSharedWith(build->replayed->rowsRead()))
        changedRows = m_sources.rowsChangedBetween(build->replayed->rowsRead(), matrix);
    if (!build->replayed->update(matrix, journal, *datas, sheet, store, stamp,
                                 changedRows ? &*changedRows : nullptr))
        return false;
    // The build and the cache get the same pointer again, which the check at the top of the next
    // call compares.
    build->datas = datas;
    cache.value().sheetDatas = std::move(datas);
    cache.value().revision = revision;
    return true;
}

std::optional<QString> LocalReplica::copyRevision(const QString &sheetName) const
{
    const auto found = m_copyRevisions.constFind(sheetName);
    if (found == m_copyRevisions.constEnd())
        return std::nullopt;
    return *found;
}

void LocalReplica::setCopyRevision(const QString &sheetName, const QString &revision)
{
    if (!m_closed)
        m_copyRevisions.insert(sheetName, revision);
}

std::optional<std::optional<SheetMatrix>> LocalReplica::keptCopy(const QString &sheetName) const
{
    const auto kept = m_localCopies.constFind(sheetName);
    if (kept == m_localCopies.constEnd())
        return std::nullopt;
    return *kept;
}

void LocalReplica::keepReadCopy(const QString &sheetName, std::optional<SheetMatrix> rows, quint64 generation)
{
    if (!m_closed && generation == m_localCopiesGeneration)
        m_localCopies.insert(sheetName, std::move(rows));
}

void LocalReplica::keepSavedCopy(const QString &sheetName, SheetMatrix rows)
{
    // Raised even when closed, so a read that began before this save cannot pass the check in
    // keepReadCopy().
    ++m_localCopiesGeneration;
    if (!m_closed)
        m_localCopies.insert(sheetName, std::move(rows));
}

QCoro::Task<std::optional<SheetMatrix>> LocalReplica::loadLocalSheetCopy(QString sheetName)
{
    if (std::optional<std::optional<SheetMatrix>> kept = keptCopy(sheetName)) {
        std::optional<SheetMatrix> rows = std::move(*kept);
        co_return rows;
    }
    // Taken before the wait. If the read starts at 4 and a save raises the counter to 5,
    // keepReadCopy() ignores the rows read, though this caller still receives them.
    const quint64 generation = m_localCopiesGeneration;
    std::optional<SheetMatrix> rows = co_await m_filesStore->loadSheetFile(sheetName);
    keepReadCopy(sheetName, rows, generation);
    co_return rows;
}

QCoro::Task<> LocalReplica::saveLocalSheetCopy(QString sheetName, SheetMatrix rows,
                                               std::optional<quint64> marksBeforeRead)
{
    // Without a number of marks, the rows count as read after every mark made so far.
    if (!keepCopyForDrop(sheetName, rows, marksBeforeRead.value_or(m_sent.marks)))
        co_await m_filesStore->saveSheetFile(sheetName, rows);
    // Reached only if the write did not throw, so after a failed write the memory still holds the
    // earlier copy.
    keepSavedCopy(sheetName, std::move(rows));
}

void LocalReplica::keepCopyToWrite(const QString &sheetName, SheetMatrix rows)
{
    // keepCopyForDrop() comes first because it must run even when closed: it also updates which
    // sheets await a copy.
    if (!keepCopyForDrop(sheetName, rows, m_sent.marks) && !m_closed)
        m_copiesOwed.insert(sheetName, rows);
    keepSavedCopy(sheetName, std::move(rows));
}

QCoro::Task<> LocalReplica::writeOwedCopies()
{
    if (m_writingCopies)
        co_return;
    m_writingCopies = true;
    while (!m_copiesOwed.isEmpty() && !m_closed) {
        const auto next = m_copiesOwed.begin();
        const QString sheetName = next.key();
        const SheetMatrix rows = next.value();
        // Taken out before the wait, since an insert during it could invalidate the iterator. A
        // newer copy of the sheet that arrives meanwhile becomes a new entry, written in a later
        // turn.
        m_copiesOwed.erase(next);
        try {
            // A later copy of the sheet, written after this one, is never put back under it.
            co_await m_filesStore->saveSheetFile(sheetName, rows);
        } catch (const std::exception &e) {
            Logger::error(QStringLiteral("The local copy of ") + sheetName + QStringLiteral(" was not written: ")
                          + QString::fromUtf8(e.what()));
        }
    }
    // Entries can remain here only when closing ended the loop; they are given up.
    m_copiesOwed.clear();
    m_writingCopies = false;
}

void LocalReplica::markSent(const QList<FileUpdate> &records)
{
    m_sent.any = true;
    // One number serves the whole batch, and the first batch gets 1, which leaves 0 to mean that a
    // copy shows no mark.
    ++m_sent.marks;
    for (const FileUpdate &record : records) {
        m_sent.awaitingCopy.insert(record.sheetName, m_sent.marks);
        m_sent.lastMarks.insert(record.sheetName, m_sent.marks);
        m_sent.marked.append({m_sent.marks, record});
    }
}

void LocalReplica::takeSentByEarlierRun(QList<FileUpdate> records)
{
    m_sent.any = true;
    m_sent.leftByEarlierRun = std::move(records);
    for (const FileUpdate &record : std::as_const(m_sent.leftByEarlierRun)) {
        // These records have no mark of this run; they are replayed through predatingCopies, not
        // through the marked list.
        m_sent.awaitingCopy.insert(record.sheetName, 0);
        m_sent.predatingCopies.insert(record.sheetName);
    }
}

QList<FileUpdate> LocalReplica::replayedBeforeJournal(const QString &sheetName) const
{
    QList<FileUpdate> records;
    // The earlier run's list is given whole, records of other sheets included; only the marked
    // records below are filtered by sheet.
    if (m_sent.predatingCopies.contains(sheetName))
        records = m_sent.leftByEarlierRun;
    // Gone from the journal, not yet in the copy: without them the sheet would lose rows that
    // the service holds.
    const quint64 shown = m_sent.copyShows.value(sheetName, 0);
    // Marked in the order of their marks: only those after the copy's are looked at, not every
    // record the pass has sent so far.
    const auto after = std::partition_point(m_sent.marked.cbegin(), m_sent.marked.cend(),
                                            [shown](const auto &marked) { return marked.first <= shown; });
    // With marks 1, 1, 2, 3 and a copy that shows 2, the loop starts at the record of mark 3.
    for (auto it = after; it != m_sent.marked.cend(); ++it) {
        if (it->second.sheetName == sheetName)
            records.append(it->second);
    }
    return records;
}

bool LocalReplica::keepCopyForDrop(const QString &sheetName, const SheetMatrix &rows, quint64 marksBeforeRead)
{
    if (!m_sent.any)
        return false;
    // The copy kept is the one the sheet is built from: it alone decides what is still awaited.
    const auto last = m_sent.lastMarks.constFind(sheetName);
    // If the sheet's last mark is 3, rows read at mark 2 leave it awaiting a newer copy, while
    // rows read at mark 3 settle it.
    if (last != m_sent.lastMarks.constEnd() && *last > marksBeforeRead)
        m_sent.awaitingCopy.insert(sheetName, *last);
    else
        m_sent.awaitingCopy.remove(sheetName);
    // The new copy replaces the one the earlier run left, so that run's records are no longer
    // replayed over this sheet.
    m_sent.predatingCopies.remove(sheetName);
    if (!m_closed) {
        m_sent.copies.insert(sheetName, rows);
        m_sent.copyShows.insert(sheetName, marksBeforeRead);
    }
    return true;
}

QList<AbstractFilesStore::SheetCopy> LocalReplica::copiesForDrop() const
{
    QList<AbstractFilesStore::SheetCopy> copies;
    for (auto copy = m_sent.copies.cbegin(); copy != m_sent.copies.cend(); ++copy)
        copies.append({copy.key(), copy.value()});
    return copies;
}

void LocalReplica::forgetWrittenCopies(const QList<AbstractFilesStore::SheetCopy> &written)
{
    for (const AbstractFilesStore::SheetCopy &copy : written) {
        const auto kept = m_sent.copies.constFind(copy.sheetName);
        // Shared cells identify the very copy that was written. One kept while the drop was being
        // written has other cells and stays for endSent() to hand over.
        if (kept != m_sent.copies.constEnd() && kept->isSharedWith(copy.rows))
            m_sent.copies.erase(kept);
    }
}

QHash<QString, SheetMatrix> LocalReplica::endSent()
{
    // Resetting the whole state also clears `any`, so later saves go straight to disk again. The
    // caller must write the returned copies, as nothing here holds them for writing any more.
    return std::exchange(m_sent, SentRecords()).copies;
}

void LocalReplica::forgetCopies()
{
    // Makes a read of a copy still under way keep nothing once it returns.
    ++m_localCopiesGeneration;
    m_localCopies.clear();
    m_copiesOwed.clear();
    m_unsureRecords.clear();
    m_sent = SentRecords();
}

void LocalReplica::forgetCaches()
{
    // Readers that hold a sheet's rows or the structure keep them through their own shared
    // pointers.
    m_sheetCaches.clear();
    m_sheetBuilds.clear();
    m_copyRevisions.clear();
    m_metaDatasCache.reset();
}

} // namespace tabulon
