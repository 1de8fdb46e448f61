#pragma once

// The platform utilities of the application: none are needed on the desktop yet, so the
// interface has no operations; web_utils_io.h gives the desktop implementation.

namespace tabulon {

class WebUtils {
public:
    virtual ~WebUtils() = default;
};

} // namespace tabulon
