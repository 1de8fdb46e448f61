/*
 * Fills the wizard's shared state with starting column labels drawn from the CSV rows, only while
 * it holds none, so redraws keep the user's edits.
 */
#include "data_editor/csv/step_datas.h"

#include "data_editor/csv/create_sheet_with_datas_state.h"

namespace tabulon {

namespace {

QString positional(qsizetype position)
{
    return QStringLiteral("col_") + QString::number(position);
}

} // namespace

QStringList StepDatas::preparedLabels(const CsvRows &rows, bool hasHeader)
{
    QStringList labels;
    // With the header row flag left on for a file without rows, there is no title to take.
    if (hasHeader && !rows.isEmpty()) {
        const QStringList titles = rows.row(0);
        // Positions count from 0: titles "id", "", "qty" give "id", "col_1", "qty".
        for (qsizetype position = 0; position < titles.size(); ++position)
            labels.append(titles.at(position).isEmpty() ? positional(position) : titles.at(position));
        return labels;
    }
    for (qsizetype position = 0; position < rows.longestRow(); ++position)
        labels.append(positional(position));
    if (labels.isEmpty())
        labels.append(QStringLiteral("col_name"));
    return labels;
}

QCoro::Task<> StepDatas::update(int step)
{
    if (beforeUpdateForTesting) {
        // This copy keeps the hook's captures alive across the wait, even if the member is
        // replaced meanwhile.
        const std::function<QCoro::Task<>(int)> hook = beforeUpdateForTesting;
        co_await hook(step);
    }
    if (step != 2)
        co_return;
    // A list that is set but empty counts as labels and stays.
    if (!m_state->labels)
        m_state->labels = preparedLabels(*rows, m_state->hasHeader);
    // Runs on each step 2 call, even when the labels were kept.
    m_state->keyColumnIndex = 0;
}

} // namespace tabulon
