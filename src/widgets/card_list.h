#pragma once

// The bordered, scrolling list of cards that the columns editor and the views list editor show: as
// high as its cards within its bounds, then scrolling; a grey italic text while it holds none; and
// cards moved by dragging their handle with the mouse: pressing a handle starts the move at once
// (no long press, and no QDrag, so tests drive it with Qt Test's mouse events), a line shows where
// the card would land while the mouse moves, and the release reports the card's index and the slot
// before which it lands (0 … count). A release next to the card's own place reports nothing: the
// order would stay as it is. Screens library.

#include <QList>
#include <QScrollArea>
#include <QString>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace tabulon {

class CardList : public QScrollArea {
    Q_OBJECT
public:
    struct Arguments {
        // The object names: the list's `name` + "Box", its cards' container `name` + "Cards", the
        // empty text `name` + "Empty" and the drop line `name` + "DropLine".
        QString name{};
        QString emptyText{};
        // Around and between the cards.
        int margin = 6;
        int spacing = 4;
        int minHeight = 100;
        int maxHeight = 300;
        // Called on a release that moves a card: its index and the slot.
        std::function<void(int from, int slot)> onMove{};
    };

    explicit CardList(Arguments arguments, QWidget *parent = nullptr);

    // The parent to make the cards in.
    QWidget *cardsWidget() const { return widget(); }
    // Replaces the cards by these, in order (the old ones leave at once and are deleted once the
    // event under way is over); `handles[i]` moves card i.
    void setCards(const QList<QWidget *> &cards, const QList<QWidget *> &handles);
    QWidget *card(int index) const;
    int count() const { return m_count; }
    // The slot (0 … count) before which a card dropped at `y` (in the cards' container) lands:
    // after every card whose middle lies above `y`.
    int slotAt(int y) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void showDropLine(int slot);

    Arguments m_arguments;
    QVBoxLayout *m_cards = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_dropLine = nullptr;
    int m_count = 0;
    // The card being moved, -1 when none.
    int m_dragIndex = -1;
};

} // namespace tabulon
