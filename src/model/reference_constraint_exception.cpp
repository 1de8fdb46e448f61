/*
 * Converts an exemption to and from one line of text with four fields separated by colons.
 * encode() and tryDecode() are counterparts, so a change of separator or field order has to be
 * made in both. For example, a leaf over "a" and "b" labelled "x:y" becomes "leaf:a+b::x:y" and
 * reads back with the same label.
 */
#include "model/reference_constraint_exception.h"

namespace tabulon {

namespace {

std::optional<RefExceptionKind> kindFromName(QStringView name)
{
    // The old name is accepted for reading; writing gives "leaf".
    if (name == u"leaf" || name == u"excludeEdge")
        return RefExceptionKind::leaf;
    if (name == u"disablePair")
        return RefExceptionKind::disablePair;
    if (name == u"pinLevel")
        return RefExceptionKind::pinLevel;
    return std::nullopt;
}

} // namespace

QString refExceptionKindName(RefExceptionKind kind)
{
    switch (kind) {
    case RefExceptionKind::leaf:
        return QStringLiteral("leaf");
    case RefExceptionKind::disablePair:
        return QStringLiteral("disablePair");
    case RefExceptionKind::pinLevel:
        return QStringLiteral("pinLevel");
    }
    return {};
}

QString ReferenceConstraintException::encode() const
{
    const QChar colon(u':');
    return refExceptionKindName(kind) + colon + columns.join(QLatin1Char('+')) + colon + level.value_or(QString())
        + colon + label;
}

std::optional<ReferenceConstraintException> ReferenceConstraintException::tryDecode(QStringView text)
{
    const QList<QStringView> parts = text.split(QLatin1Char(':'));
    // Three parts are enough: a text without the third colon has an empty label.
    if (parts.size() < 3)
        return std::nullopt;
    const std::optional<RefExceptionKind> kind = kindFromName(parts[0]);
    if (!kind)
        return std::nullopt;

    QStringList columns;
    // Empty names are skipped, so "a++b" gives two columns and an empty field gives none, which is
    // refused below.
    for (QStringView name : parts[1].split(QLatin1Char('+'), Qt::SkipEmptyParts))
        columns.append(name.toString());
    if (columns.isEmpty())
        return std::nullopt;

    std::optional<QString> level;
    // A level written for a leaf is dropped, which keeps the rule that a leaf has none.
    if (*kind != RefExceptionKind::leaf && !parts[2].isEmpty())
        level = parts[2].toString();

    QString label;
    // The label is everything after the third colon, its own colons included.
    for (qsizetype i = 3; i < parts.size(); ++i) {
        // Puts back the colons that split() removed from inside the label.
        if (i > 3)
            label += QLatin1Char(':');
        label += parts[i];
    }
    return ReferenceConstraintException{*kind, columns, level, label};
}

} // namespace tabulon
