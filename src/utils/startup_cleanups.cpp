/*
 * Collects clean-up functions in one process-wide list and spawns a task for each on request.
 */
#include "utils/startup_cleanups.h"

#include "utils/async.h"

#include <vector>

namespace tabulon {

namespace {

std::vector<StartupCleanups::Cleanup> &registered()
{
    static std::vector<StartupCleanups::Cleanup> cleanups;
    return cleanups;
}

// Takes the function by value: the coroutine's frame then owns the copy, so a lambda's captures
// outlive its suspensions even if the list is cleared.
QCoro::Task<> runOne(StartupCleanups::Cleanup cleanup)
{
    co_await cleanup();
}

} // namespace

void StartupCleanups::add(Cleanup cleanup)
{
    registered().push_back(std::move(cleanup));
}

void StartupCleanups::runAll()
{
    for (const Cleanup &cleanup : registered())
        spawn(runOne(cleanup));
}

void StartupCleanups::resetForTesting()
{
    registered().clear();
}

} // namespace tabulon
