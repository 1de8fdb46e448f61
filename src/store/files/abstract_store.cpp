#include "store/files/abstract_store.h"

#include "model/file_update.h"
#include "store/files/journal_state.h"
#include "utils/column_texts.h"
#include "utils/json.h"
#include "utils/logger.h"
#include "utils/text_blocks.h"
#include "utils/worker.h"

#include <QHash>
#include <QStringEncoder>

#include <algorithm>
#include <cstring>
#include <functional>

namespace tabulon {

FilesStoreException::FilesStoreException(const QString &message, Kind kind, bool diskFull)
    : LocalFileException(kind, message, diskFull)
{
}

bool AbstractFilesStore::refusedWhenClosed(const char *operation) const
{
    if (!m_closed)
        return false;
    Logger::debug(QStringLiteral("files store closed: ") + QString::fromLatin1(operation) + QStringLiteral(" refused"));
    return true;
}

QCoro::Task<JournalState> AbstractFilesStore::loadJournal()
{
    JournalState journal;
    journal.records = co_await loadSheetUpdates();
    co_return journal;
}

QCoro::Task<AbstractFilesStore::WaitingRecords> AbstractFilesStore::loadWaitingRecords()
{
    WaitingRecords waiting;
    waiting.records = co_await loadSheetUpdates();
    co_return waiting;
}

QCoro::Task<> AbstractFilesStore::markSheetUpdatesSent(int count)
{
    for (int i = 0; i < count; ++i)
        co_await removeSheetUpdate();
}

QCoro::Task<AbstractFilesStore::OldestMarked> AbstractFilesStore::markOldestSent(FileUpdate oldest, SentCount count)
{
    OldestMarked result;
    QList<FileUpdate> journal = co_await loadSheetUpdates();
    if (journal.isEmpty() || !(journal.constFirst() == oldest))
        co_return result;
    result.found = true;
    result.marked = journal.mid(0, count(journal));
    // Let go of the journal before the store moves its head: a reader still holding the records
    // would have the store copy them all.
    journal = QList<FileUpdate>();
    co_await markSheetUpdatesSent(int(result.marked.size()));
    co_return result;
}

QCoro::Task<> AbstractFilesStore::dropSentSheetUpdates(int count, QList<SheetCopy> copies)
{
    Q_UNUSED(count);
    for (SheetCopy &copy : copies)
        co_await saveSheetFile(copy.sheetName, std::move(copy.rows));
}

QCoro::Task<> AbstractFilesStore::removeFiles(QStringList names)
{
    for (const QString &name : std::as_const(names))
        co_await removeFile(name);
}

QList<FileUpdate> AbstractFilesStore::decodeJournal(const QByteArray &utf8)
{
    QList<FileUpdate> updates;
    if (utf8.isEmpty())
        return updates;
    // A journal that does not decode is a damaged local file, as the disk store reports it.
    try {
        const Json array = json::parse(utf8);
        if (!array.is_array())
            throw JsonTypeError(QStringLiteral("Type error: the journal should hold an array, found %1")
                                    .arg(QString::fromLatin1(array.type_name())));
        updates.reserve(qsizetype(array.size()));
        for (const Json &element : array)
            updates.append(FileUpdate::fromJson(element));
    } catch (const JsonParseError &e) {
        throw FilesStoreException(QStringLiteral("The journal: ") + QString::fromUtf8(e.what()),
                                  FilesStoreException::Kind::damaged);
    } catch (const JsonTypeError &e) {
        throw FilesStoreException(QStringLiteral("The journal: ") + QString::fromUtf8(e.what()),
                                  FilesStoreException::Kind::damaged);
    }
    return updates;
}

QByteArray AbstractFilesStore::encodeJournal(const QList<FileUpdate> &updates)
{
    Json array = Json::array();
    for (const FileUpdate &update : updates)
        array.push_back(update.toJson());
    return json::dumpUtf8(array);
}

namespace {

// Reads a sheet copy's rows straight from the text, without a document of its values in between:
// at 100,000 rows the document was most of a start's work. Fails as a document's reading would:
// a malformed text first, then the first value of the wrong type in the text's order.
class SheetRowsReader final : public nlohmann::json_sax<Json> {
public:
    SheetMatrix rows;

