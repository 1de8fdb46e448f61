// The structure writes: the structure saved whole, a sheet created (empty or with rows) or
// deleted, a stored column added, deleted or moved. Unlike row writes they bypass the journal:
// each sends the journal first, then one batch that changes the sheets and rewrites "_METADATAS"
// at once, refreshes and records an undo entry, all under serviceLock.

#include "store/async/service_writes.h"

#include "model/store_exceptions.h"
#include "parser/parser.h"
#include "store/async/cascade_remove_plan.h"
#include "store/async/local_replica.h"
#include "store/async/undo_history.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "utils/logger.h"
#include "utils/memory_trim.h"
#include "utils/random.h"
#include "utils/worker.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>

namespace tabulon {

namespace {

const QString kLeft = QStringLiteral("left");
const QString kRight = QStringLiteral("right");

const SheetDescriptor &requireSheet(const MetaDatas &metadata, const QString &sheetName)
{
    const auto found = metadata.sheets.find(sheetName);
    if (found == metadata.sheets.end())
        throw StoreSheetException(sheetName);
    return found->second;
}

// Where the stored column stands in the structure an attempt works on: after another client
// inserted or removed a column, a position taken earlier would name another column, whose values
// would go. StoreColumnException once it is gone.
int currentPositionOf(const SheetDescriptor &sheet, const QString &sheetName, const QString &column)
{
    const auto found = sheet.columns.find(column);
    if (found == sheet.columns.end()) {
        Logger::debug(QStringLiteral("The column ") + column + QStringLiteral(" of ") + sheetName
                      + QStringLiteral(" is gone from the structure: nothing sent"));
        throw StoreColumnException(sheetName, column);
    }
    return int(std::distance(sheet.columns.begin(), found));
}

void logInvalidMove(int position, const QString &direction)
{
    Logger::debug(QStringLiteral("moveColumnInSheet: invalid move, columnIndex=") + QString::number(position)
                  + QStringLiteral(", direction=") + direction);
}

template <typename T, typename Drop>
std::optional<QList<T>> without(const QList<T> &list, Drop drop)
{
    QList<T> kept;
    kept.reserve(list.size());
    for (const T &item : list) {
        if (!drop(item))
            kept.append(item);
    }
    if (kept.size() == list.size())
        return std::nullopt;
    return kept;
}

// The views of `metadata` on the sheet, main views and form views alike, without the column.
void dropColumnFromViews(MetaDatas &metadata, const QString &sheetName, const QString &column)
{
    const auto forget = [&](FormDescriptor &view) {
        if (view.sheet != sheetName)
            return;
        view.columns.removeAll(column);
        if (view.sortColumn == column)
            view.sortColumn.clear();
    };
    for (FormDescriptor &view : metadata.views)
        forget(view);
    for (auto entry = metadata.sheets.begin(); entry != metadata.sheets.end(); ++entry) {
        for (FormDescriptor &view : entry.value().formDescriptors)
            forget(view);
    }
}

UndoableOperation entryOf(OperationType type, MetaDatas before, MetaDatas after)
{
    UndoableOperation entry;
    entry.type = type;
    entry.oldMetaDatas = std::move(before);
    entry.newMetaDatas = std::move(after);
    return entry;
}

} // namespace

ServiceWrites::ServiceWrites(LocalReplica &local, SyncEngine &sync, UndoHistory &undo,
                             std::shared_ptr<CloudBackStore> backStore, std::shared_ptr<const Parser> parser,
                             Sources &sources)
    : m_local(local)
    , m_sync(sync)
    , m_undo(undo)
    , m_backStore(std::move(backStore))
    , m_parser(std::move(parser))
    , m_sources(sources)
{
}

// ---------------------------------------------------------------------------------------------
// The frame

QCoro::Task<> ServiceWrites::runAfterJournal(std::function<QCoro::Task<>(ServiceLockHeld)> body)
{
    std::function<QCoro::Task<>(ServiceLockHeld)> framed = [this, body](ServiceLockHeld serviceHeld) {
        return journalThen(serviceHeld, body);
    };
    co_await m_sync.underServiceLock(std::move(framed));
}

QCoro::Task<> ServiceWrites::journalThen(ServiceLockHeld serviceHeld,
                                        std::function<QCoro::Task<>(ServiceLockHeld)> body)
{
    co_await m_sync._synchronizeDatas(serviceHeld, SyncPassShape::beforeOperation);
    // A structure read from the local copy has no revision: its checksum would meet a sure 409,
    // and a base revision of "" would make every save after it look stale.
    if (m_backStore->available() && (!m_local.metaDatasCache() || m_local.metaDatasCache()->revision.isEmpty()))
        co_await m_sync._checkAndRefresh(serviceHeld);
    co_await body(serviceHeld);
}

QCoro::Task<> ServiceWrites::withStaleDataRetry(ServiceLockHeld serviceHeld,
                                               std::function<QCoro::Task<>(ServiceLockHeld, QString)> step)
{
    co_await m_sync.withStaleDataRetry<void>(serviceHeld, std::move(step));
}

std::shared_ptr<const MetaDatasCache> ServiceWrites::heldStructure() const
{
    if (m_local.metaDatasCache())
        return m_local.metaDatasCache();
    return std::make_shared<const MetaDatasCache>();
}

QCoro::Task<> ServiceWrites::sendStructureChange(ServiceLockHeld serviceHeld, StructureBatch batch, bool finishInStep)
{
    auto outcome = std::make_shared<std::optional<std::optional<UndoableOperation>>>();
    // Once the history holds the entry sharing the read cells, this is the last holder of the rows
    // sent (a whole sheet's for a wizard): freeing them here held the window's thread 100 ms. They
    // go on a worker, which then asks for the freed memory to be handed back: a hand-back asked
    // before might run before they are freed. A change without rows frees little: no hand-back.
    const auto releaseSent = qScopeGuard([outcome] {
        if (!*outcome || !**outcome || !(**outcome)->sheet || (**outcome)->sheet->rows.isEmpty())
            return;
        // Handed back after the free: asked beside it, it could run first.
        releaseOffWindowThen(std::exchange(*outcome, std::nullopt), &memory_trim::releaseFreedMemorySoon);
    });
    std::function<QCoro::Task<>(ServiceLockHeld, QString)> step =
        [this, batch, outcome, finishInStep](ServiceLockHeld stepHeld, QString checksum) {
            return structureAttempt(stepHeld, batch, outcome, finishInStep, std::move(checksum));
        };
    co_await withStaleDataRetry(serviceHeld, std::move(step));
    if (!finishInStep)
        co_await finishStructureChange(serviceHeld, **outcome);
}

QCoro::Task<> ServiceWrites::structureAttempt(ServiceLockHeld serviceHeld, StructureBatch batch,
                                              StructureOutcome outcome, bool finishInStep, QString checksum)
{
    // An attempt after a failed refresh only finishes: the batch went through, and sending it
    // again would apply the change twice (a second move, a sheet created twice).
    if (!*outcome) {
        std::optional<UndoableOperation> entry = co_await batch(std::move(checksum));
        outcome->emplace(std::move(entry));
    }
    if (finishInStep)
        co_await finishStructureChange(serviceHeld, **outcome);
}

QCoro::Task<> ServiceWrites::finishStructureChange(ServiceLockHeld serviceHeld, std::optional<UndoableOperation> entry)
{
    if (!entry)
        co_return;
    co_await m_sync._checkAndRefresh(serviceHeld);
    co_await pushSharingReadCells(std::move(*entry));
}

QCoro::Task<> ServiceWrites::pushSharingReadCells(UndoableOperation entry)
{
    QHash<QString, SheetMatrix> read;
    for (const QString &sheetName : sheetsWithKeptRows(entry)) {
        if (const std::optional<std::optional<SheetMatrix>> kept = m_local.keptCopy(sheetName); kept && *kept)
            read.insert(sheetName, **kept);
    }
    if (!read.isEmpty()) {
        // A comparison of every cell: seconds of the window's thread for a large import.
        auto share = [entry = std::move(entry), read = std::move(read)]() mutable {
            return sharingReadCells(std::move(entry), read);
        };
        entry = co_await onWorker(std::move(share));
    }
    co_await packRowsOfSheetsGone(entry);
    m_undo.entries().pushOperation(std::move(entry));
}

// A deleted sheet's rows stay in the history for its undo, and in the entry of its creation for
// that one's redo: with the store's copy gone, each would hold them as tens of megabytes of
// cells for as long as the spreadsheet stays open.
QCoro::Task<> ServiceWrites::packRowsOfSheetsGone(UndoableOperation &entry)
{
    const std::shared_ptr<const MetaDatasCache> held = heldStructure();
    const auto pack = [](KeptRows rows) -> QCoro::Task<KeptRows> {
        auto work = [rows] { return KeptRows::packed(*rows.cells()); };
        KeptRows packed = co_await onWorker(std::move(work));
        // The cells, when this held them last, are freed on a worker, not on the window's thread.
        releaseOffWindowThen(std::move(rows), &memory_trim::releaseFreedMemorySoon);
        co_return packed;
    };
    if (holdsCellsOfSheetGone(entry, held->metaDatas)) {
        KeptRows cells = std::exchange(entry.sheet->rows, KeptRows());
        entry.sheet->rows = co_await pack(std::move(cells));
    }
    SnapshotManager &history = m_undo.entries();
    QList<quint64> owed;
    for (qsizetype i = 0; i < history.operations().size(); ++i) {
        if (holdsCellsOfSheetGone(history.operations().at(i), held->metaDatas))
            owed.append(history.handles().at(i));
    }
    for (const quint64 handle : std::as_const(owed)) {
        const UndoableOperation *before = history.operationOf(handle);
        if (!before)
            continue;
        const void *list = before->sheet->rows.cells()->constData();
        KeptRows packed = co_await pack(before->sheet->rows);
        // Taken out or changed while packing: nothing to replace.
        UndoableOperation *now = history.operationOf(handle);
        if (!now || !now->sheet || !now->sheet->rows.cells() || now->sheet->rows.cells()->constData() != list)
            continue;
        KeptRows replaced = std::exchange(now->sheet->rows, std::move(packed));
        releaseOffWindowThen(std::move(replaced), &memory_trim::releaseFreedMemorySoon);
    }
}

// ---------------------------------------------------------------------------------------------
// The structure saved whole

QCoro::Task<> ServiceWrites::updateMetadatas(MetaDatas metadata, std::optional<QString> baseRevision)
{
    std::function<QCoro::Task<>(ServiceLockHeld)> body = [this, metadata, baseRevision](ServiceLockHeld serviceHeld) {
        return saveStructure(serviceHeld, metadata, baseRevision);
    };
    co_await runAfterJournal(std::move(body));
}

QCoro::Task<> ServiceWrites::saveStructure(ServiceLockHeld serviceHeld, MetaDatas metadata,
                                           std::optional<QString> baseRevision)
{
    const std::shared_ptr<const MetaDatasCache> before = m_local.metaDatasCache();
    const QString held = before ? before->revision : QString();
    // The store already holds a newer structure than the caller built on: the first attempt's
    // checksum would match the service, and the save would go over it unseen.
    if (baseRevision && *baseRevision != held && m_backStore->available()) {
        Logger::debug(QStringLiteral("The structure changed since it was read: not saved"));
        throw StaleDataException();
    }
    co_await m_sync._updateMetadatasInternal(serviceHeld, metadata, baseRevision.value_or(held));
    UndoableOperation entry;
    entry.type = OperationType::metadataChange;
    if (before)
        entry.oldMetaDatas = before->metaDatas;
    entry.newMetaDatas = std::move(metadata);
    m_undo.entries().pushOperation(std::move(entry));
}

// ---------------------------------------------------------------------------------------------
// Sheets

QCoro::Task<> ServiceWrites::createSheet(QString sheetName, MetaDatas metadata, std::optional<QString> baseRevision)
{
    std::function<QCoro::Task<>(ServiceLockHeld)> body = [this, sheetName, metadata,
                                                          baseRevision](ServiceLockHeld serviceHeld) {
        return createSheetInFrame(serviceHeld, sheetName, metadata, baseRevision);
    };
    co_await runAfterJournal(std::move(body));
}

QCoro::Task<> ServiceWrites::createSheetInFrame(ServiceLockHeld serviceHeld, QString sheetName, MetaDatas metadata,
                                                std::optional<QString> baseRevision)
{
    const QString base = baseRevision.value_or(heldStructure()->revision);
    StructureBatch batch = [this, sheetName, metadata, base](QString checksum) {
        return createSheetBatch(sheetName, metadata, base, std::move(checksum));
    };
    co_await sendStructureChange(serviceHeld, std::move(batch), false);
}

QCoro::Task<std::optional<UndoableOperation>> ServiceWrites::createSheetBatch(QString sheetName, MetaDatas metadata,
                                                                              QString baseRevision, QString checksum)
{
    const std::shared_ptr<const MetaDatasCache> held = heldStructure();
    // The caller's structure goes as it is: sent over another client's change, it would erase it.
    if (held->revision != baseRevision) {
        Logger::debug(QStringLiteral("The structure changed on the service before the sheet ") + sheetName
                      + QStringLiteral(" was created: not sent"));
        throw StaleDataException();
    }
    const QList<QStringList> grid = m_parser->formatMetadatas(metadata);
    co_await m_backStore->createSheetAndSaveMetadatas(sheetName, grid, std::move(checksum));
    UndoableOperation entry = entryOf(OperationType::sheetCreate, held->metaDatas, std::move(metadata));
    entry.sheet = SheetOperation{sheetName, {}};
    co_return entry;
}

QCoro::Task<> ServiceWrites::createSheetWithDatas(QString sheetName, SheetDescriptor descriptor,
                                                  FormDescriptor mainView, QList<RawRow> rows,
                                                  std::shared_ptr<TransferProgress> progress)
{
    // Shared by the attempts, so that the keys drawn by the first one are the keys sent by all.
    auto given = std::make_shared<QList<RawRow>>(std::move(rows));
    const qsizetype count = given->size();
    SentRows sent = [sheetName, given](std::shared_ptr<const MetaDatas> structure) {
        return normalizeOnWorker(sheetName, given, std::move(structure));
    };
    // A hundred thousand rows take a tenth of a second to free: a worker frees them. Named, not
    // a temporary in the co_await's arguments: g++ 12 destroyed that temporary twice, releasing
    // the rows' last holder too early (a heap corruption seen now and then in the replay tests).
    std::function<void()> freeRows = [given] {
        releaseOffWindowThen(std::move(*given), &memory_trim::releaseFreedMemorySoon);
    };
    co_await createSheetWithRows(std::move(sheetName), std::move(descriptor), std::move(mainView), std::move(sent),
                                 count, std::move(freeRows), std::move(progress));
}

QCoro::Task<> ServiceWrites::createSheetWithLists(QString sheetName, SheetDescriptor descriptor,
                                                  FormDescriptor mainView, CellRows rows,
                                                  std::shared_ptr<TransferProgress> progress)
{
    auto given = std::make_shared<CellRows>(std::move(rows));
    const qsizetype count = given->size();
    SentRows sent = [sheetName, given](std::shared_ptr<const MetaDatas> structure) {
        // The keys drawn in place on a worker, once: a later attempt finds them and sends the
        // same lists.
        return onWorker([sheetName, given, structure] {
            QRandomGenerator generator = QRandomGenerator::securelySeeded();
            _drawMissingKeys(sheetName, *given, *structure,
                             [&generator] { return RandomId::getRandomString(generator); });
            return *given;
        });
    };
    // Their texts live on in the undo entry's rows: only the lists go.
    std::function<void()> freeRows = [given] {
        releaseOffWindowThen(std::move(*given), &memory_trim::releaseFreedMemorySoon);
    };
    co_await createSheetWithRows(std::move(sheetName), std::move(descriptor), std::move(mainView), std::move(sent),
                                 count, std::move(freeRows), std::move(progress));
}

QCoro::Task<> ServiceWrites::createSheetWithRows(QString sheetName, SheetDescriptor descriptor,
                                                 FormDescriptor mainView, SentRows rows, qsizetype count,
                                                 std::function<void()> freeRows,
                                                 std::shared_ptr<TransferProgress> progress)
{
    StructureBatch batch = [this, sheetName, descriptor, mainView, rows, count, progress](QString checksum) {
        return createSheetWithDatasBatch(sheetName, descriptor, mainView, rows, count, progress, std::move(checksum));
    };
    std::function<QCoro::Task<>(ServiceLockHeld)> body = [this, batch](ServiceLockHeld serviceHeld) {
        return sendStructureChange(serviceHeld, batch, true);
    };
    co_await runTransferAfterJournal(std::move(body), std::move(freeRows));
}

QCoro::Task<std::optional<UndoableOperation>> ServiceWrites::createSheetWithDatasBatch(
    QString sheetName, SheetDescriptor descriptor, FormDescriptor mainView, SentRows rows, qsizetype count,
    std::shared_ptr<TransferProgress> progress, QString checksum)
{
    const MetaDatas before = heldStructure()->metaDatas;
    auto after = std::make_shared<MetaDatas>(before);
    after->views.append(std::move(mainView));
    after->sheets.insert_or_assign(sheetName, std::move(descriptor));
    const std::shared_ptr<const MetaDatas> structure = after;
    progressWhole(progress, TransferProgress::Step::preparingRows, count);
    CellRows sent = co_await rows(structure);
    const QList<QStringList> grid = m_parser->formatMetadatas(*after);
    progressWhole(progress, TransferProgress::Step::sendingRows, sent.size());
    co_await m_backStore->importSheetAndSaveMetadatas(sheetName, grid, sent, std::move(checksum));
    progressWhole(progress, TransferProgress::Step::refreshing, sent.size());
    // The rows as the entry keeps them, made on a worker: a wizard's hundred thousand rows.
    auto keep = [sent = std::move(sent)]() mutable { return SheetMatrix(std::move(sent)); };
    SheetMatrix kept = co_await onWorker(std::move(keep));
    UndoableOperation entry = entryOf(OperationType::sheetCreate, before, std::move(*after));
    entry.sheet = SheetOperation{sheetName, std::move(kept)};
    co_return entry;
}

CellRows ServiceWrites::_normalizeBatchDatas(const QString &sheetName, QList<RawRow> &rows, const MetaDatas &metadata,
                                             const std::function<QString()> &draw)
{
    const SheetDescriptor &sheet = requireSheet(metadata, sheetName);
    // 100,000 new keys of six random characters hold a repeat about once in thirteen batches, and
    // two rows sharing a key would stand for one another in every reference.
    QSet<QString> keys;
    keys.reserve(rows.size());
    for (const RawRow &row : std::as_const(rows)) {
        const auto key = row.find(sheet.primaryKey);
        if (key != row.end() && !key->second.isEmpty())
            keys.insert(key->second);
    }
    CellRows lists;
    lists.reserve(rows.size());
    for (RawRow &row : rows) {
        const auto key = row.find(sheet.primaryKey);
        if (key == row.end() || key->second.isEmpty()) {
            QString drawn;
            do
                drawn = draw();
            while (keys.contains(drawn));
            keys.insert(drawn);
            row.insert_or_assign(sheet.primaryKey, drawn);
        }
        QStringList texts;
        texts.reserve(qsizetype(sheet.columns.size()));
        for (const auto &[name, column] : sheet.columns) {
            const auto cell = row.find(name);
            texts.append(cell == row.end() ? QString() : cell->second);
        }
        lists.append(std::move(texts));
    }
    return lists;
}

void ServiceWrites::_drawMissingKeys(const QString &sheetName, CellRows &rows, const MetaDatas &metadata,
                                     const std::function<QString()> &draw)
{
    const SheetDescriptor &sheet = requireSheet(metadata, sheetName);
    qsizetype keyAt = 0;
    for (const auto &[name, column] : sheet.columns) {
        if (name == sheet.primaryKey)
            break;
        ++keyAt;
    }
    // A key that is no stored column is never sent.
    if (keyAt == qsizetype(sheet.columns.size()))
        return;
    const CellRows &read = rows; // reading never detaches the rows, shared with earlier attempts
    QSet<QString> keys;
    keys.reserve(read.size());
    for (const QStringList &row : read) {
        if (!row.value(keyAt).isEmpty())
            keys.insert(row.at(keyAt));
    }
    for (qsizetype i = 0; i < read.size(); ++i) {
        if (!read.at(i).value(keyAt).isEmpty())
            continue;
        QString drawn;
        do
            drawn = draw();
        while (keys.contains(drawn));
        keys.insert(drawn);
        QStringList &row = rows[i];
        while (row.size() <= keyAt)
            row.append(QString());
        row[keyAt] = drawn;
    }
}

QCoro::Task<CellRows> ServiceWrites::normalizeOnWorker(QString sheetName, std::shared_ptr<QList<RawRow>> rows,
                                                      std::shared_ptr<const MetaDatas> metadata)
{
    // A hundred thousand rows take seconds; the window's thread only waits for the answer.
    auto normalize = [sheetName, rows, metadata] {
        QRandomGenerator generator = QRandomGenerator::securelySeeded();
        const std::function<QString()> draw = [&generator] { return RandomId::getRandomString(generator); };
        return _normalizeBatchDatas(sheetName, *rows, *metadata, draw);
    };
    CellRows lists = co_await onWorker(std::move(normalize));
    co_return lists;
}

QCoro::Task<> ServiceWrites::deleteSheet(QString sheetName)
{
    StructureBatch batch = [this, sheetName](QString checksum) {
        return deleteSheetBatch(sheetName, std::move(checksum));
    };
    std::function<QCoro::Task<>(ServiceLockHeld)> body = [this, batch](ServiceLockHeld serviceHeld) {
        return sendStructureChange(serviceHeld, batch, true);
    };
    co_await runAfterJournal(std::move(body));
}

QCoro::Task<ServiceWrites::SheetDeletion> ServiceWrites::prepareSheetDeletion(MetaDatas metadata, QString sheetName)
{
    const SheetDescriptor &sheet = requireSheet(metadata, sheetName);
    const int width = int(sheet.columns.size());
    SheetDeletion deletion;

    // The rows for undo, as the service holds them.
    deletion.rows = co_await m_backStore->getRawSheet(sheetName);
    for (qsizetype r = 0; r < deletion.rows.size(); ++r) {
        if (deletion.rows.rowSize(r) < width)
            deletion.rows.resizeRow(r, width);
    }

    // Planned over the service's rows, so that every position is the one its deletion names.
    const SheetMatrix matrix = co_await m_sync.loadBackstoreDatas(metadata, sheetName);
    const RawRows read = m_sources.transformSheetRowsToMap(matrix, metadata, sheetName);
    CascadeRemovePlan plan(metadata, false);
    plan.datasCache.insert(sheetName, read);
    for (int position = 0; position < int(read.size()); ++position) {
        // The sheet's deletion takes a row without a key; planned, it would drag every row
        // whose reference is empty.
        const auto key = read.at(position).find(sheet.primaryKey);
        if (key == read.at(position).end() || key->second.isEmpty())
            continue;
        co_await m_local.prepareCascadeRemoveAt(plan, sheetName, position);
    }

    for (const ItemToRemove &item : std::as_const(plan.items)) {
        if (item.sheetName == sheetName)
            continue;
        if (const std::optional<RowDataWithAnchor> found
            = m_backStore->getRowDataWithAnchor(item.sheetName, item.primaryKeyValue))
            deletion.entities.append(
                EntityOperation{item.sheetName, item.primaryKeyValue, found->values, {}, found->anchor});
    }
    deletion.items = std::move(plan.items);
    deletion.medias = std::move(plan.medias);
    co_return deletion;
}

QCoro::Task<std::optional<qint64>> ServiceWrites::sheetIdOf(QHash<QString, std::optional<qint64>> &known,
                                                            QString sheetName)
{
    auto id = known.find(sheetName);
    if (id == known.end()) {
        const std::optional<qint64> read = co_await m_backStore->_getSheetFileId(sheetName);
        id = known.insert(sheetName, read);
    }
    co_return *id;
}

QCoro::Task<std::optional<UndoableOperation>> ServiceWrites::deleteSheetBatch(QString sheetName, QString checksum)
{
    const MetaDatas before = heldStructure()->metaDatas;
    SheetDeletion deletion = co_await prepareSheetDeletion(before, sheetName);

    QList<RowDeleteInfo> deletions;
    deletions.reserve(deletion.items.size());
    QHash<QString, std::optional<qint64>> sheetIds;
    for (const ItemToRemove &item : std::as_const(deletion.items)) {
        if (const std::optional<qint64> id = co_await sheetIdOf(sheetIds, item.sheetName))
            deletions.append(RowDeleteInfo(*id, item.startIndex));
    }

    MetaDatas after = before;
    after.sheets.erase(sheetName);
    after.views.removeIf([&](const FormDescriptor &view) { return view.sheet == sheetName; });
    for (auto entry = after.sheets.begin(); entry != after.sheets.end(); ++entry) {
        SheetDescriptor &other = entry.value();
        other.formDescriptors.removeIf([&](const FormDescriptor &view) { return view.sheet == sheetName; });
        other.referenceConstraintExceptions.removeIf(
            [&](const ReferenceConstraintException &rule) { return rule.level == sheetName; });
    }

    const QList<QStringList> grid = m_parser->formatMetadatas(after);
    co_await m_backStore->deleteSheetAndSaveMetadatas(sheetName, grid, deletions, std::move(checksum));
    // Leftovers of rows that are gone: failing to delete them must not fail a change the service
    // has made.
    try {
        co_await m_local.removeLocalFiles(std::move(deletion.medias));
    } catch (...) {
        Logger::error(QStringLiteral("deleteSheet: local files not deleted: ")
                      + Logger::describe(std::current_exception()));
    }

    UndoableOperation entry = entryOf(OperationType::sheetDelete, before, std::move(after));
    entry.sheet = SheetOperation{sheetName, std::move(deletion.rows)};
    entry.entities = std::move(deletion.entities);
    co_return entry;
}

// ---------------------------------------------------------------------------------------------
// Columns

QCoro::Task<> ServiceWrites::addPersistentColumn(QString sheetName, ColumnPlace place,
                                                PersistentColumnDescriptor column)
{
    StructureBatch batch = [this, sheetName, place, column](QString checksum) {
        return addColumnBatch(sheetName, place, column, std::move(checksum));
    };
    std::function<QCoro::Task<>(ServiceLockHeld)> body = [this, batch](ServiceLockHeld serviceHeld) {
        return sendStructureChange(serviceHeld, batch, false);
    };
    co_await runAfterJournal(std::move(body));
}

QCoro::Task<std::optional<UndoableOperation>> ServiceWrites::addColumnBatch(QString sheetName, ColumnPlace place,
                                                                            PersistentColumnDescriptor column,
                                                                            QString checksum)
{
    const MetaDatas before = heldStructure()->metaDatas;
    const SheetDescriptor &sheet = requireSheet(before, sheetName);
    // The structure would keep one of the two columns while the service holds both: every later
    // column would be read one place off.
    if (sheet.columns.find(column.name) != sheet.columns.end())
        throw std::invalid_argument("The sheet " + sheetName.toStdString() + " already has a column named "
                                    + column.name.toStdString());
    const int at = currentPositionOf(sheet, sheetName, place.neighbour) + (place.afterNeighbour ? 1 : 0);
    PersistentColumns columns;
    int index = 0;
    for (const auto &[name, existing] : sheet.columns) {
        if (index++ == at)
            columns.insert_or_assign(column.name, column);
        columns.insert({name, existing});
    }
    if (at == int(sheet.columns.size()))
        columns.insert_or_assign(column.name, column);

    MetaDatas after = before;
    after.sheets.insert_or_assign(sheetName, sheet.clone(SheetReplacements{.newColumns = std::move(columns)}));
    const QList<QStringList> grid = m_parser->formatMetadatas(after);
    const QStringList noValues;
    co_await m_backStore->addColumnAndSaveMetadatas(sheetName, at, noValues, grid, std::move(checksum));
    UndoableOperation entry = entryOf(OperationType::columnAdd, before, std::move(after));
    entry.column = ColumnOperation{sheetName, at, std::move(column), {}, std::nullopt};
    co_return entry;
}

QCoro::Task<> ServiceWrites::deleteColumnFromSheet(QString sheetName, QString columnName)
{
    StructureBatch batch = [this, sheetName, columnName](QString checksum) {
        return deleteColumnBatch(sheetName, columnName, std::move(checksum));
    };
    std::function<QCoro::Task<>(ServiceLockHeld)> body = [this, batch](ServiceLockHeld serviceHeld) {
        return sendStructureChange(serviceHeld, batch, true);
    };
    co_await runAfterJournal(std::move(body));
}

QCoro::Task<> ServiceWrites::moveColumnInSheet(QString sheetName, QString columnName, QString direction)
{
    StructureBatch batch = [this, sheetName, columnName, direction](QString checksum) {
        return moveColumnBatch(sheetName, columnName, direction, std::move(checksum));
    };
    std::function<QCoro::Task<>(ServiceLockHeld)> body = [this, batch](ServiceLockHeld serviceHeld) {
        return sendStructureChange(serviceHeld, batch, true);
    };
    co_await runAfterJournal(std::move(body));
}

QCoro::Task<std::optional<UndoableOperation>> ServiceWrites::deleteColumnBatch(QString sheetName, QString columnName,
                                                                               QString checksum)
{
    const MetaDatas before = heldStructure()->metaDatas;
    const SheetDescriptor &sheet = requireSheet(before, sheetName);
    const int at = currentPositionOf(sheet, sheetName, columnName);

    const SheetMatrix matrix = co_await m_backStore->getRawSheet(sheetName);
    QStringList values;
    values.reserve(matrix.size());
    for (const SheetMatrix::Row &row : matrix)
        values.append(at < row.size() ? row.at(at) : QString());

    std::optional<PersistentColumnDescriptor> removed;
    PersistentColumns columns;
    for (const auto &[name, column] : sheet.columns) {
        if (name == columnName)
            removed = column;
        else
            columns.insert({name, column});
    }

    MetaDatas after = before;
    if (removed) {
        const QString &name = removed->name;
        SheetReplacements replacements{.newColumns = std::move(columns)};
        if (sheet.doneColumn == name)
            replacements.newDoneColumn = QString();
        replacements.newActions
            = without(sheet.actions, [&](const ActionDescriptor &action) { return action.column == name; });
        if (sheet.formVirtualColumns.contains(name)) {
            QStringList kept = sheet.formVirtualColumns;
            kept.removeAll(name);
            replacements.newFormVirtualColumns = kept;
        }
        replacements.newReferenceConstraintExceptions = without(
            sheet.referenceConstraintExceptions,
            [&](const ReferenceConstraintException &rule) { return rule.columns.contains(name); });
        replacements.newUniqueConstraints = without(
            sheet.uniqueConstraints, [&](const UniqueConstraint &rule) { return rule.columns.contains(name); });
        after.sheets.insert_or_assign(sheetName, sheet.clone(std::move(replacements)));
        dropColumnFromViews(after, sheetName, name);
    }

    const QList<QStringList> grid = m_parser->formatMetadatas(after);
    co_await m_backStore->deleteColumnAndSaveMetadatas(sheetName, at, grid, std::move(checksum));
    UndoableOperation entry = entryOf(OperationType::columnDelete, before, std::move(after));
    entry.column = ColumnOperation{sheetName, at, std::move(removed), std::move(values), std::nullopt};
    co_return entry;
}

QCoro::Task<std::optional<UndoableOperation>> ServiceWrites::moveColumnBatch(QString sheetName, QString columnName,
                                                                             QString direction, QString checksum)
{
    const MetaDatas before = heldStructure()->metaDatas;
    const SheetDescriptor &sheet = requireSheet(before, sheetName);
    const int at = currentPositionOf(sheet, sheetName, columnName);
    const bool left = direction == kLeft;
    const int target = left ? at - 1 : at + 1;
    if (target < 0 || target >= int(sheet.columns.size())) {
        logInvalidMove(at, direction);
        co_return std::nullopt;
    }

    QList<std::pair<QString, PersistentColumnDescriptor>> order(sheet.columns.begin(), sheet.columns.end());
    order.swapItemsAt(at, target);
    PersistentColumns columns;
    for (const auto &[name, column] : std::as_const(order))
        columns.insert({name, column});
    MetaDatas after = before;
    after.sheets.insert_or_assign(sheetName, sheet.clone(SheetReplacements{.newColumns = std::move(columns)}));

    // The service knows the two words only.
    const QString sent = left ? kLeft : kRight;
    const QList<QStringList> grid = m_parser->formatMetadatas(after);
    co_await m_backStore->moveColumnAndSaveMetadatas(sheetName, at, sent, grid, std::move(checksum));
    UndoableOperation entry = entryOf(OperationType::columnMove, before, std::move(after));
    entry.column = ColumnOperation{sheetName, at, std::nullopt, {}, sent};
    co_return entry;
}

} // namespace tabulon
