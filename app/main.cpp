#include "store/back/impl/cloud/app_link_source.h"
#include "utils/error_handler.h"
#include "utils/logger.h"
#include "utils/preferences.h"
#include "utils/screen_ui_hooks.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMainWindow>

#include <exception>

using namespace tabulon;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tabulon"));
    QApplication::setOrganizationName(QStringLiteral("Tabulon"));
    QApplication::setApplicationVersion(QStringLiteral(TABULON_VERSION));
    installFrameworkErrorHandler();
    installScreenUiHooks();

    // A launch by a link while the application runs hands the link over and ends here.
    if (QCoro::waitFor(AppLinkSource::handOverToRunningInstance(QApplication::arguments())))
        return 0;

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption serviceUrl(QStringLiteral("service-url"),
                                  QStringLiteral("Base address of the cloud service (kept as a setting)."),
                                  QStringLiteral("url"));
    parser.addOption(serviceUrl);
    parser.process(app);

    auto preferences = Preferences::createDefault();
    if (parser.isSet(serviceUrl))
        preferences->setString(QStringLiteral("serviceBaseUrl"), parser.value(serviceUrl));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tabulon"));
    window.resize(1024, 720);
    window.show();

    try {
        return app.exec();
    } catch (...) {
        handleError(std::current_exception());
        return 1;
    }
}
