#pragma once

// The service side of one open spreadsheet's store: what the sync loop shows of itself, what the
// store last read of the service (its summary, the revision, the metadata status), and the error
// state. serviceLock serialises every exchange that writes to the service; the store takes it,
// this class only keeps it.

#include "store/async/store_lock.h"
#include "store/async/store_state.h"
#include "store/back/spreadsheet_infos.h"
#include "utils/date_time.h"

#include <QString>

#include <memory>
#include <optional>

namespace tabulon {

class SyncEngine {
public:
    SyncEngine();
    SyncEngine(const SyncEngine &) = delete;
    SyncEngine &operator=(const SyncEngine &) = delete;

    // May be held while the cache lock is taken, never the reverse.
    ServiceLock &serviceLock() { return m_serviceLock; }
    const ServiceLock &serviceLock() const { return m_serviceLock; }

    // ---- The sync loop --------------------------------------------------------------------------

    // The loop runs while this is set.
    bool syncLoopOn() const { return m_syncLoopOn; }
    void setSyncLoopOn(bool on) { m_syncLoopOn = on; }
    // A pass of the loop is under way.
    bool running() const { return m_running; }
    // Seconds before the loop's next pass; -1 before its first wait.
    int secondsToNext() const { return m_secondsToNext; }
    // When the loop's last pass ended.
    const std::optional<DateTime> &lastRound() const { return m_lastRound; }

    void beginTurn() { m_running = true; }
    void endTurn(int secondsToNext, DateTime at);
    void countDown(int secondsToNext) { m_secondsToNext = secondsToNext; }
    // Back to the figures before the first pass.
    void resetFigures();

    // ---- What was read of the service ----------------------------------------------------------

    // The spreadsheet's revision as last read; none before the first refresh.
    const std::optional<QString> &spreadsheetRevision() const { return m_spreadsheetRevision; }
    void setSpreadsheetRevision(std::optional<QString> revision) { m_spreadsheetRevision = std::move(revision); }
    // The revision for which the open editors were last notified.
    const std::optional<QString> &notifiedRevision() const { return m_notifiedRevision; }
    bool revisionNotified() const { return m_notifiedRevision == m_spreadsheetRevision; }
    void markRevisionNotified() { m_notifiedRevision = m_spreadsheetRevision; }

    // The service's summary of the spreadsheet; none until first needed.
    const std::optional<SpreadsheetInfos> &spreadsheetInfos() const { return m_spreadsheetInfos; }
    void keepSpreadsheetInfos(SpreadsheetInfos infos) { m_spreadsheetInfos = std::move(infos); }
    // The sheet's revision in the summary in hand; none when there is none or it does not list
    // the sheet.
    std::optional<QString> listedRevision(const QString &sheetName) const;

    // The metadata status that came with the last read of the service's "_METADATAS" sheet.
    const std::optional<QString> &lastMetadatasCode() const { return m_lastMetadatasCode; }
    void setLastMetadatasCode(std::optional<QString> code) { m_lastMetadatasCode = std::move(code); }

    // The error state; the same object for the store's whole life.
    const std::shared_ptr<StoreState> &state() const { return m_state; }

private:
    ServiceLock m_serviceLock;
    bool m_syncLoopOn = true;
    bool m_running = false;
    int m_secondsToNext = -1;
    std::optional<DateTime> m_lastRound;
    std::optional<QString> m_spreadsheetRevision;
    std::optional<QString> m_notifiedRevision;
    std::optional<SpreadsheetInfos> m_spreadsheetInfos;
    std::optional<QString> m_lastMetadatasCode;
    std::shared_ptr<StoreState> m_state;
};

} // namespace tabulon
