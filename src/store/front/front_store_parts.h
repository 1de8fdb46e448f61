#pragma once

// What the facade's part files share: the list loading that lists, the edition grid, the single
// row and the suggestions all run. Internal to src/store/front, but for the data page's and the
// list page's loads, which ask for lines that share the cached cells.

#include "model/context.h"
#include "store/front/front_store.h"

#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tabulon {

class ColumnsLayout;
class Expression;
class ReferenceLabels;
class SheetDatas;
class Variables;

namespace front_parts {

// The facade's store; NoSpreadsheetException without one.
AsyncStore &requireStore(const std::shared_ptr<AsyncStore> &store);

// The structure's descriptor of the sheet; nullptr when it has none.
const SheetDescriptor *describedSheet(const MetaDatas &metadata, const QString &sheetName);

// One list load, as FrontStore::loadList takes it, with the two twists of the single-row list.
struct ListRequest {
    std::optional<QString> sheetName{};
    int index = -1;
    QString search{};
    Context context{};
    LoadListOptions options{};
    // Only the rows whose primary-key text is exactly this one are looked at.
    std::optional<QString> onlyKey{};
    // Only the rows whose primary-key text (empty when absent) this accepts are looked at: what a
    // caller would drop from the list anyway costs no line. May throw; the load then fails.
    std::function<bool(const QString &)> keepsKey{};
    // The view that the result reports instead of the one used.
    std::optional<FormDescriptor> reportedView{};
    // The lines share the cached rows' cells (copied when a line changes; the computed columns
    // lie apart) instead of holding copies of them: for a caller that reads texts and kinds only,
    // never a display kept in a value (the data page's grid model, the list page). A copy of every
    // row costs a block per row, most of a long list's time. Ignored with a search, whose display
    // reads would keep displays in the cache's cells.
    bool sharesCells = false;
};

// FrontStore::loadList over `store` (not null). `labels`, when given, serves the reference labels
// (the caller reuses what it computed); else the load makes its own.
QCoro::Task<ListDatas> loadList(std::shared_ptr<AsyncStore> store, ListRequest request,
                                std::shared_ptr<ReferenceLabels> labels = nullptr);

// The condition text that a list evaluates: the view's condition wrapped, each time as
// "( (T ) AND (C) )", in the parent filter (when it applies) and in one self-comparison per shown
// virtual column and per virtual column of an action, which makes the evaluation compute them.
QString listCondition(const FormDescriptor &view, const SheetDatas &datas, const SheetDescriptor *descriptor,
                      const std::optional<QString> &parentSheet, bool applyParentFilter);

// The computed columns that a list's condition forces through its self-comparisons ("X = X",
// true whatever X's value), computed instead straight into the row's map: each once per row (the
// comparison's second operand computes again a value that is nothing), from a tree parsed once
// per list rather than looked up per row, before the rest of the condition and in the order the
// comparisons come, as the whole condition would.
class ForcedColumns {
public:
    // The pass over `tree` when it is the rest of the condition wrapped in the terms of `forced`
    // (in wrap order, as listCondition wraps them; `hasRest`: whether a condition lies inside
    // them); none when it is not, and the whole tree is then evaluated.
    static std::optional<ForcedColumns> of(const std::shared_ptr<Expression> &tree, const QStringList &forced,
                                           bool hasRest, const SheetDatas &datas, const ColumnsLayout &layout);
    ForcedColumns(ForcedColumns &&) noexcept;
    ForcedColumns &operator=(ForcedColumns &&) noexcept;
    ~ForcedColumns();

    // Computes the forced columns into the row's map (its "_VIRTUAL_COLUMNS" set); false when a
    // term evaluated as a comparison does not hold (the row is then left out). Never fails.
    bool compute(Variables &variables);
    // The condition inside the forced terms; nullptr when there is none.
    Expression *rest() const { return m_rest; }

    struct Column {
        QString name;
        // The term "name = name" in the condition's tree.
        Expression *term = nullptr;
        // Computed here rather than through the term.
        bool direct = false;
        QString expression;
        std::shared_ptr<Expression> tree;
        std::exception_ptr parseError;
    };
    // In evaluation order: the outermost term first.
    const std::vector<Column> &columns() const { return m_columns; }

private:
    ForcedColumns();
    static bool isSelfComparison(const Expression *term, const QString &name);

    std::shared_ptr<Expression> m_tree;
    std::vector<Column> m_columns;
    Expression *m_rest = nullptr;
};

// The all-columns view of a sheet: every stored column, then every virtual column, in structure
// order; no condition, no sort.
FormDescriptor allColumnsView(const MetaDatas &metadata, const QString &sheetName);

} // namespace front_parts
} // namespace tabulon
