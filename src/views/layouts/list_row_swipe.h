#pragma once

// The swipe of a list's rows: a horizontal drag on a row slides its card to the left and uncovers,
// at the right end of the visible row, an area holding the row's round buttons (ListRowCard), 15
// of free space at each end. The area is 39 × buttons + 30 wide, at most 0.7 × the window's
// width; wider rows of buttons scroll (a drag or the wheel over them). A drag released past half
// the area leaves the row open, otherwise it closes. One row is open at a time: opening a row
// closes the other. A row swipes only while the table allows it (scrolled fully to its left
// edge) and its card has swipe on.
//
// The controller watches the rows' viewport, where it also tells taps apart: on a card
// (cardTapped), on a button of an open row (buttonTapped); the area behind the card does nothing.
// The row delegate paints the card slid by slideOf() and the area with paintArea(). Screens
// library.

#include "views/layouts/list_row_card.h"

#include <QObject>
#include <QPoint>
#include <QRectF>

#include <functional>
#include <optional>

class QAbstractItemView;
class QPainter;

namespace tabulon {

class ListRowSwipe : public QObject {
    Q_OBJECT
public:
    using RowCards = std::function<ListRowCard(int row)>;

    static constexpr int kButtonSize = 35;
    static constexpr int kButtonMargin = 2;
    static constexpr int kButtonStep = kButtonSize + 2 * kButtonMargin;
    static constexpr int kEndSpace = 15;
    static constexpr double kWindowShare = 0.7;
    static constexpr int kIconSize = 20;

    // Watches the view's viewport; the view outlives the controller (its parent, or a parent of it).
    explicit ListRowSwipe(QAbstractItemView *view, QObject *parent = nullptr);

    // The card of a row of the view (no swipe without it).
    void setRowCards(RowCards cards);
    // Whether rows may be swiped now (none while it answers false; by default always).
    void setAllowed(std::function<bool()> allowed);

    // The width of a row of `buttons` buttons with its free ends: 39 × buttons + 30.
    static int buttonsWidth(int buttons);
    // The width that an open row uncovers in a window `windowWidth` wide: the smaller of
    // buttonsWidth and 0.7 × windowWidth.
    static double uncoveredWidth(int buttons, int windowWidth);
    // The same for the card, in the view's window.
    double uncoveredWidth(const ListRowCard &card) const;

    // The key of the open row (or of the row being dragged); empty when none.
    const QString &activeKey() const { return m_activeKey; }
    bool isOpen(const QString &key) const { return m_open && !key.isEmpty() && key == m_activeKey; }
    // How far the card is slid to the left: the uncovered width for an open row, the drag's
    // distance while dragged, 0 otherwise.
    double slideOf(const ListRowCard &card) const;
    // How far the open row's buttons are scrolled, from 0 to maxScroll.
    double buttonsScroll() const { return m_scroll; }
    double maxScroll(const ListRowCard &card) const;
    // Closes every open row (and ends a drag).
    void closeAll();

    // The area that the card uncovers when open, on the row at `rowRect` (viewport coordinates):
    // at the right end of the row's visible part.
    QRectF areaRect(const QRectF &rowRect, const ListRowCard &card) const;
    // The circle of the card's button `button` in that area, the buttons scrolled as they are.
    QRectF buttonRect(const QRectF &rowRect, const ListRowCard &card, int button) const;
    // The circle of a button of the view's row, where it shows now; empty when the row is not
    // open or the button is scrolled out of its area.
    QRectF buttonRectOf(int row, int button) const;

    // Paints the uncovered area of the row at `rowRect` and its buttons, over the slid card.
    void paintArea(QPainter &painter, const QRectF &rowRect, const ListRowCard &card) const;

Q_SIGNALS:
    // The card as it was when pressed: the rows may have been redrawn before the release.
    void cardTapped(const tabulon::ListRowCard &card);
    void buttonTapped(const tabulon::ListRowCard &card, int button);
    // A row opened, closed or moved; the view repaints.
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Mode { undecided, swipe, scroll, ignored };
    struct Press {
        QPoint at;
        int row = -1;
        ListRowCard card;
        // The press fell on the uncovered area of the open row.
        bool onArea = false;
        double startSlide = 0;
        double startScroll = 0;
        Mode mode = Mode::undecided;
    };

    bool pressed(const QPoint &at);
    void moved(const QPoint &at);
    void released(const QPoint &at);
    bool wheeled(const QPoint &at, const QPoint &angleDelta, const QPoint &pixelDelta);
    // The button of the open row under the point; none elsewhere.
    std::optional<int> buttonAt(const QRectF &rowRect, const ListRowCard &card, const QPointF &at) const;
    QRectF rowRectOf(int row) const;
    int windowWidth() const;
    void update();

    QAbstractItemView *m_view = nullptr;
    RowCards m_cards;
    std::function<bool()> m_allowed;
    // The open or dragged row.
    QString m_activeKey;
    bool m_open = false;
    std::optional<double> m_dragSlide;
    double m_scroll = 0;
    std::optional<Press> m_press;
};

} // namespace tabulon
