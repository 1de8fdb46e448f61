#pragma once

// The one message, in English or French, for any failure of parsing or evaluating an expression.

#include <QString>

#include <exception>

namespace tabulon {

class AppLocalizations;

struct TranslationResult {
    QString message;
};

class ParserErrorTranslation {
public:
    ParserErrorTranslation() = delete;

    // The message of the error in the language of `localizations` (French for the French one,
    // English otherwise, also for nullptr). An error of a kind it does not know gives the error's
    // own text. Never fails.
    static TranslationResult translateWithPosition(const AppLocalizations *localizations, std::exception_ptr error);
};

} // namespace tabulon
