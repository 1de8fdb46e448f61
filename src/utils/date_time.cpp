/*
 * Converts between date-time texts, wall-clock components and one stored pair: microseconds since
 * the epoch and a UTC-or-local flag. Texts go through tryParse, which tries a fixed-position
 * reader before the general pattern; parsed and given components then meet in fromWallClock, which
 * rolls them over into an instant. The way back is fields(), which splits the instant for the
 * getters, addDays and format. Local time goes through QDateTime in whole milliseconds, so the
 * microseconds below them are carried separately.
 */
#include "utils/date_time.h"

#include <QRegularExpression>
#include <QTime>

namespace tabulon {

namespace {

constexpr qint64 kUsPerMs = 1000;
constexpr qint64 kUsPerDay = qint64(86400) * 1000 * 1000;
const qint64 kEpochJulianDay = QDate(1970, 1, 1).toJulianDay();

// Rounds towards minus infinity where plain division rounds towards zero, so that instants before
// the epoch fall into the right day or millisecond: floorDiv(-1, 1000) is -1, not 0.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// For a positive b the result is in 0..b-1, also for a negative a: floorMod(-1, 1000) is 999.
qint64 floorMod(qint64 a, qint64 b)
{
    return a - floorDiv(a, b) * b;
}

// A text of the canonical form "yyyy-MM-dd" + "T" or " " + "HH:mm:ss", an optional fraction
// after "." or ",", and "Z" or "z": every summary of the service writes its times so. Its fields,
// as the general pattern would capture them; false for any other text.
struct CanonicalFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    qint64 micros = 0;
};

// Fields may be partly filled when this returns false, so the caller must then drop them. Only
// digits are checked, not ranges: month 13 passes and rolls over later.
bool readCanonical(const QString &text, CanonicalFields &fields)
{
    const qsizetype size = text.size();
    // The shortest form has 20 characters; this check comes first because it keeps back() off an
    // empty text and the fixed positions below inside the text.
    if (size < 20 || (text.back() != QLatin1Char('Z') && text.back() != QLatin1Char('z')))
        return false;
    const QChar *c = text.constData();
    const auto digitsAt = [c](qsizetype from, int count, int &value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            const char16_t unit = c[from + i].unicode();
            if (unit < u'0' || unit > u'9')
                return false;
            value = value * 10 + int(unit - u'0');
        }
        return true;
    };
    if (!digitsAt(0, 4, fields.year) || c[4] != QLatin1Char('-') || !digitsAt(5, 2, fields.month)
        || c[7] != QLatin1Char('-') || !digitsAt(8, 2, fields.day)
        || (c[10] != QLatin1Char('T') && c[10] != QLatin1Char(' ')) || !digitsAt(11, 2, fields.hour)
        || c[13] != QLatin1Char(':') || !digitsAt(14, 2, fields.minute) || c[16] != QLatin1Char(':')
        || !digitsAt(17, 2, fields.second))
        return false;
    if (size == 20)
        return true;
    // Size 21 is a separator with no digit after it, which the general pattern refuses too.
    if ((c[19] != QLatin1Char('.') && c[19] != QLatin1Char(',')) || size == 21)
        return false;
    // Digits beyond the microsecond are cut, not rounded.
    qint64 micros = 0;
    for (qsizetype i = 20; i < size - 1; ++i) {
        const char16_t unit = c[i].unicode();
        if (unit < u'0' || unit > u'9')
            return false;
        // Positions 20 to 25 hold the six digits that count; later ones must still be digits.
        if (i < 26)
            micros = micros * 10 + (unit - u'0');
    }
    // Scales a short fraction up to microseconds: ".5Z" leaves 5 with its "Z" at 21, and five
    // rounds make it 500000.
    for (qsizetype i = size - 1; i < 26; ++i)
        micros *= 10;
    fields.micros = micros;
    return true;
}

} // namespace

void appendDigits(QString &text, qint64 n, int width)
{
    char digits[24];
    int count = 0;
    // Digits come out last first and are written back in reverse; the loop runs at least once, so
    // that 0 gives "0". The width only pads: 7 in width 3 is "007", while a longer number stays
    // whole.
    do {
        digits[count++] = char('0' + n % 10);
        n /= 10;
    } while (n > 0);
    for (int i = count; i < width; ++i)
        text += QLatin1Char('0');
    while (count > 0)
        text += QLatin1Char(digits[--count]);
}

