// The replay of a recorded change of the structure (the structure saved whole, a stored column
// added, deleted or moved, a sheet created or deleted), backwards or forwards: one attempt.

#include "store/async/undo_replay.h"

#include "model/store_exceptions.h"
#include "parser/parser.h"
#include "store/async/local_replica.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "utils/logger.h"

#include <QSet>

namespace tabulon {

namespace {

const QString kLeft = QStringLiteral("left");
const QString kRight = QStringLiteral("right");

// The structure as the store reads it back from the grid written for it.
MetaDatas readBack(const Parser &parser, const MetaDatas &metadata)
{
    const QList<QStringList> grid = parser.formatMetadatas(metadata);
    MetaDatas read;
    read.sheets = parser.parseDescriptors(grid);
    read.views = parser.parseForms(grid);
    return read;
}

// The structure the replay starts from: the one the change left for undo, the one it found for
// redo. A structure save recorded without one found (none was loaded) leaves its own in place
// when undone, so that is what its redo finds.
std::optional<MetaDatas> expectedStructure(const UndoableOperation &operation, bool undo)
{
    if (undo)
        return operation.newMetaDatas;
    if (operation.type == OperationType::metadataChange && !operation.oldMetaDatas)
        return operation.newMetaDatas;
    return operation.oldMetaDatas;
}

// The record's copy of the structure for the side it replays towards.
const MetaDatas &targetStructure(const UndoableOperation &operation, bool undo)
{
    const std::optional<MetaDatas> &target = undo ? operation.oldMetaDatas : operation.newMetaDatas;
    if (!target)
        throw std::invalid_argument("The undo entry " + operation.toString().toStdString()
                                    + " holds no structure to write");
    return *target;
}

const ColumnOperation &columnOf(const UndoableOperation &operation)
{
    if (!operation.column)
        throw std::invalid_argument("The undo entry " + operation.toString().toStdString() + " names no column");
    return *operation.column;
}

const SheetOperation &sheetOf(const UndoableOperation &operation)
{
    if (!operation.sheet)
        throw std::invalid_argument("The undo entry " + operation.toString().toStdString() + " names no sheet");
    return *operation.sheet;
}

} // namespace

// A recorded grid written over a structure another client changed since would erase that change,
// and column positions recorded earlier would name other columns. Contents, not revisions, are
// compared: the store's own replays in a chain each leave the structure the next record expects.
void UndoReplay::requireExpectedStructure(const UndoableOperation &operation, bool undo) const
{
    const std::optional<MetaDatas> expected = expectedStructure(operation, undo);
    if (!expected)
        return;
    const MetaDatas held = m_local.metaDatasCache() ? m_local.metaDatasCache()->metaDatas : MetaDatas();
    if (readBack(*m_parser, held) != readBack(*m_parser, *expected)) {
        Logger::debug(QStringLiteral("The structure changed since the change was made: ")
                      + operationTypeText(operation.type) + QStringLiteral(" not replayed"));
        throw StaleDataException();
    }
}

QCoro::Task<> UndoReplay::replayStructureChange(ServiceLockHeld held, UndoableOperation operation, bool undo,
                                                QString checksum)
{
    // The structure save runs its own stale-data retry and refresh, with a checksum per attempt.
    if (operation.type == OperationType::metadataChange) {
        co_await replayMetadataChange(held, std::move(operation), undo);
        co_return;
    }
    requireExpectedStructure(operation, undo);
    switch (operation.type) {
    case OperationType::columnAdd:
    case OperationType::columnDelete:
        co_await replayColumnPresence(std::move(operation), undo, std::move(checksum));
        break;
    case OperationType::columnMove:
        co_await replayColumnMove(std::move(operation), undo, std::move(checksum));
        break;
    case OperationType::sheetCreate:
        co_await replaySheetCreate(std::move(operation), undo, std::move(checksum));
        break;
    case OperationType::sheetDelete:
        if (undo)
            co_await undoSheetDelete(std::move(operation), std::move(checksum));
        else
            co_await redoSheetDelete(std::move(operation), std::move(checksum));
        break;
    default:
        throw std::invalid_argument("Not a change of the structure: " + operationTypeText(operation.type).toStdString());
    }
}

QCoro::Task<> UndoReplay::replayMetadataChange(ServiceLockHeld held, UndoableOperation operation, bool undo)
{
    const std::optional<MetaDatas> &target = undo ? operation.oldMetaDatas : operation.newMetaDatas;
    if (!target)
        co_return;
    requireExpectedStructure(operation, undo);
    Logger::debug(undo ? QStringLiteral("undo METADATA: restoring old metadata")
                       : QStringLiteral("redo METADATA: applying new metadata"));
    const QString baseRevision = m_local.metaDatasCache() ? m_local.metaDatasCache()->revision : QString();
    co_await m_operations._updateMetadatasInternal(held, *target, baseRevision);
}

// The undo of an addition and the redo of a deletion delete the column; the other two insert it,
// with the values recorded by a deletion.
QCoro::Task<> UndoReplay::replayColumnPresence(UndoableOperation operation, bool undo, QString checksum)
{
    const ColumnOperation column = columnOf(operation);
    const QList<QStringList> grid = m_parser->formatMetadatas(targetStructure(operation, undo));
    const bool added = operation.type == OperationType::columnAdd;
    const bool inserts = added != undo;
    Logger::debug((undo ? QStringLiteral("undo ") : QStringLiteral("redo "))
                  + (added ? QStringLiteral("COLUMN_ADD") : QStringLiteral("COLUMN_DELETE"))
                  + (inserts ? QStringLiteral(": re-adding column ") : QStringLiteral(": deleting column "))
                  + QString::number(column.columnIndex) + (inserts ? QStringLiteral(" to ") : QStringLiteral(" from "))
                  + column.sheetName);
    if (inserts) {
        const QStringList values = added ? QStringList() : column.columnValues;
        co_await m_backStore->addColumnAndSaveMetadatas(column.sheetName, column.columnIndex, values, grid,
                                                      std::move(checksum), true);
    } else {
        co_await m_backStore->deleteColumnAndSaveMetadatas(column.sheetName, column.columnIndex, grid,
                                                         std::move(checksum), true);
    }
}

QCoro::Task<> UndoReplay::replayColumnMove(UndoableOperation operation, bool undo, QString checksum)
{
    const ColumnOperation column = columnOf(operation);
    const QList<QStringList> grid = m_parser->formatMetadatas(targetStructure(operation, undo));
    // Any other word than "left" moved the column right, as the move itself reads it.
    const bool movedLeft = column.direction == kLeft;
    int from = column.columnIndex;
    QString direction = movedLeft ? kLeft : kRight;
    if (undo) {
        from = movedLeft ? column.columnIndex - 1 : column.columnIndex + 1;
        direction = movedLeft ? kRight : kLeft;
    }
    Logger::debug((undo ? QStringLiteral("undo") : QStringLiteral("redo")) + QStringLiteral(" COLUMN_MOVE: moving column ")
                  + QString::number(from) + QLatin1Char(' ') + direction + QStringLiteral(" in ") + column.sheetName);
    co_await m_backStore->moveColumnAndSaveMetadatas(column.sheetName, from, direction, grid,
                                                   std::move(checksum), true);
}

QCoro::Task<> UndoReplay::replaySheetCreate(UndoableOperation operation, bool undo, QString checksum)
{
    const SheetOperation sheet = sheetOf(operation);
    const QList<QStringList> grid = m_parser->formatMetadatas(targetStructure(operation, undo));
    if (undo) {
        Logger::debug(QStringLiteral("undo SHEET_CREATE: deleting sheet ") + sheet.sheetName);
        const QList<RowDeleteInfo> noDeletions;
        co_await m_backStore->deleteSheetAndSaveMetadatas(sheet.sheetName, grid, noDeletions,
                                                        std::move(checksum), true);
    } else {
        Logger::debug(QStringLiteral("redo SHEET_CREATE: recreating sheet ") + sheet.sheetName
                      + QStringLiteral(" with ") + QString::number(sheet.rows.size()) + QStringLiteral(" rows"));
        CellRows rows = co_await listsOnWorker(sheet.rows);
        co_await m_backStore->importSheetAndSaveMetadatas(sheet.sheetName, grid, std::move(rows),
                                                        std::move(checksum), true);
    }
}

// The sheet comes back with its rows, and the rows its deletion dragged from other sheets go back
// before their anchors, all in one batch.
QCoro::Task<> UndoReplay::undoSheetDelete(UndoableOperation operation, QString checksum)
{
    const SheetOperation sheet = sheetOf(operation);
    const QList<QStringList> grid = m_parser->formatMetadatas(targetStructure(operation, true));
    Logger::debug(QStringLiteral("undo SHEET_DELETE: recreating sheet ") + sheet.sheetName + QStringLiteral(" with ")
                  + QString::number(sheet.rows.size()) + QStringLiteral(" rows"));
    QList<BatchOperation> restored;
    if (!operation.entities.isEmpty()) {
        Logger::debug(QStringLiteral("undo SHEET_DELETE: restoring ") + QString::number(operation.entities.size())
                      + QStringLiteral(" cascade entities using batched insertion"));
        QList<BatchEntityInsert> inserts;
        inserts.reserve(operation.entities.size());
        for (auto entity = operation.entities.crbegin(); entity != operation.entities.crend(); ++entity)
            inserts.append(BatchEntityInsert{entity->sheetName, entity->oldValues, entity->next});
        restored = co_await m_backStore->buildBatchCreateOperations(std::move(inserts));
    }
    CellRows rows = co_await listsOnWorker(sheet.rows);
    co_await m_backStore->importSheetAndSaveMetadatas(sheet.sheetName, grid, std::move(rows), std::move(checksum),
                                                    true, std::move(restored));
}

// The sheet goes again with the rows of other sheets its deletion dragged, found by their keys in
// the service's rows as they stand now.
QCoro::Task<> UndoReplay::redoSheetDelete(UndoableOperation operation, QString checksum)
{
    const SheetOperation sheet = sheetOf(operation);
    const QList<QStringList> grid = m_parser->formatMetadatas(targetStructure(operation, false));
    Logger::debug(QStringLiteral("redo SHEET_DELETE: deleting sheet ") + sheet.sheetName);

    OrderedMap<QString, QSet<QString>> keysBySheet;
    for (const EntityOperation &entity : std::as_const(operation.entities))
        keysBySheet[entity.sheetName].insert(entity.entityId);

    const MetaDatas metadata = m_local.metaDatasCache() ? m_local.metaDatasCache()->metaDatas : MetaDatas();
    QList<RowDeleteInfo> deletions;
    for (auto group = keysBySheet.begin(); group != keysBySheet.end(); ++group) {
        const QString sheetName = group->first;
        const QSet<QString> keys = group->second;
        const std::optional<qint64> sheetId = co_await m_backStore->_getSheetFileId(sheetName);
        if (!sheetId) {
            Logger::debug(QStringLiteral("redo SHEET_DELETE: sheet ") + sheetName
                          + QStringLiteral(" not found on the service, skipped"));
            continue;
        }
        const SheetMatrix matrix = co_await m_sync.loadBackstoreDatas(metadata, sheetName);
        const RawRows rows = m_operations.transformSheetRowsToMap(matrix, metadata, sheetName);
        const QString primaryKey = metadata.sheets.at(sheetName).primaryKey;
        for (qsizetype index = 0; index < rows.size(); ++index) {
            const auto key = rows.at(index).find(primaryKey);
            if (key != rows.at(index).end() && keys.contains(key->second))
                deletions.append(RowDeleteInfo(*sheetId, int(index)));
        }
    }
    co_await m_backStore->deleteSheetAndSaveMetadatas(sheet.sheetName, grid, std::move(deletions),
                                                    std::move(checksum), true);
}

} // namespace tabulon
