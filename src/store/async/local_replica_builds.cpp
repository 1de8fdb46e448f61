// The local replica's sheet caches: their builds with the journal replayed over the rows as last
// read, the rebuilds under cacheLock, and the reads.

#include "store/async/local_replica.h"

#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "store/async/replayed_sheet.h"
#include "utils/logger.h"
#include "utils/worker.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace tabulon {

QCoro::Task<LocalReplica::ReplayInputs> LocalReplica::replayInputs(QString sheetName, bool forceReload,
                                                                    std::optional<SheetMatrix> read)
{
    ReplayInputs inputs;
    if (read)
        inputs.matrix = std::move(*read);
    else
        inputs.matrix = co_await m_sources.lastSheetMatrix(sheetName, forceReload);
    AbstractFilesStore::WaitingRecords waiting = co_await waitingRecords();
    inputs.journal = std::move(waiting.records);
    inputs.stamp = waiting.stamp;
    if (const QList<FileUpdate> before = replayedBeforeJournal(sheetName); !before.isEmpty()) {
        inputs.journal = before + inputs.journal;
        inputs.stamp = {};
    }
    co_return inputs;
}

QCoro::Task<std::shared_ptr<ReplayedSheet>> LocalReplica::replayedSheet(std::shared_ptr<const MetaDatasCache> metadata,
                                                                        QString sheetName, bool forceReload)
{
    Logger::debug(QStringLiteral("loadRawDatas  ") + sheetName + QStringLiteral(" forceReload ") + flagText(forceReload));
    const SheetDescriptor *sheet = describedSheet(metadata, sheetName);
    if (!sheet)
        throw StoreSheetException(sheetName);
    const ReplayInputs inputs = co_await replayInputs(sheetName, forceReload);
    // The rows as last read are indexed once per copy: the last build's index serves while the
    // copy is the same.
    const SheetBuild previous = sheetBuild(sheetName);
    auto replayed = std::make_shared<ReplayedSheet>(inputs.matrix, sheet->storedColumnNames(), sheet->primaryKey,
                                                    inputs.journal, sheetName,
                                                    previous.replayed ? previous.replayed->keyIndex() : nullptr,
                                                    inputs.stamp);
    co_return replayed;
}

QCoro::Task<RawRows> LocalReplica::loadRawDatas(QString sheetName, bool forceReload)
{
    const std::shared_ptr<const MetaDatasCache> loaded = co_await m_sources.structure();
    const std::shared_ptr<ReplayedSheet> replayed = co_await replayedSheet(loaded, sheetName, forceReload);
    // A map per row: tens of milliseconds for a large sheet, built off the window's thread. The
    // replay is this call's own, and the rows it reads are shared, never changed in place.
    auto build = [replayed] { return replayed->toRawRows(); };
    RawRows rows = co_await onWorker(std::move(build));
    co_return rows;
}

