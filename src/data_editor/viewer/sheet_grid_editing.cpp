// The in-place edit of SheetGridState: starting an edit with and without focus, placing the
// overlay's field, the commit, dropping an edit and the date picker.

#include "data_editor/viewer/sheet_grid_state.h"
#include "data_editor/viewer/sheet_grid_state_p.h"

#include "widgets/grid_date_picker.h"
#include "data_editor/viewer/grid_scroll_animation.h"
#include "l10n/app_localizations.h"
#include "utils/async.h"
#include "utils/pattern_format.h"
#include "utils/user_locale.h"

#include <QDateTime>
#include <QEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tabulon {

namespace {

QLineEdit *makeEditField(QWidget *host, const QString &text, ColumnType type)
{
    auto *field = new QLineEdit(host);
    field->setObjectName(QStringLiteral("cellEditField"));
    field->hide();
    field->setFrame(false);
    field->setAlignment(Qt::AlignCenter);
    field->setTextMargins(8, 4, 8, 4);
    QFont font = field->font();
    font.setPixelSize(14);
    field->setFont(font);
    if (type == ColumnType::number)
        field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    field->setText(text);
    return field;
}

// Focus within its window, whether or not the window is the active one.
bool fieldHasFocus(const QLineEdit *field)
{
    return field && field->window()->focusWidget() == field && field->isVisible();
}

} // namespace

// ---- Placing the field ----

double SheetGridState::editFieldWidthFor(int column) const
{
    const double width = getColumnWidth(column);
    return width > kMinEditFieldWidth ? width : kMinEditFieldWidth;
}

EditFieldPlacement SheetGridState::placeEditField(const EditFieldGeometry &g)
{
    const double width = g.gridSize.width();
    const double height = g.gridSize.height();
    double x = g.columnLeft - g.offset.x() + g.rowHeaderWidth - (g.fieldWidth - g.columnWidth) / 2;
    if (x + g.fieldWidth > width - 20)
        x = width - g.fieldWidth - 20;
    if (x < g.rowHeaderWidth)
        x = g.rowHeaderWidth;

    double y = double(g.row) * kRowHeight - g.offset.y() + kHeaderHeight;
    const double bottom = y + kEditFieldHeight;
    double scrollBy = 0;
    if (g.keyboardInset > 0) {
        const double line = height - g.keyboardInset - 40;
        if (bottom > line) {
            const double above = line - kEditFieldHeight;
            if (above >= kHeaderHeight) {
                y = above;
            } else {
                scrollBy = std::max(0.0, y - (above - 10));
                y = kHeaderHeight;
            }
        }
    } else if (bottom > height - 20) {
        y = height - kEditFieldHeight - 20;
    }
    if (y < kHeaderHeight)
        y = kHeaderHeight;
    return {QPoint(int(std::lround(x)), int(std::lround(y))), int(std::ceil(scrollBy))};
}

QSize SheetGridState::gridSize(QSize fallback) const
{
    if (!m_host || m_host->width() <= 0 || m_host->height() <= 0)
        return fallback;
    return m_host->size();
}

void SheetGridState::calculateEditFieldPosition(int row, int column)
{
    const EditFieldGeometry geometry{row, getColumnLeft(column), getColumnWidth(column), editFieldWidthFor(column),
        scrollOffset(), gridSize(kFallbackWindowSize), d->m_keyboardInset, rowHeaderWidth()};
    const EditFieldPlacement placement = placeEditField(geometry);
    d->m_editFieldPosition = placement.position;
    if (placement.scrollBy <= 0 || !d->m_vertical)
        return;
    const int number = d->m_editingNumber;
    QTimer::singleShot(0, this, [this, number, by = placement.scrollBy] {
        // The edit that wanted room may be gone: the scroll would drop the one open now.
        if (!d->m_vertical || !isCurrentEdit(number))
            return;
        QPointer<SheetGridState> self(this);
        animateScrollTo(d->m_vertical, d->m_vertical->value() + by, [self, number] {
            if (self)
                self->placeAgain(number);
        });
    });
}

void SheetGridState::placeAgain(int number)
{
    if (!isCurrentEdit(number))
        return;
    if (const auto cell = parseCellKey(*d->m_editingCell)) {
        calculateEditFieldPosition(cell->first, cell->second);
        Q_EMIT changed();
    }
}

void SheetGridState::setKeyboardInset(double inset)
{
    if (inset == d->m_keyboardInset)
        return;
    d->m_keyboardInset = inset;
    if (!d->m_editingCell)
        return;
    QTimer::singleShot(0, this, [this, number = d->m_editingNumber] { placeAgain(number); });
}

// ---- Starting an edit ----

const SheetGridState::EditField *SheetGridState::findEditField(const QString &key) const
{
    const auto found = d->m_editFields.constFind(key);
    return found == d->m_editFields.constEnd() ? nullptr : &*found;
}

