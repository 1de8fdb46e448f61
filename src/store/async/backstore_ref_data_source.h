#pragma once

// The row source of the checks at send and import time: the rows last read from the service
// (the local copy of the last read, without the journal), each sheet read at most once through
// a rows cache that one whole check, or a whole import, shares.

#include "store/async/ref_data_source.h"

#include <QHash>

namespace tabulon {

class AsyncStore;

class BackstoreRefDataSource : public RefDataSource {
public:
    BackstoreRefDataSource(std::shared_ptr<AsyncStore> store, std::shared_ptr<const MetaDatas> metaDatas,
                           std::shared_ptr<DatasCache> datasCache, std::optional<CellOverride> override = std::nullopt);

    // The override's value for its own cell; otherwise the cell of the row with that key, through
    // an index of the sheet's cached rows (built at the first question on them; a later row with a
    // key replaces an earlier one, rows without a key cell are left out). None for a sheet the
    // structure does not describe, a missing row or cell.
    QCoro::Task<std::optional<QString>> field(QString sheet, QString key, QString column) override;
    // The rows cache's entry of the sheet, filled through the store when it has none (a read from
    // the service when the store has no copy of the sheet). Fails as that read fails.
    QCoro::Task<RefRows> rows(QString sheet) override;
    // Shares the rows cache and its indexes: they hold no override.
    std::shared_ptr<RefDataSource> withOverride(CellOverride override) const override;

    const std::shared_ptr<DatasCache> &datasCache() const { return m_datasCache; }

private:
    struct SheetIndex {
        RawRows rows;
        QHash<QString, int> positions;
    };
    using SheetIndexes = QHash<QString, std::shared_ptr<const SheetIndex>>;

    BackstoreRefDataSource(std::shared_ptr<AsyncStore> store, std::shared_ptr<const MetaDatas> metaDatas,
                           std::shared_ptr<DatasCache> datasCache, std::shared_ptr<SheetIndexes> indexes,
                           std::optional<CellOverride> override);

    // The cache's rows of a described sheet, read into it first when it has none.
    QCoro::Task<RawRows> rawRows(QString sheet);

    std::shared_ptr<AsyncStore> m_store;
    std::shared_ptr<DatasCache> m_datasCache;
    // Shared with the sources made by withOverride: an import checks every row through them.
    std::shared_ptr<SheetIndexes> m_indexes;
};

} // namespace tabulon
