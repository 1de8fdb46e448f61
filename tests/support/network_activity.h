#pragma once

// The requests the application hands to its network managers, as tests see them, so that "nothing
// was sent" and "every answer was handled" are checked at a known point rather than after a fixed
// wait. Every request makes a reply, a child of its manager; the test programs watch for those
// from their start (prepareTestEnvironment).

namespace tabulon::test {

class NetworkActivity {
public:
    // Watches the managers of the program's main thread from now on; once per program.
    static void install();
    // The replies made so far.
    static int sent();
    // The replies made and not finished yet.
    static int waiting();
};

} // namespace tabulon::test
