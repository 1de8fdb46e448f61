#pragma once

// The cell of a reference column: the referenced row's label instead of its key. Its picker
// opens through the opener that the grid keeps for it.

#include "data_editor/viewer/cells/cell_face.h"

#include <memory>

namespace tabulon {

class FrontStore;
class SheetGridState;

class ReferenceCell {
public:
    ReferenceCell() = delete;

    static constexpr int kIconSize = 14;
    static constexpr int kIconGap = 4;

    // A link icon, a gap of 4 and the label when the key or the label is not empty (the icon
    // alone for a key without label); nothing when both are empty.
    static CellFace face(const QWidget *context, const CellFlags &flags, const QString &key, const QString &label);

    // The cell's opener: nothing for a disabled cell; otherwise the picker over the grid, its
    // window dimmed, given the cell's key and label, its column's "columnReference" and
    // "columnCode", the model's name, the row's other references and the row's key. A choice,
    // "Clear" or an "Edit ID" submission commits the reference (commitReference).
    static void showReferenceDialog(SheetGridState &grid, int row, int column, std::shared_ptr<FrontStore> store);
};

} // namespace tabulon
