#pragma once

// The mouse wheel scrolls what the pointer is over; it changes a value only where the user put the
// keyboard. A closed drop-down, a spin box or a date field takes the wheel only while it has the
// focus (the wheel alone no longer gives it the focus); otherwise the wheel goes on to the page or
// dialog that scrolls around it. Installed once for the whole application. Screens library.

class QWidget;

namespace tabulon {

// Installs the guard on the application (once; later calls do nothing).
void installWheelGuard();

// The widget never takes the wheel, focused or not: a drop-down whose every choice acts at once
// (a pick that adds something) must not act by a turn of the wheel.
void refuseWheel(QWidget *widget);

} // namespace tabulon
