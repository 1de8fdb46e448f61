#include "utils/date_formatter.h"

#include "l10n/app_localizations.h"

#include <QRegularExpression>

namespace tabulon {

namespace {

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

DateTime DateFormatter::parseAsUtc(const QString &text)
{
    // The zone must follow a time: the "-05" that ends a date is a day, not an offset.
    static const QRegularExpression zoneAfterTime(
        QStringLiteral(R"([T ]\d\d(?::?\d\d(?::?\d\d(?:[.,]\d+)?)?)? ?(?:[zZ]|[+-]\d\d(?::?\d\d)?)$)"));
    static const QRegularExpression hasTime(QStringLiteral(R"(^[^T ]+[T ]\d)"));
    // A text that reads and ends with "Z" has its time right before the zone: the check below
    // would keep it as it is. Every summary's times are such texts.
    if (text.endsWith(QLatin1Char('Z'), Qt::CaseInsensitive)) {
        if (auto value = DateTime::tryParse(text))
            return *value;
    }
    QString utcText = text;
    if (!zoneAfterTime.match(text).hasMatch())
        utcText += hasTime.match(text).hasMatch() ? QStringLiteral("Z") : QStringLiteral("T00:00Z"); // a date alone: midnight
    if (auto value = DateTime::tryParse(utcText))
        return *value;
    throw FormatException(QStringLiteral("Invalid date format: ") + text);
}

QString DateFormatter::formatUtcDate(const AppLocalizations *localizations, const std::optional<DateTime> &value)
{
    if (!value)
        return {};
    const DateTime local = value->toLocal();
    const QString time = twoDigits(local.hour()) + QLatin1Char(':') + twoDigits(local.minute());
    const QString year = QString::number(local.year());
    if (localizations && localizations->isFrench())
        return twoDigits(local.day()) + QLatin1Char('/') + twoDigits(local.month()) + QLatin1Char('/') + year
            + QLatin1Char(' ') + time;
    return QString::number(local.month()) + QLatin1Char('/') + QString::number(local.day()) + QLatin1Char('/') + year
        + QLatin1Char(' ') + time;
}

QString DateFormatter::formatUtcDate(const std::optional<DateTime> &value)
{
    return formatUtcDate(AppLocalizations::of(), value);
}

} // namespace tabulon
