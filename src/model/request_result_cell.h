#pragma once

// A reference to one row of a sheet, reached through a join of the expression language. As a
// cell value it shows as an empty text.

#include <QString>

namespace tabulon {

struct RequestResultCell {
    QString sheet{};
    QString primaryKey{};

    bool operator==(const RequestResultCell &) const = default;
};

} // namespace tabulon
