#pragma once

// The scrolling column of form rows inside the structure dialogs: the rows in a vertical list
// within the given insets, a scroll bar always shown (12 units thick, a thumb with round ends of
// radius 6, draggable), and no size of its own: sizeHint and minimumSizeHint are empty, so a
// dialog holding it takes its size from the window, never from measuring all its rows.

#include <QList>
#include <QMargins>
#include <QScrollArea>

class QVBoxLayout;

namespace tabulon {

class ClippedScrollable : public QScrollArea {
    Q_OBJECT
public:
    // `children` are taken over in order; `insets` is the free space around them inside the
    // scrolling area (16 on the right in the column dialogs, so the bar covers no row).
    explicit ClippedScrollable(QList<QWidget *> children = {}, QMargins insets = {}, QWidget *parent = nullptr);

    // Appends a row; the list takes it over.
    void addChild(QWidget *child);
    // The list's layout, for rows that need more than appending.
    QVBoxLayout *listLayout() const { return m_layout; }

    // The height the rows need at that width of the list, insets included: what a dialog that fits
    // its content may ask on purpose (layouts never do: the hints below are empty).
    int contentHeight(int width) const;

    QSize sizeHint() const override { return {0, 0}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

private:
    QVBoxLayout *m_layout = nullptr;
};

} // namespace tabulon