FormatException::FormatException(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

DateTime DateTime::fromMicrosecondsSinceEpoch(qint64 microseconds, bool isUtc)
{
    DateTime value;
    value.m_us = microseconds;
    value.m_utc = isUtc;
    return value;
}

DateTime DateTime::fromWallClock(qint64 year, qint64 month, qint64 day, qint64 hour, qint64 minute,
                                 qint64 second, qint64 millisecond, qint64 microsecond, bool utc)
{
    // Months are rolled over before days are added: month 13 of 2024 gives 24300 months, which is
    // year 2025, month 1.
    const qint64 totalMonths = year * 12 + (month - 1);
    const qint64 normYear = floorDiv(totalMonths, 12);
    const qint64 normMonth = floorMod(totalMonths, 12) + 1;
    const qint64 timeUs = ((hour * 60 + minute) * 60 + second) * 1000000 + millisecond * kUsPerMs + microsecond;
    // QDate has no year 0; years up to 0 go through a whole number of 400-year cycles.
    qint64 cycleShift = 0;
    qint64 dateYear = normYear;
    // 400 Gregorian years are 146097 days, so moving the year into 1..400 and taking the same
    // cycles off the day number keeps the calendar: year 0 is computed as year 400, one cycle
    // back.
    if (dateYear <= 0) {
        const qint64 cycles = -dateYear / 400 + 1;
        dateYear += 400 * cycles;
        cycleShift = cycles * 146097;
    }
    // Counting from the first of the month lets any day number roll over, and a time below zero or
    // past 24 hours moves the day: -30 minutes is 23:30 of the day before.
    const qint64 julianDay = QDate(int(dateYear), int(normMonth), 1).toJulianDay() - cycleShift + (day - 1)
        + floorDiv(timeUs, kUsPerDay);
    const qint64 dayUs = floorMod(timeUs, kUsPerDay);
    if (utc)
        return fromMicrosecondsSinceEpoch((julianDay - kEpochJulianDay) * kUsPerDay + dayUs, true);
    // Qt finds the local offset in force on that date. It takes whole milliseconds only, so the
    // remaining microseconds are added to its result.
    const QDateTime wall(QDate::fromJulianDay(julianDay), QTime::fromMSecsSinceStartOfDay(int(dayUs / kUsPerMs)),
                         Qt::LocalTime);
    return fromMicrosecondsSinceEpoch(wall.toMSecsSinceEpoch() * kUsPerMs + dayUs % kUsPerMs, false);
}

DateTime DateTime::utc(int year, int month, int day, int hour, int minute, int second, int millisecond, int microsecond)
{
    return fromWallClock(year, month, day, hour, minute, second, millisecond, microsecond, true);
}

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second, int millisecond,
                         int microsecond)
{
    return fromWallClock(year, month, day, hour, minute, second, millisecond, microsecond, false);
}

DateTime DateTime::nowUtc()
{
    // The system clock is read in milliseconds, so the microsecond part is zero.
    return fromMicrosecondsSinceEpoch(QDateTime::currentMSecsSinceEpoch() * kUsPerMs, true);
}

DateTime DateTime::nowLocal()
{
    return fromMicrosecondsSinceEpoch(QDateTime::currentMSecsSinceEpoch() * kUsPerMs, false);
}

DateTime DateTime::fromQDateTime(const QDateTime &value)
{
    // A value with a fixed offset or a named zone keeps its instant but becomes a local one here.
    return fromMicrosecondsSinceEpoch(value.toMSecsSinceEpoch() * kUsPerMs, value.timeSpec() == Qt::UTC);
}

std::optional<DateTime> DateTime::tryParse(const QString &text)
{
    if (CanonicalFields f; readCanonical(text, f))
        return fromWallClock(f.year, f.month, f.day, f.hour, f.minute, f.second, f.micros / 1000, f.micros % 1000, true);
    // Groups 1 to 3 are the date, 4 to 7 the time and fraction, 8 the whole zone, 9 to 11 its
    // sign, hours and minutes. The zone sits inside the time group, so a date alone can't have
    // one. For "20240305" the year gives back digits until month and day fit.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
        R"((?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
        R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // A group that took no part in the match counts as 0, as do the minutes in "10Z".
    auto number = [&](int group) -> qint64 {
        const QString captured = match.captured(group);
        return captured.isEmpty() ? 0 : captured.toLongLong();
    };
    qint64 millisecond = 0;
    qint64 microsecond = 0;
    const QString fraction = match.captured(7);
    if (!fraction.isEmpty()) {
        // Digits beyond the microsecond are cut, not rounded.
        qint64 micros = 0;
        // Missing digits count as zeros: "5" becomes 500000, thus 500 ms and 0 µs.
        for (int i = 0; i < 6; ++i)
            micros = micros * 10 + (i < fraction.size() ? fraction.at(i).digitValue() : 0);
        millisecond = micros / 1000;
        microsecond = micros % 1000;
    }
    const bool hasZone = !match.captured(8).isEmpty();
    qint64 minute = number(5);
    if (hasZone && !match.captured(9).isEmpty()) {
        const qint64 offsetMinutes = number(10) * 60 + number(11);
        // UTC is local time minus the offset. "10:15+01:00" gives minute -45, which fromWallClock
        // rolls back to 09:15.
        minute -= match.captured(9) == QLatin1String("-") ? -offsetMinutes : offsetMinutes;
    }
    return fromWallClock(number(1), number(2), number(3), number(4), minute, number(6), millisecond, microsecond,
                         hasZone);
}

