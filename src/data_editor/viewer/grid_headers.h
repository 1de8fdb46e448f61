#pragma once

// The grid's header band and row-number strip: the column headers, painted with the body's
// horizontal offset, and the row numbers, painted with its vertical offset, for the cells of the
// visible window only (SheetGridState::buildVisibleColumnHeaders, buildVisibleRowHeaders). A
// wheel over them scrolls the body. They never take the keyboard focus, so a click on them
// leaves an edit field's focus alone.
//
// Row numbers: a click selects the row (a second one clears it), at once; a right click asks
// for the row's menu at the pointer; the selected row's round button asks for it under the
// header. Column headers: a click selects the column once the double-click interval has passed
// without a second click; a double click asks for the menu under the header, a right click at
// the pointer, the selected column's round button under the header; the 6-px handle along each
// header's right edge resizes the column. A header offers only what the page supplies (no button
// and no menu without entries, no handle without onColumnWidthChanged).

#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace tabulon {

class SheetGridState;

// The light grey boxes of the header band: the corner behind the navigation menu and the filler
// above the vertical scroll bar.
class GridBandBox : public QWidget {
    Q_OBJECT

public:
    explicit GridBandBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// What the two strips share: the state they paint from, the wheel that scrolls the body, and
// the places of a header's parts.
class HeaderStrip : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMenuButtonSize = 26;
    // Between the menu button and the header's right edge.
    static constexpr int kMenuButtonMargin = 2;

    HeaderStrip(SheetGridState *state, QWidget *parent);

Q_SIGNALS:
    // A right click on a header: its menu at the pointer (window coordinates).
    void menuRequestedAt(int index, QPoint windowPosition);
    // The menu from the header itself (its button, or a double click on a column header).
    void menuRequestedFromHeader(int index);

protected:
    // The part of a header under a point.
    enum class Part { none, header, button, handle };
    struct Hit {
        Part part = Part::none;
        int index = -1;

        bool operator==(const Hit &) const = default;
    };
    virtual Hit hitAt(QPoint position) const = 0;
    // The button's box in a header's box.
    static QRect buttonIn(const QRect &header);
    // The cursor for the part under the pointer.
    void updateCursor(QPoint position);
    // A release of the right button asks for the menu of the header under it, at the pointer;
    // false for another button.
    bool secondaryClick(QMouseEvent *event);

    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

    SheetGridState *m_state;
};

class ColumnHeaderStrip : public HeaderStrip {
    Q_OBJECT

public:
    static constexpr int kResizeHandleWidth = 6;

    ColumnHeaderStrip(SheetGridState *state, QWidget *parent);

    // In the strip; none when the column's header is not shown (outside the visible window).
    std::optional<QRect> headerRect(int column) const;
    std::optional<QRect> resizeHandleRect(int column) const;
    // None as well when the header shows no button (not selected, or not configured).
    std::optional<QRect> menuButtonRect(int column) const;

protected:
    Hit hitAt(QPoint position) const override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    Hit m_pressed;
    // The pointer's last place during a resize.
    double m_dragX = 0;
    // A click waiting for the double-click interval.
    QTimer m_pendingClick;
    int m_pendingColumn = -1;
};

class RowHeaderStrip : public HeaderStrip {
    Q_OBJECT

public:
    RowHeaderStrip(SheetGridState *state, QWidget *parent);

    // In the strip; none when the row's header is not shown (outside the visible window).
    std::optional<QRect> headerRect(int row) const;
    // None as well when the row is not selected.
    std::optional<QRect> menuButtonRect(int row) const;

protected:
    Hit hitAt(QPoint position) const override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Hit m_pressed;
};

} // namespace tabulon
