// The batch writes: rows created in one batch, every row of a sheet removed, rows imported into a
// sheet from an archive (added or replacing its rows), a sheet exported with its media, a sheet's
// PDF. All but the PDF run in the frame of runAfterJournal, so that the service sees every pending
// row change first.

#include "store/async/service_writes.h"

#include "model/sheet_matrix_transfer.h"
#include "model/store_exceptions.h"
#include "model/type_specific_descriptor.h"
#include "store/async/async_store_constraints.h"
#include "store/async/cascade_remove_plan.h"
#include "store/async/local_replica.h"
#include "store/async/undo_history.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/reference_constraint_engine.h"
#include "utils/logger.h"
#include "utils/memory_trim.h"
#include "utils/random.h"
#include "utils/strict_csv.h"
#include "utils/worker.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace tabulon {

namespace {

// The longest stretch the import's checks keep the window's thread.
constexpr qint64 kCheckSliceMs = 10;

const SheetDescriptor &describedSheet(const MetaDatas &metadata, const QString &sheetName)
{
    const auto found = metadata.sheets.find(sheetName);
    if (found == metadata.sheets.end())
        throw std::runtime_error((QStringLiteral("Sheet not found: ") + sheetName).toStdString());
    return found->second;
}

std::optional<int> keyPositionOf(const SheetDescriptor &sheet)
{
    int position = 0;
    for (const auto &[name, column] : sheet.columns) {
        if (name == sheet.primaryKey)
            return position;
        ++position;
    }
    return std::nullopt;
}

QList<int> fileColumnsOf(const SheetDescriptor &sheet)
{
    QList<int> positions;
    int position = 0;
    for (const auto &[name, column] : sheet.columns) {
        if (column.type == column_type::picture() || column.type == column_type::document())
            positions.append(position);
        ++position;
    }
    return positions;
}

// The cells by column name, as many as both have.
template <typename Cells>
RawRow rowMap(const QStringList &columns, const Cells &cells)
{
    RawRow row;
    const qsizetype count = std::min(columns.size(), cells.size());
    for (qsizetype i = 0; i < count; ++i)
        row.insert_or_assign(columns[i], cells[i]);
    return row;
}

QStringList padded(QStringList row, qsizetype width)
{
    while (row.size() < width)
        row.append(QString());
    return row;
}

QString cellOf(const RawRow &row, const QString &column)
{
    const auto it = row.find(column);
    return it == row.end() ? QString() : it->second;
}

// The constraint's values in the row; none when one of them is empty.
std::optional<QStringList> uniqueValuesOf(const RawRow &row, const UniqueConstraint &unique)
{
    QStringList values;
    for (const QString &column : unique.columns) {
        QString value = cellOf(row, column);
        if (value.isEmpty())
            return std::nullopt;
        values.append(std::move(value));
    }
    return values;
}

// The sheet as an import leaves it, and by unique constraint the rows holding each complete set
// of values, in row order.
struct ImportedSheet {
    RawRows after;
    qsizetype firstImported = 0;
    QList<QHash<QStringList, QList<int>>> indexes;
};

ImportedSheet importedSheetOf(const QStringList &columns, const SheetMatrix &kept, const SheetMatrix &imported,
                              const QList<UniqueConstraint> &uniques)
{
    ImportedSheet sheet;
    sheet.after.reserve(kept.size() + imported.size());
    for (const SheetMatrix::Row &row : kept)
        sheet.after.append(rowMap(columns, row));
    sheet.firstImported = sheet.after.size();
    for (const SheetMatrix::Row &row : imported)
        sheet.after.append(rowMap(columns, row));
    sheet.indexes.resize(uniques.size());
    for (qsizetype u = 0; u < uniques.size(); ++u) {
        for (int r = 0; r < int(sheet.after.size()); ++r) {
            if (std::optional<QStringList> values = uniqueValuesOf(sheet.after[r], uniques[u]))
                sheet.indexes[u][*values].append(r);
        }
    }
    return sheet;
}

QString columnLabel(const SheetDescriptor &descriptor, const QString &column)
{
    const auto it = descriptor.columns.find(column);
    return it == descriptor.columns.end() ? column : it->second.label;
}

// The export's media references replaced by the names the service's map gives them.
QString exportedCell(const QString &cell, const OrderedMap<QString, QString> &medias,
                     OrderedMap<QString, QString> &used)
{
    static const QRegularExpression reference(QStringLiteral("_media_([a-zA-Z0-9_-]*)"));
    QString text;
    bool known = false;
    qsizetype from = 0;
    QRegularExpressionMatchIterator matches = reference.globalMatch(cell);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        text += QStringView(cell).mid(from, match.capturedStart() - from);
        from = match.capturedEnd();
        const QString whole = match.captured(0);
        const auto entry = medias.find(whole);
        if (entry == medias.end())
            continue;
        known = true;
        text += entry->second;
        used.insert_or_assign(whole, entry->second);
    }
    if (!known)
        return QString();
    text += QStringView(cell).mid(from);
    return text;
}

} // namespace

