#pragma once

// A reference meta source over a structure being edited, before any row exists: descriptors come
// from the structure, and no cell is ever known.

#include "model/sheet.h"
#include "store/reference_meta_source.h"

#include <memory>

namespace tabulon {

class InMemoryReferenceMetaSource : public ReferenceMetaSource {
public:
    explicit InMemoryReferenceMetaSource(MetaDatas metaDatas);

    // The sheet's descriptor from the structure; nullptr when it has no such sheet. Never suspends.
    QCoro::Task<std::shared_ptr<const SheetDescriptor>> descriptor(QString sheet) override;
    // Always none.
    QCoro::Task<std::optional<QString>> field(QString sheet, QString key, QString column) override;

private:
    std::shared_ptr<const MetaDatas> m_metaDatas;
};

} // namespace tabulon
