// The whole current spreadsheet saved as a ZIP file, and a ZIP file made into a new spreadsheet.

#include "main/first_route_state.h"

#include "utils/logger.h"

namespace tabulon {

QCoro::Task<> FirstRouteState::handleExportToZip()
{
    Logger::debug(QStringLiteral("handleExportToZip: not available in this version"));
    co_return;
}

QCoro::Task<> FirstRouteState::handleImportFromZip()
{
    Logger::debug(QStringLiteral("handleImportFromZip: not available in this version"));
    co_return;
}

} // namespace tabulon
