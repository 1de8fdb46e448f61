#pragma once

// The cell of a number or date column while it is not being edited.

#include "data_editor/viewer/cells/cell_face.h"

namespace tabulon {

struct UIFormattedValue;

class GenericTextCell {
public:
    GenericTextCell() = delete;

    // The value's display (UIValue::getFormattedValue, which the grid keeps until the value's text
    // changes): a value that reads is right-aligned, a stored text that does not is shown as stored
    // on the left. The hand cursor over an editable cell, the forbidden one over a disabled cell.
    static CellFace face(const QWidget *context, const CellFlags &flags, const UIFormattedValue &display);
};

} // namespace tabulon
