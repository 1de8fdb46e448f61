/*
 * Asks the user for a date or a time in a small dialog. Each picker sets up its field, lets
 * pickerDialog wrap it with the two buttons, then gives answerOf a function that reads the field.
 * answerOf waits for the dialog to close, reads the field only after an acceptance and then
 * disposes of the dialog.
 */
#include "widgets/grid_date_picker.h"

#include "l10n/app_localizations.h"
#include "ui_kit/dialogs.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLocale>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <functional>

namespace tabulon {

namespace {

// A dialog holding `content` above "Cancel" and "OK".
QDialog *pickerDialog(QWidget *parent, const char *name, const QString &title, QWidget *content)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QLatin1String(name));
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    // The dialog owns the field from here, so the raw pointer captured by a picker's read function
    // is valid as long as the dialog exists.
    content->setParent(dialog);
    layout->addWidget(content);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel | QDialogButtonBox::Ok, dialog);
    buttons->button(QDialogButtonBox::Cancel)->setText(tr2(QStringLiteral("Cancel"), QStringLiteral("Annuler")));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("pickerCancelButton"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("pickerOkButton"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

// Shows the dialog; its answer, read when it was accepted and still exists.
template <typename T>
QCoro::Task<std::optional<T>> answerOf(QPointer<QDialog> dialog, std::function<T()> read)
{
    const int result = co_await showDialog(dialog);
    std::optional<T> answer;
    // The dialog can be destroyed during the wait, for instance along with its parent. The guarded
    // pointer is then null, the field is not read and the answer stays empty.
    if (dialog) {
        if (result == QDialog::Accepted)
            answer = read();
        // Asked for after the reading, because the field goes with the dialog.
        dialog->deleteLater();
    }
    co_return answer;
}

} // namespace

DatePickerRange datePickerRange(int initialYear)
{
    // The two bounds are chosen independently: 2024 gives 1900 to 2100, 1850 gives year 1 to 2100,
    // and 2150 gives 1900 to 1 January 2150.
    return {initialYear <= 1900 ? QDate(1, 1, 1) : QDate(1900, 1, 1),
        initialYear >= 2100 ? QDate(initialYear, 1, 1) : QDate(2100, 1, 1)};
}

QCoro::Task<std::optional<QDate>> pickDate(QPointer<QWidget> parent, QDate initial, QDate first, QDate last)
{
    if (!parent)
        co_return std::nullopt;
    auto *calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("datePickerCalendar"));
    // Month and day names in the language of the texts.
    calendar->setLocale(QLocale(tr2(QStringLiteral("en"), QStringLiteral("fr"))));
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGridVisible(false);
    // Set before the selection, which has to lie within the range.
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(initial);
    QPointer<QDialog> dialog = pickerDialog(
        parent, "datePickerDialog", tr2(QStringLiteral("Select date"), QStringLiteral("Sélectionner la date")), calendar);
    // Activating a day takes the same path as OK, so answerOf treats both alike.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    calendar->setFocus();
    std::function<QDate()> read = [calendar] { return calendar->selectedDate(); };
    co_return co_await answerOf<QDate>(dialog, std::move(read));
}

QCoro::Task<std::optional<QTime>> pickTime(QPointer<QWidget> parent, QTime initial)
{
    if (!parent)
        co_return std::nullopt;
    auto *field = new QTimeEdit(initial);
    field->setObjectName(QStringLiteral("timePickerEdit"));
    field->setDisplayFormat(QStringLiteral("HH:mm"));
    QPointer<QDialog> dialog = pickerDialog(
        parent, "timePickerDialog", tr2(QStringLiteral("Select time"), QStringLiteral("Sélectionner l'heure")), field);
    field->setFocus();
    std::function<QTime()> read = [field] { return field->time(); };
    co_return co_await answerOf<QTime>(dialog, std::move(read));
}

} // namespace tabulon
