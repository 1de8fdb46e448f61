#pragma once

// A small turning arc that says "loading": 20 by 20 with a line 2 wide by default, in the theme's
// primary colour. It turns only while shown. Screens library.

#include <QWidget>

class QVariantAnimation;

namespace tabulon {

class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget *parent = nullptr, int size = 20, int lineWidth = 2);

    QSize sizeHint() const override;
    int lineWidth() const { return m_lineWidth; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation *m_turn = nullptr;
    int m_size;
    int m_lineWidth;
    int m_angle = 0;
};

} // namespace tabulon
