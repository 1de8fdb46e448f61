#pragma once

// A store on the disk files store reads its local files on a worker before its loops start: a
// test that stops the loops at once may stop them before their first pass read the structure and
// the sheets from the service. They are read here then, as that pass would have.

#include "store/async/async_store.h"
#include "store/front/front_store.h"
#include "support/run_task.h"

#include <memory>

namespace tabulon::test {

inline void readServiceIfNeverRead(const std::shared_ptr<FrontStore> &front)
{
    if (front && front->store() && !front->store()->metaDatasCache())
        runTask(front->store()->checkAndRefresh());
}

} // namespace tabulon::test
