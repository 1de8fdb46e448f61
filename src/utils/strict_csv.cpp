#include "utils/strict_csv.h"

namespace tabulon {

CsvParseException::CsvParseException(int line, QString message)
    : std::runtime_error(QStringLiteral("CsvParseException(line %1): %2").arg(QString::number(line), message).toStdString())
    , m_line(line)
    , m_message(std::move(message))
{
}

QList<QStringList> StrictCsv::parse(const QString &text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    int line = 1;
    bool inQuotes = false;
    bool fieldStarted = false;
    bool closingQuoteSeen = false;

    auto endField = [&] {
        record.append(field);
        field.clear();
        fieldStarted = false;
        closingQuoteSeen = false;
    };
    auto recordHasContent = [&] { return !record.isEmpty() || !field.isEmpty() || fieldStarted || closingQuoteSeen; };

    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < size && text.at(i + 1) == QLatin1Char('"')) {
                    field.append(c);
                    ++i;
                } else {
                    inQuotes = false;
                    closingQuoteSeen = true;
                }
            } else {
                field.append(c);
            }
            continue;
        }
        if (c == QLatin1Char('"') && !fieldStarted) {
            inQuotes = true;
            fieldStarted = true;
        } else if (c == QLatin1Char(',')) {
            endField();
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            if (recordHasContent()) {
                endField();
                records.append(record);
                record.clear();
            }
            ++line;
        } else if (closingQuoteSeen) {
            throw CsvParseException(line, QStringLiteral("unexpected text after a closing quote"));
        } else {
            field.append(c);
            fieldStarted = true;
        }
    }
    if (inQuotes)
        throw CsvParseException(line, QStringLiteral("unterminated quoted field"));
    if (recordHasContent()) {
        endField();
        records.append(record);
    }
    return records;
}

namespace {

bool needsQuotes(const QString &field)
{
    for (const QChar c : field) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            return true;
    }
    return false;
}

} // namespace

QString StrictCsv::write(const QList<QStringList> &records)
{
    QString text;
    for (qsizetype r = 0; r < records.size(); ++r) {
        if (r > 0)
            text += QLatin1String("\r\n");
        const QStringList &record = records[r];
        if (record.size() == 1 && record.front().isEmpty()) {
            text += QLatin1String("\"\"");
            continue;
        }
        for (qsizetype f = 0; f < record.size(); ++f) {
            if (f > 0)
                text += QLatin1Char(',');
            const QString &field = record[f];
            if (!needsQuotes(field)) {
                text += field;
                continue;
            }
            text += QLatin1Char('"');
            for (const QChar c : field) {
                if (c == QLatin1Char('"'))
                    text += QLatin1Char('"');
                text += c;
            }
            text += QLatin1Char('"');
        }
    }
    return text;
}

} // namespace tabulon
