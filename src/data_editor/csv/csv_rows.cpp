#include "data_editor/csv/csv_rows.h"

#include "utils/strict_csv.h"
#include "utils/worker.h"

#include <QByteArrayView>

#include <limits>

namespace tabulon {

CsvReadException::CsvReadException(Reason reason, int line)
    : std::runtime_error(reason == Reason::notUtf8 ? std::string("CSV file: not UTF-8 text")
                         : reason == Reason::unterminatedQuotedField
                             ? "CSV file: unterminated quoted field at line " + std::to_string(line)
                             : "CSV file: text after a closing quote at line " + std::to_string(line))
    , m_reason(reason)
    , m_line(line)
{
}

// Records the scanner's fields as places in the bytes.
class CsvRowsBuilder : public CsvSink {
public:
    CsvRowsBuilder(CsvRows &rows, qsizetype offset) : m_rows(rows), m_offset(offset) {}

    void field(qsizetype begin, qsizetype end, bool doubledQuotes) override
    {
        begin += m_offset;
        end += m_offset;
        if (doubledQuotes) {
            const qsizetype start = m_rows.m_undoubled.size();
            const QByteArrayView text(m_rows.m_bytes.constData() + begin, end - begin);
            for (qsizetype i = 0; i < text.size(); ++i) {
                m_rows.m_undoubled.append(text[i]);
                if (text[i] == '"')
                    ++i;
            }
            m_rows.m_begins.push_back(quint32(start) | CsvRows::kUndoubled);
            m_rows.m_ends.push_back(quint32(m_rows.m_undoubled.size()));
            return;
        }
        m_rows.m_begins.push_back(quint32(begin));
        m_rows.m_ends.push_back(quint32(end));
    }

    void endRecord() override
    {
        const auto fields = quint32(m_rows.m_begins.size());
        m_rows.m_longestRow = std::max(m_rows.m_longestRow, qsizetype(fields - m_rows.m_rowStarts.back()));
        m_rows.m_rowStarts.push_back(fields);
    }

private:
    CsvRows &m_rows;
    qsizetype m_offset;
};

CsvRows CsvRows::parse(QByteArray bytes)
{
    // Offsets are 31 bits wide; the service takes far less than that anyway.
    if (bytes.size() >= qsizetype(kUndoubled))
        throw std::length_error("CSV file over 2 GiB");
    CsvRows rows;
    rows.m_bytes = std::move(bytes);
    const QByteArray &text = rows.m_bytes;
    const qsizetype offset = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;

    // Checked whole before any row is read, so that a bad byte is reported as such wherever it is.
    // The separators are counted on the way: the index is made once at its full size, not grown
    // by doubling through copies of megabytes.
    const QByteArrayView whole(text.constData() + offset, text.size() - offset);
    if (!whole.isValidUtf8())
        throw CsvReadException(CsvReadException::Reason::notUtf8, 0);
    qsizetype separators = 0;
    qsizetype lineFeeds = 0;
    for (const char c : whole) {
        separators += c == ',' ? 1 : 0;
        lineFeeds += c == '\n' ? 1 : 0;
    }
    // Commas and line feeds inside quotes make these bounds, never too small.
    rows.m_begins.reserve(size_t(separators + lineFeeds + 1));
    rows.m_ends.reserve(size_t(separators + lineFeeds + 1));
    rows.m_rowStarts.reserve(size_t(lineFeeds + 2));

    CsvRowsBuilder builder(rows, offset);
    CsvScanner<char> scanner(text.constData() + offset, text.size() - offset, CsvDialect::sheetWizard(), builder);
    try {
        while (!scanner.readUntil(whole.size()))
            ;
    } catch (const CsvParseException &e) {
        throw CsvReadException(e.kind() == CsvParseException::Kind::unterminatedQuotedField
                                   ? CsvReadException::Reason::unterminatedQuotedField
                                   : CsvReadException::Reason::textAfterClosingQuote,
                               e.line());
    }
    return rows;
}

QCoro::Task<CsvRows> CsvRows::read(QByteArray bytes)
{
    // Named, then moved: g++ 12 destroys a lambda temporary of a co_await expression twice.
    auto parseBytes = [bytes = std::move(bytes)]() mutable { return parse(std::move(bytes)); };
    co_return co_await onWorker(std::move(parseBytes));
}

QString CsvRows::value(qsizetype row, qsizetype column) const
{
    if (column < 0 || column >= fieldCount(row))
        return {};
    const size_t field = size_t(m_rowStarts[size_t(row)] + quint32(column));
    const quint32 begin = m_begins[field];
    const quint32 end = m_ends[field];
    if (begin & kUndoubled) {
        const quint32 start = begin & ~kUndoubled;
        return QString::fromUtf8(m_undoubled.constData() + start, qsizetype(end - start));
    }
    return QString::fromUtf8(m_bytes.constData() + begin, qsizetype(end - begin));
}

QStringList CsvRows::row(qsizetype row) const
{
    QStringList values;
    const qsizetype count = fieldCount(row);
    values.reserve(count);
    for (qsizetype column = 0; column < count; ++column)
        values.append(value(row, column));
    return values;
}

qsizetype CsvRows::heldBytes() const
{
    return m_bytes.capacity() + m_undoubled.capacity()
        + qsizetype((m_begins.capacity() + m_ends.capacity() + m_rowStarts.capacity()) * sizeof(quint32));
}

} // namespace tabulon
