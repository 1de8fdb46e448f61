/*
 * The French texts; the true from isFrench is what makes tr2 choose its French argument.
 */
#pragma once

#include "l10n/app_localizations.h"

namespace tabulon {

class AppLocalizationsFr : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("fr"); }
    bool isFrench() const override { return true; }
    QString totalItems(qint64 count) const override;
};

} // namespace tabulon
