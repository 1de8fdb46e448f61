#pragma once

// How the grid's commits call the page's cell callback and name its failures: one way for typed
// texts and for the values dialogs give.

#include "data_editor/viewer/sheet_grid_types.h"
#include "store/custom_file_state.h"

#include <QString>

#include <exception>
#include <stdexcept>

namespace tabulon::detail {

// The callback's text; rethrows its failure, with none installed as one.
inline QCoro::Task<std::optional<QString>> callOnCellChanged(decltype(SheetGridParams::onCellChanged) onCellChanged,
                                                             SheetList sheets, std::shared_ptr<Sheet> model, int row,
                                                             int column, QString text,
                                                             std::optional<CustomFileState> file, GridCompletion done)
{
    if (!onCellChanged)
        throw std::runtime_error("the grid has no onCellChanged");
    co_return co_await onCellChanged(std::move(sheets), std::move(model), row, column, std::move(text), std::move(file),
                                     std::move(done));
}

inline QString failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return QStringLiteral("Error in onCellChanged callback: ") + QString::fromUtf8(error.what());
    } catch (...) {
    }
    return QStringLiteral("Error in onCellChanged callback");
}

} // namespace tabulon::detail
