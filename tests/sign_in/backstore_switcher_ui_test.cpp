/*
 * Checks the sign-in prompt by building the real widget, looking its children up by name and
 * clicking its button. The fixture swaps in an in-memory secure store and builds prompts whose
 * sign-in callback leaves its traces in fixture members, which the tests read after a click. A
 * test that depends on the language or on a remembered user sets that up before it builds or
 * clicks the prompt.
 */
#include "sign_in/backstore_switcher.h"

#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"
#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/cloud_back_store_manager.h"
#include "store/back/impl/cloud/cloud_user_service.h"
#include "store/back_store_factory.h"
#include "support/fake_shell_hooks.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"
#include "support/scoped_stores_registry.h"
#include "support/widget_lookup.h"
#include "utils/secure_store.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace tabulon;
using namespace tabulon::test;

namespace {

class BackstoreSwitcherTest : public ::testing::Test {
protected:
    // The default store is static state shared by the whole process, so TearDown takes it out
    // again and no record reaches the next test.
    void SetUp() override { CloudUserService::setDefaultStoreForTesting(secure); }
    void TearDown() override { CloudUserService::setDefaultStoreForTesting(nullptr); }

    void useLanguage(const std::string &language)
    {
        // The cast gives both branches of the conditional a common pointer type. Any language
        // other than "fr" selects English.
        hooks->activeLocalizations = language == "fr" ? static_cast<const AppLocalizations *>(&french) : &english;
    }

    // The widget holds a pointer to the factory and a callback that captures the fixture, so it
    // must not outlive the test body.
    std::unique_ptr<BackstoreSwitcher> prompt(bool showControls)
    {
        BackstoreSwitcher::Config config;
        config.showControls = showControls;
        config.factory = &factory;
        config.onSignIn = [this] {
            ++signIns;
            // Sampled inside the callback: a look at the factory after the click could not tell
            // whether the manager existed before the sign-in started.
            managerAtSignIn = factory.manager() != nullptr;
        };
        auto widget = std::make_unique<BackstoreSwitcher>(std::move(config));
        widget->resize(800, 700);
        widget->show();
        return widget;
    }

    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    ScopedFakeShellHooks hooks;
    ScopedStoresRegistry registry;
    AppLocalizationsEn english;
    AppLocalizationsFr french;
    BackStoreFactory factory;
    int signIns = 0;
    bool managerAtSignIn = false;
};

TEST_F(BackstoreSwitcherTest, TextsInEnglishAndFrench)
{
    struct Case {
        std::string language;
        const char *banner;
        const char *prompt;
        const char *button;
        const char *loading;
    };
    const Case cases[] = {
        {"en", "Your data on all your devices even in offline mode !", "Please log in to the Tabulon cloud",
         "Signin", "Loading ..."},
        {"fr", "Vos données sur tous vos appareils même déconnectés !", "Veuillez vous connecter au cloud Tabulon",
         "Se connecter", "Chargement ..."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        // Set before either prompt is built, so both are created under this language.
        useLanguage(c.language);
        const auto ready = prompt(true);
        // The French texts hold accented letters, which take two bytes each in UTF-8; reading them
        // as Latin-1 would give two characters per letter.
        EXPECT_EQ(findWidget<QLabel>(*ready, "switcherBanner")->text(), QString::fromUtf8(c.banner));
        EXPECT_EQ(findWidget<QLabel>(*ready, "signInPrompt")->text(), QString::fromUtf8(c.prompt));
        EXPECT_EQ(findWidget<QPushButton>(*ready, "signInButton")->text(), QString::fromUtf8(c.button));
        EXPECT_TRUE(widgetShown(*ready, "signInButton"));
        EXPECT_FALSE(widgetShown(*ready, "loadingText"));

        const auto loading = prompt(false);
        EXPECT_EQ(findWidget<QLabel>(*loading, "switcherBanner")->text(), QString::fromUtf8(c.banner));
        EXPECT_EQ(findWidget<QLabel>(*loading, "loadingText")->text(), QString::fromUtf8(c.loading));
        EXPECT_TRUE(widgetShown(*loading, "loadingText"));
        EXPECT_FALSE(widgetShown(*loading, "signInPanel"));
        EXPECT_FALSE(widgetShown(*loading, "signInButton"));
    }
}

TEST_F(BackstoreSwitcherTest, ShowsTheLogoAssetTwoHundredWide)
{
    EXPECT_FALSE(QPixmap(QString::fromLatin1(BackstoreSwitcher::kLogoPath)).isNull());
    const auto widget = prompt(true);
    const QPixmap logo = findWidget<QLabel>(*widget, "switcherLogo")->pixmap();
    ASSERT_FALSE(logo.isNull());
    // The pixmap's width is in device pixels. At a ratio of 2.0 it is 400 wide, and 400 / 2.0
    // gives the 200 checked here.
    EXPECT_EQ(qRound(logo.width() / logo.devicePixelRatio()), 200);
    EXPECT_EQ(BackstoreSwitcher::logo(2.0).width(), 400);
    EXPECT_EQ(BackstoreSwitcher::logo(2.0).deviceIndependentSize().width(), 200);
}

TEST_F(BackstoreSwitcherTest, ControlsAppearWhenTheHomeScreenHasStarted)
{
    const auto widget = prompt(false);
    widget->setShowControls(true);
    EXPECT_TRUE(widget->showControls());
    EXPECT_TRUE(widgetShown(*widget, "signInButton"));
    EXPECT_FALSE(widgetShown(*widget, "loadingText"));
}

TEST_F(BackstoreSwitcherTest, ButtonPreparesTheFactoryThenStartsTheSignIn)
{
    // A fresh install: no stored type, no record.
    const auto widget = prompt(true);
    QTest::mouseClick(findWidget(*widget, "signInButton"), Qt::LeftButton);
    EXPECT_EQ(signIns, 1);
    EXPECT_TRUE(managerAtSignIn);
    // The callback in this fixture only takes notes, so the type comes from preparing the factory
    // and not from a completed sign-in.
    EXPECT_EQ(factory.backStoreType(), QStringLiteral("cloud"));
    const auto manager = factory.manager();

    // A second press keeps the manager.
    QTest::mouseClick(findWidget(*widget, "signInButton"), Qt::LeftButton);
    EXPECT_EQ(signIns, 2);
    EXPECT_EQ(factory.manager(), manager);
}

TEST_F(BackstoreSwitcherTest, ButtonStartsTheSilentSignInOfARememberedUser)
{
    CloudUserDetail record;
    record.username = QStringLiteral("alice");
    record.token = QStringLiteral("t");
    record.email = QStringLiteral("alice@example.com");
    ASSERT_TRUE(runTask(CloudUserService(secure).saveUserDetail(record)));
    const auto widget = prompt(true);
    QTest::mouseClick(findWidget(*widget, "signInButton"), Qt::LeftButton);
    // The account is installed after the click has returned, so the event loop has to run until it
    // shows up. The callback still runs once: the silent sign-in does not replace it.
    ASSERT_TRUE(runUntil([&] { return !hooks->accounts.empty(); }));
    EXPECT_EQ(hooks->accounts[0]->email(), QStringLiteral("alice@example.com"));
    EXPECT_EQ(signIns, 1);
}

} // namespace
