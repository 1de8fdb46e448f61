/*
 * Turns a platform locale name into a language code and makes it the user locale. Names without a
 * language stop early, leaving the locale and the screen untouched.
 */
#include "main/device_locale.h"

#include "l10n/app_localizations.h"
#include "main/first_route_state.h"
#include "utils/logger.h"
#include "utils/user_locale.h"

namespace tabulon {

std::optional<QString> deviceLanguageOf(const QString &platformLocaleName)
{
    const QString name = platformLocaleName.trimmed();
    // "C" and "POSIX" are the platform's way of having no locale; "c" has no locale data.
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX")
        || name.startsWith(QLatin1String("C.")) || name.startsWith(QLatin1String("POSIX.")))
        return std::nullopt;
    // The region is cut off first, since the replacement works on bare codes: "iw_IL" gives "iw",
    // then "he".
    const QString language = replaceDeprecatedLanguageCode(languageCodeOf(name));
    if (language.isEmpty())
        return std::nullopt;
    return language;
}

void applyDeviceLocale(const QString &platformLocaleName)
{
    Logger::debug(QStringLiteral("device locale ") + platformLocaleName);
    const std::optional<QString> language = deviceLanguageOf(platformLocaleName);
    if (!language) {
        Logger::error(QStringLiteral("Error obtaining current locale"));
        return;
    }
    // Set before the update, so that the rebuilt screen finds the new locale.
    setUserLocale(*language);
    FirstRouteState::updateState();
}

} // namespace tabulon
