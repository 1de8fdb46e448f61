#pragma once

#include <stdexcept>

namespace tabulon {

// A wait for the structure of a store that was stopped, or begun after.
class StoreStoppedException : public std::runtime_error {
public:
    StoreStoppedException()
        : std::runtime_error("Store stopped")
    {
    }
};

} // namespace tabulon