QCoro::Task<> LocalReplica::loadUIDatasSync(QString sheetName, bool forceReload, CacheLockHeld,
                                            std::optional<SheetMatrix> read)
{
    QElapsedTimer elapsed;
    elapsed.start();
    Logger::debug(QStringLiteral("loadUIDatas  ") + sheetName + QStringLiteral(" forceReload ") + flagText(forceReload)
                  + QLatin1Char(' '));
    const std::shared_ptr<const MetaDatasCache> loaded = co_await m_sources.structure();
    const SheetDescriptor *sheet = describedSheet(loaded, sheetName);
    if (!sheet) {
        if (forceReload) {
            dropSheet(sheetName);
        }
        co_return;
    }
    Logger::debug(QStringLiteral("loadRawDatas  ") + sheetName + QStringLiteral(" forceReload ") + flagText(forceReload));
    const ReplayInputs inputs = co_await replayInputs(sheetName, forceReload, std::move(read));
    const std::weak_ptr<StoreApi> store = m_sources.store();
    // A write, a sending: the rows they change, not the sheet.
    if (updateSheetInPlace(sheetName, loaded, *sheet, inputs.matrix, inputs.journal, inputs.stamp,
                           builtRevision(sheetName), store)) {
        buildUniqueIndexes(sheetName, *sheet);
        Logger::debug(QStringLiteral("loadUIDatas  ") + sheetName + QStringLiteral(" nb items:")
                      + QString::number(getSheetDatas(sheetName)->rows().size()) + QStringLiteral(" duration:")
                      + QString::number(elapsed.elapsed()) + QStringLiteral("ms"));
        co_return;
    }
    SheetBuild previous = sheetBuild(sheetName);
    const bool sameStructure = previous.metadata == loaded;
    std::shared_ptr<const ReplayedSheet::KeyIndex> index = previous.replayed ? previous.replayed->keyIndex() : nullptr;
    std::shared_ptr<ReplayedSheet> replayed;
    SheetAsyncCache cache;
    if (sameStructure && previous.replayed && previous.datas && previous.replayed->readsCopy(inputs.matrix)) {
        // The rows the last build read, again: it takes over what it can of that build, at the
        // cost of the rows that changed.
        replayed = std::make_shared<ReplayedSheet>(inputs.matrix, sheet->storedColumnNames(), sheet->primaryKey,
                                                   inputs.journal, sheetName, std::move(index), inputs.stamp);
        cache.sheetDatas = replayed->toSheetDatas(*sheet, store, previous.replayed.get(), previous.datas.get());
    } else {
        // Rows read anew (an import, a refresh after another device's changes) are built whole,
        // seconds of the window's thread for a large sheet: on a worker, from nothing the cache in
        // use holds but the shared key index. The lock held keeps writes from the cache meanwhile.
        const std::shared_ptr<const SheetDatas> before = m_sheetCaches.contains(sheetName)
            ? m_sheetCaches.find(sheetName)->second.sheetDatas
            : nullptr;
        auto build = [matrix = inputs.matrix, journal = inputs.journal, stamp = inputs.stamp, loaded, sheetName,
                      index = std::move(index), store]() mutable {
            const SheetDescriptor &described = *describedSheet(loaded, sheetName);
            auto built = std::make_shared<ReplayedSheet>(matrix, described.storedColumnNames(), described.primaryKey,
                                                         journal, sheetName, std::move(index), stamp);
            std::shared_ptr<SheetDatas> datas =
                built->toSheetDatas(described, store, nullptr, nullptr, workerPool());
            return std::make_pair(std::move(built), std::move(datas));
        };
        auto built = co_await onWorker(std::move(build));
        const auto now = m_sheetCaches.find(sheetName);
        const std::shared_ptr<const SheetDatas> current = now != m_sheetCaches.end() ? now->second.sheetDatas : nullptr;
        if (m_closed || current != before) {
            // Closed, or the sheet dropped or replaced meanwhile: this build serves no one.
            releaseOffWindow(std::move(built));
            co_return;
        }
        replayed = std::move(built.first);
        cache.sheetDatas = std::move(built.second);
    }
    keepSheetBuild(sheetName, SheetBuild{loaded, replayed, cache.sheetDatas});
    // The revision of the rows the cache is built on, not of the summary in hand: a refresh may
    // have stored a newer summary and not yet read this sheet again, and the data checksum must
    // never vouch for rows older than the service's, whose positions a write would then miss.
    // A copy found on disk has no known revision.
    cache.revision = builtRevision(sheetName);
    const int count = int(cache.sheetDatas->rows().size());
    putSheetCache(sheetName, std::move(cache));
    // The rows replaced, freed where they cost the window nothing (a reader still holding them
    // frees them when it lets go).
    releaseOffWindow(std::move(previous));
    buildUniqueIndexes(sheetName, *sheet);
    Logger::debug(QStringLiteral("loadUIDatas  ") + sheetName + QStringLiteral(" nb items:") + QString::number(count)
                  + QStringLiteral(" duration:") + QString::number(elapsed.elapsed()) + QStringLiteral("ms"));
}

void LocalReplica::buildUniqueIndexes(const QString &sheetName, const SheetDescriptor &sheet)
{
    if (m_closed || sheet.uniqueConstraints.isEmpty() || m_uniqueBuilds.contains(sheetName))
        return;
    const auto cache = m_sheetCaches.find(sheetName);
    if (cache == m_sheetCaches.end() || !cache->second.sheetDatas
        || cache->second.sheetDatas->primaryKey() != sheet.primaryKey)
        return;
    QList<QStringList> columnSets;
    for (const UniqueConstraint &unique : sheet.uniqueConstraints)
        columnSets.append(unique.columns);
    auto build = std::make_shared<SheetDatas::UniqueIndexBuild>(
        SheetDatas::uniqueIndexBuild(cache->second.sheetDatas, columnSets));
    if (build->isEmpty())
        return;
    m_uniqueBuilds.insert(sheetName);
    using Built = std::shared_ptr<SheetDatas::UniqueIndexBuild>;
    // Gone with the replica: a build that ends after it comes back to no one.
    auto *watcher = new QFutureWatcher<Built>(m_context.get());
    QObject::connect(watcher, &QFutureWatcherBase::finished, m_context.get(), [this, sheetName, watcher] {
        const Built built = watcher->result();
        watcher->deleteLater();
        m_uniqueBuilds.remove(sheetName);
        const auto cache = m_sheetCaches.find(sheetName);
        if (!m_closed && cache != m_sheetCaches.end() && cache->second.sheetDatas
            && cache->second.sheetDatas->installUniqueIndexes(*built))
            return;
        // Built on rows that changed since: let go off the window's thread.
        releaseOffWindow(std::move(*built));
    });
    watcher->setFuture(QtConcurrent::run(workerPool(), [build] {
        build->run();
        return build;
    }));
}

