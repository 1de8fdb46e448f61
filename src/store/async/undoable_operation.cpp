/*
 * Turns undo entries into one-line text for messages, and lets the rows an entry keeps share
 * storage with rows read for the same sheets. The text of an entry is built from the texts of its
 * parts, giving row totals instead of cell contents, with "null" for a part that is absent. The
 * rest looks at the rows held in an entry's sheet, batch-delete and data-replace parts: one
 * function names the sheets they belong to, one tells whether the sheet part's cells outlived
 * their sheet, and one swaps kept cells for equal read ones. That swap goes from whole matrix to
 * row to cell, and leaves every value as it was.
 */
#include "store/async/undoable_operation.h"

#include <algorithm>

namespace tabulon {

namespace {

const QString kNull = QStringLiteral("null");

QString orNull(const std::optional<QString> &text)
{
    return text.value_or(kNull);
}

template <typename Part>
QString partText(const std::optional<Part> &part)
{
    return part ? part->toString() : kNull;
}

} // namespace

QString operationTypeText(OperationType type)
{
    const char *name = "create";
    switch (type) {
    case OperationType::create:
        name = "create";
        break;
    case OperationType::update:
        name = "update";
        break;
    case OperationType::remove:
        // The enumerator cannot be called delete, a C++ keyword, so its text differs from its
        // name: remove reads "OperationType.delete".
        name = "delete";
        break;
    case OperationType::metadataChange:
        name = "metadataChange";
        break;
    case OperationType::columnAdd:
        name = "columnAdd";
        break;
    case OperationType::columnDelete:
        name = "columnDelete";
        break;
    case OperationType::columnMove:
        name = "columnMove";
        break;
    case OperationType::sheetCreate:
        name = "sheetCreate";
        break;
    case OperationType::sheetDelete:
        name = "sheetDelete";
        break;
    case OperationType::batchCreate:
        name = "batchCreate";
        break;
    case OperationType::dataReplace:
        name = "dataReplace";
        break;
    }
    return QStringLiteral("OperationType.") + QLatin1String(name);
}

QString EntityOperation::toString() const
{
    return QStringLiteral("EntityOperation(sheetName: ") + sheetName + QStringLiteral(", entityId: ") + entityId
        + QStringLiteral(", next: ") + orNull(next) + QLatin1Char(')');
}

QString ColumnOperation::toString() const
{
    return QStringLiteral("ColumnOperation(sheetName: ") + sheetName + QStringLiteral(", columnIndex: ")
        + QString::number(columnIndex) + QStringLiteral(", column: ") + (column ? column->name : kNull)
        + QStringLiteral(", direction: ") + orNull(direction) + QLatin1Char(')');
}

QString SheetOperation::toString() const
{
    return QStringLiteral("SheetOperation(sheetName: ") + sheetName + QStringLiteral(", rows: ")
        + QString::number(rows.size()) + QLatin1Char(')');
}

QString BatchDeleteOperation::toString() const
{
    qsizetype totalRows = 0;
    // Sums over the sheets: two sheets with 3 and 2 rows read "sheets: 2, totalRows: 5".
    for (const auto &[sheet, rows] : rowsBySheet)
        totalRows += rows.size();
    return QStringLiteral("BatchDeleteOperation(sheets: ") + QString::number(rowsBySheet.size())
        + QStringLiteral(", totalRows: ") + QString::number(totalRows) + QLatin1Char(')');
}

QString SheetDataReplaceOperation::toString() const
{
    return QStringLiteral("SheetDataReplaceOperation(sheetName: ") + sheetName + QStringLiteral(", old: ")
        + QString::number(oldRows.size()) + QStringLiteral(", new: ") + QString::number(newRows.size())
        + QStringLiteral(", cascade: ") + QString::number(cascadeEntities.size()) + QLatin1Char(')');
}

QString UndoableOperation::toString() const
{
    return QStringLiteral("UndoableOperation(type: ") + operationTypeText(type) + QStringLiteral(", entities: ")
        + QString::number(entities.size()) + QStringLiteral(", column: ") + partText(column)
        + QStringLiteral(", sheet: ") + partText(sheet) + QStringLiteral(", batchDelete: ") + partText(batchDelete)
        + QStringLiteral(", dataReplace: ") + partText(dataReplace) + QLatin1Char(')');
}

namespace {

// The rows, aligned with the last rows of `read`, each row equal to a read one becoming that row,
// each other cell sharing the equal cell there.
void shareCells(SheetMatrix &rows, const SheetMatrix &read)
{
    if (rows.isSharedWith(read))
        return;
    // Kept rows line up with the end of the read ones: with 5 read and 3 kept, the offset is 2 and
    // kept row 0 meets read row 2. The test for 0 must come first below, as std::equal takes no
    // end for the read rows and relies on equal counts.
    const qsizetype offset = read.size() - rows.size();
    // Every row the read's: the list is the read's too, not a second list of a sheet's rows.
    if (offset == 0 && std::equal(rows.begin(), rows.end(), read.begin(), [](const SheetMatrix::Row &row, const SheetMatrix::Row &cells) {
            return row.isSharedWith(cells) || row == cells;
        })) {
        rows = read;
        return;
    }
    // With more rows kept than read the offset is negative: 2 read and 3 kept give -1, so the loop
    // starts at kept row 1, against read row 0. Starting at 0 would ask for read row -1.
    for (qsizetype i = std::max<qsizetype>(0, -offset); i < rows.size(); ++i) {
        const SheetMatrix::Row &cells = read.at(offset + i);
        if (rows.at(i).isSharedWith(cells))
            continue;
        if (rows.at(i) == cells) {
            rows.replace(i, cells);
            continue;
        }
        // The read rows end at the sheet's last non-empty column. A change detaches the row: it is
        // read again for every cell.
        const qsizetype common = std::min(rows.rowSize(i), cells.size());
        // Cells past the shorter of the two rows have no counterpart and stay as they are.
        for (qsizetype j = 0; j < common; ++j) {
            // Cells whose words already match need no work. The contents are compared only when
            // the words differ, and only equal contents are replaced, so a cell edited since keeps
            // its own value.
            if (rows.at(i).word(j) != cells.word(j) && *rows.lend(i, j) == *cells.lend(j))
                rows.setCell(i, j, cells.at(j));
        }
    }
}

} // namespace

// Lists each sheet once, in the order sheet, batch delete, data replace, and leaves out those with
// no rows. Of a data replace only the new rows count, the same ones sharingReadCells works on.
QStringList sheetsWithKeptRows(const UndoableOperation &entry)
{
    QStringList sheets;
    if (entry.sheet && !entry.sheet->rows.isEmpty())
        sheets.append(entry.sheet->sheetName);
    if (entry.batchDelete) {
        for (const auto &[sheetName, rows] : entry.batchDelete->rowsBySheet) {
            if (!rows.isEmpty() && !sheets.contains(sheetName))
                sheets.append(sheetName);
        }
    }
    if (entry.dataReplace && !entry.dataReplace->newRows.isEmpty() && !sheets.contains(entry.dataReplace->sheetName))
        sheets.append(entry.dataReplace->sheetName);
    return sheets;
}

// True only if the sheet part has its cells at hand, has at least one row, and names a sheet
// absent from the held structure. Batch-delete and data-replace rows are not looked at.
bool holdsCellsOfSheetGone(const UndoableOperation &entry, const MetaDatas &held)
{
    return entry.sheet && entry.sheet->rows.cells() && !entry.sheet->rows.isEmpty()
        && !held.sheets.contains(entry.sheet->sheetName);
}

// Works on its own by-value entry and returns it, so the caller has to keep the result. Sheets
// missing from `read` keep their rows untouched.
UndoableOperation sharingReadCells(UndoableOperation entry, const QHash<QString, SheetMatrix> &read)
{
    const auto share = [&read](const QString &sheetName, SheetMatrix &rows) {
        const auto found = read.constFind(sheetName);
        if (found != read.constEnd())
            shareCells(rows, *found);
    };
    // cells() is tested before it is dereferenced: a sheet part without cells at hand is passed
    // over, not unpacked for this.
    if (entry.sheet && entry.sheet->rows.cells())
        share(entry.sheet->sheetName, *entry.sheet->rows.cells());
    if (entry.batchDelete) {
        for (auto it = entry.batchDelete->rowsBySheet.begin(); it != entry.batchDelete->rowsBySheet.end(); ++it)
            share(it.key(), it.value());
    }
    if (entry.dataReplace)
        share(entry.dataReplace->sheetName, entry.dataReplace->newRows);
    return entry;
}

} // namespace tabulon
