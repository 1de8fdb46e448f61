#pragma once

// The service's timestamps: read as UTC, shown in local time in the user's language.

#include "utils/date_time.h"

#include <QString>

#include <optional>

namespace tabulon {

class AppLocalizations;

class DateFormatter {
public:
    DateFormatter() = delete;

    // Reads an ISO-8601 date-time as UTC. A zone designator ("Z", ±hh, ±hhmm or ±hh:mm) is
    // recognised only at the end of the text, after a time; a text without one is read as UTC
    // wall-clock time (a date alone as UTC midnight). Microseconds are kept. Fails with
    // FormatException on a text that is not a date-time.
    static DateTime parseAsUtc(const QString &text);

    // The empty text for none; otherwise the local time of the value in the numeric date form of
    // the language and the 24-hour time: "M/d/y HH:mm" in English, "dd/MM/y HH:mm" in French.
    // Without localizations the English form is used.
    static QString formatUtcDate(const AppLocalizations *localizations, const std::optional<DateTime> &value);
    // As above, in the language in effect for the screens.
    static QString formatUtcDate(const std::optional<DateTime> &value);
};

} // namespace tabulon
