// Test entry point of the screens: a QApplication on the offscreen platform unless a display is
// asked for explicitly, under the application's theme as the entry point sets it.

#include "main/screen_ui_hooks.h"
#include "support/test_environment.h"
#include "ui_kit/theme.h"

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
    tabulon::applyTheme(app);
    return RUN_ALL_TESTS();
}
