/*
 * The English texts: fixed language answers here, with the count text built in the source file.
 */
#pragma once

#include "l10n/app_localizations.h"

namespace tabulon {

class AppLocalizationsEn : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("en"); }
    bool isFrench() const override { return false; }
    QString totalItems(qint64 count) const override;
};

} // namespace tabulon
