/*
 * Turns a list of column names into one "+"-joined string and back: "a++b" reads as a and b, "++"
 * as no constraint.
 */
#include "model/unique_constraint.h"

namespace tabulon {

QString UniqueConstraint::encode() const
{
    return columns.join(QLatin1Char('+'));
}

std::optional<UniqueConstraint> UniqueConstraint::tryDecode(QStringView text)
{
    QStringList names;
    for (QStringView part : text.split(QLatin1Char('+'), Qt::SkipEmptyParts))
        names.append(part.toString());
    if (names.isEmpty())
        return std::nullopt;
    return UniqueConstraint{names};
}

} // namespace tabulon
