#pragma once

// The requests the application's thread sends, as tests see them, so that "nothing was sent" and
// "every answer was handled" are checked at a known point rather than after a fixed wait. The
// service calls count them; the test programs read the counts from their start
// (prepareTestEnvironment).

namespace tabulon::test {

class NetworkActivity {
public:
    // Counts the requests of the program's main thread from now on; once per program.
    static void install();
    // The requests sent so far.
    static int sent();
    // The requests sent whose answer has not reached its caller yet.
    static int waiting();
};

} // namespace tabulon::test
