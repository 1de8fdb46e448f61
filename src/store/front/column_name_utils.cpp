#include "store/front/column_name_utils.h"

#include <QSet>

#include <algorithm>

namespace tabulon {

namespace {

bool kept(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u' ';
}

} // namespace

QString ColumnNameUtils::generateColumnName(const QString &label, const QStringList &takenNames, NameKind kind)
{
    // Decomposed, an accented letter is its plain letter followed by marks, which the filter drops.
    const QString decomposed = label.normalized(QString::NormalizationForm_D);
    QString base;
    base.reserve(decomposed.size() + 1);
    for (const QChar c : decomposed) {
        if (!kept(c))
            continue;
        base.append(c == u' ' ? QChar(u'_') : c.toUpper());
    }
    if (!base.isEmpty() && base.front().isDigit())
        base.prepend(u'_');
    // A name must be addressable by expressions and be a key of the metadata: never empty, and
    // never blanks or underscores alone.
    const bool named = std::any_of(base.cbegin(), base.cend(), [](QChar c) { return c != u'_'; });
    if (!named)
        base = kind == NameKind::sheet ? QStringLiteral("SHEET") : QStringLiteral("COLUMN");

    const QSet<QString> taken(takenNames.cbegin(), takenNames.cend());
    if (!taken.contains(base))
        return base;
    for (int suffix = 1;; ++suffix) {
        QString candidate = base + u'_' + QString::number(suffix);
        if (!taken.contains(candidate))
            return candidate;
    }
}

} // namespace tabulon
