#pragma once

// The CSV sheet wizard's step data: the rows read from the picked file, and the preparation of
// the column labels that step 2 edits. Screens library (the wizard's).

#include "data_editor/csv/csv_rows.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tabulon {

struct CreateSheetWithDatasState;

class StepDatas {
public:
    // `state`: the page state this data belongs to; must outlive it.
    explicit StepDatas(CreateSheetWithDatasState *state) : m_state(state) {}

    // The rows read when step 0 was last passed; shared with the importers made from them, which
    // never change them.
    std::shared_ptr<const CsvRows> rows = std::make_shared<const CsvRows>();

    // Called with the current step each time the page is drawn. On step 2: when the state has no
    // labels, prepares them (with the header row flag, one per value of the first row, an empty
    // value named "col_" and its position; without it, "col_" and the position for each column of
    // the longest row; "col_name" alone when there is no row to take them from), then sets the key
    // column index to 0. Nothing on other steps. Suspends only in tests (beforeUpdateForTesting).
    QCoro::Task<> update(int step);

    // The labels prepared from the rows, as update() prepares them.
    static QStringList preparedLabels(const CsvRows &rows, bool hasHeader);

    // Tests: awaited first by update() with the step; its failure is update()'s.
    std::function<QCoro::Task<>(int)> beforeUpdateForTesting;

private:
    CreateSheetWithDatasState *m_state;
};

} // namespace tabulon