    bool null() override { return other("null"); }
    bool boolean(bool) override { return other("boolean"); }
    bool number_integer(number_integer_t) override { return other("number"); }
    bool number_unsigned(number_unsigned_t) override { return other("number"); }
    bool number_float(number_float_t, const string_t &) override { return other("number"); }
    bool binary(binary_t &) override { return other("binary"); }
    bool string(string_t &text) override
    {
        if (!m_failure && m_depth == 2) {
            const qsizetype column = m_row.size();
            m_row.append(m_texts.share(column, m_blocks.fromUtf8(QByteArrayView(text.data(), qsizetype(text.size())))));
            return true;
        }
        return other("string");
    }
    bool start_object(std::size_t) override
    {
        other("object");
        ++m_depth;
        return true;
    }
    bool key(string_t &) override { return true; }
    bool end_object() override
    {
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (!m_failure && m_depth == 2)
            other("array");
        ++m_depth;
        return true;
    }
    bool end_array() override
    {
        --m_depth;
        if (!m_failure && m_depth == 1) {
            // The texts go into the row's block; the list stays, with its room, for the next row.
            rows.append(std::move(m_row));
            m_row.clear();
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) override
    {
        throw JsonParseError(QString::fromUtf8(error.what()));
    }

    // The first value of the wrong type, once the whole text is known to be well formed.
    void throwFailure() const
    {
        if (m_failure)
            throw JsonTypeError(*m_failure);
    }
    bool failed() const { return m_failure.has_value(); }
    const ColumnTexts &texts() const { return m_texts; }

private:
    // A value that is not the one its place wants; the rest of the text is still read for its form.
    bool other(const char *type)
    {
        if (m_failure)
            return true;
        if (m_depth == 0)
            m_failure = QStringLiteral("Type error: a sheet copy should hold an array, found %1").arg(QLatin1String(type));
        else if (m_depth == 1)
            m_failure = QStringLiteral("Type error: \"sheet row\" should be a list, found %1").arg(QLatin1String(type));
        else if (m_depth == 2)
            m_failure = QStringLiteral("Type error: \"sheet row\" should be a text, found %1").arg(QLatin1String(type));
        return true;
    }

    int m_depth = 0;
    QStringList m_row;
    ColumnTexts m_texts;
    TextBlocks m_blocks;
    std::optional<QString> m_failure;
};

// The length of the UTF-8 sequence at `p` when it is one the JSON reader takes (RFC 3629: no
// overlong form, no surrogate, nothing past U+10FFFF), else 0.
int validUtf8Length(const unsigned char *p, const unsigned char *end)
{
    const auto in = [](unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; };
    const unsigned char c = p[0];
    const qsizetype left = end - p;
    if (in(c, 0xC2, 0xDF))
        return left >= 2 && in(p[1], 0x80, 0xBF) ? 2 : 0;
    if (in(c, 0xE0, 0xEF)) {
        if (left < 3)
            return 0;
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = c == 0xED ? 0x9F : 0xBF;
        return in(p[1], low, high) && in(p[2], 0x80, 0xBF) ? 3 : 0;
    }
    if (in(c, 0xF0, 0xF4)) {
        if (left < 4)
            return 0;
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
        return in(p[1], low, high) && in(p[2], 0x80, 0xBF) && in(p[3], 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// The copy read straight from its bytes when it is a list of lists of texts without \u escapes,
// the way the store writes it: the same rows, sharing and room as SheetRowsReader gives them, at
// a fraction of the JSON library's cost. False for any other text (malformed, another type, a \u
// escape, a byte-order mark), which SheetRowsReader then reads, failures and all.
bool readPlainSheetRows(const char *begin, const char *end, SheetMatrix &rows, ColumnTexts &texts)
{
    const auto *p = reinterpret_cast<const unsigned char *>(begin);
    const auto *const last = reinterpret_cast<const unsigned char *>(end);
    const auto skip = [&] {
        while (p < last && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    };
    const auto take = [&](unsigned char c) {
        if (p < last && *p == c) {
            ++p;
            skip();
            return true;
        }
        return false;
    };
    std::string unescaped;
    // The copy's texts side by side in shared blocks: an allocation each cost as much as them.
    TextBlocks blocks;
    constexpr qsizetype kProbed = 256;
    QString probe;
    probe.reserve(kProbed);
    // One list for every row: its texts go into the row's block.
    QStringList row;
    skip();
    if (!take('['))
        return false;
    if (!take(']')) {
        do {
            if (!take('['))
                return false;
            row.clear();
            if (!take(']')) {
                do {
                    if (p == last || *p != '"')
                        return false;
                    const unsigned char *const start = ++p;
                    bool escaped = false;
                    while (p < last && *p != '"') {
                        if (*p == '\\') {
                            escaped = true;
                            p += 2;
                        } else if (*p < 0x80) {
                            if (*p < 0x20)
                                return false;
                            ++p;
                        } else if (const int length = validUtf8Length(p, last)) {
                            p += length;
                        } else {
                            return false;
                        }
                    }
                    if (p >= last)
                        return false;
                    const qsizetype column = row.size();
                    const qsizetype length = p - start;
                    if (!escaped && length > 0 && length <= kProbed && texts.sharing(column)) {
                        // Looked up in a scratch string first: most texts of a shared column
                        // were met before and need no string of their own.
                        qsizetype ascii = 0;
                        while (ascii < length && start[ascii] < 0x80)
                            ++ascii;
                        if (ascii == length) {
                            probe.resize(length);
                            char16_t *into = reinterpret_cast<char16_t *>(probe.data());
                            for (qsizetype i = 0; i < length; ++i)
                                into[i] = start[i];
                            row.append(texts.shareMade(column, probe, [&] {
                                return blocks.copy(probe);
                            }));
                            ++p;
                            skip();
                            continue;
                        }
                    }
                    QString text;
                    if (!escaped) {
                        text = blocks.fromUtf8(QByteArrayView(start, length));
                    } else {
                        unescaped.clear();
                        for (const unsigned char *c = start; c < p; ++c) {
                            if (*c != '\\') {
                                unescaped.push_back(char(*c));
                                continue;
                            }
                            switch (*++c) {
                            case '"': unescaped.push_back('"'); break;
                            case '\\': unescaped.push_back('\\'); break;
                            case '/': unescaped.push_back('/'); break;
                            case 'b': unescaped.push_back('\b'); break;
                            case 'f': unescaped.push_back('\f'); break;
                            case 'n': unescaped.push_back('\n'); break;
                            case 'r': unescaped.push_back('\r'); break;
                            case 't': unescaped.push_back('\t'); break;
                            default: return false;
                            }
                        }
                        text = blocks.fromUtf8(QByteArrayView(unescaped.data(), qsizetype(unescaped.size())));
                    }
                    ++p;
                    skip();
                    row.append(texts.share(row.size(), text));
                } while (take(','));
                if (!take(']'))
                    return false;
            }
            rows.append(std::move(row));
        } while (take(','));
        if (!take(']'))
            return false;
    }
    return p == last;
}

} // namespace

SheetMatrix AbstractFilesStore::decodeSheetRows(const QByteArray &utf8)
{
    SheetMatrix plain;
    ColumnTexts texts;
    if (readPlainSheetRows(utf8.constData(), utf8.constData() + utf8.size(), plain, texts)) {
        plain.squeeze();
        return plain;
    }
    SheetRowsReader reader;
    Json::sax_parse(utf8.constData(), utf8.constData() + utf8.size(), &reader);
    reader.throwFailure();
    // The list grew by doubling; the copy is kept as long as its sheet.
    reader.rows.squeeze();
    return std::move(reader.rows);
}

namespace {

// Where a copy's text can be cut into two that read as arrays of their own: the comma of the
// first "],[" past the middle, a row boundary as the store writes its copies. Found there, the
// same bytes may also lie inside a text or a nested list; the halves then fail to read (the first
// ends inside a text or an open list) or read as rows that the whole holds too, so a wrong place
// costs a reading of the whole, never a different result.
std::optional<qsizetype> rowBoundaryPastMiddle(const QByteArray &utf8)
{
    const qsizetype found = utf8.indexOf("],[", utf8.size() / 2);
    if (found < 0)
        return std::nullopt;
    return found + 1;
}

// One half's rows and the texts its columns share, or nothing when the half does not read as a
// copy of at least one row.
struct SheetRowsHalf {
    SheetMatrix rows;
    ColumnTexts texts;
};

std::optional<SheetRowsHalf> decodeHalf(const char *begin, const char *end)
{
    SheetRowsHalf plain;
    if (readPlainSheetRows(begin, end, plain.rows, plain.texts)) {
        if (plain.rows.isEmpty())
            return std::nullopt;
        return plain;
    }
    SheetRowsReader reader;
    try {
        Json::sax_parse(begin, end, &reader);
    } catch (const JsonParseError &) {
        return std::nullopt;
    }
    if (reader.failed() || reader.rows.isEmpty())
        return std::nullopt;
    return SheetRowsHalf{std::move(reader.rows), reader.texts()};
}

// The second half's rows sharing the first half's strings for the texts both met, as one reading
// of the whole would have them.
void shareTextsOfFirstHalf(const SheetRowsHalf &first, SheetRowsHalf &second)
{
    for (qsizetype column = 0; column < second.texts.columns(); ++column) {
        const QSet<QString> *kept = first.texts.sharedTexts(column);
        const QSet<QString> *met = second.texts.sharedTexts(column);
        if (!kept || !met || kept->isEmpty() || met->isEmpty())
            continue;
        QHash<const QChar *, QString> replaced;
        for (const QString &text : *met) {
            const auto found = kept->constFind(text);
            if (found != kept->constEnd() && found->constData() != text.constData())
                replaced.insert(text.constData(), *found);
        }
        if (replaced.isEmpty())
            continue;
        for (qsizetype r = 0; r < second.rows.size(); ++r) {
            if (column >= second.rows.rowSize(r))
                continue;
            const auto found = replaced.constFind(second.rows.lend(r, column)->constData());
            if (found != replaced.constEnd())
                second.rows.setCell(r, column, *found);
        }
    }
}

} // namespace

QCoro::Task<SheetMatrix> AbstractFilesStore::decodeSheetRowsOnWorkers(QByteArray utf8, qsizetype splitFrom)
{
    // Every job is named before it is awaited: a temporary in an awaited expression is not
    // safe with this compiler.
    struct Cut {
        QByteArray text;
        QByteArray second;
        qsizetype at = -1;
    };
    auto made = std::make_shared<Cut>();
    made->text = std::move(utf8);
    if (made->text.size() >= splitFrom) {
        // The first half is read in the text itself, its cut comma made its closing bracket for
        // the time of the reading; the second is copied behind an opening one.
        auto cut = [made] {
            if (const std::optional<qsizetype> at = rowBoundaryPastMiddle(made->text)) {
                made->at = *at;
                made->second.reserve(made->text.size() - *at);
                made->second.append('[');
                made->second.append(made->text.constData() + *at + 1, made->text.size() - *at - 1);
                made->text.detach();
            }
        };
        co_await onWorker(std::move(cut));
    }
    if (made->at >= 0) {
        auto readSecond = [made] { return decodeHalf(made->second.cbegin(), made->second.cend()); };
        auto readFirst = [made] {
            char *text = made->text.data();
            text[made->at] = ']';
            std::optional<SheetRowsHalf> read = decodeHalf(text, text + made->at + 1);
            text[made->at] = ',';
            return read;
        };
        QCoro::Task<std::optional<SheetRowsHalf>> secondHalf = onWorker(std::move(readSecond));
        std::optional<SheetRowsHalf> first = co_await onWorker(std::move(readFirst));
        std::optional<SheetRowsHalf> second = co_await secondHalf;
        if (first && second) {
            auto join = [first = std::move(*first), second = std::move(*second)]() mutable {
                shareTextsOfFirstHalf(first, second);
                SheetMatrix rows;
                rows.reserve(first.rows.size() + second.rows.size());
                rows.append(std::move(first.rows));
                rows.append(std::move(second.rows));
                return rows;
            };
            SheetMatrix rows = co_await onWorker(std::move(join));
            co_return rows;
        }
        // Read whole again, for the failure a single reading gives (or, should the cut have been
        // wrong, its rows).
        made->second = QByteArray();
    }
    auto whole = [made] { return decodeSheetRows(made->text); };
    SheetMatrix rows = co_await onWorker(std::move(whole));
    co_return rows;
}

namespace {

// A sheet copy is written after every read of its sheet, so it is written straight as text, byte
// for byte what the JSON library would write: UTF-8 as is, quotes, backslashes and control
// characters escaped, nothing else.
class SheetRowsWriter {
public:
    explicit SheetRowsWriter(qsizetype expected) { m_bytes.resize(std::max<qsizetype>(expected, 64)); }
    // Hands the text to `write` whenever a piece of `piece` bytes is full, so that no more than a
    // piece is ever held; finish() hands the rest.
    SheetRowsWriter(qsizetype piece, const std::function<void(QByteArrayView)> &write) : m_write(&write)
    {
        m_bytes.resize(std::max<qsizetype>(piece, kSmallestPiece));
    }

    void put(char c)
    {
        *room(1) = c;
        ++m_size;
    }
    void put(const char *text, qsizetype length)
    {
        std::memcpy(room(length), text, size_t(length));
        m_size += length;
    }

    void putString(QStringView text)
    {
        put('"');
        qsizetype run = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            if (QChar::isSurrogate(c)) {
                if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                    ++i;
                    continue;
                }
                // A lone surrogate, written "?" as toUtf8() writes it.
                putUtf8(text.sliced(run, i - run));
                run = i + 1;
                put('?');
                continue;
            }
            if (c >= 0x20 && c != u'"' && c != u'\\')
                continue;
            putUtf8(text.sliced(run, i - run));
            run = i + 1;
            putEscaped(char(c));
        }
        putUtf8(text.sliced(run));
        put('"');
    }

    void finish()
    {
        if (m_size > 0)
            flush();
    }

    // The in-memory store keeps the text as long as its sheet: without the room grown for it
    // (half of it after a doubling; a shrink in place).
    QByteArray take()
    {
        m_bytes.truncate(m_size);
        m_bytes.squeeze();
        return std::move(m_bytes);
    }

private:
    // An escape, or a character and its pair, always fits in a piece.
    static constexpr qsizetype kSmallestPiece = 16;

    char *room(qsizetype length)
    {
        if (m_write && m_size > 0 && m_size + length > m_bytes.size())
            flush();
        if (m_size + length > m_bytes.size())
            m_bytes.resize(std::max(m_bytes.size() * 2, m_size + length));
        return m_bytes.data() + m_size;
    }

    void flush()
    {
        (*m_write)(QByteArrayView(m_bytes.constData(), m_size));
        m_size = 0;
    }

    void putUtf8(QStringView text)
    {
        while (!text.isEmpty()) {
            qsizetype length = text.size();
            if (m_write) {
                // As much of the text as the piece's room takes (the encoder asks 3 bytes a unit
                // and 3 more).
                qsizetype fits = (m_bytes.size() - m_size) / 3 - 1;
                if (fits < 2 && fits < length) {
                    flush();
                    fits = m_bytes.size() / 3 - 1;
                }
                length = std::min(length, fits);
                // The encoder is stateless: a pair split between two runs would come out "??".
                if (length < text.size() && QChar::isHighSurrogate(text[length - 1].unicode()))
                    --length;
            }
            const QStringView run = text.first(length);
            char *start = room(m_utf8.requiredSpace(run.size()));
            m_size += m_utf8.appendToBuffer(start, run) - start;
            text = text.sliced(length);
        }
    }

    void putEscaped(char c)
    {
        switch (c) {
        case '"': put("\\\"", 2); break;
        case '\\': put("\\\\", 2); break;
        case '\b': put("\\b", 2); break;
        case '\f': put("\\f", 2); break;
        case '\n': put("\\n", 2); break;
        case '\r': put("\\r", 2); break;
        case '\t': put("\\t", 2); break;
        default: {
            static const char digits[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', digits[(c >> 4) & 0xf], digits[c & 0xf]};
            put(escaped, 6);
        }
        }
    }

    QByteArray m_bytes;
    qsizetype m_size = 0;
    const std::function<void(QByteArrayView)> *m_write = nullptr;
    // Stateless: every run is whole, its surrogates paired.
    QStringEncoder m_utf8{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
};

void putSheetRows(SheetRowsWriter &writer, const SheetMatrix &rows)
{
    writer.put('[');
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (r > 0)
            writer.put(',');
        writer.put('[');
        const SheetMatrix::Row &row = rows.at(r);
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (c > 0)
                writer.put(',');
            writer.putString(*row.lend(c));
        }
        writer.put(']');
    }
    writer.put(']');
}

} // namespace

QByteArray AbstractFilesStore::encodeSheetRows(const SheetMatrix &rows)
{
    qsizetype expected = 2;
    if (!rows.isEmpty())
        expected += rows.size() * (rows.at(0).size() * 12 + 3);
    SheetRowsWriter writer(expected);
    putSheetRows(writer, rows);
    return writer.take();
}

void AbstractFilesStore::writeSheetRows(const SheetMatrix &rows, qsizetype piece,
                                        const std::function<void(QByteArrayView)> &write)
{
    SheetRowsWriter writer(piece, write);
    putSheetRows(writer, rows);
    writer.finish();
}

} // namespace tabulon
