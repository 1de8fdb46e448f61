#pragma once

// The real main window offscreen over a local service: a fresh service, preferences, secure store,
// registry and metrics per test, links from a source of the test's own, and every wait of the
// shell shortened by the time factor.

#include "main/first_route.h"
#include "main/first_route_state.h"
#include "main/main_window.h"
#include "store/all_stores.h"
#include "store/async/async_store.h"
#include "store/back/impl/cloud/app_link_source.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/cloud_sign.h"
#include "store/back/impl/cloud/cloud_user_service.h"
#include "store/back/impl/cloud/deep_link_handler.h"
#include "store/back/impl/cloud/helper/service_request.h"
#include "store/back/impl/cloud/helper/service_settings.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "store/back_store_factory.h"
#include "store/front/front_store.h"
#include "store/metrics.h"
#include "support/known_points.h"
#include "support/local_service.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"
#include "support/screenshot.h"
#include "ui_kit/navigator.h"
#include "ui_kit/snack_bar.h"
#include "ui_kit/theme.h"
#include "utils/async.h"
#include "utils/json.h"
#include "utils/logger.h"
#include "utils/preferences.h"
#include "utils/secure_store.h"
#include "utils/shell_hooks.h"
#include "utils/user_locale.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace tabulon::test {

using namespace std::chrono_literals;

// The shell's waits: 3 s before init, 10 s before the refresh loop, steps of 1 s, 5 s health limit.
inline constexpr double kShellTimeFactor = 0.05;

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::resetForTesting();
        service = std::make_unique<LocalService>();
        pointAt(*service);
        preferences = std::make_shared<MemoryPreferences>();
        ServiceSettings::setPreferences(preferences);
        CloudUserService::setDefaultStoreForTesting(std::make_shared<MemorySecureStore>());
        StoresMgr::resetForTesting();
        Metrics::resetForTesting();
        setUserLocale(QStringLiteral("en"));
    }

    void TearDown() override
    {
        window.reset();
        linkHandler.reset();
        links.reset();
        // Tasks that outlived the window see it gone, their requests answered (at once: a slow
        // answer a test asked for would keep the stores' loops busy).
        if (service && service->isRunning())
            service->clearFaults();
        EXPECT_TRUE(runUntilIdle()) << "work still under way once the window is gone";
        ServiceCall::closeIdleConnections();
        Metrics::resetForTesting();
        StoresMgr::resetForTesting();
        CloudUserService::setDefaultStoreForTesting(nullptr);
        ServiceSettings::resetForTesting();
        UrlService::resetForTesting();
        setUserLocale(QStringLiteral("en"));
    }

    static void pointAt(const LocalService &svc)
    {
        qputenv(UrlService::kTestPortVariable, QByteArray::number(svc.port()));
        UrlService::resetForTesting();
    }

    // The window, started with this command line (program first).
    MainWindow &start(QStringList arguments = {QStringLiteral("tabulon")})
    {
        links = std::make_unique<AppLinkSource>(arguments, linkDir.filePath(QStringLiteral("links")));
        linkHandler = std::make_unique<DeepLinkHandler>([this] { return links.get(); });
        FirstRouteState::Config config;
        config.preferences = preferences;
        config.deepLinkHandler = linkHandler.get();
        config.localFiles = localFiles;
        window = std::make_unique<MainWindow>(config);
        window->show();
        window->activateWindow();
        return *window;
    }

    FirstRouteState &state() const { return *window->state(); }

    bool waitInitialised() { return runUntil([&] { return state().initialised; }, 30s); }

    // Saves the registry's state as a previous run left it.
    void storeState(const StoresState &stored)
    {
        preferences->setString(QString::fromLatin1(StoresMgr::kStoresPreference), json::dump(stored.toJson()));
    }
    // The registry's state of a signed-in previous run: type "cloud", the records in order, the
    // current one (none by default).
    void storeSpreadsheets(const QList<SpreadsheetStore> &records = {}, std::optional<QString> current = std::nullopt)
    {
        StoresState stored;
        stored.backStoreType = QStringLiteral("cloud");
        stored.currentSpreadSheetId = std::move(current);
        for (const SpreadsheetStore &record : records)
            stored.stores.insert({record.spreadSheetId, record});
        storeState(stored);
    }
    // A spreadsheet on the service and its record.
    SpreadsheetStore spreadsheet(const LocalService::User &owner, const std::string &name, const QString &role = QStringLiteral("OWNER"))
    {
        const auto id = service->createSpreadsheet(owner.token, name);
        return SpreadsheetStore{QString::number(id), QString::fromStdString(name), QStringLiteral("en"), role, std::nullopt};
    }
    // A stored sign-in of the user, as a previous run's log-in left it.
    void storeSignIn(const LocalService::User &user)
    {
        auto sign = std::make_shared<CloudSign>();
        ASSERT_TRUE(runTask(sign->login(QString::fromStdString(user.email), QString::fromStdString(user.password))));
    }

    // The window's screenshot, saved under `name`, reads back at the window's size with the app
    // bar's colour at its top and more than one colour.
    static void expectScreenshot(QWidget *window, const QString &name)
    {
        const QString path = saveScreenshot(window, name);
        ASSERT_FALSE(path.isEmpty());
        const QImage image(path);
        EXPECT_EQ(image.size(), QSize(MainWindow::kWidth, MainWindow::kHeight));
        EXPECT_EQ(image.pixel(4, 4), appbarColor);
        QSet<QRgb> colours;
        for (int y = 0; y < image.height() && colours.size() < 2; y += 7)
            for (int x = 0; x < image.width() && colours.size() < 2; x += 7)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 1);
    }

    // How many log lines hold the text.
    static int logCount(const QString &text)
    {
        int count = 0;
        for (const QString &line : Logger::debugMessages())
            count += line.contains(text) ? 1 : 0;
        return count;
    }
    // The service holds its next answer to `method path` for `holdMs`. The callers' request limits
    // are shrunk for tests and a loaded machine would meet them within the hold: while the returned
    // guard lives they have their whole length, so that only the hold is seen.
    [[nodiscard]] ScopedTimeFactor holdNextAnswer(const std::string &method, const std::string &path, int holdMs) const
    {
        service->setFault(method, path, std::nullopt, {}, holdMs, 1);
        return ScopedTimeFactor{1.0};
    }

    // How many requests the service logged with this method and path.
    int serviceRequests(const std::string &methodAndPath) const
    {
        const std::string log = service->log();
        int count = 0;
        for (std::size_t at = log.find(methodAndPath); at != std::string::npos; at = log.find(methodAndPath, at + 1))
            ++count;
        return count;
    }

    // The visible dialog of this type and name over the window; nullptr when none.
    template <typename T = QDialog>
    T *shownDialog(const char *name = nullptr) const
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<T *>(widget);
            if (dialog && dialog->isVisible() && (!name || dialog->objectName() == QLatin1String(name)))
                return dialog;
        }
        return nullptr;
    }

    ScopedTimeFactor factor{kShellTimeFactor};
    std::unique_ptr<LocalService> service;
    std::shared_ptr<MemoryPreferences> preferences;
    QTemporaryDir linkDir;
    AsyncStore::LocalFiles localFiles = AsyncStore::LocalFiles::automatic;
    std::unique_ptr<AppLinkSource> links;
    std::unique_ptr<DeepLinkHandler> linkHandler;
    std::unique_ptr<MainWindow> window;
};

} // namespace tabulon::test
