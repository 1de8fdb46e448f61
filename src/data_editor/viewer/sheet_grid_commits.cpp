// The commits of the cells whose values come from dialogs: paragraph, reference, picture and
// document cells; and where an edit's or a dialog's cell is once the model changed.

#include "data_editor/viewer/sheet_grid_callback.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "data_editor/viewer/sheet_grid_state_p.h"
#include "l10n/app_localizations.h"
#include "utils/logger.h"
#include "utils/snack_bar.h"


namespace tabulon {


// ---- Targets ----

CellTarget SheetGridState::targetOf(int row, int column) const
{
    CellTarget target;
    const QStringList &keys = sheet()->rowKeys;
    if (row >= 0 && row < keys.size())
        target.rowKey = keys.at(row);
    else
        target.rowPastData = row - int(keys.size());
    if (const ColumnConfig *config = sheet()->findColumnConfig(column))
        target.columnName = config->name;
    target.column = column;
    return target;
}

std::optional<std::pair<int, int>> SheetGridState::locate(const CellTarget &target) const
{
    const Sheet &model = *sheet();
    int row = 0;
    if (target.rowKey) {
        row = int(model.rowKeys.indexOf(*target.rowKey));
        if (row < 0)
            return std::nullopt;
    } else {
        row = int(model.rowKeys.size()) + target.rowPastData;
    }
    if (target.columnName.isEmpty())
        return std::make_pair(row, target.column);
    for (int column = 0; column < columnCount(); ++column) {
        const ColumnConfig *config = model.findColumnConfig(column);
        if (config && config->name == target.columnName)
            return std::make_pair(row, column);
    }
    return std::nullopt;
}

QString SheetGridState::targetGoneMessage(const CellTarget &target) const
{
    if (target.rowKey && !sheet()->rowKeys.contains(*target.rowKey))
        return tr2(QStringLiteral("This record was deleted meanwhile: your change was not saved."),
                   QStringLiteral("Cet enregistrement a été supprimé entre-temps : votre modification n'a pas été "
                                  "enregistrée."));
    return tr2(QStringLiteral("This column was deleted meanwhile: your change was not saved."),
               QStringLiteral("Cette colonne a été supprimée entre-temps : votre modification n'a pas été "
                              "enregistrée."));
}

void SheetGridState::showNotWritten(const QString &message) const
{
    Logger::debug(QStringLiteral("Cell change not written: ") + message);
    if (m_host)
        SnackBar::showError(m_host, message);
}

void SheetGridState::followEditsToModel()
{
    // Keys first, then moves: two fields may trade places.
    QList<std::pair<QString, EditField>> moved;
    for (auto field = d->m_editFields.begin(); field != d->m_editFields.end();) {
        const std::optional<std::pair<int, int>> place = locate(field->target);
        const QString key = place ? cellKey(place->first, place->second) : QString();
        if (!place || key == field.key()) {
            ++field;
            continue;
        }
        moved.append({key, *field});
        if (d->m_editingCell == field.key() && d->m_editingNumber == field->number) {
            if (d->m_selection.cell() == d->m_editingCell)
                d->m_selection.setCell(key);
            d->m_editingCell = key;
        }
        field = d->m_editFields.erase(field);
    }
    for (const auto &[key, field] : std::as_const(moved))
        d->m_editFields.insert(key, field);

    if (!d->m_editingCell)
        return;
    const EditField *open = findEditField(*d->m_editingCell);
    if (!open || d->m_committing.count(open->number))
        return;
    if (const std::optional<std::pair<int, int>> place = locate(open->target)) {
        if (d->m_editFieldPosition)
            calculateEditFieldPosition(place->first, place->second);
        return;
    }
    // Its record or column went with the new model: nothing to write it to.
    const QLineEdit *line = open->line;
    const bool changedText = line && line->text() != open->openedText;
    const QString message = targetGoneMessage(open->target);
    releaseEditField(*d->m_editingCell, d->m_editingNumber);
    clearEditing();
    if (changedText)
        showNotWritten(message);
}

// ---- Commits of the dialogs ----

QCoro::Task<> SheetGridState::commitText(CellTarget target, QString text)
{
    QPointer<SheetGridState> self(this);
    const std::optional<std::pair<int, int>> place = locate(target);
    if (!place) {
        showNotWritten(targetGoneMessage(target));
        co_return;
    }
    const auto [row, column] = *place;
    const std::shared_ptr<Sheet> model = sheet();
    const auto onCellChanged = m_params.onCellChanged;
    const SheetList sheets = m_params.sheets;
    const GridCompletion done = completion();

    model->setCellFromString(row, column, text);
    Q_EMIT changed();
    QString finalText = text;
    try {
        const std::optional<QString> result =
            co_await detail::callOnCellChanged(onCellChanged, sheets, model, row, column, text, std::nullopt, done);
        finalText = result.value_or(text);
    } catch (...) {
        Logger::debug(detail::failureText(std::current_exception()));
    }
    // The model is shared: it takes the text even when the grid is gone meanwhile.
    model->setCellFromString(row, column, finalText);
    if (self)
        Q_EMIT changed();
}

QCoro::Task<> SheetGridState::commitReference(CellTarget target, QString key, std::optional<QString> label)
{
    QPointer<SheetGridState> self(this);
    const std::optional<std::pair<int, int>> place = locate(target);
    if (!place) {
        showNotWritten(targetGoneMessage(target));
        co_return;
    }
    const auto [row, column] = *place;
    const std::shared_ptr<Sheet> model = sheet();
    const auto onCellChanged = m_params.onCellChanged;
    const SheetList sheets = m_params.sheets;
    const GridCompletion done = completion();
    const QString labelText = label.value_or(QString());

    model->setCellFromString(row, column, key, false, labelText);
    Q_EMIT changed();
    try {
        const std::optional<QString> result =
            co_await detail::callOnCellChanged(onCellChanged, sheets, model, row, column, key, std::nullopt, done);
        const QString finalText = result.value_or(key);
        model->setCellFromString(row, column, finalText, false, finalText.isEmpty() ? QString() : labelText);
    } catch (...) {
        Logger::debug(detail::failureText(std::current_exception()));
        model->setCellFromString(row, column, key, false, labelText);
    }
    if (self)
        Q_EMIT changed();
}

QCoro::Task<> SheetGridState::commitFile(CellTarget target, QString text, CustomFileState file)
{
    QPointer<SheetGridState> self(this);
    const std::optional<std::pair<int, int>> place = locate(target);
    if (!place) {
        showNotWritten(targetGoneMessage(target));
        co_return;
    }
    const auto [row, column] = *place;
    const std::shared_ptr<Sheet> model = sheet();
    const auto onCellChanged = m_params.onCellChanged;
    const SheetList sheets = m_params.sheets;
    const GridCompletion done = completion();
    const QString before = model->cellText(row, column);

    model->setCellFromString(row, column, text);
    Q_EMIT changed();
    try {
        const std::optional<QString> result =
            co_await detail::callOnCellChanged(onCellChanged, sheets, model, row, column, text, std::move(file), done);
        model->setCellFromString(row, column, result.value_or(text));
    } catch (...) {
        Logger::error(detail::failureText(std::current_exception()));
        model->setCellFromString(row, column, before);
    }
    if (self)
        Q_EMIT changed();
}

QCoro::Task<> SheetGridState::commitText(int row, int column, QString text)
{
    return commitText(targetOf(row, column), std::move(text));
}

QCoro::Task<> SheetGridState::commitReference(int row, int column, QString key, std::optional<QString> label)
{
    return commitReference(targetOf(row, column), std::move(key), std::move(label));
}

QCoro::Task<> SheetGridState::commitFile(int row, int column, QString text, CustomFileState file)
{
    return commitFile(targetOf(row, column), std::move(text), std::move(file));
}

} // namespace tabulon
