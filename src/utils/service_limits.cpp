/*
 * Builds the message for a file over the size limit by putting the same figure into an English and
 * a French text and passing both to tr2.
 */
#include "utils/service_limits.h"

#include "l10n/app_localizations.h"

namespace tabulon::service_limits {

QString fileSizeLimitText(qint64 megabytes, const AppLocalizations *localizations)
{
    const QString size = QString::number(megabytes);
    return tr2(QStringLiteral("File size is limited to ") + size + QStringLiteral(" megabytes"),
               QStringLiteral("La taille des fichiers est limitée à ") + size + QStringLiteral(" Mo"), localizations);
}

} // namespace tabulon::service_limits
