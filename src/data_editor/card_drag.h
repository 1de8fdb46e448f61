#pragma once

// Moves the cards of a vertical list by dragging their handle with the mouse, as the columns
// editor and the views list editor do: pressing a handle starts the move at once (no long press,
// and no QDrag, so tests drive it with Qt Test's mouse events), a line shows where the card would
// land while the mouse moves, and the release reports the card's index and the slot before which
// it lands (0 … count). A release next to the card's own place reports nothing: the order would
// stay as it is. The list's cards are the first items of its layout. Screens library.

#include <QObject>
#include <QString>

#include <functional>

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace tabulon {

class CardDrag : public QObject {
    Q_OBJECT
public:
    struct Arguments {
        // The scrolling box, kept scrolled to the mouse while a card moves.
        QScrollArea *box = nullptr;
        // The layout of the box's widget, whose first `count()` items are the cards.
        QVBoxLayout *cards = nullptr;
        std::function<int()> count{};
        // The object name of the line that shows the slot.
        QString dropLineName{};
        // Called on a release that moves a card: its index and the slot.
        std::function<void(int from, int slot)> onMove{};
    };

    explicit CardDrag(Arguments arguments, QObject *parent = nullptr);

    // Makes `handle` the handle of the card at `index` (until the card is rebuilt).
    void addHandle(QWidget *handle, int index);
    // The slot (0 … count) before which a card dropped at `y` (in the coordinates of the layout's
    // widget) lands: after every card whose middle lies above `y`.
    static int slotAt(const QVBoxLayout *cards, int count, int y);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showDropLine(int slot);

    Arguments m_arguments;
    QWidget *m_dropLine = nullptr;
    // The card being moved, -1 when none.
    int m_dragIndex = -1;
};

} // namespace tabulon
