#include "data_editor/document_cell.h"

#include "data_editor/image_cell.h"

namespace tabulon {

CellFace DocumentCell::face(const QWidget *context, const CellFlags &flags, const QString &text)
{
    CellFace face = ImageCell::face(context, flags, text);
    if (face.icon != CellIcon::none)
        face.icon = CellIcon::document;
    return face;
}

} // namespace tabulon
