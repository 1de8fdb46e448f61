// Test entry point of the core library: one Qt event loop, no display.

#include "support/test_environment.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    tabulon::test::prepareTestEnvironment();
    return RUN_ALL_TESTS();
}
