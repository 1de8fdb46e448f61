#include "data_editor/image_cell.h"

namespace tabulon {

CellFace ImageCell::face(const QWidget *context, const CellFlags &flags, const QString &text)
{
    CellFace face = CellFace::framed(context, flags);
    if (!text.isEmpty()) {
        face.icon = CellIcon::picture;
        face.iconSize = kIconSize;
        face.iconColor = iconColor();
    }
    return face;
}

} // namespace tabulon
