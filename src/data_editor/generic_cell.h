#pragma once

// The cell of a number or date column while it is not being edited.

#include "data_editor/cell_face.h"

namespace tabulon {

class UIValue;

class GenericTextCell {
public:
    GenericTextCell() = delete;

    // The value's display (kept by the value until its text changes): a value that reads is
    // right-aligned, a stored text that does not is shown as stored on the left. The hand cursor
    // over an editable cell, the forbidden one over a disabled cell.
    static CellFace face(const QWidget *context, const CellFlags &flags, const UIValue &value);
};

} // namespace tabulon
