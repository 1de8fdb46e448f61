#pragma once

// The cell of a reference column: the referenced row's label instead of its key. Its picker
// opens through the opener that the grid keeps for it.

#include "data_editor/cell_face.h"

namespace tabulon {

class ReferenceCell {
public:
    ReferenceCell() = delete;

    static constexpr int kIconSize = 14;
    static constexpr int kIconGap = 4;

    // A link icon, a gap of 4 and the label when the key or the label is not empty (the icon
    // alone for a key without label); nothing when both are empty.
    static CellFace face(const QWidget *context, const CellFlags &flags, const QString &key, const QString &label);
};

} // namespace tabulon
