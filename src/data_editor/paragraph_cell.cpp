/*
 * Reduces a text to one line for its cell: "ab" followed by a line break and "cd" is drawn as
 * "ab…".
 */
#include "data_editor/paragraph_cell.h"

namespace tabulon {

CellFace ParagraphCell::face(const QWidget *context, const CellFlags &flags, const QString &text)
{
    CellFace face = CellFace::framed(context, flags);
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    face.text = lineEnd < 0 ? text : text.left(lineEnd) + QChar(0x2026);
    face.cursor = flags.disabled ? Qt::ForbiddenCursor : Qt::PointingHandCursor;
    return face;
}

} // namespace tabulon
