#pragma once

// The grid's animated scrolls: 300 ms (times the time factor), ease-in-out.

#include <chrono>
#include <functional>

class QScrollBar;

namespace tabulon {

// Moves the bar to `target` (clamped to its range) over the duration scaled by the time factor,
// easing in and out. A new animation of the same bar replaces the running one, whose
// `onFinished` is then never called; otherwise it is called once the bar is at its target (at
// once when the scaled duration is 0). Nothing happens, and nothing is called, for a null bar.
void animateScrollTo(QScrollBar *bar, int target, std::function<void()> onFinished = {},
    std::chrono::milliseconds duration = std::chrono::milliseconds(300));

// Stops the bar's running animation where it is; its `onFinished` is never called.
void stopScrollAnimation(QScrollBar *bar);

} // namespace tabulon
