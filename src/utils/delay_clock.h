#pragma once

// The clock of delay() and of sleepSteps' steps, as tests see it. Every running delay is known
// here, so that a test can reach a known point instead of waiting a fixed time: "every delay
// started so far has run out", or, in manual mode, "no delay runs out until the test moves the
// clock past its end". Used from the thread of the event loop.

#include <QtGlobal>

#include <chrono>

namespace tabulon {

class DelayClock {
public:
    // How many delays were started so far: a mark for runningUpTo().
    static quint64 started();
    // True while one of the first `mark` delays started still runs.
    static bool runningUpTo(quint64 mark);

    // Manual mode: a delay longer than 0 ms started in it ends only when runOutNext() reaches its
    // end, counted in the product's time (the time factor does not apply). Leaving the mode gives
    // the delays still running a timer for the rest of their time.
    static void setManual(bool manual);
    static bool isManual();
    // The manual clock's time; its origin is arbitrary.
    static std::chrono::milliseconds now();
    // Ends the manual delay that ends first, if it ends by `until`: the clock moves to its end and
    // its waiter resumes before this returns. False when none ends by then.
    static bool runOutNext(std::chrono::milliseconds until);
    // Moves the manual clock on to `time` (never back); no delay ends.
    static void moveTo(std::chrono::milliseconds time);
    // Ends every delay running now at once, as if its time had passed; delays started meanwhile
    // keep theirs. For the end of a test, so that what it left waiting does not wait into the next
    // test of the same process.
    static void endRunning();
};

} // namespace tabulon
