/*
 * Builds the error page for a StoreViewException with French texts active, then checks the label's
 * text and alignment flags as well as the rendered pixels, because the flags alone do not show
 * where or in which colour the text is painted.
 */
#include "model/user_error.h"

#include "l10n/app_localizations_fr.h"
#include "model/store_exceptions.h"
#include "support/fake_shell_hooks.h"
#include "utils/test_run.h"

#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

using namespace tabulon;

TEST(UserErrorPageTest, ShowsTheMessageInRedCentred)
{
    // The flag is false only while the page is built, and is true again before the first ASSERT,
    // which could leave the test early.
    TestRun::setForTesting(false);
    const AppLocalizationsFr french;
    test::ScopedFakeShellHooks hooks;
    hooks->activeLocalizations = &french;

    std::unique_ptr<QWidget> page(UserError::buildErrorPage(std::make_exception_ptr(StoreViewException())));
    TestRun::setForTesting(true);
    ASSERT_NE(page, nullptr);
    auto *label = page->findChild<QLabel *>(QStringLiteral("errorPageMessage"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Vue introuvable"));
    EXPECT_TRUE(label->alignment().testFlag(Qt::AlignHCenter));
    EXPECT_TRUE(label->alignment().testFlag(Qt::AlignVCenter));

    page->resize(400, 300);
    page->show();
    const QImage image = page->grab().toImage();
    // Some pixel of the text is red, and it lies around the middle of the page.
    bool redNearCentre = false;
    // Scans 60 rows around y = 150 and 200 columns around x = 200, the middle of the 400 by 300
    // page.
    for (int y = 120; y < 180 && !redNearCentre; ++y)
        for (int x = 100; x < 300 && !redNearCentre; ++x) {
            const QColor c = image.pixelColor(x, y);
            redNearCentre = c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    EXPECT_TRUE(redNearCentre);
}
