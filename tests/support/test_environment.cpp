#include "support/test_environment.h"

#include "support/network_activity.h"
#include "utils/app_dirs.h"
#include "utils/logger.h"
#include "utils/test_run.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace tabulon::test {

void prepareTestEnvironment()
{
    QCoreApplication::setApplicationName(QStringLiteral("TabulonTests"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tabulon"));
    TestRun::setForTesting(true);
    Logger::setConsoleOutput(qEnvironmentVariableIsSet("TABULON_TEST_VERBOSE"));
    static QTemporaryDir supportDir;
    AppDirs::setApplicationSupportDirForTesting(supportDir.path());
    NetworkActivity::install();
}

} // namespace tabulon::test
