/*
 * Describes grid cells as faces and paints them. Plain text and error faces both start from
 * framed(), which turns the flags into fill, border and text style. A paint calls begin() once and
 * then paint() for each cell, which draws the fill, the border, the icon and the text in that
 * order. Laid-out texts are kept per cell between paints, and the font last set is remembered
 * within one, so both are redone only when they change.
 */
#include "data_editor/viewer/cells/cell_face.h"

#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"

#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace tabulon {

CellFace CellFace::framed(const QWidget *context, const CellFlags &flags)
{
    CellFace face;
    // The flags are passed as bare bools, in an order that differs from the fields of CellFlags,
    // so a swap would still compile. The border below takes no disabled flag.
    face.background = CellUtils::getCellBackgroundColor(
        context, flags.inSelectedColumn, flags.disabled, flags.inSelectedRow, flags.selected);
    face.border = CellUtils::getCellBorder(context, flags.inSelectedColumn, flags.inSelectedRow, flags.selected);
    face.italic = flags.disabled;
    face.textColor = flags.disabled ? QColor::fromRgba(material::grey600) : QColor(Qt::black);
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

// Italic is set even for an enabled cell, while the text colour still follows the disabled flag.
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

CellPainter::CellPainter()
{
    QFont font;
    font.setPixelSize(kCellTextSize);
    m_fonts[0] = font;
    // m_fonts[0] already holds its own copy, so only the second font turns italic. Index 0 is
    // upright and 1 italic wherever the fonts and line heights are used.
    font.setItalic(true);
    m_fonts[1] = font;
    for (int i = 0; i < 2; ++i)
        m_lineHeights[i] = QFontMetrics(m_fonts[i]).height();
}

void CellPainter::begin(QPainter &)
{
    // A new QPainter starts with its device's font, so what was set in the last paint no longer
    // holds; -1 makes the first text set its font.
    m_fontInUse = -1;
}

// The reference points into the hash and is good only until the next call, which may insert or
// clear. Colour is not compared, because plain static text takes the painter's pen when drawn.
const QStaticText &CellPainter::laidOut(const CellFace &face, int width, quint64 cell)
{
    auto found = m_texts.find(cell);
    if (found != m_texts.end() && found->width == width && found->italic == face.italic && found->source == face.text)
        return found->text;
    if (found == m_texts.end()) {
        // Only a cell not yet known can reach the limit; a known one is laid out again in its own
        // entry. Dropping all of them needs no record of age, and costs one new layout per cell
        // still in view.
        if (m_texts.size() >= kMaxKeptTexts)
            m_texts.clear();
        found = m_texts.insert(cell, {});
    }
    const QFont &font = m_fonts[face.italic ? 1 : 0];
    // The full text is kept, not the cut one, or a shortened cell would never match its face and
    // would be laid out on every paint.
    found->source = face.text;
    found->width = width;
    found->italic = face.italic;
    // Most texts fit: lay out first, and cut only what does not.
    const auto layOut = [&](const QString &text) {
        found->text = QStaticText(text);
        found->text.setTextFormat(Qt::PlainText);
        // Preparing with the cell's font makes size() below measure in that font rather than the
        // default one.
        found->text.prepare(QTransform(), font);
    };
    layOut(face.text);
    if (found->text.size().width() > width)
        layOut(QFontMetrics(font).elidedText(face.text, Qt::ElideRight, width));
    return found->text;
}

void CellPainter::paint(QPainter &painter, const QRect &rect, const CellFace &face, quint64 cell)
{
    painter.fillRect(rect, face.background);
    const int width = face.border.width;
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), width), face.border.color);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: with top 0, height 30
    // and a border of 2, the strip starts at 28 and covers 28 and 29.
    painter.fillRect(QRect(rect.left(), rect.bottom() - width + 1, rect.width(), width), face.border.color);
    painter.fillRect(QRect(rect.left(), rect.top(), width, rect.height()), face.border.color);
    painter.fillRect(QRect(rect.right() - width + 1, rect.top(), width, rect.height()), face.border.color);

    // At the sides the padding replaces the border's width instead of adding to it: a cell 100
    // wide leaves 88 for its content.
    QRect content = rect.adjusted(kCellPadding, width, -kCellPadding, -width);
    if (const char *shapes = iconShapes(face.icon)) {
        const QPixmap pixmap = lineIcon(shapes, face.iconColor, face.iconSize, painter.device()->devicePixelRatioF());
        const int top = rect.top() + (rect.height() - face.iconSize) / 2;
        // A face with a gap keeps its icon at the left even when its text is empty.
        if (face.text.isEmpty() && face.iconGap == 0) {
            painter.drawPixmap(rect.left() + (rect.width() - face.iconSize) / 2, top, pixmap);
            return;
        }
        painter.drawPixmap(content.left(), top, pixmap);
        content.setLeft(content.left() + face.iconSize + face.iconGap);
    }
    if (face.text.isEmpty() || content.width() <= 0)
        return;
    const int fontIndex = face.italic ? 1 : 0;
    const QStaticText &text = laidOut(face, content.width(), cell);
    const int textWidth = int(std::ceil(text.size().width()));
    int x = content.left();
    // right() is inclusive too: content from 6 to 93 and a text 40 wide give x = 54, so the text
    // ends on 93.
    if (face.alignment & Qt::AlignRight)
        x = content.right() + 1 - textWidth;
    else if (face.alignment & Qt::AlignHCenter)
        x = content.left() + (content.width() - textWidth) / 2;
    // The font's line height, not the text's own, keeps neighbouring cells on one baseline. The
    // face's vertical alignment is not read.
    const int y = content.top() + (content.height() - m_lineHeights[fontIndex]) / 2;
    if (m_fontInUse != fontIndex) {
        painter.setFont(m_fonts[fontIndex]);
        m_fontInUse = fontIndex;
    }
    painter.setPen(face.textColor);
    painter.drawStaticText(x, y, text);
}

} // namespace tabulon
