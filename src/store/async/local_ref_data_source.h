#pragma once

// The row source of the checks at write time: the store's loaded rows (the rows last read from
// the service with the journal replayed).

#include "store/async/ref_data_source.h"

namespace tabulon {

class AsyncStore;

class LocalRefDataSource : public RefDataSource {
public:
    LocalRefDataSource(std::shared_ptr<AsyncStore> store, std::shared_ptr<const MetaDatas> metaDatas,
                       std::optional<CellOverride> override = std::nullopt);

    // The override's value for its own cell; otherwise the stored text of the cell of the row with
    // that key among the sheet's loaded rows, loading the sheet first when the store has not (which
    // suspends and may fail as the load does). None for a sheet the structure does not describe,
    // a missing row or cell.
    QCoro::Task<std::optional<QString>> field(QString sheet, QString key, QString column) override;
    // The sheet's loaded rows, loaded first as `field` does: compared with no rows, a write to a
    // sheet not yet loaded would pass its unique constraints whatever the sheet holds.
    QCoro::Task<RefRows> rows(QString sheet) override;
    std::shared_ptr<RefDataSource> withOverride(CellOverride override) const override;
    // Counts the loads this source waited for: while it waits, the store may rebuild any sheet.
    quint64 generation() const override { return *m_loads; }

private:
    // The sheet's loaded rows; nullptr for a sheet the structure does not describe.
    QCoro::Task<std::shared_ptr<const SheetDatas>> loadedSheet(QString sheet);

    std::shared_ptr<AsyncStore> m_store;
    // Shared with the sources made by withOverride: a load by either is a change for both.
    std::shared_ptr<quint64> m_loads;
};

} // namespace tabulon
