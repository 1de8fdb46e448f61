#pragma once

// Ready answers for the callables a store's part is given, in tests that build the part alone.

#include "store/async/local_replica.h"
#include "store/front/meta_datas_cache.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <stdexcept>

namespace tabulon::test {

inline QCoro::Task<SheetMatrix> readyRows(SheetMatrix rows)
{
    co_return rows;
}

inline QCoro::Task<std::shared_ptr<const MetaDatasCache>> readyStructure(std::shared_ptr<const MetaDatasCache> structure)
{
    co_return structure;
}

// For a source the test does not expect to be read.
inline QCoro::Task<RawRows> noRawRows()
{
    throw std::logic_error("not read by these tests");
    co_return RawRows();
}

} // namespace tabulon::test
