/*
 * Turns a computed value into its text form, with the same digits and separators whatever the
 * user's locale. The conversion switches on the kind held and hands reals and date-times to two
 * static helpers, which can also be called alone. A list converts its items recursively, so a
 * nested list flattens into the same comma-separated text.
 */
#include "model/typed_value.h"

#include "model/error_variable.h"

#include <charconv>
#include <cmath>

namespace tabulon {

namespace {

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString TypedValue::realToText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // 11 fraction digits: the precision of the default number pattern, which also hides the
    // binary noise of sums such as 0.1 + 0.2.
    char buffer[400];
    // The largest double has 309 whole digits; with a sign, the point and 11 decimals that is 322
    // characters, so the buffer always suffices.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 11);
    const char *end = result.ptr;
    // The point, always written at this precision, stops the loop: 100 goes from "100.00000000000"
    // to "100." and then "100".
    while (end[-1] == '0')
        --end;
    if (end[-1] == '.')
        --end;
    QString text = QString::fromLatin1(buffer, end - buffer);
    // A tiny negative such as -1e-12, or negative zero, is trimmed to "-0".
    if (text == QLatin1String("-0"))
        return QStringLiteral("0");
    return text;
}

QString TypedValue::dateTimeToText(const DateTime &value)
{
    const int year = value.year();
    // The sign is added apart so that padding counts digits only: year -44 gives "-0044".
    QString text = (year < 0 ? QStringLiteral("-") : QString())
        + QString::number(qAbs(year)).rightJustified(4, QLatin1Char('0')) + QLatin1Char('-')
        + twoDigits(value.month()) + QLatin1Char('-') + twoDigits(value.day());
    // Fractions count although they are not printed: midnight plus 5 ms ends in "00:00:00", not as
    // a bare date.
    const bool fullMinute = value.second() == 0 && value.millisecond() == 0 && value.microsecond() == 0;
    if (fullMinute && value.hour() == 0 && value.minute() == 0)
        return text;
    text += QLatin1Char(' ') + twoDigits(value.hour()) + QLatin1Char(':') + twoDigits(value.minute());
    if (value.second() != 0 || !fullMinute)
        text += QLatin1Char(':') + twoDigits(value.second());
    return text;
}

QString TypedValue::toString() const
{
    switch (kind()) {
    case Kind::nothing:
        return {};
    case Kind::text:
        return asText();
    case Kind::integer:
        return QString::number(asInteger());
    case Kind::real:
        return realToText(asReal());
    case Kind::boolean:
        return asBoolean() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case Kind::dateTime:
        return dateTimeToText(asDateTime());
    case Kind::list: {
        QString text;
        // A flag, since the text may still be empty after an item: nothing followed by 1 gives ",
        // 1".
        bool first = true;
        for (const TypedValue &item : asList()) {
            if (!first)
                text += QStringLiteral(", ");
            text += item.toString();
            first = false;
        }
        return text;
    }
    case Kind::requestResultCell:
        return {};
    case Kind::error:
        return asError().toString();
    }
    return {};
}

} // namespace tabulon
