#pragma once

// The cell of a picture column: an icon when it holds a file. Its dialog opens through the opener
// that the grid keeps for it.

#include "data_editor/cell_face.h"

#include <memory>

namespace tabulon {

class FrontStore;
class SheetGridState;

class ImageCell {
public:
    ImageCell() = delete;

    // Size of the icon, and its grey.
    static constexpr int kIconSize = 20;
    static QColor iconColor() { return QColor::fromRgba(0xFF9E9E9E); }

    // A grey picture icon centred in the cell when the text (the file reference) is not empty;
    // nothing otherwise.
    static CellFace face(const QWidget *context, const CellFlags &flags, const QString &text);

    // The view-only picture's height.
    static constexpr int kViewHeight = 200;
    // The cell's opener: for a disabled cell, the picture alone (nothing without one), a tap on it
    // opening the file viewer; otherwise the picture field, whose every pick, drop or clear
    // commits the file at once (commitFile with ""). Both over the grid, until closed.
    static void showDialog(SheetGridState &grid, int row, int column, std::shared_ptr<FrontStore> store);
};

} // namespace tabulon
