#pragma once

// The cell of a document column: an icon when it holds a file. Its dialog opens through the opener
// that the grid keeps for it.

#include "data_editor/cell_face.h"

#include <memory>

namespace tabulon {

class FrontStore;
class SheetGridState;

class DocumentCell {
public:
    DocumentCell() = delete;

    // A grey document icon (as the picture cell's) centred in the cell when the text is not
    // empty; nothing otherwise.
    static CellFace face(const QWidget *context, const CellFlags &flags, const QString &text);

    // The cell's opener: for a disabled cell, its document in the file viewer (nothing without
    // one); otherwise a dialog over the grid holding the document field, whose every pick, drop
    // or clear commits the file at once (commitFile with ""), until closed.
    static void showDialog(SheetGridState &grid, int row, int column, std::shared_ptr<FrontStore> store);
};

} // namespace tabulon