QCoro::Task<> ServiceWrites::dropLocalFiles(QList<std::optional<QString>> medias, QString operation)
{
    try {
        co_await m_local.removeLocalFiles(std::move(medias));
    } catch (...) {
        Logger::error(operation + QStringLiteral(": local files not deleted: ")
                      + Logger::describe(std::current_exception()));
    }
}

// ---------------------------------------------------------------------------------------------
// Rows created in one batch

QCoro::Task<> ServiceWrites::createBatchDatas(QString sheetName, QList<RawRow> rows)
{
    std::function<QCoro::Task<>(ServiceLockHeld)> body = [this, sheetName, rows](ServiceLockHeld serviceHeld) {
        return createBatchInFrame(serviceHeld, sheetName, rows);
    };
    co_await runAfterJournal(std::move(body));
}

QCoro::Task<> ServiceWrites::createBatchInFrame(ServiceLockHeld serviceHeld, QString sheetName, QList<RawRow> rows)
{
    // Keys drawn once, so that every attempt sends the same rows.
    // Named before the co_await: g++ 12 destroys a temporary made inside the expression twice.
    const std::shared_ptr<const MetaDatasCache> held = heldStructure();
    const std::shared_ptr<const MetaDatas> structure(held, &held->metaDatas);
    const auto given = std::make_shared<QList<RawRow>>(std::move(rows));
    const CellRows lists = co_await normalizeOnWorker(sheetName, given, structure);
    std::function<QCoro::Task<>(ServiceLockHeld, QString)> step = [this, sheetName, lists](ServiceLockHeld,
                                                                                           QString checksum) {
        return m_backStore->createBatchDatas(sheetName, lists, std::move(checksum));
    };
    co_await withStaleDataRetry(serviceHeld, std::move(step));
    co_await m_sync._checkAndRefresh(serviceHeld);
    if (lists.isEmpty())
        co_return;
    auto keep = [lists] { return SheetMatrix(lists); };
    SheetMatrix kept = co_await onWorker(std::move(keep));
    UndoableOperation entry;
    entry.type = OperationType::batchCreate;
    BatchDeleteOperation batch;
    batch.rowsBySheet.insert_or_assign(sheetName, std::move(kept));
    entry.batchDelete = std::move(batch);
    co_await pushSharingReadCells(std::move(entry));
}

// ---------------------------------------------------------------------------------------------
// Every row of a sheet removed

QCoro::Task<> ServiceWrites::removeDataBatch(QString sheetName)
{
    std::function<QCoro::Task<>(ServiceLockHeld)> body = [this, sheetName](ServiceLockHeld serviceHeld) {
        return removeBatchInFrame(serviceHeld, sheetName);
    };
    co_await runAfterJournal(std::move(body));
}

QCoro::Task<> ServiceWrites::removeBatchInFrame(ServiceLockHeld serviceHeld, QString sheetName)
{
    auto outcome = std::make_shared<BatchRemoval>();
    std::function<QCoro::Task<>(ServiceLockHeld, QString)> step = [this, sheetName, outcome](ServiceLockHeld,
                                                                                             QString checksum) {
        return removeBatchAttempt(sheetName, outcome, std::move(checksum));
    };
    co_await withStaleDataRetry(serviceHeld, std::move(step));
    const QString operation = QStringLiteral("removeDataBatch");
    co_await dropLocalFiles(std::move(outcome->medias), operation);
    co_await m_sync._checkAndRefresh(serviceHeld);
    if (outcome->entities.isEmpty())
        co_return;
    UndoableOperation entry;
    entry.type = OperationType::remove;
    entry.entities = std::move(outcome->entities);
    m_undo.entries().pushOperation(std::move(entry));
}

