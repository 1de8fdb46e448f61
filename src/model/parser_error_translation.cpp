/*
 * Finds the kind of a failure by rethrowing it into a chain of handlers, each of which returns the
 * user's message built from the exception's fields. The order of the handlers is part of the
 * logic, because the first matching type wins: derived types stand before their bases, and
 * std::exception and the catch-all come last. A new exception type needs its handler above the
 * std::exception one, or users see the logged description instead of a translated text.
 */
#include "model/parser_error_translation.h"

#include "l10n/app_localizations.h"
#include "model/filter_exceptions.h"
#include "model/store_exceptions.h"
#include "utils/logger.h"

namespace tabulon {

TranslationResult ParserErrorTranslation::translateWithPosition(const AppLocalizations *localizations,
                                                                std::exception_ptr error)
{
    // Picks one of the two texts by the localizations; names of sheets, columns and functions are
    // joined on outside it and stay untranslated.
    const auto tr = [localizations](const QString &english, const QString &french) {
        return tr2(english, french, localizations);
    };
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const UnknownVariableException &e) {
        // UnknownVariableException is a std::invalid_argument, so this handler must stay above the
        // next one, which would show the raw what() text.
        return {tr(QStringLiteral("Unknown column"), QStringLiteral("Colonne inconnue")) + QStringLiteral(" : ")
                + e.invalidValue()};
    } catch (const std::invalid_argument &e) {
        // Other argument errors carry no French text, so what() is shown as it is, read as UTF-8.
        return {QString::fromUtf8(e.what())};
    } catch (const ParserException &) {
        // Users get neither the parser's own message nor the position.
        return {tr(QStringLiteral("Incorrect syntax"), QStringLiteral("Syntaxe incorrecte"))};
    } catch (const EvaluationContextException &) {
        // An incomplete variables map reads like a syntax error to the user; the name of the
        // missing entry remains in what().
        return {tr(QStringLiteral("Incorrect syntax"), QStringLiteral("Syntaxe incorrecte"))};
    } catch (const UnavailableSheetsException &e) {
        const QString names = QLatin1Char('[') + e.sheetNames().join(QStringLiteral(", ")) + QLatin1Char(']');
        return {tr(QStringLiteral("The following sheet(s) cannot be loaded: "),
                   QStringLiteral("La ou les feuilles suivantes ne peuvent pas être chargées : "))
                + names};
    } catch (const FilterInvalidColumnSpec &e) {
        // The sentence is translated in fragments around the names, so both languages must keep
        // the order column, sheet, source sheet. With "A", "B" and "C" it reads: Column 'A' in
        // sheet 'B' does not reference 'C'.
        return {tr(QStringLiteral("Column '"), QStringLiteral("La colonne '")) + e.explicitColumn()
                + tr(QStringLiteral("' in sheet '"), QStringLiteral("' dans la feuille '")) + e.tableName()
                + tr(QStringLiteral("' does not reference '"), QStringLiteral("' ne référence pas '")) + e.sourceTable()
                + QLatin1Char('\'')};
    } catch (const FilterAmbiguousRelationShip &e) {
        return {tr(QStringLiteral("Ambiguous relationship between '"), QStringLiteral("Relation ambiguë entre '"))
                + e.sourceTable() + tr(QStringLiteral("' and '"), QStringLiteral("' et '")) + e.tableName()
                + tr(QStringLiteral("': multiple columns match ("),
                     QStringLiteral("' : plusieurs colonnes correspondent ("))
                + e.columns().join(QStringLiteral(", ")) + QLatin1Char(')')};
    } catch (const WrongTypeParameter &e) {
        // Without a parameter name the sentence has no quoted part; this test also guards the
        // dereference below.
        if (!e.paramName())
            return {tr(QStringLiteral("Incorrect parameter type in "), QStringLiteral("Type de paramètre incorrect dans "))
                    + e.functionName()};
        return {tr(QStringLiteral("Incorrect type for parameter '"), QStringLiteral("Type incorrect pour le paramètre '"))
                + *e.paramName() + tr(QStringLiteral("' in "), QStringLiteral("' dans ")) + e.functionName()};
    } catch (const WrongNumberOfParameters &e) {
        // English puts a word after the function's name and French does not, so the whole sentence
        // is chosen at once instead of by fragments.
        return {localizations && localizations->isFrench()
                    ? QStringLiteral("Nombre de paramètres incorrect pour la fonction ") + e.functionName()
                    : QStringLiteral("Wrong number of parameters in ") + e.functionName() + QStringLiteral(" function")};
    } catch (const MissingOperandException &e) {
        return {tr(QStringLiteral("Missing operand for operator "), QStringLiteral("Opérande manquant pour l'opérateur "))
                + e.op()};
    } catch (const FilterUnreachableRelationShip &e) {
        return {tr(QStringLiteral("Sheet '"), QStringLiteral("La feuille '")) + e.sourceTable()
                + tr(QStringLiteral("' cannot reach sheet '"), QStringLiteral("' ne peut pas atteindre la feuille '"))
                + e.tableName() + QLatin1Char('\'')};
    } catch (const FilterUnknownFunctionException &e) {
        return {tr(QStringLiteral("The function "), QStringLiteral("La fonction ")) + e.functionName()
                + tr(QStringLiteral(" does not exist"), QStringLiteral(" n'existe pas"))};
    } catch (const EvaluationException &e) {
        // This type and RequestException bring their own text in both languages, so nothing is
        // composed here.
        return {tr(e.message(), e.french())};
    } catch (const RequestException &e) {
        return {tr(e.message(), e.french())};
    } catch (const std::exception &) {
        // std::current_exception() hands the logger the exception being handled, with its full
        // type.
        return {Logger::describe(std::current_exception())};
    } catch (...) {
        return {tr(QStringLiteral("Unknown error"), QStringLiteral("Erreur inconnue"))};
    }
    // Reached only for a null error, since each handler above returns.
    return {Logger::describe(error)};
}

} // namespace tabulon
