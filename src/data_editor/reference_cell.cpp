/*
 * Builds a reference cell's face: framed in either case, with the link icon and the label added
 * only when the key or the label holds something.
 */
#include "data_editor/reference_cell.h"

namespace tabulon {

CellFace ReferenceCell::face(const QWidget *context, const CellFlags &flags, const QString &key, const QString &label)
{
    CellFace face = CellFace::framed(context, flags);
    if (key.isEmpty() && label.isEmpty())
        return face;
    face.icon = CellIcon::link;
    face.iconSize = kIconSize;
    face.iconGap = kIconGap;
    face.iconColor = flags.disabled ? CellUtils::grey600() : QColor(Qt::black);
    face.text = label;
    return face;
}

} // namespace tabulon