QCoro::Task<> ServiceWrites::removeBatchAttempt(QString sheetName, std::shared_ptr<BatchRemoval> outcome,
                                                QString checksum)
{
    const MetaDatas metadata = heldStructure()->metaDatas;
    const SheetMatrix matrix = co_await m_sync.loadBackstoreDatas(metadata, sheetName);
    const RawRows read = m_sources.transformSheetRowsToMap(matrix, metadata, sheetName);

    // Every row at its own position: planned through its key, a repeated key or an empty one would
    // leave rows on the service. A row without a key drags nothing.
    CascadeRemovePlan plan(metadata, false);
    plan.datasCache.insert(sheetName, read);
    for (int position = 0; position < int(read.size()); ++position)
        co_await m_local.prepareCascadeRemoveAt(plan, sheetName, position);

    const QHash<QString, QHash<QString, EntityPositionData>> positions = co_await captureServicePositions(metadata, plan.items);
    QList<EntityOperation> entities;
    for (const ItemToRemove &item : std::as_const(plan.items)) {
        const auto sheetPositions = positions.constFind(item.sheetName);
        const auto position = sheetPositions == positions.constEnd()
            ? QHash<QString, EntityPositionData>::const_iterator()
            : sheetPositions->constFind(item.primaryKeyValue);
        if (sheetPositions == positions.constEnd() || position == sheetPositions->constEnd()) {
            Logger::debug(QStringLiteral("removeDataBatch: entity NOT FOUND ") + item.sheetName + QLatin1Char(' ')
                          + item.primaryKeyValue);
            continue;
        }
        entities.append(EntityOperation{item.sheetName, item.primaryKeyValue, position->values, {}, position->next});
    }

    if (!plan.items.isEmpty())
        co_await m_backStore->removeData(plan.items, std::move(checksum));
    outcome->entities = std::move(entities);
    outcome->medias = std::move(plan.medias);
}

QCoro::Task<QHash<QString, QHash<QString, EntityPositionData>>> ServiceWrites::captureServicePositions(
    MetaDatas metadata, QList<ItemToRemove> items)
{
    QStringList sheets;
    for (const ItemToRemove &item : std::as_const(items)) {
        if (!sheets.contains(item.sheetName))
            sheets.append(item.sheetName);
    }

    QHash<QString, QHash<QString, EntityPositionData>> positions;
    for (const QString &sheetName : std::as_const(sheets)) {
        const auto described = metadata.sheets.find(sheetName);
        if (described == metadata.sheets.end())
            continue;
        const std::optional<int> keyPosition = keyPositionOf(described->second);
        if (!keyPosition)
            continue;
        const QStringList columns = described->second.storedColumnNames();
        SheetMatrix rows;
        std::exception_ptr failure;
        try {
            rows = co_await m_backStore->getRawSheet(sheetName);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            Logger::debug(QStringLiteral("removeDataBatch: could not capture sheet data for ") + sheetName
                          + QStringLiteral(": ") + Logger::describe(failure));
            continue;
        }
        QHash<QString, EntityPositionData> &byKey = positions[sheetName];
        for (qsizetype k = 0; k < rows.size(); ++k) {
            const SheetMatrix::Row &row = rows[k];
            if (row.size() <= *keyPosition)
                continue;
            const QString key = row.at(*keyPosition);
            if (key.isEmpty())
                continue;
            std::optional<QString> next;
            if (k + 1 < rows.size() && rows[k + 1].size() > *keyPosition)
                next = rows[k + 1].at(*keyPosition);
            byKey.insert(key, EntityPositionData{rowMap(columns, row), next});
        }
    }
    co_return positions;
}

// ---------------------------------------------------------------------------------------------
// Import

QCoro::Task<> ServiceWrites::importDataIntoSheet(QString sheetName, QByteArray zip, SheetImportMode mode,
                                                 std::shared_ptr<TransferProgress> progress)
{
    std::function<QCoro::Task<>(ServiceLockHeld)> body = [this, sheetName, zip, mode,
                                                          progress](ServiceLockHeld serviceHeld) {
        return importInFrame(serviceHeld, sheetName, zip, mode, progress);
    };
    co_await runTransferAfterJournal(std::move(body));
}

