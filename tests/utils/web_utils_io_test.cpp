/*
 * Checks the dynamic type of what getWebUtils returns; null fails too.
 */
#include "utils/web_utils_io.h"

#include <gtest/gtest.h>

using namespace tabulon;

TEST(WebUtilsTest, TheDesktopImplementationIsGiven)
{
    const auto utils = getWebUtils();
    EXPECT_NE(dynamic_cast<const WebUtilsIO *>(utils.get()), nullptr);
}
