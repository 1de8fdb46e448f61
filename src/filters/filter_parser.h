#pragma once

// The grammar of the expression language: turns an expression's text into its parse tree.
//
// A hand-written recursive descent that reads exactly as a parsing-expression grammar does:
// ordered choices commit to the first alternative that succeeds, repetitions never give back what
// they matched, an infix operator with no operand after it is given back (to the dangling-operator
// rule), operator words have no word boundary, and tree-building actions run at once (an unknown
// function raises even inside a branch that later fails).
//
// Operand: a call with arguments NAME(…) (blanks allowed before "("), a parenthesised expression,
// a number (digits, optional "." digits, optional exponent; no sign), a '…' or "…" string (the
// closing quote optional, no escape), a call with empty parentheses NAME() (no blank before "("),
// or a name ([.#]? letter-or-_ word* ['…']? then ([.#] word* ['…']?)*).
// Operators, tightest first: prefix "-"; * /; + -; <> >= > <= < =; prefix NOT (its operand is a
// comparison); OR and AND (one level, left to right); ","; then dangling operators (OR AND <> >=
// <= > < = + - * /) that turn everything before them into a missing-operand error node.
// White space (blank, tab, carriage return, line feed) may surround every token.
//
// Nesting is bounded: more than kMaxNesting levels of parentheses, calls, NOT or "-", or a tree
// deeper than kMaxTreeDepth nodes, is a syntax failure (never a stack overflow).

#include "filters/expression.h"

#include <QString>

#include <memory>
#include <optional>

namespace tabulon {

struct ParseFailure {
    QString message;
    // Offset in UTF-16 code units.
    int position = 0;
};

struct ParseResult {
    std::shared_ptr<Expression> root;
    std::optional<ParseFailure> failure;

    bool isSuccess() const { return root != nullptr; }
};

class FilterParser {
public:
    static constexpr int kMaxNesting = 512;
    static constexpr int kMaxTreeDepth = 2048;

    // The whole text must be read. A failure is a result, not an exception; a call of a function
    // that neither table knows raises FilterUnknownFunctionException.
    ParseResult parse(const QString &text) const;
    // The root of the text's tree; a failure raises ParserException.
    std::shared_ptr<Expression> parseOrThrow(const QString &text) const;
};

// The shared parser, made on first use. It keeps no state between parses.
const FilterParser &filterParser();

} // namespace tabulon
