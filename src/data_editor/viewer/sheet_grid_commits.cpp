// The road of every commit to the page, in turn, and the commits of the cells whose values come
// from dialogs: paragraph, reference, picture and document cells; and where an edit's, a
// dialog's or the selection's cell is once the model changed.

#include "data_editor/viewer/sheet_grid_callback.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "data_editor/viewer/sheet_grid_state_p.h"
#include "l10n/app_localizations.h"
#include "utils/logger.h"
#include "ui_kit/snack_bar.h"

#include <algorithm>

namespace tabulon {

namespace {

// The row of a blank row that has no record yet, in the model: its own row while nothing else
// took it; once the page put a record there, the record its own create is making, else the
// first row past the records (it never names another record).
int blankRowIn(const Sheet &model, const PendingRow &pending)
{
    const int records = int(model.rowKeys.size());
    if (pending.row >= records)
        return pending.row;
    if (pending.creatingAt >= 0 && pending.creatingAt < records)
        return pending.creatingAt;
    return records;
}

// The target's row in the model; -1 when its record is gone.
int rowIn(const std::shared_ptr<Sheet> &model, const CellTarget &target)
{
    if (target.rowKey)
        return int(model->rowKeys.indexOf(*target.rowKey));
    const PendingRow *pending = target.pendingRow.get();
    if (!pending)
        return -1;
    if (pending->key) {
        const int row = int(model->rowKeys.indexOf(*pending->key));
        if (row >= 0)
            return row;
        // Created, and not in this model yet: shown where new records come.
        const Sheet *createdIn = pending->createdIn.get();
        return createdIn && createdIn->rowKeys.contains(*pending->key) ? int(model->rowKeys.size()) : -1;
    }
    if (pending->model.lock() == model)
        return blankRowIn(*model, *pending);
    return int(model->rowKeys.size());
}

std::optional<std::pair<int, int>> placeIn(const std::shared_ptr<Sheet> &model, int columnCount,
    const CellTarget &target)
{
    const int row = rowIn(model, target);
    if (row < 0)
        return std::nullopt;
    if (target.columnName.isEmpty())
        return std::make_pair(row, target.column);
    for (int column = 0; column < columnCount; ++column) {
        const ColumnConfig *config = model->findColumnConfig(column);
        if (config && config->name == target.columnName)
            return std::make_pair(row, column);
    }
    return std::nullopt;
}

QString targetGoneIn(const std::shared_ptr<Sheet> &model, const CellTarget &target)
{
    if (rowIn(model, target) < 0)
        return tr2(QStringLiteral("This record was deleted meanwhile: your change was not saved."),
                   QStringLiteral("Cet enregistrement a été supprimé entre-temps : votre modification n'a pas été "
                                  "enregistrée."));
    return tr2(QStringLiteral("This column was deleted meanwhile: your change was not saved."),
               QStringLiteral("Cette colonne a été supprimée entre-temps : votre modification n'a pas été "
                              "enregistrée."));
}

bool shownByThePage(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AlreadyShownFailure &) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

// ---- Targets ----

CellTarget SheetGridState::targetOf(int row, int column) const
{
    CellTarget target;
    const std::shared_ptr<Sheet> &model = sheet();
    const QStringList &keys = model->rowKeys;
    if (row >= 0 && row < keys.size()) {
        target.rowKey = keys.at(row);
    } else {
        // The blank row that an edit or a dialog of it holds already, else a new one.
        std::vector<std::weak_ptr<PendingRow>> &held = d->m_pendingRows;
        std::erase_if(held, [](const std::weak_ptr<PendingRow> &pending) {
            const std::shared_ptr<PendingRow> live = pending.lock();
            return !live || (live->key && !live->createdIn);
        });
        for (const std::weak_ptr<PendingRow> &pending : held) {
            std::shared_ptr<PendingRow> live = pending.lock();
            if (!live->key && live->model.lock() == model && blankRowIn(*model, *live) == row) {
                target.pendingRow = std::move(live);
                break;
            }
        }
        if (!target.pendingRow) {
            target.pendingRow = std::make_shared<PendingRow>();
            target.pendingRow->model = model;
            target.pendingRow->row = row;
            held.push_back(target.pendingRow);
        }
    }
    if (const ColumnConfig *config = model->findColumnConfig(column))
        target.columnName = config->name;
    target.column = column;
    return target;
}

std::optional<std::pair<int, int>> SheetGridState::locate(const CellTarget &target) const
{
    return placeIn(sheet(), columnCount(), target);
}

QString SheetGridState::targetGoneMessage(const CellTarget &target) const
{
    return targetGoneIn(sheet(), target);
}

void SheetGridState::showNotWritten(const QString &message) const
{
    Logger::debug(QStringLiteral("Cell change not written: ") + message);
    if (m_host)
        SnackBar::showError(m_host, message);
}

QString SheetGridState::notSavedMessage(const std::optional<QString> &reason)
{
    const QString notSaved =
        tr2(QStringLiteral("Your change was not saved."), QStringLiteral("Votre modification n'a pas été enregistrée."));
    return reason && !reason->isEmpty() ? notSaved + QLatin1Char(' ') + *reason : notSaved;
}

void SheetGridState::tellNotWritten(const CommitOutcome &outcome) const
{
    if (outcome.end == CommitOutcome::End::refused)
        showNotWritten(notSavedMessage(outcome.reason));
}

QCoro::Task<> SheetGridState::commitAndTell(QPointer<SheetGridState> grid, QCoro::Task<CommitOutcome> commit)
{
    const CommitOutcome outcome = co_await std::move(commit);
    if (grid)
        grid->tellNotWritten(outcome);
}

void SheetGridState::placePendingRows(const std::shared_ptr<Sheet> &next)
{
    for (const std::weak_ptr<PendingRow> &held : d->m_pendingRows) {
        const std::shared_ptr<PendingRow> pending = held.lock();
        if (!pending)
            continue;
        if (pending->key) {
            // Shown from now on: the model it was created in may go.
            if (pending->createdIn && next->rowKeys.contains(*pending->key))
                pending->createdIn.reset();
            continue;
        }
        const std::shared_ptr<Sheet> origin = pending->model.lock();
        if (!origin)
            continue;
        const int row = blankRowIn(*origin, *pending);
        const int records = int(origin->rowKeys.size());
        if (row < records) {
            // The page put its record there, its create not returned yet.
            pending->key = origin->rowKeys.at(row);
            if (!next->rowKeys.contains(*pending->key))
                pending->createdIn = origin;
            continue;
        }
        // As far below the records as it was.
        pending->row = int(next->rowKeys.size()) + (row - records);
        pending->model = next;
    }
}

void SheetGridState::followSelectionToModel(const std::optional<CellTarget> &selected)
{
    if (!selected || !d->m_selection.cell())
        return;
    // An edit's selection went with the edit.
    if (d->m_editingCell && d->m_selection.cell() == d->m_editingCell)
        return;
    if (const std::optional<std::pair<int, int>> place = locate(*selected))
        d->m_selection.setCell(cellKey(place->first, place->second));
    else
        d->m_selection.clearCell();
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

// ---- The road to the page ----

QCoro::Task<CommitOutcome> SheetGridState::commitThroughPage(CellTarget target, QString text,
    std::optional<CustomFileState> file, CommitWrites writes, bool failureIsError)
{
    QPointer<SheetGridState> self(this);
    const std::shared_ptr<AsyncMutex> turn = d->m_commitTurn;
    std::shared_ptr<Sheet> model = sheet();
    const int columns = columnCount();
    auto onCellChanged = m_params.onCellChanged;
    SheetList sheets = m_params.sheets;
    GridCompletion done = completion();

    const AsyncMutex::Guard inTurn = co_await turn->lock();
    std::optional<QString> readOnly;
    if (self) {
        // What the grid shows and calls once the commits before this one are done.
        model = sheet();
        onCellChanged = m_params.onCellChanged;
        sheets = m_params.sheets;
        done = completion();
        readOnly = d->m_readOnlyReason;
    }
    const std::shared_ptr<PendingRow> pending = target.pendingRow;
    // A record created in a model that the one shown does not hold yet is written there.
    if (pending && pending->key && pending->createdIn && !model->rowKeys.contains(*pending->key))
        model = pending->createdIn;
    const std::optional<std::pair<int, int>> place = placeIn(model, columns, target);
    if (!place) {
        if (self)
            showNotWritten(targetGoneIn(model, target));
        co_return CommitOutcome{CommitOutcome::End::told};
    }
    if (readOnly)
        co_return CommitOutcome{CommitOutcome::End::refused, readOnly};

    const auto [row, column] = *place;
    const std::optional<UIValue> held = model->findCell(row, column);
    const QString heldLabel = model->getCellReferenceLabel(row, column);
    if (writes.before) {
        writes.before(*model, row, column);
        if (self)
            Q_EMIT changed();
    }
    // A blank row's create puts its record after the records the model holds now.
    const bool creates = pending && !pending->key;
    const int records = int(model->rowKeys.size());
    if (creates)
        pending->creatingAt = records;
    std::optional<QString> answer;
    std::exception_ptr failure;
    try {
        answer = co_await detail::callOnCellChanged(onCellChanged, sheets, model, row, column, text, std::move(file),
                                                    done);
    } catch (...) {
        failure = std::current_exception();
    }
    bool created = false;
    if (creates) {
        pending->creatingAt = -1;
        if (!pending->key && model->rowKeys.size() == records + 1) {
            pending->key = model->rowKeys.at(records);
            // A model handed over meanwhile may have been read before the record was.
            if (!self || sheet() != model)
                pending->createdIn = model;
            created = true;
        }
    }

    if (failure) {
        // Nothing stored: the cell shows what it held.
        if (writes.before) {
            if (held)
                model->setCell(row, column, *held, heldLabel);
            else
                model->setCellFromString(row, column, QString());
        }
        CommitOutcome outcome{CommitOutcome::End::refused};
        const bool shown = shownByThePage(failure);
        if (!shown) {
            const QString message = detail::failureText(failure);
            if (failureIsError)
                Logger::error(message);
            else
                Logger::debug(message);
        }
        if (self && d->m_readOnlyReason)
            outcome.reason = d->m_readOnlyReason;
        else if (shown)
            outcome.end = CommitOutcome::End::told;
        if (self) {
            if (created)
                followEditsToModel();
            Q_EMIT changed();
        }
        co_return outcome;
    }
    // The model is shared: it takes the answer even when the grid is gone meanwhile.
    if (writes.after)
        writes.after(*model, row, column, answer);
    if (self) {
        // The edits and dialogs of the blank row write its record from now on, wherever it is.
        if (created)
            followEditsToModel();
        Q_EMIT changed();
    }
    co_return CommitOutcome{};
}

// ---- Commits of the dialogs ----

QCoro::Task<CommitOutcome> SheetGridState::commitText(CellTarget target, QString text)
{
    CommitWrites writes;
    writes.before = [text](Sheet &model, int row, int column) { model.setCellFromString(row, column, text); };
    writes.after = [text](Sheet &model, int row, int column, const std::optional<QString> &answer) {
        model.setCellFromString(row, column, answer.value_or(text));
    };
    return commitThroughPage(std::move(target), text, std::nullopt, std::move(writes));
}

QCoro::Task<CommitOutcome> SheetGridState::commitReference(CellTarget target, QString key, std::optional<QString> label)
{
    const QString labelText = label.value_or(QString());
    CommitWrites writes;
    writes.before = [key, labelText](Sheet &model, int row, int column) {
        model.setCellFromString(row, column, key, false, labelText);
    };
    writes.after = [key, labelText](Sheet &model, int row, int column, const std::optional<QString> &answer) {
        const QString kept = answer.value_or(key);
        model.setCellFromString(row, column, kept, false, kept.isEmpty() ? QString() : labelText);
    };
    return commitThroughPage(std::move(target), key, std::nullopt, std::move(writes));
}

QCoro::Task<CommitOutcome> SheetGridState::commitFile(CellTarget target, QString text, CustomFileState file)
{
    CommitWrites writes;
    writes.before = [text](Sheet &model, int row, int column) { model.setCellFromString(row, column, text); };
    writes.after = [text](Sheet &model, int row, int column, const std::optional<QString> &answer) {
        model.setCellFromString(row, column, answer.value_or(text));
    };
    return commitThroughPage(std::move(target), text, std::move(file), std::move(writes), true);
}

QCoro::Task<CommitOutcome> SheetGridState::commitText(int row, int column, QString text)
{
    return commitText(targetOf(row, column), std::move(text));
}

QCoro::Task<CommitOutcome> SheetGridState::commitReference(int row, int column, QString key, std::optional<QString> label)
{
    return commitReference(targetOf(row, column), std::move(key), std::move(label));
}

QCoro::Task<CommitOutcome> SheetGridState::commitFile(int row, int column, QString text, CustomFileState file)
{
    return commitFile(targetOf(row, column), std::move(text), std::move(file));
}

} // namespace tabulon
