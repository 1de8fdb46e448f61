// Test entry point of the screens: a QApplication on the offscreen platform unless a display is
// asked for explicitly.

#include "main/screen_ui_hooks.h"
#include "support/test_environment.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tabulon::test::prepareTestEnvironment();
    tabulon::installScreenUiHooks();
    return RUN_ALL_TESTS();
}
