#pragma once

// A set of columns whose values, taken together, are unique among a sheet's rows.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace tabulon {

struct UniqueConstraint {
    QStringList columns{};

    // The column names joined by "+".
    QString encode() const;
    // The names between "+" signs, empty ones dropped (no trimming); none when no name is left.
    static std::optional<UniqueConstraint> tryDecode(QStringView text);

    // An independent copy.
    UniqueConstraint clone() const { return *this; }

    bool operator==(const UniqueConstraint &) const = default;
};

} // namespace tabulon