QLineEdit *SheetGridState::editField(const QString &key) const
{
    const EditField *field = findEditField(key);
    return field ? field->line.data() : nullptr;
}

int SheetGridState::openEdit(int row, int column)
{
    const QString key = cellKey(row, column);
    const std::optional<UIValue> value = sheet()->findCell(row, column);
    const QString text = value ? value->getUserEnteredValue() : QString();
    // A fresh field, replacing the one an earlier edit of the cell left.
    if (const EditField *earlier = findEditField(key))
        releaseEditField(key, earlier->number);
    const int number = ++d->m_lastEditNumber;
    QLineEdit *line = makeEditField(m_host, text, sheet()->getColumnConfig(column).type);
    line->installEventFilter(this);
    d->m_editFields.insert(key, EditField{line, number, targetOf(row, column), text});
    // A refused text's reason goes as soon as the text changes.
    connect(line, &QLineEdit::textChanged, this, [this, number] {
        if (isCurrentEdit(number) && d->m_editError) {
            d->m_editError.reset();
            Q_EMIT changed();
        }
    });

    d->m_editingCell = key;
    d->m_editingNumber = number;
    d->m_editFieldPosition.reset();
    d->m_selection.selectCell(key);
    Q_EMIT changed();
    if (m_params.onCellSelected)
        m_params.onCellSelected(key);
    return number;
}

void SheetGridState::startEditingWithoutFocus(int row, int column)
{
    if (isCellDisabled(column))
        return;
    startAfterCommit(&SheetGridState::performStartEditingWithoutFocus, row, column);
}

void SheetGridState::startEditing(int row, int column)
{
    if (isCellDisabled(column))
        return;
    const QString key = cellKey(row, column);
    if (d->m_editingCell == key) {
        QLineEdit *field = editField(key);
        if (field && !fieldHasFocus(field))
            field->setFocus(Qt::MouseFocusReason);
        return;
    }
    startAfterCommit(&SheetGridState::performStartEditing, row, column);
}

void SheetGridState::startAfterCommit(void (SheetGridState::*perform)(int, int), int row, int column)
{
    if (!d->m_editingCell) {
        (this->*perform)(row, column);
        return;
    }
    spawn(stopEditing());
    // A text the commit refused stays in its field, with the reason, instead of being dropped.
    if (d->m_editingCell && d->m_editError)
        return;
    QTimer::singleShot(0, this, [this, perform, row, column] { (this->*perform)(row, column); });
}

void SheetGridState::openAndPlace(int row, int column, std::function<void(int number)> placed)
{
    const int number = openEdit(row, column);
    QTimer::singleShot(0, this, [this, number, row, column, placed = std::move(placed)] {
        if (!isCurrentEdit(number))
            return;
        calculateEditFieldPosition(row, column);
        Q_EMIT changed();
        placed(number);
    });
}

void SheetGridState::performStartEditingWithoutFocus(int row, int column)
{
    openAndPlace(row, column, [this](int) { d->m_editFields[*d->m_editingCell].settlesOnFocus = true; });
}

void SheetGridState::performStartEditing(int row, int column)
{
    openAndPlace(row, column, [this, row, column](int number) { spawn(focusNewEdit(number, row, column)); });
}

QCoro::Task<> SheetGridState::focusNewEdit(int number, int row, int column)
{
    QPointer<SheetGridState> self(this);
    co_await delay(kFocusDelay);
    if (!self || !isCurrentEdit(number))
        co_return;
    QLineEdit *field = editingField();
    if (!field || !field->isVisible() || !field->isEnabled())
        co_return;
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    co_await delay(d->m_firstFocus ? kFirstSettleDelay : kSettleDelay);
    if (!self)
        co_return;
    if (isCurrentEdit(number)) {
        calculateEditFieldPosition(row, column);
        Q_EMIT changed();
    }
    d->m_firstFocus = false;
}

QCoro::Task<> SheetGridState::settleAfterFocus(int number, int row, int column)
{
    QPointer<SheetGridState> self(this);
    const auto settle = d->m_firstFocus ? kFirstSettleDelay : kSettleDelay;
    d->m_firstFocus = false;
    co_await delay(settle);
    if (!self || !isCurrentEdit(number) || !fieldHasFocus(editingField()))
        co_return;
    calculateEditFieldPosition(row, column);
    Q_EMIT changed();
}

