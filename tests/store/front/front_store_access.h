#pragma once

// The tests' one way to the facade's inner store: to set up, inspect or stop it under a screen or
// an operation that goes through the facade. Product code never reaches it.

#include "store/async/async_store.h"
#include "store/front/front_store.h"

#include <memory>

namespace tabulon {

struct FrontStoreAccess {
    // The spreadsheet's store; nullptr before loadSheet and for the account-wide facade.
    static const std::shared_ptr<AsyncStore> &store(const FrontStore &front) { return front.store(); }
};

} // namespace tabulon
