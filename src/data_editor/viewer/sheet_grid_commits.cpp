// The commits of the cells whose values come from dialogs: paragraph, reference, picture and
// document cells.

#include "data_editor/viewer/sheet_grid_state.h"
#include "utils/logger.h"

#include <stdexcept>

namespace tabulon {

namespace {

// The callback's text; rethrows its failure, with none installed as one.
QCoro::Task<std::optional<QString>> callOnCellChanged(decltype(SheetGridParams::onCellChanged) onCellChanged,
                                                      SheetList sheets, std::shared_ptr<Sheet> model, int row,
                                                      int column, QString text, std::optional<CustomFileState> file,
                                                      GridCompletion done)
{
    if (!onCellChanged)
        throw std::runtime_error("the grid has no onCellChanged");
    co_return co_await onCellChanged(std::move(sheets), std::move(model), row, column, std::move(text), std::move(file),
                                     std::move(done));
}

QString failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return QStringLiteral("Error in onCellChanged callback: ") + QString::fromUtf8(error.what());
    } catch (...) {
    }
    return QStringLiteral("Error in onCellChanged callback");
}

} // namespace

QCoro::Task<> SheetGridState::commitText(int row, int column, QString text)
{
    QPointer<SheetGridState> self(this);
    const std::shared_ptr<Sheet> model = sheet();
    const auto onCellChanged = m_params.onCellChanged;
    const SheetList sheets = m_params.sheets;
    const GridCompletion done = completion();

    model->setCellFromString(row, column, text);
    Q_EMIT changed();
    QString finalText = text;
    try {
        const std::optional<QString> result =
            co_await callOnCellChanged(onCellChanged, sheets, model, row, column, text, std::nullopt, done);
        finalText = result.value_or(text);
    } catch (...) {
        Logger::debug(failureText(std::current_exception()));
    }
    // The model is shared: it takes the text even when the grid is gone meanwhile.
    model->setCellFromString(row, column, finalText);
    if (self)
        Q_EMIT changed();
}

QCoro::Task<> SheetGridState::commitReference(int row, int column, QString key, std::optional<QString> label)
{
    QPointer<SheetGridState> self(this);
    const std::shared_ptr<Sheet> model = sheet();
    const auto onCellChanged = m_params.onCellChanged;
    const SheetList sheets = m_params.sheets;
    const GridCompletion done = completion();
    const QString labelText = label.value_or(QString());

    model->setCellFromString(row, column, key, false, labelText);
    Q_EMIT changed();
    try {
        const std::optional<QString> result =
            co_await callOnCellChanged(onCellChanged, sheets, model, row, column, key, std::nullopt, done);
        const QString finalText = result.value_or(key);
        model->setCellFromString(row, column, finalText, false, finalText.isEmpty() ? QString() : labelText);
    } catch (...) {
        Logger::debug(failureText(std::current_exception()));
        model->setCellFromString(row, column, key, false, labelText);
    }
    if (self)
        Q_EMIT changed();
}

QCoro::Task<> SheetGridState::commitFile(int row, int column, QString text, CustomFileState file)
{
    QPointer<SheetGridState> self(this);
    const std::shared_ptr<Sheet> model = sheet();
    const auto onCellChanged = m_params.onCellChanged;
    const SheetList sheets = m_params.sheets;
    const GridCompletion done = completion();
    const QString before = model->cellText(row, column);

    model->setCellFromString(row, column, text);
    Q_EMIT changed();
    try {
        const std::optional<QString> result =
            co_await callOnCellChanged(onCellChanged, sheets, model, row, column, text, std::move(file), done);
        model->setCellFromString(row, column, result.value_or(text));
    } catch (...) {
        Logger::error(failureText(std::current_exception()));
        model->setCellFromString(row, column, before);
    }
    if (self)
        Q_EMIT changed();
}

} // namespace tabulon
