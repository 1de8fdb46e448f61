#pragma once

#include <optional>

namespace tabulon {

// The switch that marks a test run: the environment variable TABULON_TEST_RUN, read once.
// It changes product behaviour (fixed local service address, journals in memory, untranslated
// error messages, mocked metrics); the application's run command never sets it.
class TestRun {
public:
    static constexpr const char *kVariable = "TABULON_TEST_RUN";

    // True when the variable is defined (any value) or a test forced it on.
    static bool isActive();
    // Forces the switch for the rest of the process (tests only); nullopt returns to the
    // environment's answer.
    static void setForTesting(std::optional<bool> active);
};

} // namespace tabulon
