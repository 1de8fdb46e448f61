#pragma once

// The store's loaded structure of a spreadsheet.

#include "model/sheet.h"

#include <QString>

#include <memory>

namespace tabulon {

struct MetaDatasCache {
    // The revision of the service's "_METADATAS" sheet when the structure was read from it; empty
    // when it was read from the local copy. Compared with the service's to decide a new read.
    QString revision{};
    MetaDatas metaDatas{};

    bool operator==(const MetaDatasCache &) const = default;
};

// The sheet's descriptor in the loaded structure; nullptr when none is loaded or it lacks the sheet.
inline const SheetDescriptor *describedSheet(const std::shared_ptr<const MetaDatasCache> &metadata,
                                             const QString &sheetName)
{
    if (!metadata)
        return nullptr;
    const auto found = metadata->metaDatas.sheets.find(sheetName);
    return found == metadata->metaDatas.sheets.end() ? nullptr : &found->second;
}

} // namespace tabulon