QCoro::Task<> ServiceWrites::runTransferAfterJournal(std::function<QCoro::Task<>(ServiceLockHeld)> body,
                                                     std::function<void()> onEnd)
{
    std::exception_ptr failure;
    try {
        co_await runAfterJournal(std::move(body));
    } catch (...) {
        failure = std::current_exception();
    }
    if (onEnd)
        onEnd();
    memory_trim::releaseFreedMemorySoon();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> ServiceWrites::importInFrame(ServiceLockHeld serviceHeld, QString sheetName, QByteArray zip,
                                           SheetImportMode mode, std::shared_ptr<TransferProgress> progress)
{
    describedSheet(heldStructure()->metaDatas, sheetName);
    progressStep(progress, TransferProgress::Step::sendingFile);
    ImportExtractResult extracted = co_await m_backStore->importExtract(sheetName, std::move(zip));
    const QString stagingToken = extracted.stagingToken;

    std::exception_ptr failure;
    try {
        // The file's whole text goes with it: held here, it would outlive its parsing.
        co_await importStaged(serviceHeld, sheetName, std::move(extracted), mode, progress);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    try {
        co_await m_backStore->importCancel(sheetName, stagingToken);
    } catch (...) {
        Logger::debug(QStringLiteral("importDataIntoSheet: staged import not cancelled: ")
                      + Logger::describe(std::current_exception()));
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> ServiceWrites::importStaged(ServiceLockHeld serviceHeld, QString sheetName, ImportExtractResult extracted,
                                          SheetImportMode mode, std::shared_ptr<TransferProgress> progress)
{
    progressStep(progress, TransferProgress::Step::readingFile);
    // The upload's answer came through Qt's buffers, freed by now in the network thread's heap:
    // handed back before the file's rows are made beside its text.
    memory_trim::releaseFreedMemorySoon();
    // Parsed on a worker: a file of a hundred thousand rows holds the window for seconds. A row
    // repeating the sheet's copy at its place is that row (its block shared), a field that text:
    // a file exported and brought back is then not held a second time through the apply, not even
    // as lists of the copy's texts. The copy goes with the parse: held here, it would outlive the
    // refresh that replaces it. The file's text goes as soon as its rows are made.
    std::optional<std::optional<SheetMatrix>> kept = m_local.keptCopy(sheetName);
    auto parse = [csv = std::move(extracted.csv), held = kept && *kept ? std::move(**kept) : SheetMatrix()]() mutable {
        SheetMatrix rows = csvRecordsOf(csv, CsvDialect::sheetImport(), held);
        csv = QByteArray();
        held = SheetMatrix();
        return rows;
    };
    auto parsed = std::make_shared<const SheetMatrix>(co_await onWorker(std::move(parse)));
    const int width = int(describedSheet(heldStructure()->metaDatas, sheetName).columns.size());
    for (qsizetype r = 0; r < parsed->size(); ++r) {
        if (parsed->rowSize(r) != width)
            throw StoreColumnCountException(sheetName, int(r) + 1, width, int(parsed->rowSize(r)));
    }

    auto outcome = std::make_shared<ImportOutcome>();
    const QString token = extracted.stagingToken;
    // The service keeps the staging after a 409, so every attempt applies with the same token.
    std::function<QCoro::Task<>(ServiceLockHeld, QString)> step = [this, sheetName, parsed, mode, token, outcome,
                                                                   progress](ServiceLockHeld, QString checksum) {
        return importApplyAttempt(sheetName, parsed, mode, token, outcome, progress, std::move(checksum));
    };
    co_await withStaleDataRetry(serviceHeld, std::move(step));

    // The file's rows are sent: the refresh reads the sheet anew, so they go now, and on a worker
    // (a hundred thousand rows hold the window's thread a tenth of a second to free).
    const qsizetype parsedRows = parsed->size();
    releaseOffWindow(std::move(parsed));
    progressWhole(progress, TransferProgress::Step::refreshing, parsedRows);
    const QString operation = QStringLiteral("importDataIntoSheet");
    co_await dropLocalFiles(std::move(outcome->medias), operation);
    co_await m_sync._checkAndRefresh(serviceHeld);
    if (mode == SheetImportMode::add && outcome->written.isEmpty())
        co_return;
    SheetMatrix written = std::exchange(outcome->written, {});
    UndoableOperation entry;
    if (mode == SheetImportMode::add) {
        entry.type = OperationType::batchCreate;
        BatchDeleteOperation batch;
        batch.rowsBySheet.insert_or_assign(sheetName, std::move(written));
        entry.batchDelete = std::move(batch);
    } else {
        entry.type = OperationType::dataReplace;
        entry.dataReplace = SheetDataReplaceOperation{sheetName, std::move(outcome->oldRows), std::move(written),
                                                      std::move(outcome->entities)};
    }
    co_await pushSharingReadCells(std::move(entry));
}

QCoro::Task<> ServiceWrites::importApplyAttempt(QString sheetName, std::shared_ptr<const SheetMatrix> parsed,
                                                SheetImportMode mode, QString stagingToken,
                                                std::shared_ptr<ImportOutcome> outcome,
                                                std::shared_ptr<TransferProgress> progress, QString checksum)
{
    const std::shared_ptr<const MetaDatasCache> held = heldStructure();
    const MetaDatas &metadata = held->metaDatas;
    const SheetDescriptor &sheet = describedSheet(metadata, sheetName);
    const QStringList columns = sheet.storedColumnNames();
    const std::optional<int> keyPosition = keyPositionOf(sheet);
    const bool replace = mode == SheetImportMode::replace;

    progressStep(progress, TransferProgress::Step::readingRows);
    SheetMatrix read = co_await m_backStore->getRawSheet(sheetName);
    progressStep(progress, TransferProgress::Step::checkingRows, parsed->size());

    // The keys, every row of the file and of the sheet: a worker's, with its own key generator.
    struct Keyed {
        SheetMatrix existing;
        SheetMatrix rows;
        // Replace mode: some row of the sheet has a key the file lacks.
        bool removes = false;
    };
    auto keyRows = [read = std::move(read), parsed, keyPosition, replace, width = columns.size(),
                    sheetName]() mutable {
        Keyed keyed;
        SheetMatrix existing = std::move(read);
        // Short rows padded to every stored column.
        for (qsizetype r = 0; r < existing.size(); ++r) {
            if (existing.rowSize(r) < width)
                existing.resizeRow(r, width);
        }
        QSet<QString> taken;
        if (keyPosition && !replace) {
            for (const SheetMatrix::Row &row : std::as_const(existing)) {
                if (!row.isEmpty(*keyPosition))
                    taken.insert(row.at(*keyPosition));
            }
        }
        keyed.rows = *parsed;
        if (keyPosition) {
            QRandomGenerator generator = QRandomGenerator::securelySeeded();
            for (qsizetype r = 0; r < keyed.rows.size(); ++r) {
                // Read before written: a row whose key stays keeps sharing the file's row, and
                // the list of rows stays the file's while no key is drawn.
                QString key = keyed.rows.text(r, *keyPosition);
                if (!key.isEmpty() && taken.contains(key))
                    throw StoreDuplicateKeyException(sheetName, key);
                if (key.isEmpty()) {
                    while (key.isEmpty() || taken.contains(key))
                        key = RandomId::getRandomString(generator);
                    keyed.rows.setCell(r, *keyPosition, key);
                }
                taken.insert(key);
            }
        }
        if (replace && keyPosition) {
            // Every key of the file is in `taken` by now.
            keyed.removes = std::any_of(existing.cbegin(), existing.cend(), [&](const SheetMatrix::Row &row) {
                return !row.isEmpty(*keyPosition) && !taken.contains(*row.lend(*keyPosition));
            });
        }
        keyed.existing = std::move(existing);
        return keyed;
    };
    Keyed keyed = co_await onWorker(std::move(keyRows));
    SheetMatrix existing = std::move(keyed.existing);
    SheetMatrix rows = std::move(keyed.rows);
    // The file's text and the keys' set are freed by now, in small blocks in the workers' heaps:
    // handed back before the answer, as large as the file's rows, comes in beside them.
    memory_trim::releaseFreedMemorySoon();

    QList<RowDeleteInfo> deletions;
    QList<EntityOperation> entities;
    QList<std::optional<QString>> medias;
    // Without a row to remove, the plan over the sheet's rows would stay empty.
    if (replace && keyPosition && keyed.removes) {
        QSet<QString> kept;
        for (const SheetMatrix::Row &row : std::as_const(rows))
            kept.insert(row.at(*keyPosition));
        CascadeRemovePlan plan(metadata, false);
        plan.datasCache.insert(sheetName, m_sources.transformSheetRowsToMap(existing, metadata, sheetName));
        for (int position = 0; position < int(existing.size()); ++position) {
            const QString key = existing.text(position, *keyPosition);
            if (!key.isEmpty() && !kept.contains(key))
                co_await m_local.prepareCascadeRemoveAt(plan, sheetName, position);
        }
        QHash<QString, std::optional<qint64>> sheetIds;
        for (const ItemToRemove &item : std::as_const(plan.items)) {
            if (item.sheetName == sheetName)
                continue;
            if (const std::optional<RowDataWithAnchor> found
                = m_backStore->getRowDataWithAnchor(item.sheetName, item.primaryKeyValue))
                entities.append(EntityOperation{item.sheetName, item.primaryKeyValue, found->values, {}, found->anchor});
            if (const std::optional<qint64> id = co_await sheetIdOf(sheetIds, item.sheetName))
                deletions.append(RowDeleteInfo(*id, item.startIndex));
        }
        medias = std::move(plan.medias);
    }

    // Named before the co_await: g++ 12 may destroy a temporary of the awaited call twice.
    SheetMatrix kept;
    if (!replace)
        kept = existing;
    co_await checkImportedRows(sheetName, held, columns, std::move(kept), rows, progress);

    const QString modeName = sheetImportModeName(mode);
    const QList<int> fileColumns = fileColumnsOf(sheet);
    progressWhole(progress, TransferProgress::Step::sendingRows, rows.size());
    outcome->written = co_await m_backStore->importApply(sheetName, modeName, stagingToken, rows, deletions,
                                                       fileColumns, std::move(checksum));
    releaseOffWindow(std::move(rows));
    if (replace)
        outcome->oldRows = std::move(existing);
    outcome->entities = std::move(entities);
    outcome->medias = std::move(medias);
}

QCoro::Task<> ServiceWrites::checkImportedRows(QString sheetName, std::shared_ptr<const MetaDatasCache> held,
                                               QStringList columns, SheetMatrix kept, SheetMatrix imported,
                                               std::shared_ptr<TransferProgress> progress)
{
    const std::shared_ptr<const MetaDatas> metaDatas(held, &held->metaDatas);
    const auto described = metaDatas->sheets.find(sheetName);
    const std::shared_ptr<const SheetDescriptor> descriptor(metaDatas, &described->second);
    const QString &keyColumn = descriptor->primaryKey;

    // Pairing is checked only through a reference of the sheet (its key aside): without one, and
    // without unique constraints, no row can fail here.
    const QList<UniqueConstraint> &uniques = descriptor->uniqueConstraints;
    const bool pairs = std::any_of(descriptor->columns.cbegin(), descriptor->columns.cend(), [&](const auto &entry) {
        return entry.first != keyColumn && ReferenceConstraintEngine::isReferenceColumn(entry.second);
    });
    if (uniques.isEmpty() && !pairs) {
        progressDone(progress, imported.size());
        co_return;
    }

    // The sheet as the import leaves it (in add mode the existing rows, then the imported ones)
    // and its unique indexes, built on a worker: the first row of another key in an index's list
    // is the conflict a scan of the rows would meet first.
    auto index = [columns, kept = std::move(kept), imported = std::move(imported), uniques] {
        return importedSheetOf(columns, kept, imported, uniques);
    };
    const ImportedSheet built = co_await onWorker(std::move(index));
    const RawRows &after = built.after;
    const qsizetype firstImported = built.firstImported;
    const QList<QHash<QStringList, QList<int>>> &indexes = built.indexes;

    // Pairing reads the service's rows, where the imported references count as changes.
    auto serviceRows = std::make_shared<DatasCache>();
    AsyncStoreConstraints constraints = m_sources.constraints();
    // A row of another sheet can read an imported row's cells only through a reference holding its
    // key: the rows that depend on an imported row no cell refers to need no look.
    QSet<QString> referenced;
    for (const auto &[otherName, other] : metaDatas->sheets) {
        if (!pairs)
            break;
        QStringList referring;
        for (const auto &[name, column] : other.columns) {
            if (ReferenceConstraintEngine::isReferenceColumn(column) && column.reference == sheetName)
                referring.append(name);
        }
        if (referring.isEmpty())
            continue;
        const RawRows rows = co_await m_local.getDataCache(*serviceRows, otherName, false);
        for (const RawRow &row : rows) {
            for (const QString &name : std::as_const(referring)) {
                const QString value = cellOf(row, name);
                if (!value.isEmpty())
                    referenced.insert(value);
            }
        }
    }
    QElapsedTimer slice;
    slice.start();
    for (qsizetype r = firstImported; r < after.size(); ++r) {
        // The checks read the store on the window's thread: it gets its turns between rows.
        if (slice.elapsed() >= kCheckSliceMs) {
            co_await delay(std::chrono::milliseconds(0));
            slice.restart();
        }
        const RawRow &row = after[r];
        const QString key = cellOf(row, keyColumn);
        for (qsizetype u = 0; u < uniques.size() && !key.isEmpty(); ++u) {
            const std::optional<QStringList> values = uniqueValuesOf(row, uniques[u]);
            if (!values)
                continue;
            for (const int other : indexes[u].value(*values)) {
                if (cellOf(after[other], keyColumn) == key)
                    continue;
                const QStringList uniqueColumns = uniques[u].columns;
                QStringList columnLabels;
                for (const QString &column : uniqueColumns)
                    columnLabels.append(columnLabel(*descriptor, column));
                const std::shared_ptr<RefDataSource> source = m_sources.backstoreRefDataSource(metaDatas, serviceRows);
                const QStringList valueLabels
                    = co_await AsyncStoreConstraints::_uniqueValueLabels(source, descriptor, uniqueColumns, *values);
                throw StoreUniqueConflictException(descriptor->label, columnLabels, valueLabels);
            }
        }
        if (pairs)
            co_await constraints._checkReferencePairConflicts(sheetName, row, serviceRows, true,
                                                              referenced.contains(key));
        progressDone(progress, r - firstImported + 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Export and PDF

QCoro::Task<QByteArray> ServiceWrites::exportSheetData(QString sheetName, std::shared_ptr<TransferProgress> progress)
{
    auto zip = std::make_shared<QByteArray>();
    std::function<QCoro::Task<>(ServiceLockHeld)> body = [this, sheetName, zip, progress](ServiceLockHeld) {
        return exportInFrame(sheetName, zip, progress);
    };
    co_await runTransferAfterJournal(std::move(body));
    co_return std::move(*zip);
}

QCoro::Task<> ServiceWrites::exportInFrame(QString sheetName, std::shared_ptr<QByteArray> zip,
                                           std::shared_ptr<TransferProgress> progress)
{
    const std::shared_ptr<const MetaDatasCache> held = heldStructure();
    const SheetDescriptor &sheet = describedSheet(held->metaDatas, sheetName);
    const QList<int> fileColumns = fileColumnsOf(sheet);
    const qsizetype width = qsizetype(sheet.columns.size());
    progressStep(progress, TransferProgress::Step::readingRows);
    OrderedMap<QString, QString> medias = co_await m_backStore->exportSheetMedias(sheetName);
    SheetMatrix read = co_await m_backStore->getRawSheet(sheetName);
    progressStep(progress, TransferProgress::Step::writingArchive, read.size());
    struct Written {
        QString csv;
        OrderedMap<QString, QString> used;
    };
    // The rows turned into text on a worker: a hundred thousand rows hold the window otherwise.
    auto write = [held = std::move(read), medias = std::move(medias), fileColumns, width, progress]() mutable {
        Written written;
        QList<QStringList> rows = held.toLists();
        held = SheetMatrix();
        qsizetype done = 0;
        for (QStringList &row : rows) {
            // The service's rows end at their last non-empty cell: a row must carry every stored
            // column, or a sheet whose last columns are empty throughout exports an archive that
            // its own import refuses.
            row = padded(std::move(row), width);
            for (const int column : fileColumns) {
                if (column < row.size() && !row.at(column).isEmpty())
                    row[column] = exportedCell(row.at(column), medias, written.used);
            }
            if (++done % 1024 == 0)
                progressDone(progress, done);
        }
        written.csv = StrictCsv::write(rows);
        progressDone(progress, done);
        return written;
    };
    Written written = co_await onWorker(std::move(write));
    *zip = co_await m_backStore->buildExportZip(sheetName, std::move(written.csv), std::move(written.used));
}

QCoro::Task<QByteArray> ServiceWrites::generateSheetPdf(QString sheetName, QString html)
{
    co_return co_await m_backStore->generateSheetPdf(std::move(sheetName), std::move(html));
}

} // namespace tabulon
