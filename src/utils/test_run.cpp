#include "utils/test_run.h"

#include <cstdlib>

namespace tabulon {

namespace {
std::optional<bool> &forced()
{
    static std::optional<bool> value;
    return value;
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
    forced() = active;
}

} // namespace tabulon
