#pragma once

// The strict CSV reader: comma-separated, double-quoted fields. Unlike a lenient reader it refuses
// text after a closing quote and an unterminated quoted field, naming the line. Two dialects: the
// per-sheet data import's (any line break ends a record, blank lines are skipped) and the CSV sheet
// wizard's (CR LF or LF ends a record, a lone CR is text, a blank line is a record of one empty
// field). The writer of the per-sheet export beside it writes what the reader reads back to the
// same fields.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace tabulon {

// Malformed CSV. Printed as "CsvParseException(line N): message".
class CsvParseException : public std::runtime_error {
public:
    enum class Kind { textAfterClosingQuote, unterminatedQuotedField, malformed };

    CsvParseException(int line, QString message, Kind kind = Kind::malformed);
    // Counted from 1; blank lines count, line breaks inside quoted fields do not.
    int line() const { return m_line; }
    const QString &message() const { return m_message; }
    Kind kind() const { return m_kind; }

private:
    int m_line;
    QString m_message;
    Kind m_kind;
};

// How records end and what a blank line is.
struct CsvDialect {
    // On: CR, LF and CR LF each end a record. Off: CR LF and LF do; a lone CR is text of its field.
    bool loneCrEndsRecord = true;
    // On: a blank line gives no record. Off: it is a record of one empty field (an empty end of the
    // text still gives none).
    bool skipBlankLines = true;

    // The per-sheet data import's.
    static CsvDialect sheetImport() { return {}; }
    // The CSV sheet wizard's.
    static CsvDialect sheetWizard() { return {false, false}; }
};

// What CsvScanner finds, in text order.
class CsvSink {
public:
    virtual ~CsvSink() = default;
    // A field of the current record: its text is the units [begin, end) of the scanned text, the
    // quotes of a quoted field excluded; with `doubledQuotes`, each "" in it stands for one ".
    virtual void field(qsizetype begin, qsizetype end, bool doubledQuotes) = 0;
    // The current record ended, after at least one field.
    virtual void endRecord() = 0;
};

// The reader itself, over UTF-16 units (char16_t) or UTF-8 bytes (char: every unit the syntax
// looks at is ASCII, which no byte of a multi-byte UTF-8 sequence is). Resumable, so that a long
// text can be read in steps. The text and the sink must outlive the scanner.
template <typename Unit>
class CsvScanner {
public:
    CsvScanner(const Unit *text, qsizetype size, CsvDialect dialect, CsvSink &sink);

    // Reads records until one ends at or past the unit `until`, or until the text ends. True once
    // the whole text is read. Fails with CsvParseException; the scanner is then spent.
    bool readUntil(qsizetype until);
    // The unit reached: the start of the next record between steps.
    qsizetype position() const { return m_position; }

private:
    enum class State { fieldStart, unquoted, quoted, closed };

    void endField();
    bool recordHasContent() const { return m_fieldsInRecord > 0 || m_state != State::fieldStart; }

    const Unit *m_text;
    qsizetype m_size;
    CsvDialect m_dialect;
    CsvSink &m_sink;
    qsizetype m_position = 0;
    int m_line = 1;
    State m_state = State::fieldStart;
    qsizetype m_fieldBegin = 0;
    qsizetype m_fieldEnd = 0;
    bool m_doubledQuotes = false;
    int m_fieldsInRecord = 0;
};

extern template class CsvScanner<char>;
extern template class CsvScanner<char16_t>;

// The rows a parse compares its records with, and what takes the records (parseUtf8Into).
class CsvHeldRows {
public:
    virtual ~CsvHeldRows() = default;
    virtual qsizetype heldRows() const = 0;
    virtual qsizetype heldCells(qsizetype row) const = 0;
    virtual QString heldCell(qsizetype row, qsizetype at) const = 0;
    // The next record is the held row `row`, each of its fields that row's text.
    virtual void appendHeld(qsizetype row) = 0;
    // The next record, of its fields' texts (a held cell's text where it repeats it).
    virtual void append(QStringList &&record) = 0;
    // The records taken so far: the next one is compared with the held row at that place.
    virtual qsizetype records() const = 0;
};

class StrictCsv {
public:
    StrictCsv() = delete;

    // The records of the text, each a list of its fields as they stand (not trimmed; records may
    // differ in length), read in the dialect (by default the per-sheet import's, whose blank lines
    // are skipped). Fails with CsvParseException.
    static QList<QStringList> parse(const QString &text, CsvDialect dialect = CsvDialect::sheetImport());
    // The same records; a non-empty field equal to the one at its place in `held` (same record,
    // same field) is that text shared, and a record equal to its row there is that row, so that a
    // file repeating rows already held costs no second copy of them.
    static QList<QStringList> parse(const QString &text, CsvDialect dialect, const QList<QStringList> &held);
    // The same records from the text's UTF-8 (valid UTF-8: a text's, not a file's as it came),
    // each field as parse gives it from the decoded text, a byte order mark included.
    static QList<QStringList> parseUtf8(const QByteArray &utf8, CsvDialect dialect, const QList<QStringList> &held);
    // The same records given to `records`, over its held rows as parseUtf8 goes over `held`.
    static void parseUtf8Into(const QByteArray &utf8, CsvDialect dialect, CsvHeldRows &records);

    // The records as CSV, no header: "," between fields, CRLF between records (none after the
    // last). A field is put between double quotes (quotes inside doubled) only when it holds ",",
    // '"', CR or LF, or when it is the empty lone field of its record, which would otherwise be a
    // blank line and be skipped on reading.
    static QString write(const QList<QStringList> &records);
};

} // namespace tabulon
