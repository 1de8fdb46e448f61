#include "store/async/sync_engine.h"

namespace tabulon {

SyncEngine::SyncEngine()
    : m_state(std::make_shared<StoreState>())
{
}

void SyncEngine::endTurn(int secondsToNext, DateTime at)
{
    m_secondsToNext = secondsToNext;
    m_running = false;
    m_lastRound = std::move(at);
}

void SyncEngine::resetFigures()
{
    m_running = false;
    m_secondsToNext = -1;
    m_lastRound.reset();
}

std::optional<QString> SyncEngine::listedRevision(const QString &sheetName) const
{
    if (m_spreadsheetInfos) {
        const auto listed = m_spreadsheetInfos->sheets.find(sheetName);
        if (listed != m_spreadsheetInfos->sheets.end())
            return listed->second.revision;
    }
    return std::nullopt;
}

} // namespace tabulon
