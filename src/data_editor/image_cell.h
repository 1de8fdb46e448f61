#pragma once

// The cell of a picture column: an icon when it holds a file. Its dialog opens through the opener
// that the grid keeps for it.

#include "data_editor/cell_face.h"

namespace tabulon {

class ImageCell {
public:
    ImageCell() = delete;

    // Size of the icon, and its grey.
    static constexpr int kIconSize = 20;
    static QColor iconColor() { return QColor::fromRgba(0xFF9E9E9E); }

    // A grey picture icon centred in the cell when the text (the file reference) is not empty;
    // nothing otherwise.
    static CellFace face(const QWidget *context, const CellFlags &flags, const QString &text);
};

} // namespace tabulon
