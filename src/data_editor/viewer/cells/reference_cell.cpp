/*
 * Shows a reference cell by its label and opens the picker that changes it. The opener gathers
 * what the picker needs from the sheet and the grid into one parameter object, and gives it a
 * single commit callback for choosing, editing and clearing. The picker can outlive this call, so
 * the callback holds the grid weakly and the cell by its target.
 */
#include "data_editor/viewer/cells/reference_cell.h"

#include "data_editor/viewer/sheet.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "utils/async.h"
#include "ui_kit/theme.h"
#include "widgets/reference/reference_dialog.h"

#include <QPointer>

namespace tabulon {

CellFace ReferenceCell::face(const QWidget *context, const CellFlags &flags, const QString &key, const QString &label)
{
    CellFace face = CellFace::framed(context, flags);
    // Both must be empty for a bare frame: a key without a label still gets the icon, which shows
    // that the cell is filled.
    if (key.isEmpty() && label.isEmpty())
        return face;
    face.icon = CellIcon::link;
    face.iconSize = kIconSize;
    face.iconGap = kIconGap;
    face.iconColor = flags.disabled ? QColor::fromRgba(material::grey600) : QColor(Qt::black);
    face.text = label;
    return face;
}

void ReferenceCell::showReferenceDialog(SheetGridState &grid, int row, int column, std::shared_ptr<FrontStore> store)
{
    if (grid.isCellDisabled(column))
        return;
    const Sheet &model = *grid.sheet();
    const ColumnConfig config = model.getColumnConfig(column);
    const QPointer<SheetGridState> state(&grid);
    // The cell's record and column, wherever a refresh moves them while the dialog is open.
    const CellTarget target = grid.targetOf(row, column);
    // The picker closes as it hands the reference over: a refusal is the grid's to tell.
    const auto commit = [state, target](const QString &key, std::optional<QString> label) {
        // The grid may be gone by the time the picker answers; the choice is then dropped.
        if (state)
            spawn(SheetGridState::commitAndTell(state, state->commitReference(target, key, std::move(label))));
    };

    ReferenceDialogParams params;
    params.store = std::move(store);
    params.targetSheet = config.textParameter(ColumnConfig::columnReference());
    // A chosen suggestion is reduced to its id and label, so it takes the same path as onChanged
    // below.
    params.onSelected = [commit](const FormSuggestionItem &item) { commit(item.id, item.label); };
    params.sourceSheet = model.name;
    params.sourceColumn = config.textParameter(ColumnConfig::columnCode());
    QHash<QString, QString> others;
    // Copied into a hash, where a later entry would replace an earlier one of the same name.
    for (const auto &[name, key] : grid.referenceSiblingValues(row, column))
        others.insert(name, key);
    params.otherValues = std::move(others);
    params.sourceRowId = grid.rowPrimaryKey(row);
    params.picker = ReferencePickerFrame{
        .currentLabel = model.getCellReferenceLabel(row, column),
        .currentKey = grid.shownText(row, column),
        .onClear = [commit] { commit(QString(), std::nullopt); },
        .onChanged = commit,
    };
    spawn(ReferenceDialog::ask(grid.host(), std::move(params)));
}

} // namespace tabulon
