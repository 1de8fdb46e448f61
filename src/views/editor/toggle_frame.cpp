/*
 * Calls one callback for a left click released inside the frame or for an activating key, and
 * leaves other events to QFrame.
 */
#include "views/editor/toggle_frame.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace tabulon {

ToggleFrame::ToggleFrame(std::function<void()> onToggle, QWidget *parent)
    : QFrame(parent)
    , m_onToggle(std::move(onToggle))
{
    setFocusPolicy(Qt::StrongFocus);
}

void ToggleFrame::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press makes Qt send the matching release here; QFrame would ignore it and pass
    // it to the parent.
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QFrame::mousePressEvent(event);
}

void ToggleFrame::mouseReleaseEvent(QMouseEvent *event)
{
    // Dragging out before releasing cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_onToggle();
    else
        QFrame::mouseReleaseEvent(event);
}

void ToggleFrame::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        m_onToggle();
    else
        QFrame::keyPressEvent(event);
}

} // namespace tabulon
