#pragma once

// A frame that opens and closes something: a left click anywhere in it, or Space or Enter while it
// has the focus, calls onToggle. Buttons and drag handles inside it take their own events first.
// The views editor's cards and sheet sections open with it.

#include <QFrame>

#include <functional>

namespace tabulon {

class ToggleFrame : public QFrame {
public:
    explicit ToggleFrame(std::function<void()> onToggle, QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::function<void()> m_onToggle;
};

} // namespace tabulon
