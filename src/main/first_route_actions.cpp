// The home screen's actions whose pages and dialogs are not built yet: each control already calls
// its member, which only notes the call.

#include "main/first_route_state.h"

#include "utils/logger.h"

#include <QMenu>

namespace tabulon {

namespace {

void noteUnavailable(const char *action)
{
    Logger::debug(QString::fromLatin1(action) + QStringLiteral(": not available in this version"));
}

} // namespace

void FirstRouteState::buildSpreadsheetOptions(QMenu &)
{
    noteUnavailable("buildSpreadsheetOptions");
}

QCoro::Task<> FirstRouteState::showChooseFileDialog()
{
    noteUnavailable("showChooseFileDialog");
    co_return;
}

QCoro::Task<> FirstRouteState::handleCreateNewSpreadsheet()
{
    noteUnavailable("handleCreateNewSpreadsheet");
    co_return;
}

QCoro::Task<> FirstRouteState::handleExportToZip()
{
    noteUnavailable("handleExportToZip");
    co_return;
}

QCoro::Task<> FirstRouteState::handleImportFromZip()
{
    noteUnavailable("handleImportFromZip");
    co_return;
}

} // namespace tabulon
