#pragma once

// The date and time pickers of the overlay editor: the platform's calendar and time fields in
// small dialogs, opened through the awaitable dialog helper (Escape or the close button cancel).

#include <QDate>
#include <QPointer>
#include <QTime>
#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace tabulon {

// The dates a picker offers for an initial date of that year: from 1 January 1900, or from
// 1 January of year 1 (the earliest date a stored date and QDate both carry) when the year is
// 1900 or earlier; to 1 January 2100, or to 1 January of that year when it is 2100 or later.
struct DatePickerRange {
    QDate first;
    QDate last;

    bool operator==(const DatePickerRange &) const = default;
};
DatePickerRange datePickerRange(int initialYear);

// Shows a calendar over `parent` on the initial date, offering the dates between first and last;
// completes with the picked date, or none when cancelled or when the parent is gone. The dialog
// is "datePickerDialog", its calendar "datePickerCalendar"; Enter or a double click picks.
QCoro::Task<std::optional<QDate>> pickDate(QPointer<QWidget> parent, QDate initial, QDate first, QDate last);

// Shows a time field ("HH:mm") over `parent`; completes with the picked time, or none when
// cancelled or when the parent is gone. The dialog is "timePickerDialog", its field "timePickerEdit".
QCoro::Task<std::optional<QTime>> pickTime(QPointer<QWidget> parent, QTime initial);

} // namespace tabulon
