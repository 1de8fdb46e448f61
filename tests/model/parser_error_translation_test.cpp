/*
 * Checks the text a user sees when an expression fails. Prepared exceptions are translated in
 * English, in French and without localizations, and their own what() texts are compared apart from
 * that. Other tests raise errors through the evaluator, or read an ErrorVariable, whose text
 * depends on the shell hooks: whether they are live and which localizations they point to at the
 * moment of the call.
 */
#include "model/parser_error_translation.h"

#include "filters/expression_test_support.h"
#include "l10n/app_localizations.h"
#include "model/error_variable.h"
#include "model/filter_exceptions.h"
#include "support/fake_shell_hooks.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tabulon;
using namespace tabulon::test;

namespace {


// One failure with its expected text in each language. Holding it as an exception_ptr lets
// unrelated types share the table, even a plain int.
struct TranslationCase {
    std::exception_ptr error;
    const char *english;
    const char *french;
};

// Several rows lose or keep detail on purpose of the mapping: a parser failure and an evaluation
// context failure both read "Incorrect syntax", without position or name. A standard exception
// passes its what() through untranslated, and a thrown 42, which has no text at all, gives the
// unknown error message.
std::vector<TranslationCase> cases()
{
    // WrongTypeParameter has two sentences: with nullopt only the function is named, with 'year'
    // the parameter is named too. RequestException and EvaluationException are built with both
    // languages, so their expected texts are the very strings passed in.
    return {
        {std::make_exception_ptr(UnknownVariableException(s("AMOUNTS"))), "Unknown column : AMOUNTS",
         "Colonne inconnue : AMOUNTS"},
        {std::make_exception_ptr(std::invalid_argument("bad argument")), "bad argument", "bad argument"},
        {std::make_exception_ptr(ParserException(s("end of input expected"), 3)), "Incorrect syntax",
         "Syntaxe incorrecte"},
        {std::make_exception_ptr(EvaluationContextException(s("_STORE"))), "Incorrect syntax", "Syntaxe incorrecte"},
        {std::make_exception_ptr(UnavailableSheetsException({s("A"), s("B")})),
         "The following sheet(s) cannot be loaded: [A, B]",
         "La ou les feuilles suivantes ne peuvent pas être chargées : [A, B]"},
        {std::make_exception_ptr(FilterInvalidColumnSpec(s("CLIENT"), s("NOTE"), s("ORDER"))),
         "Column 'NOTE' in sheet 'CLIENT' does not reference 'ORDER'",
         "La colonne 'NOTE' dans la feuille 'CLIENT' ne référence pas 'ORDER'"},
        {std::make_exception_ptr(FilterAmbiguousRelationShip(s("ORDER"), s("CLIENT"), {s("BUYER"), s("BILL_TO")})),
         "Ambiguous relationship between 'ORDER' and 'CLIENT': multiple columns match (BUYER, BILL_TO)",
         "Relation ambiguë entre 'ORDER' et 'CLIENT' : plusieurs colonnes correspondent (BUYER, BILL_TO)"},
        {std::make_exception_ptr(WrongTypeParameter(std::nullopt, s("DAY"))), "Incorrect parameter type in DAY",
         "Type de paramètre incorrect dans DAY"},
        {std::make_exception_ptr(WrongTypeParameter(s("year"), s("DATE"))), "Incorrect type for parameter 'year' in DATE",
         "Type incorrect pour le paramètre 'year' dans DATE"},
        {std::make_exception_ptr(WrongNumberOfParameters(s("NOW"))), "Wrong number of parameters in NOW function",
         "Nombre de paramètres incorrect pour la fonction NOW"},
        {std::make_exception_ptr(MissingOperandException(s("+"))), "Missing operand for operator +",
         "Opérande manquant pour l'opérateur +"},
        {std::make_exception_ptr(FilterUnreachableRelationShip(s("CLIENT"), s("LINE"))),
         "Sheet 'CLIENT' cannot reach sheet 'LINE'", "La feuille 'CLIENT' ne peut pas atteindre la feuille 'LINE'"},
        {std::make_exception_ptr(FilterUnknownFunctionException(s("FOO"))), "The function FOO does not exist",
         "La fonction FOO n'existe pas"},
        {std::make_exception_ptr(RequestException(s("The first parameter of SUM function must be a variable"),
                                                  s("Le premier paramètre de la fonction SUM doit être une variable"))),
         "The first parameter of SUM function must be a variable",
         "Le premier paramètre de la fonction SUM doit être une variable"},
        {std::make_exception_ptr(
             EvaluationException(s("Expression nested too deeply"), s("Expression imbriquée trop profondément"))),
         "Expression nested too deeply", "Expression imbriquée trop profondément"},
        {std::make_exception_ptr(42), "Unknown error", "Erreur inconnue"},
    };
}

TEST(ParserErrorTranslationTest, EveryErrorKindInEnglishAndFrench)
{
    const auto english = lookupAppLocalizations(s("en"));
    const auto french = lookupAppLocalizations(s("fr"));
    for (const TranslationCase &c : cases()) {
        // Names the row in a failure report, since all rows run through the same three checks.
        SCOPED_TRACE(c.english);
        EXPECT_EQ(ParserErrorTranslation::translateWithPosition(english.get(), c.error).message, s(c.english));
        // Without localizations the translation falls back to English.
        EXPECT_EQ(ParserErrorTranslation::translateWithPosition(nullptr, c.error).message, s(c.english));
        EXPECT_EQ(ParserErrorTranslation::translateWithPosition(french.get(), c.error).message, s(c.french));
    }
}

TEST(ParserErrorTranslationTest, OwnTextsDifferFromTheMessagesWhereTheyShould)
{
    // These texts belong to the exceptions and differ from the translated English in small ways:
    // "can not" for "cannot", a final period, quotes around the operator. Changing one side must
    // not change the other. Only the nullopt form of WrongTypeParameter reads the same in both.
    EXPECT_STREQ(FilterUnreachableRelationShip(s("A"), s("B")).what(), "Sheet 'A' can not reach sheet 'B'");
    EXPECT_STREQ(FilterUnknownFunctionException(s("FOO")).what(), "The function FOO does not exist.");
    EXPECT_STREQ(MissingOperandException(s("+")).what(), "Missing operand for operator '+'");
    EXPECT_STREQ(WrongTypeParameter(s("year"), s("DATE")).what(), "Incorrect parameter type for year in DATE");
    EXPECT_STREQ(WrongTypeParameter(std::nullopt, s("DAY")).what(), "Incorrect parameter type in DAY");
}

TEST(ParserErrorTranslationTest, ErrorsRaisedByRealExpressions)
{
    const auto french = lookupAppLocalizations(s("fr"));
    // Gives the French message of whatever the expression throws, with X as the only variable. The
    // translation is done inside the handler because current_exception() is empty outside it.
    const auto messageOf = [&](const char *expression) {
        try {
            Variables variables;
            variables.setText(s("X"), s("1"));
            evaluate(s(expression), variables);
        } catch (...) {
            return ParserErrorTranslation::translateWithPosition(french.get(), std::current_exception()).message;
        }
        // Reached when nothing was thrown; it equals none of the expected messages, so a missing
        // error fails the comparison.
        return s("no error");
    };
    EXPECT_EQ(messageOf("AMOUNTS"), s("Colonne inconnue : AMOUNTS"));
    EXPECT_EQ(messageOf("NOW(1)"), s("Nombre de paramètres incorrect pour la fonction NOW"));
    EXPECT_EQ(messageOf("X +"), s("Opérande manquant pour l'opérateur +"));
    // The text 'x' stands in the year's place, so the error carries the parameter's name and takes
    // the longer of the two sentences.
    EXPECT_EQ(messageOf("DATE('x', 1, 1)"), s("Type incorrect pour le paramètre 'year' dans DATE"));
    EXPECT_EQ(messageOf("(X"), s("Syntaxe incorrecte"));
    EXPECT_EQ(messageOf("FOO(1)"), s("La fonction FOO n'existe pas"));
}

TEST(ErrorVariableTest, TextIsTranslatedWhileTheHomeScreenIsLive)
{
    const auto error = std::make_shared<ErrorVariable>(s("A +"), std::make_exception_ptr(MissingOperandException(s("+"))));
    // No home screen: the error's own text.
    EXPECT_EQ(error->toString(), s("__ERROR__Missing operand for operator '+'"));

    const auto french = lookupAppLocalizations(s("fr"));
    const auto english = lookupAppLocalizations(s("en"));
    // Declared after the localizations, so it goes away before the objects its raw pointer refers
    // to.
    ScopedFakeShellHooks hooks;
    hooks->activeLocalizations = english.get();
    // The translated form adds the expression after a blank line; the untranslated form above is
    // the prefix and what() alone.
    EXPECT_EQ(error->toString(), s("__ERROR__Missing operand for operator +\n\nA +"));
    EXPECT_EQ(TypedValue::fromError(error).toString(), s("__ERROR__Missing operand for operator +\n\nA +"));
    // The same object now answers in French, so the text has to be worked out at each call and not
    // kept from the first one.
    hooks->activeLocalizations = french.get();
    EXPECT_EQ(error->toString(), s("__ERROR__Opérande manquant pour l'opérateur +\n\nA +"));
    // The French localizations are still set, but hooks that aren't live are passed over and the
    // error's own text returns.
    hooks->live = false;
    EXPECT_EQ(error->toString(), s("__ERROR__Missing operand for operator '+'"));
}

TEST(ErrorVariableTest, AFailingVirtualColumnShowsItsMessageAndExpression)
{
    // Sheet S stores ID and A; V is virtual, and its expression "A +" lacks the right operand.
    auto store = std::make_shared<FakeStore>();
    store->add(SheetContents{s("S"), {column(s("ID")), column(s("A"), column_type::number())}, {{s("V"), s("A +")}},
                         {{s("1"), s("2")}}});
    Variables variables = rowVariables(store, s("S"), 0);
    // The failure comes back inside the value instead of being thrown, as it is for the
    // expressions evaluated directly above. It is worded only when toString runs, so the hooks may
    // be installed afterwards.
    const TypedValue value = evaluate(s("V"), variables);
    const auto english = lookupAppLocalizations(s("en"));
    ScopedFakeShellHooks hooks;
    hooks->activeLocalizations = english.get();
    EXPECT_EQ(value.toString(), s("__ERROR__Missing operand for operator +\n\nA +"));
}

} // namespace