bool SheetGridState::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn && d->m_editingCell) {
        const auto found = d->m_editFields.find(*d->m_editingCell);
        if (found != d->m_editFields.end() && found->line == watched) {
            // The user is in the field now: what the grid is typed later goes after its text.
            found->typedInto = true;
            if (found->settlesOnFocus) {
                if (const auto cell = parseCellKey(*d->m_editingCell))
                    spawn(settleAfterFocus(found->number, cell->first, cell->second));
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---- Ending an edit ----

void SheetGridState::releaseEditField(const QString &key, int number)
{
    auto found = d->m_editFields.find(key);
    if (found == d->m_editFields.end() || found->number != number) {
        // The field followed its record to another row meanwhile.
        found = std::find_if(d->m_editFields.begin(), d->m_editFields.end(),
                             [number](const EditField &field) { return field.number == number; });
        if (found == d->m_editFields.end())
            return;
    }
    if (QLineEdit *line = found->line) {
        line->removeEventFilter(this);
        // The keyboard stays with the grid: hidden with the focus, the field would hand it to the
        // next widget of the window (the application bar's back button).
        if (line->hasFocus() && m_host)
            m_host->setFocus(Qt::OtherFocusReason);
        line->hide();
        // It may be the sender of what ends the edit (Enter).
        line->deleteLater();
    }
    d->m_editFields.erase(found);
}

void SheetGridState::clearEditing()
{
    d->m_editingCell.reset();
    d->m_editingNumber = 0;
    d->m_editFieldPosition.reset();
    d->m_editError.reset();
}

void SheetGridState::stopEditingWithoutSubmit()
{
    if (!d->m_editingCell)
        return;
    releaseEditField(*d->m_editingCell, d->m_editingNumber);
    clearEditing();
    Q_EMIT changed();
}

void SheetGridState::hideTextFieldIfNotFocused()
{
    if (!d->m_editingCell)
        return;
    QLineEdit *field = editField(*d->m_editingCell);
    if (field && !fieldHasFocus(field))
        stopEditingWithoutSubmit();
}

UIValue SheetGridState::entryValue(const Sheet &sheet, int row, int column, bool *fromEmptyValue)
{
    std::optional<UIValue> value = sheet.findCell(row, column);
    const ColumnType type = sheet.getColumnConfig(column).type;
    const bool typed = type == ColumnType::number || type == ColumnType::date;
    // An empty row's cell, or one emptied in the grid: the typed text takes the column's kind, so
    // that the store gets it in stored form.
    if (typed && (!value || value->kind() == UIValue::Kind::plain)) {
        if (const UIValue *empty = sheet.columnEmptyValue(column)) {
            if (fromEmptyValue)
                *fromEmptyValue = true;
            return empty->clone();
        }
    }
    if (fromEmptyValue)
        *fromEmptyValue = false;
    return value ? *value : UIValue(QString());
}

QCoro::Task<> SheetGridState::stopEditing()
{
    if (d->m_datePickerOpen || !d->m_editingCell || d->m_committing.count(d->m_editingNumber))
        co_return;
    QPointer<SheetGridState> self(this);
    const QString key = *d->m_editingCell;
    const int number = d->m_editingNumber;
    QLineEdit *field = editField(key);
    // The edit's cell as the model shown now has it: rows may have moved since it opened.
    const EditField *entry = findEditField(key);
    const std::optional<std::pair<int, int>> cell = entry ? locate(entry->target) : parseCellKey(key);
    if (entry && field && !cell) {
        const QString message = field->text() != entry->openedText ? targetGoneMessage(entry->target) : QString();
        releaseEditField(key, number);
        clearEditing();
        if (!message.isEmpty())
            showNotWritten(message);
        Q_EMIT changed();
        co_return;
    }
    // An edit a selection opened (Enter and the arrows open one on each cell they reach) that
    // nothing changed ends without a commit: it would write the cell again, and make a record of
    // an empty row.
    if (entry && field && entry->settlesOnFocus && !entry->typedInto && field->text() == entry->openedText) {
        stopEditingWithoutSubmit();
        co_return;
    }
    if (entry && cell && field) {
        const auto [row, column] = *cell;
        const std::shared_ptr<Sheet> model = sheet();
        const ColumnType type = model->getColumnConfig(column).type;

        const QString typed = field->text();
        // A text that is no value of the column's type, or typed while the page cannot write, goes
        // nowhere: the field stays open with the reason under it.
        std::optional<QString> refusal = d->m_readOnlyReason;
        if (!refusal)
            refusal = checkTypedText(*model, row, column, typed);
        if (refusal) {
            d->m_editError = refusal;
            Q_EMIT changed();
            if (field->isVisible() && !field->hasFocus())
                field->setFocus(Qt::OtherFocusReason);
            co_return;
        }
        d->m_editError.reset();
        bool fromEmptyValue = false;
        UIValue value = entryValue(*model, row, column, &fromEmptyValue);
        value.setUserEnteredValue(typed);
        const QString stored = value.text();

        CommitWrites writes;
        // A reference's cell takes what its picker gave, not the text typed.
        if (type != ColumnType::reference) {
            writes.after = [typed, value, fromEmptyValue](Sheet &into, int at, int in,
                               const std::optional<QString> &answer) {
                const QString kept = answer.value_or(typed);
                if (fromEmptyValue && !kept.isEmpty()) {
                    UIValue entered = value;
                    entered.setUserEnteredValue(kept);
                    into.setCell(at, in, entered);
                } else {
                    into.setCellFromString(at, in, kept);
                }
            };
        }
        d->m_committing.insert(number);
        const CommitOutcome outcome = co_await commitThroughPage(entry->target, stored, std::nullopt, std::move(writes));
        if (!self)
            co_return;
        d->m_committing.erase(number);
        if (!outcome.written()) {
            // Nothing stored and the cell as it was: an edit still open keeps the text, with the
            // reason under it; otherwise the user hears of it.
            QLineEdit *open = isCurrentEdit(number) ? editingField() : nullptr;
            if (open && outcome.end == CommitOutcome::End::refused) {
                d->m_editError = outcome.reason ? *outcome.reason : notSavedMessage(std::nullopt);
                Q_EMIT changed();
                if (open->isVisible() && !open->hasFocus())
                    open->setFocus(Qt::OtherFocusReason);
                co_return;
            }
            tellNotWritten(outcome);
        }
        // The picker, opened meanwhile, still writes into the field.
        if (!d->m_datePickerOpen)
            releaseEditField(key, number);
    }
    if (isCurrentEdit(number))
        clearEditing();
    Q_EMIT changed();
}

std::optional<QString> SheetGridState::checkTypedText(const Sheet &sheet, int row, int column, const QString &typed)
{
    // An empty text stores the empty value.
    if (typed.isEmpty())
        return std::nullopt;
    UIValue value = entryValue(sheet, row, column);
    if (value.kind() == UIValue::Kind::plain)
        return std::nullopt;
    value.setUserEnteredValue(typed);
    try {
        value.check();
        return std::nullopt;
    } catch (const std::exception &) {
    }
    return value.isNumber() ? tr2(QStringLiteral("Not a valid number"), QStringLiteral("Nombre invalide"))
                            : tr2(QStringLiteral("Not a valid date"), QStringLiteral("Date invalide"));
}

// ---- Date picker ----

QCoro::Task<> SheetGridState::handleDatePicker(int row, int column)
{
    QPointer<SheetGridState> self(this);
    const QString key = cellKey(row, column);
    const EditField *entry = findEditField(key);
    const QPointer<QLineEdit> field = entry ? entry->line : nullptr;
    const int number = entry ? entry->number : 0;
    d->m_datePickerOpen = true;
    Q_EMIT changed();

    // The setting of the value the typed text goes into: an empty cell of a date-and-time column
    // gets its time picker too.
    const UIValue value = entryValue(*sheet(), row, column);
    const DateSpecificDescriptor setting = value.dateSettings() ? *value.dateSettings() : DateSpecificDescriptor{};
    const DatePatternFormat format(setting.getDateFormatWithDefaultFromUser(), userLocale());

    const QDateTime now = QDateTime::currentDateTime();
    CivilDateTime initial{now.date().year(), now.date().month(), now.date().day(), now.time().hour(),
        now.time().minute(), 0};
    const QString text = field ? field->text() : QString();
    if (!text.isEmpty()) {
        UIValue copy = value.clone();
        copy.setUserEnteredValue(text);
        const std::optional<CivilDateTime> read = format.tryParse(copy.getUserEnteredValue());
        if (read && QDate(read->year, read->month, read->day).isValid())
            initial = *read;
    }
    const DatePickerRange range = datePickerRange(initial.year);

    const QPointer<QWidget> host = m_host;
    const QDate initialDate(initial.year, initial.month, initial.day);
    const std::optional<QDate> date = co_await pickDate(host, initialDate, range.first, range.last);
    std::optional<CivilDateTime> picked;
    if (date) {
        picked = CivilDateTime{date->year(), date->month(), date->day(), 0, 0, 0};
        if (setting.includeTime && self) {
            const std::optional<QTime> time = co_await pickTime(host, QTime(initial.hour, initial.minute));
            if (time) {
                picked->hour = time->hour();
                picked->minute = time->minute();
            }
        }
    }
    if (!self)
        co_return;
    d->m_datePickerOpen = false;
    Q_EMIT changed();

    const EditField *held = findEditField(key);
    const bool sameField = field && held && held->line == field && held->number == number;
    if (picked && sameField && isCurrentEdit(number)) {
        field->setText(format.format(*picked));
        co_await stopEditing();
        co_return;
    }
    // The edit ended while the pickers were open: its field was kept for them.
    if (sameField && !isCurrentEdit(number) && !d->m_committing.count(number))
        releaseEditField(key, number);
}

} // namespace tabulon
