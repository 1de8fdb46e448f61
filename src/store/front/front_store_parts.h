#pragma once

// What the facade's part files share: the list loading that lists, the edition grid, the single
// row and the suggestions all run. Internal to src/store/front, but for the data page's and the
// list page's loads, which ask for lines that share the cached cells.

#include "store/front/front_store.h"

#include <functional>
#include <memory>
#include <optional>

namespace tabulon {

class ReferenceLabels;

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

// The all-columns view of a sheet: every stored column, then every virtual column, in structure
// order; no condition, no sort.
FormDescriptor allColumnsView(const MetaDatas &metadata, const QString &sheetName);

} // namespace front_parts
} // namespace tabulon
