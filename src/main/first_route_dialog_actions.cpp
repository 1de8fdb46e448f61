// Opening, creating, editing and deleting spreadsheets through their dialogs.

#include "main/first_route_state.h"

#include "store/back/spreadsheet_infos.h"
#include "utils/logger.h"

namespace tabulon {

QCoro::Task<> FirstRouteState::showChooseFileDialog()
{
    Logger::debug(QStringLiteral("showChooseFileDialog: not available in this version"));
    co_return;
}

QCoro::Task<> FirstRouteState::handleCreateNewSpreadsheet()
{
    Logger::debug(QStringLiteral("handleCreateNewSpreadsheet: not available in this version"));
    co_return;
}

QCoro::Task<> FirstRouteState::handleUpdateSpreadsheetProperties()
{
    Logger::debug(QStringLiteral("handleUpdateSpreadsheetProperties: not available in this version"));
    co_return;
}

QCoro::Task<> FirstRouteState::handleDeleteSpreadsheet()
{
    Logger::debug(QStringLiteral("handleDeleteSpreadsheet: not available in this version"));
    co_return;
}

QCoro::Task<> FirstRouteState::openSpreadsheet(SpreadsheetInfos)
{
    Logger::debug(QStringLiteral("openSpreadsheet: not available in this version"));
    co_return;
}

} // namespace tabulon
