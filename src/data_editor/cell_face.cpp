/*
 * Builds the look of a grid cell as a plain value and paints it in a separate step. The framed
 * face takes its colours and border from CellUtils according to the cell's flags, and the plain
 * text and error faces start from it and add their text and cursor. Painting reads only the
 * finished face, the rectangle and the painter, so the choice of a look stays out of the drawing
 * code.
 */
#include "data_editor/cell_face.h"

#include "utils/line_icons.h"

#include <QFontMetrics>
#include <QPainter>

namespace tabulon {

CellFace CellFace::framed(const QWidget *context, const CellFlags &flags)
{
    CellFace face;
    face.background = CellUtils::getCellBackgroundColor(
        context, flags.inSelectedColumn, flags.disabled, flags.inSelectedRow, flags.selected);
    face.border = CellUtils::getCellBorder(context, flags.inSelectedColumn, flags.inSelectedRow, flags.selected);
    face.italic = flags.disabled;
    face.textColor = flags.disabled ? CellUtils::grey600() : QColor(Qt::black);
    return face;
}

CellFace CellFace::plainText(const QWidget *context, const CellFlags &flags, const QString &text)
{
    CellFace face = framed(context, flags);
    face.text = text;
    // The desktop has no "cell" cursor; the cross is the spreadsheet's usual one.
    face.cursor = flags.disabled ? Qt::ForbiddenCursor : Qt::CrossCursor;
    return face;
}

// Italic is set even for an enabled cell, and the cursor is the same whether or not the cell is
// disabled; the text colour still follows the flags.
CellFace CellFace::error(const QWidget *context, const CellFlags &flags)
{
    CellFace face = framed(context, flags);
    face.text = QStringLiteral("#ERR");
    face.italic = true;
    face.cursor = Qt::WhatsThisCursor;
    return face;
}

namespace {

const char *iconShapes(CellIcon icon)
{
    switch (icon) {
    case CellIcon::picture:
        return line_icons::picture;
    case CellIcon::document:
        return line_icons::document;
    case CellIcon::link:
        return line_icons::link;
    case CellIcon::none:
        break;
    }
    return nullptr;
}

} // namespace

// The background goes first, then the border over it, then the icon and the text. The font and pen
// set for the text stay on the painter, so a caller that needs its own must save and restore them.
void paintCellFace(QPainter &painter, const QRect &rect, const CellFace &face)
{
    painter.fillRect(rect, face.background);
    const int width = face.border.width;
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), width), face.border.color);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: with rows 0 to 29 and a
    // width of 2, the strip starts at row 28 and covers 28 and 29.
    painter.fillRect(QRect(rect.left(), rect.bottom() - width + 1, rect.width(), width), face.border.color);
    painter.fillRect(QRect(rect.left(), rect.top(), width, rect.height()), face.border.color);
    painter.fillRect(QRect(rect.right() - width + 1, rect.top(), width, rect.height()), face.border.color);

    QRect content = rect.adjusted(kCellPadding, width, -kCellPadding, -width);
    if (const char *shapes = iconShapes(face.icon)) {
        const QPixmap pixmap = lineIcon(shapes, face.iconColor, face.iconSize, painter.device()->devicePixelRatioF());
        const int top = rect.top() + (rect.height() - face.iconSize) / 2;
        // An icon is centred only when it has neither text nor gap; with a gap it stays on the
        // left even if the text is empty.
        if (face.text.isEmpty() && face.iconGap == 0) {
            painter.drawPixmap(rect.left() + (rect.width() - face.iconSize) / 2, top, pixmap);
            return;
        }
        painter.drawPixmap(content.left(), top, pixmap);
        // The text starts after the icon and its gap. A narrow cell can leave no width at all,
        // which the next test catches before any text is laid out.
        content.setLeft(content.left() + face.iconSize + face.iconGap);
    }
    if (face.text.isEmpty() || content.width() <= 0)
        return;
    QFont font = painter.font();
    font.setPixelSize(kCellTextSize);
    font.setItalic(face.italic);
    painter.setFont(font);
    painter.setPen(face.textColor);
    const QString shown = QFontMetrics(font).elidedText(face.text, Qt::ElideRight, content.width());
    painter.drawText(content, int(face.alignment) | Qt::TextSingleLine, shown);
}

} // namespace tabulon
