// The options menu of the current spreadsheet and the actions only it starts.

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

} // namespace tabulon
