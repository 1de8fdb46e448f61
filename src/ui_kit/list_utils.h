#pragma once

// The card that frames each row of the lists, as widgets (getItem) and as painting (paintItem, for
// lists whose rows a delegate paints). Both draw the one card, so the two cannot drift. Screens
// library.


#include <QColor>
#include <QRectF>

#include <optional>

class QPainter;
class QWidget;

namespace tabulon {

class ListUtils {
public:
    ListUtils() = delete;

    // The content framed as a list card: 2 units of space above and below; a white box with a
    // 1-unit grey (0xFFE0E0E0) border, square left corners and right corners rounded at radius 6;
    // inside, clipped at radius 5 on the right, a 3-unit bar in the accent colour (by default
    // itemBackgroundColor) with rounded left corners, then the content over the rest of the width.
    // The card takes the content as its child; the caller owns the card.
    static QWidget *getItem(QWidget *content, std::optional<QColor> accentColor = std::nullopt,
                            QWidget *parent = nullptr);

    // Paints the same card over `rect` (the whole row, its space above and below included) and
    // gives the area left for the content: inside the border, right of the accent bar. The
    // painter's state is restored.
    static QRectF paintItem(QPainter &painter, const QRectF &rect, const QColor &accent);
    // The content area that paintItem gives for `rect`, without painting.
    static QRectF itemContentRect(const QRectF &rect);
};

} // namespace tabulon
