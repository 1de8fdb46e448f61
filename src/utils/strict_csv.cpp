/*
 * Turns CSV into records in a single pass and writes records back as CSV. CsvScanner tracks the
 * quoting state and reports each field to a CsvSink as a range of offsets, then the end of the
 * record. RecordList is that sink: it compares each range with the cell at the same place in the
 * held rows, keeps the held text where they match, and passes the finished record to a
 * CsvHeldRows. Offsets count units of the scanned text, so the scanner and RecordList must be
 * given the same text in the same encoding.
 */
#include "utils/strict_csv.h"

#include <cstring>
#include <utility>

namespace tabulon {

// The base class is initialised first, so the printed text is formatted from `message` before that
// is moved into m_message.
CsvParseException::CsvParseException(int line, QString message, Kind kind)
    : std::runtime_error(QStringLiteral("CsvParseException(line %1): %2").arg(QString::number(line), message).toStdString())
    , m_line(line)
    , m_message(std::move(message))
    , m_kind(kind)
{
}

template <typename Unit>
CsvScanner<Unit>::CsvScanner(const Unit *text, qsizetype size, CsvDialect dialect, CsvSink &sink)
    : m_text(text)
    , m_size(size)
    , m_dialect(dialect)
    , m_sink(sink)
{
}

// Callers set m_position to the unit that ends the field first, since an empty or unquoted field
// ends there; in "a,,b" the middle field is the empty range [2, 2). A quoted field ends at
// m_fieldEnd instead, before its closing quote.
template <typename Unit>
void CsvScanner<Unit>::endField()
{
    switch (m_state) {
    case State::fieldStart:
        m_sink.field(m_position, m_position, false);
        break;
    case State::unquoted:
        m_sink.field(m_fieldBegin, m_position, false);
        break;
    case State::quoted:
    case State::closed:
        m_sink.field(m_fieldBegin, m_fieldEnd, m_doubledQuotes);
        break;
    }
    ++m_fieldsInRecord;
    m_state = State::fieldStart;
}

// The limit is looked at only after a line break, so a step never stops inside a record and the
// next one begins in State::fieldStart. With "a,b\nc" and `until` 1, the first call returns false
// at position 4; the second reads "c" and returns true.
template <typename Unit>
bool CsvScanner<Unit>::readUntil(qsizetype until)
{
    const Unit *text = m_text;
    const qsizetype size = m_size;
    qsizetype i = m_position;
    while (i < size) {
        if (m_state == State::quoted) {
            // The field's text runs to the next quote that is not doubled.
            while (i < size && text[i] != Unit('"'))
                ++i;
            if (i == size)
                break;
            // A doubled quote stays in the range and is only flagged: the six units "a""b" give
            // [1, 5), and the sink reduces the pair to one quote.
            if (i + 1 < size && text[i + 1] == Unit('"')) {
                m_doubledQuotes = true;
                i += 2;
                continue;
            }
            m_fieldEnd = i++;
            m_state = State::closed;
            continue;
        }
        const Unit c = text[i];
        if (c == Unit(',')) {
            m_position = i;
            endField();
            ++i;
            continue;
        }
        // The length of the break in units. It stays 0 for a lone CR that the dialect takes as
        // text, which then goes on below like any other character.
        int lineBreak = 0;
        if (c == Unit('\n'))
            lineBreak = 1;
        else if (c == Unit('\r'))
            lineBreak = i + 1 < size && text[i + 1] == Unit('\n') ? 2 : (m_dialect.loneCrEndsRecord ? 1 : 0);
        if (lineBreak > 0) {
            m_position = i;
            // A line holding only "" is in State::closed here, so it has content and gives a
            // record even where blank lines are skipped.
            if (recordHasContent() || !m_dialect.skipBlankLines) {
                endField();
                m_sink.endRecord();
            }
            m_fieldsInRecord = 0;
            ++m_line;
            i += lineBreak;
            if (i >= until) {
                m_position = i;
                return i >= size;
            }
            continue;
        }
        // After a closing quote only a comma, a line break or the end of the text may follow; a
        // space is refused too, and so is a lone CR where it does not end records.
        if (m_state == State::closed) {
            m_position = i;
            throw CsvParseException(m_line, QStringLiteral("unexpected text after a closing quote"),
                                    CsvParseException::Kind::textAfterClosingQuote);
        }
        // A quote opens a quoted field only as the field's first unit; in a"b it is plain text.
        if (m_state == State::fieldStart) {
            m_fieldBegin = i;
            if (c == Unit('"')) {
                m_fieldBegin = i + 1;
                m_doubledQuotes = false;
                m_state = State::quoted;
                ++i;
                continue;
            }
            m_state = State::unquoted;
        }
        ++i;
    }
    m_position = size;
    // Breaks inside quotes did not advance m_line, so the error names the line on which the record
    // began.
    if (m_state == State::quoted)
        throw CsvParseException(m_line, QStringLiteral("unterminated quoted field"),
                                CsvParseException::Kind::unterminatedQuotedField);
    // The last record needs no line break. "a," ends in State::fieldStart with one field counted,
    // so its second, empty field is still reported; after a final line break nothing is left to
    // report.
    if (recordHasContent()) {
        endField();
        m_sink.endRecord();
        m_fieldsInRecord = 0;
    }
    return true;
}

// The member templates are defined in this file alone, so a further unit type needs its own
// instantiation here.
template class CsvScanner<char>;
template class CsvScanner<char16_t>;

namespace {

// A field of the text, as its own text.
QString fieldText(const QString &text, qsizetype begin, qsizetype size)
{
    return text.mid(begin, size);
}

// The field's UTF-8 decoded as the whole text's decoding gave it: QString::fromUtf8 drops a byte
// order mark at the start of what it decodes, which in the whole text's decoding was the field's
// own character.
QString fieldText(const char *utf8, qsizetype size)
{
    // Each pass puts back one mark and decodes the rest anew, so a field that starts with two
    // marks keeps both.
    if (size >= 3 && std::memcmp(utf8, "\xEF\xBB\xBF", 3) == 0)
        return QChar(0xFEFF) + fieldText(utf8 + 3, size - 3);
    return QString::fromUtf8(utf8, size);
}

QString fieldText(const QByteArray &text, qsizetype begin, qsizetype size)
{
    return fieldText(text.constData() + begin, size);
}

bool sameText(const QString &held, const QString &text, qsizetype begin, qsizetype size)
{
    return QStringView(held) == QStringView(text).mid(begin, size);
}

bool sameText(const QString &held, const QByteArray &text, qsizetype begin, qsizetype size)
{
    return QtPrivate::equalStrings(QStringView(held), QUtf8StringView(text.constData() + begin, size));
}

// Records as lists of texts, over held rows as lists.
class ListRecords : public CsvHeldRows {
public:
    explicit ListRecords(const QList<QStringList> &held)
        : m_held(held)
    {
    }

