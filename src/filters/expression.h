#pragma once

// A node of an expression's parse tree. Trees come from the parser (filter_parser.h), belong to
// their caller and may be evaluated many times, on one thread: a node keeps no state from one
// evaluation to the next, except the aggregates' accumulators (reset at the start of each of their
// evaluations) and lookup caches that never change a result.

#include "model/typed_value.h"

#include <QString>

#include <memory>
#include <vector>

namespace tabulon {

class Variables;

class Expression {
public:
    // Past this many nodes evaluating inside one another (virtual columns and joins included),
    // an evaluation fails with EvaluationException instead of exhausting the stack.
    static constexpr int kMaxEvaluationDepth = 4000;

    virtual ~Expression();
    Expression(const Expression &) = delete;
    Expression &operator=(const Expression &) = delete;

    // The node's value for the row the map describes. May add entries to the map (computed
    // virtual columns, path keys bound by joins). Fails with the language's errors
    // (filter_exceptions.h), UnavailableSheetsException for a sheet that is not loaded, and
    // EvaluationContextException when the map lacks an entry it needs.
    TypedValue eval(Variables &variables);

    // The direct sub-expressions, in order. Aggregates report none: an aggregate's condition
    // belongs to its own request, not to the request of an expression around it.
    virtual std::vector<const Expression *> children() const { return {}; }
    // The debug text, for logs ("Value{12}", "Binary{AND}", "Not{Variable{A}}", "EqualsBinary").
    virtual QString toString() const = 0;
    // The node's kind ("Value", "EqualsBinary", "Sum", …).
    virtual QString kindName() const = 0;

    // Nodes on the longest path from this node down to a leaf, this node included.
    int depth() const { return m_depth; }

protected:
    Expression() = default;
    // Sets the depth from the children; call it at the end of a constructor.
    void computeDepth() { computeDepthFrom(children()); }
    // Sets the depth from the given sub-expressions (nullptr entries are skipped).
    void computeDepthFrom(const std::vector<const Expression *> &nodes);
    virtual TypedValue evaluate(Variables &variables) = 0;

private:
    int m_depth = 1;
};

using ExpressionPtr = std::unique_ptr<Expression>;

} // namespace tabulon
