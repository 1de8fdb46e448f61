#pragma once

// The header row of a list's table: 48 high in the top-bar look, one underlined title per column
// in its slot (30 of space on the left, 24 on the right), the sort column's arrow, and a 16-wide
// corner at its right end above the table's separate scroll bar. The titles row is as wide as the
// table and moves left by the table's horizontal offset, clipped to the header. A tap on a title
// asks to sort by its column; a horizontal drag moves the table. Screens library.

#include "views/layouts/table_layout_methods.h"

#include <QPoint>
#include <QWidget>

#include <optional>

namespace tabulon {

class ListTableHeader : public QWidget {
    Q_OBJECT
public:
    explicit ListTableHeader(QWidget *parent = nullptr);

    // The titles of the columns in their slots on a titles row `tableWidth` wide.
    void setColumns(const QList<TableColumn> &columns, double tableWidth, bool columnsFit);
    // The arrow: up on the sort column when ascending, down otherwise; none without a sort column.
    void setSort(const std::optional<QString> &column, bool ascending);
    // Moves the titles left by the table's horizontal offset.
    void setOffset(int offset);
    int offset() const { return m_offset; }

    // The titles row; its children "headerTitle<i>" are the titles, in column order.
    QWidget *titlesRow() const { return m_titles; }
    // The slots of the titles on the titles row, from its left edge.
    const QList<TableSlot> &slots() const { return m_slots; }
    // A drag of the header is in progress. Escape cancels it (before the page's back action).
    bool dragging() const { return m_dragging; }

Q_SIGNALS:
    void titleTapped(const QString &column);
    // A horizontal drag started, moved by `dx` since its start, ended or was cancelled.
    void dragStarted();
    void dragMoved(int dx);
    void dragEnded();
    void dragCancelled();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void placeTitles();
    void cancelDrag();
    // The column whose slot holds the header's point; none outside the slots.
    std::optional<QString> columnAt(const QPoint &point) const;

    QWidget *m_titles = nullptr;
    QWidget *m_corner = nullptr;
    QList<TableColumn> m_columns;
    QList<TableSlot> m_slots;
    std::optional<QString> m_sortColumn;
    bool m_ascending = true;
    int m_offset = 0;
    double m_tableWidth = 0;
    std::optional<QPoint> m_pressAt;
    bool m_dragging = false;
};

} // namespace tabulon
