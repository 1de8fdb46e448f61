#include "data_editor/data_route.h"
#include "widgets/files/custom_file_viewer_state.h"
#include "forms/form_route.h"
#include "main/device_locale.h"
#include "main/guarded_application.h"
#include "main/main_window.h"
#include "main/screen_ui_hooks.h"
#include "store/back/impl/cloud/app_link_source.h"
#include "store/back/impl/cloud/helper/service_settings.h"
#include "utils/error_handler.h"
#include "utils/logger.h"
#include "utils/memory_trim.h"
#include "utils/preferences.h"
#include "utils/startup_cleanups.h"
#include "ui_kit/theme.h"
#include "utils/user_locale.h"
#include "views/editor/edit_views_page.h"
#include "views/list_route.h"

#include <QCommandLineParser>
#include <QLocale>

using namespace tabulon;

int main(int argc, char *argv[])
{
    memory_trim::configureAllocator();
    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tabulon"));
    QApplication::setOrganizationName(QStringLiteral("Tabulon"));
    QApplication::setApplicationVersion(QStringLiteral(TABULON_VERSION));
    installFrameworkErrorHandler();
    installScreenUiHooks();
    // "Manage datas" and "Manage views" of the options menu open the data management page and the
    // views editor, the view cards the list page of their view, rows and reference fields the
    // record form page.
    DataRoute::registerPageFactory();
    EditViewsPage::registerPageFactory();
    ListRoute::registerPageFactory();
    FormRoute::registerPageFactory();
    // Every start sweeps the private copies of opened files once they are a day old.
    CustomFileViewerState::registerStartupCleanup();

    // A launch by a link while the application runs hands the link over and ends here.
    if (QCoro::waitFor(AppLinkSource::handOverToRunningInstance(QApplication::arguments())))
        return 0;
    // Listen at once: a link opened during start-up waits in the source instead of starting a
    // second instance over the same settings and spreadsheets.
    QString listenError;
    if (!AppLinkSource::platform().listen(&listenError))
        Logger::debug(QStringLiteral("Links are not received: ") + listenError);

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption serviceUrl(QStringLiteral("service-url"),
                                  QStringLiteral("Base address of the cloud service (kept as a setting)."),
                                  QStringLiteral("url"));
    parser.addOption(serviceUrl);
    parser.addPositionalArgument(QStringLiteral("link"), QStringLiteral("An account link (tabulon://…)."),
                                 QStringLiteral("[link]"));
    parser.process(app);

    // One store for the run, written before any service call reads the address.
    auto preferences = Preferences::createDefault();
    if (parser.isSet(serviceUrl))
        preferences->setString(QString::fromLatin1(ServiceSettings::kBaseUrlKey), parser.value(serviceUrl));
    ServiceSettings::setPreferences(preferences);

    setUserLocale(QStringLiteral("en"));
    applyTheme(app);
    MainWindow window(FirstRouteState::Config{preferences});
    window.show();
    StartupCleanups::runAll();
    applyDeviceLocale(QLocale::system().name());

    return app.exec();
}
