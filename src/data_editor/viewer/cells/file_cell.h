#pragma once

// The cell of a picture or a document column: an icon when it holds a file. Its dialog opens
// through the opener that the grid keeps for it.

#include "data_editor/viewer/cells/cell_face.h"

#include <memory>

namespace tabulon {

class FrontStore;
class SheetGridState;

class FileCell {
public:
    FileCell() = delete;

    enum class Kind { picture, document };

    // Size of the icon, and its grey.
    static constexpr int kIconSize = 20;
    static QColor iconColor();
    // The view-only picture's height.
    static constexpr int kViewHeight = 200;

    // A grey picture or document icon centred in the cell when the text (the file reference) is
    // not empty; nothing otherwise.
    static CellFace face(const QWidget *context, const CellFlags &flags, const QString &text, Kind kind);

    // The cell's opener. For a disabled cell (nothing without a file): a picture alone over the
    // grid, a tap on it opening the file viewer; a document straight in the file viewer.
    // Otherwise a dialog over the grid holding the picture field (below a flexible space) or the
    // document field (centred), whose every pick, drop or clear commits the file at once
    // (commitFile with ""), until closed; a file the page refused is said so across the box's
    // foot while the dialog is open, by the grid otherwise.
    static void showDialog(SheetGridState &grid, int row, int column, std::shared_ptr<FrontStore> store, Kind kind);
};

} // namespace tabulon
