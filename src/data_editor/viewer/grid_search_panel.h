#pragma once

// The grid's search panel: 350 px wide, 74 px from the top and 10 from the right of the grid,
// above everything else of it. A title with a close button, the query field (a clear button while
// it holds text; every change searches, Enter goes to the next match), and the status: the number
// of matches with the current one's position and the Previous and Next buttons, or "No matches
// found". It shows the search state of the grid and holds none of its own.

#include <QFrame>

class QAction;
class QLabel;
class QLineEdit;
class QToolButton;

namespace tabulon {

class SheetGridState;

class GridSearchPanel : public QFrame {
    Q_OBJECT

public:
    static constexpr int kWidth = 350;
    static constexpr int kTop = 74;
    static constexpr int kRight = 10;

    GridSearchPanel(SheetGridState *state, QWidget *parent);

    // Follows the state: shown or hidden, the query, the status.
    void sync();
    // Places the panel in its parent of that width.
    void place(int parentWidth);

    QLineEdit *field() const { return m_field; }
    QAction *clearAction() const { return m_clear; }
    QToolButton *closeButton() const { return m_close; }
    QToolButton *previousButton() const { return m_previous; }
    QToolButton *nextButton() const { return m_next; }
    QLabel *status() const { return m_status; }
    QLabel *position() const { return m_position; }

private:
    QToolButton *iconButton(const char *name, const char *icon, const QString &tip);

    SheetGridState *m_state;
    QLabel *m_title;
    QToolButton *m_close;
    QLineEdit *m_field;
    QAction *m_clear;
    QLabel *m_status;
    QLabel *m_position;
    QToolButton *m_previous;
    QToolButton *m_next;
};

} // namespace tabulon