    qsizetype heldRows() const override { return m_held.size(); }
    qsizetype heldCells(qsizetype row) const override { return m_held.at(row).size(); }
    QString heldCell(qsizetype row, qsizetype at) const override { return m_held.at(row).at(at); }
    void appendHeld(qsizetype row) override { m_records.append(m_held.at(row)); }
    void append(QStringList &&record) override { m_records.append(std::move(record)); }
    qsizetype records() const override { return m_records.size(); }

    // Without the room grown for more: the records are held through the whole import.
    QList<QStringList> take()
    {
        m_records.squeeze();
        return std::move(m_records);
    }

private:
    // A reference, not a copy: the held list must outlive this object.
    const QList<QStringList> &m_held;
    QList<QStringList> m_records;
};

// Builds the records from the text's UTF-16 (QString) or UTF-8 (QByteArray) into `records`.
template <typename Text>
class RecordList : public CsvSink {
public:
    RecordList(const Text &text, CsvHeldRows &records)
        : m_text(text)
        , m_records(records)
    {
        startRecord();
    }

    void field(qsizetype begin, qsizetype end, bool doubledQuotes) override
    {
        const qsizetype column = m_record.size();
        const bool hasHeld = m_heldRow >= 0 && column < m_records.heldCells(m_heldRow);
        const QString held = hasHeld ? m_records.heldCell(m_heldRow, column) : QString();
        // The cheap test, made on the raw units before any text is built. Fields with doubled
        // quotes must be unescaped first, and empty ones need the null check below, so both take
        // the longer way.
        if (hasHeld && !doubledQuotes && end > begin && sameText(held, m_text, begin, end - begin)) {
            m_record.append(held);
            return;
        }
        QString value = fieldText(m_text, begin, end - begin);
        if (doubledQuotes)
            value.replace(QLatin1String("\"\""), QLatin1String("\""));
        // The same text only: an empty one null or not as read.
        if (hasHeld && held == value && held.isNull() == value.isNull()) {
            m_record.append(held);
            return;
        }
        m_same = false;
        m_record.append(std::move(value));
    }
    void endRecord() override
    {
        m_width = m_record.size();
        // Matching fields are not enough: after a held row a,b,c, the record a,b matches in both
        // its fields but has two cells against three, so it is appended as new. m_same is tested
        // first because m_heldRow may be -1.
        if (m_same && m_records.heldCells(m_heldRow) == m_record.size())
            m_records.appendHeld(m_heldRow);
        else
            m_records.append(std::move(m_record));
        startRecord();
    }

private:
    // Room for as many fields as the last record had: a list grown field by field keeps about
    // twice the room it needs.
    void startRecord()
    {
        m_record = QStringList();
        m_record.reserve(m_width);
        // The count of records taken picks the held row to compare with, so each appendHeld or
        // append must raise records() by exactly one.
        const qsizetype at = m_records.records();
        m_heldRow = at < m_records.heldRows() ? at : -1;
        m_same = m_heldRow >= 0;
    }

