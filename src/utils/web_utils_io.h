#pragma once

#include "utils/web_utils.h"

#include <memory>

namespace tabulon {

// The desktop implementation of the platform utilities.
class WebUtilsIO : public WebUtils {
};

// A new desktop implementation.
std::unique_ptr<WebUtils> getWebUtils();

} // namespace tabulon
