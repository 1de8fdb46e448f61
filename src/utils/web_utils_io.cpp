/*
 * Creates the desktop utilities and hands their ownership to the caller.
 */
#include "utils/web_utils_io.h"

namespace tabulon {

std::unique_ptr<WebUtils> getWebUtils()
{
    return std::make_unique<WebUtilsIO>();
}

} // namespace tabulon