    const Text &m_text;
    CsvHeldRows &m_records;
    // The held row at the record's place; -1 past them.
    qsizetype m_heldRow = -1;
    // Every field so far is the held row's.
    bool m_same = false;
    QStringList m_record;
    qsizetype m_width = 0;
};

} // namespace

QList<QStringList> StrictCsv::parse(const QString &text, CsvDialect dialect)
{
    return parse(text, dialect, {});
}

QList<QStringList> StrictCsv::parse(const QString &text, CsvDialect dialect, const QList<QStringList> &held)
{
    ListRecords records(held);
    RecordList<QString> list(text, records);
    CsvScanner<char16_t> scanner(reinterpret_cast<const char16_t *>(text.utf16()), text.size(), dialect, list);
    scanner.readUntil(text.size());
    return records.take();
}

QList<QStringList> StrictCsv::parseUtf8(const QByteArray &utf8, CsvDialect dialect, const QList<QStringList> &held)
{
    ListRecords records(held);
    parseUtf8Into(utf8, dialect, records);
    return records.take();
}

// When the scan fails, the records read before the malformed one have already been given to
// `records`.
void StrictCsv::parseUtf8Into(const QByteArray &utf8, CsvDialect dialect, CsvHeldRows &records)
{
    RecordList<QByteArray> list(utf8, records);
    CsvScanner<char> scanner(utf8.constData(), utf8.size(), dialect, list);
    scanner.readUntil(utf8.size());
}

namespace {

// CR counts as well as LF, so a written field reads back whole in either dialect.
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
        // Written as "", the record reads back through State::closed and is not taken for a blank
        // line.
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
                // Doubles each quote inside the field: a"b is written as "a""b".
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
