#pragma once

// The records of a store's undo history: one UndoableOperation per change that went to the
// service at once (a row change from the grid, a change of structure, a batch of rows, an import),
// holding what undo and redo need to replay it backwards or forwards.
//
// Plain values; each has the text form that the history's log lines show.

#include "model/column_descriptor.h"
#include "model/sheet.h"
#include "model/sheet_matrix.h"
#include "store/async/kept_rows.h"
#include "store/back/owning_store.h"
#include "utils/ordered_map.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tabulon {

// The kind of a recorded change, in this order.
enum class OperationType {
    create,
    update,
    remove, // "delete" in the text form; delete is a C++ keyword
    metadataChange,
    columnAdd,
    columnDelete,
    columnMove,
    sheetCreate,
    sheetDelete,
    batchCreate,
    dataReplace,
};

// "OperationType." followed by the value's name ("OperationType.delete" for remove).
QString operationTypeText(OperationType type);

// Rows of a sheet as lists of cell texts in column order, as they are sent.
using CellRows = QList<QStringList>;
// The rows an entry keeps are a SheetMatrix: rows (or the whole list) shared with the store's copy
// cost nothing more.

// One row of a recorded change.
struct EntityOperation {
    QString sheetName{};
    // The row's primary key.
    QString entityId{};
    // The row's values before the change; empty for a creation.
    RawRow oldValues{};
    // The row's values after the change; empty for a removal.
    RawRow newValues{};
    // For a removed row: the key of the row that followed it in its sheet, its anchor for
    // re-insertion; none for the last row and for other changes.
    std::optional<QString> next{};

    // "EntityOperation(sheetName: S, entityId: K, next: N)", an absent anchor written null.
    QString toString() const;
    bool operator==(const EntityOperation &) const = default;
};

// The column of a column change.
struct ColumnOperation {
    QString sheetName{};
    // Among the sheet's stored columns: where the column was inserted, stood before its removal,
    // or stood before the move.
    int columnIndex = 0;
    // The column added or removed.
    std::optional<PersistentColumnDescriptor> column{};
    // For a removal, the column's cell texts, one per row in row order ("" for a missing cell).
    QStringList columnValues{};
    // For a move, "left" or "right".
    std::optional<QString> direction{};

    // "ColumnOperation(sheetName: S, columnIndex: I, column: NAME, direction: D)", absent parts
    // written null.
    QString toString() const;
    bool operator==(const ColumnOperation &) const = default;
};

// The sheet of a sheet creation or removal, with its rows.
struct SheetOperation {
    QString sheetName{};
    KeptRows rows{};

    // "SheetOperation(sheetName: S, rows: N)".
    QString toString() const;
    bool operator==(const SheetOperation &) const = default;
};

// Rows created by one batch, by sheet.
struct BatchDeleteOperation {
    OrderedMap<QString, SheetMatrix> rowsBySheet{};

    // "BatchDeleteOperation(sheets: N, totalRows: M)".
    QString toString() const;
    bool operator==(const BatchDeleteOperation &) const = default;
};

// A sheet's rows before and after a replacing import, with the rows of other sheets that the
// replacement removed in cascade.
struct SheetDataReplaceOperation {
    QString sheetName{};
    SheetMatrix oldRows{};
    SheetMatrix newRows{};
    // Rows of other sheets removed in cascade, with their old values and anchors.
    QList<EntityOperation> cascadeEntities{};

    // "SheetDataReplaceOperation(sheetName: S, old: N, new: M, cascade: C)".
    QString toString() const;
    bool operator==(const SheetDataReplaceOperation &) const = default;
};

// One entry of the undo history. The parts that its type does not use are absent (the entity list
// is then empty).
struct UndoableOperation {
    OperationType type = OperationType::create;
    QList<EntityOperation> entities{};
    std::optional<MetaDatas> oldMetaDatas{};
    std::optional<MetaDatas> newMetaDatas{};
    std::optional<ColumnOperation> column{};
    std::optional<SheetOperation> sheet{};
    std::optional<BatchDeleteOperation> batchDelete{};
    std::optional<SheetDataReplaceOperation> dataReplace{};

    // "UndoableOperation(type: T, entities: N, column: C, sheet: S, batchDelete: B, dataReplace: D)",
    // each absent part written null, each present one by its own text form.
    QString toString() const;
    bool operator==(const UndoableOperation &) const = default;
};

// The entry, equal to the one given, with the rows that a sheet's creation, a batch or the new
// side of a replacement keep sharing the cells of `read` (by sheet, its rows as last read) where
// they are equal: rows that an import or a wizard created are then held once, by the store's
// copy, not a second time by the history. Kept rows stand for the last rows of the read ones.
UndoableOperation sharingReadCells(UndoableOperation entry, const QHash<QString, SheetMatrix> &read);
// The sheets whose rows sharingReadCells would share.
QStringList sheetsWithKeptRows(const UndoableOperation &entry);
// The entry's sheet rows held as cells while `held` (the store's structure) lacks their sheet:
// nothing else holds them, so the entry is to keep them packed.
bool holdsCellsOfSheetGone(const UndoableOperation &entry, const MetaDatas &held);

// A row's values and its anchor, captured before a removal so that undo can put it back.
struct EntityPositionData {
    RawRow values{};
    // The key of the row that follows it; none for the last row.
    std::optional<QString> next{};
};

} // namespace tabulon
