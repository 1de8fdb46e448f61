#pragma once

// The user locale taken from the platform at start-up.

#include <QString>

#include <optional>

namespace tabulon {

// The language of a platform locale name: cut at the first "-", then at the first "_", with a
// deprecated code replaced by its current one ("fr_FR.UTF-8" → "fr", "iw_IL" → "he"). Nullopt when
// the name names no locale ("", "C", "POSIX").
std::optional<QString> deviceLanguageOf(const QString &platformLocaleName);

// Logs "device locale " and the name, makes its language the user locale and rebuilds the home
// screen. A name that names no locale is logged at error level as "Error obtaining current
// locale" and leaves the user locale as it is.
void applyDeviceLocale(const QString &platformLocaleName);

} // namespace tabulon
