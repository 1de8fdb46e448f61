#pragma once

// The reference constraint engine's source over an open spreadsheet's store, as the facade sees
// it: descriptors from the loaded structure, cells from the loaded rows. Each facade call that
// asks the engine makes a new source and a new engine, so nothing outlives the call.

#include "store/reference_constraint_engine.h"
#include "store/reference_meta_source.h"
#include "model/row_values.h"

#include <QHash>

#include <memory>

namespace tabulon {

class AsyncStore;
class SheetDatas;
struct MetaDatasCache;

class FrontStoreMetaSource : public ReferenceMetaSource {
public:
    // Over the facade's store (not null), which the source keeps alive.
    explicit FrontStoreMetaSource(std::shared_ptr<AsyncStore> store);
    ~FrontStoreMetaSource() override;

    // The sheet's descriptor, from the structure that the first question found (waiting until one
    // is loaded; StoreStoppedException once the store is stopped); nullptr when it lacks the sheet.
    QCoro::Task<std::shared_ptr<const SheetDescriptor>> descriptor(QString sheet) override;
    // The stored text of the cell in the row with that primary key among the sheet's loaded rows;
    // none when the row or the cell is absent. UnavailableSheetsException when the sheet is not
    // loaded. Never suspends.
    QCoro::Task<std::optional<QString>> field(QString sheet, QString key, QString column) override;

    // The engine's `matches` over this source, at once: following every path from `key` ends at
    // its expected key (true without constraints). Fails as `field` does.
    bool matchesNow(const QList<ReferenceConstraint> &constraints, const QString &key);

private:
    // The cell's text; nullptr when the row or the cell is absent.
    RowValues::TextRef fieldNow(const QString &sheet, const QString &key, const QString &column);

    std::shared_ptr<AsyncStore> m_store;
    std::shared_ptr<const MetaDatasCache> m_metadata;
    // The rows each sheet had at its first question.
    QHash<QString, std::shared_ptr<SheetDatas>> m_rows;
};

} // namespace tabulon
