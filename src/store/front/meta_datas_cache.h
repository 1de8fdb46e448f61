#pragma once

// The store's loaded structure of a spreadsheet.

#include "model/sheet.h"

#include <QString>

namespace tabulon {

struct MetaDatasCache {
    // The revision of the service's "_METADATAS" sheet when the structure was read from it; empty
    // when it was read from the local copy. Compared with the service's to decide a new read.
    QString revision{};
    MetaDatas metaDatas{};

    bool operator==(const MetaDatasCache &) const = default;
};

} // namespace tabulon
