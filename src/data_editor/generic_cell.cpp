/*
 * Builds a number or date cell's face from the value's formatted form, whose `invalid` mark
 * decides the side on which the text is drawn.
 */
#include "data_editor/generic_cell.h"

#include "store/row.h"

namespace tabulon {

CellFace GenericTextCell::face(const QWidget *context, const CellFlags &flags, const UIValue &value)
{
    CellFace face = CellFace::framed(context, flags);
    const UIFormattedValue &shown = value.getFormattedValue();
    face.text = shown.text;
    face.alignment = (shown.invalid ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
    face.cursor = flags.disabled ? Qt::ForbiddenCursor : Qt::PointingHandCursor;
    return face;
}

} // namespace tabulon
