/*
 * Formats the French item count: 3 becomes "3 éléments".
 */
#include "l10n/app_localizations_fr.h"

namespace tabulon {

QString AppLocalizationsFr::totalItems(qint64 count) const
{
    return QString::number(count) + QStringLiteral(" éléments");
}

} // namespace tabulon