void LocalReplica::_clearVirtualColumns()
{
    // Always, even when nothing is kept yet: a list under way must not keep what it computes.
    for (const auto &[name, cache] : m_sheetCaches) {
        if (cache.sheetDatas)
            cache.sheetDatas->clearVirtualValues();
    }
}

QCoro::Task<LocalReplica::FirstReadHold> LocalReplica::readBeforeFirstBuild(QString sheetName)
{
    FirstReadHold hold;
    hold.gate = co_await m_firstReads.lock();
    if (m_closed || !m_firstReadSource || m_sheetCaches.contains(sheetName))
        co_return hold;
    if (co_await loadLocalSheetCopy(sheetName))
        co_return hold;
    hold.read = co_await m_firstReadSource->serviceSheet(sheetName);
    co_return hold;
}

QCoro::Task<bool> LocalReplica::installFirstRead(QString sheetName, std::optional<FirstRead> read, CacheLockHeld held)
{
    if (!read || m_closed || m_sheetCaches.contains(sheetName) || read->structure != m_metaDatasCache)
        co_return false;
    // A copy saved meanwhile (a refresh's) is as recent as this read or more.
    const std::optional<std::optional<SheetMatrix>> kept = keptCopy(sheetName);
    if (!kept || *kept)
        co_return false;
    co_await saveLocalSheetCopy(sheetName, read->rows, read->marksBeforeRead);
    setCopyRevision(sheetName, read->revision);
    co_await loadUIDatasSync(sheetName, false, held, std::move(read->rows));
    co_return true;
}

QCoro::Task<> LocalReplica::_updaleLocalSheetDatas(QString sheetName)
{
    _clearVirtualColumns();
    FirstReadHold first = co_await readBeforeFirstBuild(sheetName);
    const CacheLock::Guard guard = co_await m_cacheLock.lock();
    first.gate.release();
    if (co_await installFirstRead(sheetName, std::move(first.read), guard))
        co_return;
    co_await loadUIDatasSync(sheetName, false, guard);
}

QCoro::Task<> LocalReplica::_updaleLocalSheetDatas(QString sheetName, CacheLockHeld held)
{
    _clearVirtualColumns();
    co_await loadUIDatasSync(sheetName, false, held);
}

QCoro::Task<> LocalReplica::_updaleLocalSheetsDatas(QStringList sheetNames)
{
    _clearVirtualColumns();
    for (const QString &sheetName : sheetNames) {
        FirstReadHold first = co_await readBeforeFirstBuild(sheetName);
        const CacheLock::Guard guard = co_await m_cacheLock.lock();
        first.gate.release();
        if (!co_await installFirstRead(sheetName, std::move(first.read), guard))
            co_await loadUIDatasSync(sheetName, false, guard);
    }
}

QCoro::Task<> LocalReplica::_updaleLocalSheetsDatas(QStringList sheetNames, CacheLockHeld held)
{
    _clearVirtualColumns();
    for (const QString &sheetName : sheetNames)
        co_await loadUIDatasSync(sheetName, false, held);
}

QCoro::Task<> LocalReplica::_loadUISheetDatas(QString sheetName)
{
    _clearVirtualColumns();
    const CacheLock::Guard guard = co_await m_cacheLock.lock();
    co_await loadUIDatasSync(sheetName, true, guard);
}

QCoro::Task<> LocalReplica::_loadUISheetDatas(QString sheetName, CacheLockHeld held, std::optional<SheetMatrix> read)
{
    _clearVirtualColumns();
    co_await loadUIDatasSync(sheetName, true, held, std::move(read));
}

QCoro::Task<std::shared_ptr<SheetDatas>> LocalReplica::getDatas(QString sheetName)
{
    const std::shared_ptr<const MetaDatasCache> loaded = co_await m_sources.structure();
    if (!describedSheet(loaded, sheetName))
        throw StoreSheetException(sheetName);
    if (!m_sheetCaches.contains(sheetName))
        co_await _updaleLocalSheetDatas(sheetName);
    std::shared_ptr<SheetDatas> datas = getSheetDatas(sheetName);
    co_return datas;
}

std::shared_ptr<SheetDatas> LocalReplica::getSheetDatas(const QString &sheetName) const
{
    const auto found = m_sheetCaches.find(sheetName);
    if (found == m_sheetCaches.end() || !found->second.sheetDatas)
        throw UnavailableSheetsException({sheetName});
    return found->second.sheetDatas;
}

} // namespace tabulon
