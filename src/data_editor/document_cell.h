#pragma once

// The cell of a document column: an icon when it holds a file. Its dialog opens through the opener
// that the grid keeps for it.

#include "data_editor/cell_face.h"

namespace tabulon {

class DocumentCell {
public:
    DocumentCell() = delete;

    // A grey document icon (as the picture cell's) centred in the cell when the text is not
    // empty; nothing otherwise.
    static CellFace face(const QWidget *context, const CellFlags &flags, const QString &text);
};

} // namespace tabulon
