#pragma once

// The cell of a paragraph column. Its editor opens through the opener that the grid keeps for it.

#include "data_editor/cell_face.h"

namespace tabulon {

class ParagraphCell {
public:
    ParagraphCell() = delete;

    // The text on one line, on the left and vertically centred: the first line, cut with an
    // ellipsis when more follow. The hand cursor when editable, the forbidden one when disabled.
    static CellFace face(const QWidget *context, const CellFlags &flags, const QString &text);
};

} // namespace tabulon
