#pragma once

// The grid's header band and row-number strip: the column headers, painted with the body's
// horizontal offset, and the row numbers, painted with its vertical offset, for the cells of the
// visible window only. A wheel over them scrolls the body.

#include <QWidget>

namespace tabulon {

class SheetGridState;

// The light grey boxes of the header band: the corner behind the navigation menu and the filler
// above the vertical scroll bar.
class GridBandBox : public QWidget {
    Q_OBJECT

public:
    static QColor background() { return QColor::fromRgba(0xFFF5F5F5); }
    static QColor borderColor() { return QColor::fromRgba(0xFFBDBDBD); }

    explicit GridBandBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// What the two strips share: the state they paint from, and the wheel that scrolls the body.
class HeaderStrip : public QWidget {
    Q_OBJECT

public:
    HeaderStrip(SheetGridState *state, QWidget *parent);

protected:
    void wheelEvent(QWheelEvent *event) override;

    SheetGridState *m_state;
};

class ColumnHeaderStrip : public HeaderStrip {
    Q_OBJECT

public:
    ColumnHeaderStrip(SheetGridState *state, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};

class RowHeaderStrip : public HeaderStrip {
    Q_OBJECT

public:
    RowHeaderStrip(SheetGridState *state, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tabulon
