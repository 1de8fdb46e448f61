/*
 * Builds the face of a number or date cell from an already formatted value, moving text that could
 * not be read to the left.
 */
#include "data_editor/viewer/cells/generic_cell.h"

#include "model/row.h"

namespace tabulon {

CellFace GenericTextCell::face(const QWidget *context, const CellFlags &flags, const UIFormattedValue &display)
{
    CellFace face = CellFace::framed(context, flags);
    face.text = display.text;
    face.alignment = (display.invalid ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
    face.cursor = flags.disabled ? Qt::ForbiddenCursor : Qt::PointingHandCursor;
    return face;
}

} // namespace tabulon
