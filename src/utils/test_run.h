#pragma once

#include <optional>

namespace tabulon {

// The switch that marks a test run: the environment variable TABULON_TEST_RUN, read once.
// It changes product behaviour (fixed local service address, journals in memory, untranslated
// error messages, mocked metrics); the application's run command never sets it. Product code
// reads what it changes through RunSwitches, never the switch itself.
class TestRun {
public:
    static constexpr const char *kVariable = "TABULON_TEST_RUN";

    // True when the variable is defined (any value) or a test forced it on.
    static bool isActive();
    // Forces the switch for the rest of the process (tests only), RunSwitches with it; nullopt
    // returns to the environment's answer.
    static void setForTesting(std::optional<bool> active);
};

// What a test run changes, one switch per behaviour, settled from TestRun when first read (at
// start-up) and again whenever a test forces TestRun.
struct RunSwitches {
    // Error messages as their developer text (logged), not translated for the user.
    bool untranslatedErrors = false;
    // The usage metrics are not sent.
    bool mockedMetrics = false;
    // The service at the test address (TABULON_TEST_SERVICE_PORT) instead of the preference.
    bool testServiceAddress = false;
    // Journals, sheet copies and media copies of an "automatic" store in memory.
    bool localFilesInMemory = false;
    // The cache folder inside the application-support folder.
    bool cacheInSupportDir = false;
    // Secrets and preferences in memory, not in the system's keychain and settings.
    bool secretsInMemory = false;
    bool preferencesInMemory = false;

    static RunSwitches of(bool testRun);
    static const RunSwitches &current();
};

} // namespace tabulon
