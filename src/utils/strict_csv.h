#pragma once

// The strict CSV reader of the per-sheet data import: comma-separated, double-quoted fields,
// any line break between records. Unlike a lenient reader it refuses text after a closing quote
// and an unterminated quoted field, naming the line. The writer of the per-sheet export beside it
// writes what the reader reads back to the same fields.

#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace tabulon {

// Malformed CSV. Printed as "CsvParseException(line N): message".
class CsvParseException : public std::runtime_error {
public:
    CsvParseException(int line, QString message);
    // Counted from 1; blank lines count, line breaks inside quoted fields do not.
    int line() const { return m_line; }
    const QString &message() const { return m_message; }

private:
    int m_line;
    QString m_message;
};

class StrictCsv {
public:
    StrictCsv() = delete;

    // The records of the text, each a list of its fields as they stand (not trimmed; records may
    // differ in length). Blank lines are skipped. Fails with CsvParseException.
    static QList<QStringList> parse(const QString &text);

    // The records as CSV, no header: "," between fields, CRLF between records (none after the
    // last). A field is put between double quotes (quotes inside doubled) only when it holds ",",
    // '"', CR or LF, or when it is the empty lone field of its record, which would otherwise be a
    // blank line and be skipped on reading.
    static QString write(const QList<QStringList> &records);
};

} // namespace tabulon
