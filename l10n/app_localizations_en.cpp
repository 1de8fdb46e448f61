/*
 * Formats the English item count: 3 becomes "3 items".
 */
#include "l10n/app_localizations_en.h"

namespace tabulon {

QString AppLocalizationsEn::totalItems(qint64 count) const
{
    return QString::number(count) + QStringLiteral(" items");
}

} // namespace tabulon
