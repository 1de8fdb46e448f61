#include "filters/expression.h"

#include "model/filter_exceptions.h"

#include <algorithm>

namespace tabulon {

namespace {

// Evaluations nest through virtual columns and joins as well as through the tree itself: one
// counter for the thread bounds them all.
thread_local int t_evaluationDepth = 0;

struct DepthGuard {
    DepthGuard()
    {
        if (t_evaluationDepth >= Expression::kMaxEvaluationDepth)
            throw EvaluationException(QStringLiteral("Expression nested too deeply"),
                                          QStringLiteral("Expression imbriquée trop profondément"));
        ++t_evaluationDepth;
    }
    ~DepthGuard() { --t_evaluationDepth; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
};

} // namespace

Expression::~Expression() = default;

TypedValue Expression::eval(Variables &variables)
{
    const DepthGuard guard;
    return evaluate(variables);
}

void Expression::computeDepthFrom(const std::vector<const Expression *> &nodes)
{
    int deepest = 0;
    for (const Expression *node : nodes) {
        if (node)
            deepest = std::max(deepest, node->depth());
    }
    m_depth = deepest + 1;
}

} // namespace tabulon
