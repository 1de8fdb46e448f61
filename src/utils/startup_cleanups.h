#pragma once

// Clean-ups that every start runs in the background (the temporary copies of opened documents,
// for one). A subsystem registers its own; the entry point starts them all once the window shows.

#include <qcoro/qcorotask.h>

#include <functional>

namespace tabulon {

class StartupCleanups {
public:
    using Cleanup = std::function<QCoro::Task<>()>;

    StartupCleanups() = delete;

    // Registers a clean-up for the starts to come.
    static void add(Cleanup cleanup);
    // Starts every registered clean-up, in the order registered, without waiting; a failure goes
    // to the application's error handler and keeps no other from running.
    static void runAll();
    // Forgets every registration (tests).
    static void resetForTesting();
};

} // namespace tabulon
