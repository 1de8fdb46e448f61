#pragma once

// A date-time with microsecond precision, in UTC or in local time. QDateTime keeps milliseconds
// only, while the service's timestamps and the revisions in the data checksum need microseconds.

#include <QDate>
#include <QDateTime>
#include <QString>

#include <compare>
#include <optional>
#include <stdexcept>

namespace tabulon {

// Appends the decimal digits of a non-negative number, at least `width` of them (zeros in front):
// the time texts' fields, without the locale's formatter.
void appendDigits(QString &text, qint64 n, int width);

// A text that is not a date-time of the expected form.
class FormatException : public std::runtime_error {
public:
    explicit FormatException(const QString &message);
    QString message() const { return QString::fromStdString(what()); }
};

class DateTime {
public:
    // The epoch in UTC.
    DateTime() = default;

    static DateTime fromMicrosecondsSinceEpoch(qint64 microseconds, bool isUtc);
    // From components; out-of-range components roll over (month 13 is January of the next year,
    // February 30 is March 1 or 2), as wall-clock arithmetic.
    static DateTime utc(int year, int month = 1, int day = 1, int hour = 0, int minute = 0, int second = 0,
                        int millisecond = 0, int microsecond = 0);
    static DateTime local(int year, int month = 1, int day = 1, int hour = 0, int minute = 0, int second = 0,
                          int millisecond = 0, int microsecond = 0);
    static DateTime nowUtc();
    static DateTime nowLocal();
    static DateTime fromQDateTime(const QDateTime &value);

    // Reads an ISO-8601 date-time ("2024-03-05", "2024-03-05 10:15", "2024-03-05T10:15:30.123456Z",
    // "20240305T101530", "...+01:00", "...-0500", a comma before the fraction). With a zone the
    // result is UTC; without one it is local time. Fractions beyond microseconds are cut.
    // Fails with FormatException.
    static DateTime parse(const QString &text);
    static std::optional<DateTime> tryParse(const QString &text);

    qint64 microsecondsSinceEpoch() const { return m_us; }
    qint64 millisecondsSinceEpoch() const;
    bool isUtc() const { return m_utc; }
    DateTime toUtc() const { return fromMicrosecondsSinceEpoch(m_us, true); }
    DateTime toLocal() const { return fromMicrosecondsSinceEpoch(m_us, false); }

    // Components in this value's own zone.
    int year() const;
    int month() const;
    int day() const;
    int hour() const;
    int minute() const;
    int second() const;
    int millisecond() const;
    int microsecond() const;
    // 1 = Monday … 7 = Sunday.
    int weekday() const;
    QDate date() const;

    // The same instant to the millisecond.
    QDateTime toQDateTime() const;

    // "yyyy-MM-dd HH:mm:ss.mmm", then three microsecond digits only when they are not zero, then
    // "Z" for UTC values.
    QString toString() const;
    // As toString with "T" between date and time.
    QString toIso8601String() const;

    DateTime addMicroseconds(qint64 microseconds) const { return fromMicrosecondsSinceEpoch(m_us + microseconds, m_utc); }
    DateTime addDays(qint64 days) const;
    qint64 differenceInMicroseconds(const DateTime &other) const { return m_us - other.m_us; }

    // Comparison by instant; equality also requires the same zone kind.
    bool operator==(const DateTime &other) const { return m_us == other.m_us && m_utc == other.m_utc; }
    bool isAtSameMomentAs(const DateTime &other) const { return m_us == other.m_us; }
    std::strong_ordering operator<=>(const DateTime &other) const { return m_us <=> other.m_us; }

private:
    struct Fields {
        QDate date;
        int hour, minute, second, millisecond, microsecond;
    };
    Fields fields() const;
    static DateTime fromWallClock(qint64 year, qint64 month, qint64 day, qint64 hour, qint64 minute,
                                  qint64 second, qint64 millisecond, qint64 microsecond, bool utc);
    QString format(QChar separator) const;

    qint64 m_us = 0;
    bool m_utc = true;
};

} // namespace tabulon
