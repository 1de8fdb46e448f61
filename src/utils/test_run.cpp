/*
 * Answers whether this is a test run and derives the switches from it; a forced value wins over
 * the environment, whose answer is kept from its first reading.
 */
#include "utils/test_run.h"

#include <cstdlib>

namespace tabulon {

namespace {
std::optional<bool> &forced()
{
    static std::optional<bool> value;
    return value;
}

RunSwitches &settled()
{
    static RunSwitches switches = RunSwitches::of(TestRun::isActive());
    return switches;
}
} // namespace

bool TestRun::isActive()
{
    if (forced())
        return *forced();
    static const bool fromEnvironment = std::getenv(kVariable) != nullptr;
    return fromEnvironment;
}

void TestRun::setForTesting(std::optional<bool> active)
{
    // Stored first, because isActive() on the next line reads it; the switches are then
    // overwritten in place, so references from current() see the new values.
    forced() = active;
    settled() = RunSwitches::of(isActive());
}

RunSwitches RunSwitches::of(bool testRun)
{
    RunSwitches switches;
    switches.untranslatedErrors = testRun;
    switches.mockedMetrics = testRun;
    switches.testServiceAddress = testRun;
    switches.localFilesInMemory = testRun;
    switches.cacheInSupportDir = testRun;
    switches.secretsInMemory = testRun;
    switches.preferencesInMemory = testRun;
    return switches;
}

const RunSwitches &RunSwitches::current()
{
    return settled();
}

} // namespace tabulon
