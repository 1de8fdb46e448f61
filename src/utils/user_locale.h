#pragma once

// The process-wide user locale: a language code only ("fr", "en", "he"), "en" until start-up
// replaces it with the system's language. Numbers and dates are entered and shown by it. Written on
// the event-loop thread; read on any (displays are also made on workers).

#include <QString>

namespace tabulon {

// The current user locale.
QString userLocale();

// Replaces the user locale. Only the entry point does this at start-up, with the system locale's
// language after the deprecated-code mapping (languageCodeOf, replaceDeprecatedLanguageCode);
// tests set it for a scope.
void setUserLocale(const QString &languageCode);

} // namespace tabulon
