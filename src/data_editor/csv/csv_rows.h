#pragma once

// The rows of a CSV file as the sheet wizard reads it, held compactly: the file's own UTF-8 bytes
// and, for each field, where its text lies in them. A field costs 8 bytes beside the file, where a
// QString per field would cost about 70. Screens library (the wizard's).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <vector>

namespace tabulon {

// A file the wizard cannot read as CSV, with the reason a user can act on.
class CsvReadException : public std::runtime_error {
public:
    enum class Reason { notUtf8, unterminatedQuotedField, textAfterClosingQuote };

    CsvReadException(Reason reason, int line);
    Reason reason() const { return m_reason; }
    // The line of the quote at fault (counted as CsvParseException counts); 0 for notUtf8.
    int line() const { return m_line; }

private:
    Reason m_reason;
    int m_line;
};

class CsvRows {
public:
    CsvRows() = default;

    // Reads UTF-8 bytes (a leading byte-order mark skipped) in the wizard's dialect: CR LF or LF
    // ends a row, a lone CR stays in its field, a blank line is a row of one empty field, an empty
    // end of the text gives no row, and every field keeps its text exactly as the file holds it.
    // The work runs on a worker: the window's thread only waits for the rows. Fails with
    // CsvReadException. The bytes are shared, not copied.
    static QCoro::Task<CsvRows> read(QByteArray bytes);

    qsizetype rowCount() const { return qsizetype(m_rowStarts.size()) - 1; }
    bool isEmpty() const { return rowCount() <= 0; }
    // The number of fields of the row (at least one).
    qsizetype fieldCount(qsizetype row) const { return qsizetype(m_rowStarts[size_t(row) + 1] - m_rowStarts[size_t(row)]); }
    // The field's text; an empty text past the row's last field.
    QString value(qsizetype row, qsizetype column) const;
    QStringList row(qsizetype row) const;
    // The number of fields of the longest row; 0 without rows.
    qsizetype longestRow() const { return m_longestRow; }
    // The bytes the rows keep alive: the file's, the undoubled quoted fields' and the index's.
    qsizetype heldBytes() const;

private:
    friend class CsvRowsBuilder;
    // What read does, on the calling thread.
    static CsvRows parse(QByteArray bytes);
    // A begin with this bit set lies in m_undoubled.
    static constexpr quint32 kUndoubled = 0x80000000u;

    QByteArray m_bytes;
    QByteArray m_undoubled;
    std::vector<quint32> m_begins;
    std::vector<quint32> m_ends;
    // The index of each row's first field, then the number of fields.
    std::vector<quint32> m_rowStarts{0};
    qsizetype m_longestRow = 0;
};

} // namespace tabulon