DateTime DateTime::parse(const QString &text)
{
    if (auto value = tryParse(text))
        return *value;
    throw FormatException(QStringLiteral("Invalid date format: ") + text);
}

qint64 DateTime::millisecondsSinceEpoch() const
{
    return floorDiv(m_us, kUsPerMs);
}

DateTime::Fields DateTime::fields() const
{
    Fields f;
    if (m_utc) {
        const qint64 days = floorDiv(m_us, kUsPerDay);
        qint64 rest = floorMod(m_us, kUsPerDay);
        f.date = QDate::fromJulianDay(kEpochJulianDay + days);
        f.microsecond = int(rest % 1000);
        rest /= 1000;
        f.millisecond = int(rest % 1000);
        rest /= 1000;
        f.second = int(rest % 60);
        rest /= 60;
        f.minute = int(rest % 60);
        f.hour = int(rest / 60);
        return f;
    }
    // Both parts must round down alike: -1 µs is millisecond -1 plus 999 µs.
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(floorDiv(m_us, kUsPerMs), Qt::LocalTime);
    f.date = dt.date();
    const QTime t = dt.time();
    f.hour = t.hour();
    f.minute = t.minute();
    f.second = t.second();
    f.millisecond = t.msec();
    f.microsecond = int(floorMod(m_us, kUsPerMs));
    return f;
}

// Each getter splits the whole instant anew, so code that needs several parts takes fields() once.
int DateTime::year() const { return fields().date.year(); }
int DateTime::month() const { return fields().date.month(); }
int DateTime::day() const { return fields().date.day(); }
int DateTime::hour() const { return fields().hour; }
int DateTime::minute() const { return fields().minute; }
int DateTime::second() const { return fields().second; }
int DateTime::millisecond() const { return fields().millisecond; }
int DateTime::microsecond() const { return fields().microsecond; }
int DateTime::weekday() const { return fields().date.dayOfWeek(); }
QDate DateTime::date() const { return fields().date; }

QDateTime DateTime::toQDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch(), m_utc ? Qt::UTC : Qt::LocalTime);
}

DateTime DateTime::addDays(qint64 days) const
{
    const Fields f = fields();
    // The wall-clock time is kept, so a local day across a clock change isn't 24 hours long.
    // January 31 plus 1 is passed as day 32 and becomes February 1.
    return fromWallClock(f.date.year(), f.date.month(), f.date.day() + days, f.hour, f.minute, f.second,
                         f.millisecond, f.microsecond, m_utc);
}

QString DateTime::format(QChar separator) const
{
    const Fields f = fields();
    QString text;
    text.reserve(32);
    const int year = f.date.year();
    if (year < 0)
        text += QLatin1Char('-');
    // The sign is already written, as appendDigits takes no negative number.
    appendDigits(text, year < 0 ? -qint64(year) : year, 4);
    text += QLatin1Char('-');
    appendDigits(text, f.date.month(), 2);
    text += QLatin1Char('-');
    appendDigits(text, f.date.day(), 2);
    text += separator;
    appendDigits(text, f.hour, 2);
    text += QLatin1Char(':');
    appendDigits(text, f.minute, 2);
    text += QLatin1Char(':');
    appendDigits(text, f.second, 2);
    text += QLatin1Char('.');
    appendDigits(text, f.millisecond, 3);
    // These digits directly extend the milliseconds: 123 ms and 45 µs read ".123045".
    if (f.microsecond != 0)
        appendDigits(text, f.microsecond, 3);
    // Without the "Z", tryParse reads the text back as local time.
    if (m_utc)
        text += QLatin1Char('Z');
    return text;
}

QString DateTime::toString() const
{
    return format(QLatin1Char(' '));
}

QString DateTime::toIso8601String() const
{
    return format(QLatin1Char('T'));
}

} // namespace tabulon
