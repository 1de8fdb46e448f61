/*
 * Reads, checks and writes JSON text for the rest of the program. Parsing and type failures of the
 * JSON library leave here as the project's own error types, and the typed readers all go through
 * one member lookup, then check the type before taking the value. Writing has two routes that must
 * agree byte for byte: the library's dump for ordinary values, and hand-written rows for large
 * lists. The row route dumps a value holding placeholder strings, cuts that text at each one, and
 * puts the rows in between, either into one buffer or piece by piece through a reader. The reader
 * depends on lengths counted ahead, so each counting function mirrors a writing function and the
 * two have to change together.
 */
#include "utils/json.h"
#include "utils/json_rows_text.h"

#include <algorithm>
#include <cstring>

namespace tabulon {

JsonTypeError::JsonTypeError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

JsonParseError::JsonParseError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

namespace json {

namespace {

QString keyName(std::string_view key)
{
    // The length is passed along because a string_view need not end in a zero byte.
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}

// Being noreturn, it lets the readers take the value right after their type check without an else
// branch.
[[noreturn]] void wrongType(std::string_view key, const char *expected, const Json &found)
{
    throw JsonTypeError(QStringLiteral("Type error: \"%1\" should be %2, found %3")
                            .arg(keyName(key), QString::fromLatin1(expected), QString::fromLatin1(found.type_name())));
}

// Gives nullptr only for an absent key; a member that is JSON null comes back as a real pointer,
// which lets callers treat the two alike or apart. The pointer leads into `value` and lasts no
// longer than it does.
const Json *find(const Json &value, std::string_view key)
{
    if (!value.is_object())
        throw JsonTypeError(QStringLiteral("Type error: expected an object holding \"%1\"").arg(keyName(key)));
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

} // namespace

Json parse(const QByteArray &utf8)
{
    try {
        // The whole range has to be one JSON value, so empty input fails as well and ends in the
        // catch below.
        return Json::parse(utf8.constData(), utf8.constData() + utf8.size());
    } catch (const Json::exception &e) {
        throw JsonParseError(QString::fromUtf8(e.what()));
    }
}

Json parse(const QString &text)
{
    return parse(text.toUtf8());
}

QByteArray dumpUtf8(const Json &value)
{
    // Indent -1 gives the compact form, and false leaves characters beyond ASCII as plain UTF-8.
    // The replace handler puts a replacement character where a string holds invalid UTF-8; the
    // library's default would throw there.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

namespace {

void appendString(QByteArray &out, QStringView text)
{
    out += '"';
    appendEscapedUtf8(out, text.toUtf8());
    out += '"';
}

// A row of `cells` texts, cellAt(c) giving each.
template <typename CellAt>
void appendCells(QByteArray &out, qsizetype cells, CellAt cellAt)
{
    out += '[';
    for (qsizetype c = 0; c < cells; ++c) {
        if (c > 0)
            out += ',';
        appendString(out, cellAt(c));
    }
    out += ']';
}

void appendRow(QByteArray &out, const QStringList &row)
{
    appendCells(out, row.size(), [&row](qsizetype c) { return QStringView(row.at(c)); });
}

// What appendString writes for one byte of the text's UTF-8.
qint64 escapedLength(uchar byte)
{
    switch (byte) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
        return 2;
    default:
        return byte < 0x20 ? 6 : 1;
    }
}

// The length appendString gives the text, without writing it.
qint64 stringLength(QStringView text)
{
    // Starts at 2 for the quotes. A text of a and one double quote gives 2 + 1 + 2 = 5.
    qint64 length = 2;
    for (const QChar unit : text) {
        // Up to here one unit was one UTF-8 byte, which no longer holds, so the count starts
        // afresh over the whole text. For "aé" the 3 reached after the a is dropped, and 2 + 1 + 2
        // gives 5.
        if (unit.unicode() >= 0x80) {
            // Lone surrogates included: counted from the very bytes appendString writes.
            length = 2;
            for (const char c : text.toUtf8())
                length += escapedLength(uchar(c));
            return length;
        }
        length += escapedLength(uchar(unit.unicode()));
    }
    return length;
}

// A list of rows as a RowsText reads them.
class ListTextRows : public TextRows {
public:
    explicit ListTextRows(QList<QStringList> rows)
        : m_rows(std::move(rows))
    {
    }

    qsizetype size() const override { return m_rows.size(); }
    qsizetype cells(qsizetype row) const override { return m_rows.at(row).size(); }
    // The view points into a string of m_rows, which is const and so keeps its strings in place
    // for the life of this object.
    QStringView cell(qsizetype row, qsizetype at) const override { return m_rows.at(row).at(at); }

private:
    const QList<QStringList> m_rows;
};

qint64 rowLength(const TextRows &rows, qsizetype row)
{
    const qsizetype cells = rows.cells(row);
    // Two brackets and a comma between cells; max keeps an empty row at 2 rather than 1. The row
    // ["a","b"] counts 2 + 1 + 3 + 3 = 9.
    qint64 length = 2 + std::max<qsizetype>(cells - 1, 0);
    for (qsizetype c = 0; c < cells; ++c)
        length += stringLength(rows.cell(row, c));
    return length;
}

void appendRow(QByteArray &out, const TextRows &rows, qsizetype row)
{
    appendCells(out, rows.cells(row), [&rows, row](qsizetype c) { return rows.cell(row, c); });
}

QList<std::shared_ptr<const TextRows>> textRowsOf(QList<QList<QStringList>> lists)
{
    QList<std::shared_ptr<const TextRows>> rows;
    rows.reserve(lists.size());
    // The loop variable is a non-const reference so that each list can be moved out of the
    // by-value parameter, not copied.
    for (QList<QStringList> &list : lists)
        rows.append(std::make_shared<const ListTextRows>(std::move(list)));
    return rows;
}

// The value's text cut at the place of each list of rows: one piece more than lists. `who`
// names the caller in the failure of a list without its place.
QList<QByteArray> textAroundLists(const Json &value, qsizetype lists, const char *who)
{
    // The placeholders appear here in escaped form. They are found again only because appendString
    // escapes them exactly as the library does, lower-case hex digits included.
    const QByteArray skeleton = dumpUtf8(value);
    QList<QByteArray> around;
    qsizetype from = 0;
    for (int i = 0; i < lists; ++i) {
        QByteArray mark;
        appendString(mark, placeholder(i));
        // The search goes on from the end of the previous mark, so placeholders must stand in the
        // text in rising order of index; one that comes too early is not found and raises the
        // logic_error. With {"a":placeholder 0} the pieces are {"a": and the closing brace.
        const qsizetype at = skeleton.indexOf(mark, from);
        if (at < 0)
            throw std::logic_error(std::string(who) + ": a list without its place");
        around.append(skeleton.mid(from, at - from));
        from = at + mark.size();
    }
    around.append(skeleton.mid(from));
    return around;
}

} // namespace

void appendRows(QByteArray &out, const QList<QStringList> &rows)
{
    out += '[';
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (r > 0)
            out += ',';
        appendRow(out, rows.at(r));
    }
    out += ']';
}

RowsText::RowsText(const Json &value, QList<QList<QStringList>> rows)
    : RowsText(value, textRowsOf(std::move(rows)))
{
}

RowsText::RowsText(const Json &value, QList<std::shared_ptr<const TextRows>> rows)
    : m_lists(std::move(rows))
{
    // Reads m_lists, not `rows`, which was moved from in the initialiser.
    m_between = textAroundLists(value, m_lists.size(), "RowsText");
    for (const QByteArray &text : std::as_const(m_between))
        m_size += text.size();
    for (const std::shared_ptr<const TextRows> &list : std::as_const(m_lists)) {
        // The list's own brackets and the commas between its rows; an empty list counts 2. Each
        // pointer must be non-null, as it is dereferenced here. The total has to equal what a
        // Reader writes, since size() and the bounds of seek rest on it.
        m_size += 2 + std::max<qsizetype>(list->size() - 1, 0);
        for (qsizetype row = 0; row < list->size(); ++row)
            m_size += rowLength(*list, row);
    }
}

RowsText::Reader::Reader(std::shared_ptr<const RowsText> text)
    : m_text(std::move(text))
{
}

void RowsText::Reader::startAtBeginning()
{
    m_part = 0;
    m_row = 0;
    m_pieceAt = 0;
    m_pieceWritten = false;
    m_at = 0;
}

// Must give the size of what writePart would write for the same place, because seek skips pieces
// by this count alone.
qint64 RowsText::Reader::partLength() const
{
    if (m_part % 2 == 0)
        return m_text->m_between.at(m_part / 2).size();
    const TextRows &list = *m_text->m_lists.at(m_part / 2);
    // The extra 1 is the bracket or comma before the row. Two rows of lengths A and B make pieces
    // of 1 + A, 1 + B and 1, together the 2 + 1 + A + B counted in the constructor.
    if (m_row < list.size())
        return 1 + rowLength(list, m_row);
    return list.size() == 0 ? 2 : 1;
}

void RowsText::Reader::writePart()
{
    if (m_part % 2 == 0) {
        // Implicit sharing makes this cheap, with no bytes copied. Changing m_piece later detaches
        // it first, so the shared text stays as it was.
        m_piece = m_text->m_between.at(m_part / 2);
        return;
    }
    // The piece's room is kept from row to row.
    m_piece.resize(0);
    const TextRows &list = *m_text->m_lists.at(m_part / 2);
    if (m_row < list.size()) {
        m_piece += m_row == 0 ? '[' : ',';
        appendRow(m_piece, list, m_row);
    } else {
        m_piece += list.size() == 0 ? "[]" : "]";
    }
}

void RowsText::Reader::nextPart()
{
    // A list takes one step more than it has rows: the step where m_row equals its size is the
    // closing bracket, and only after it does the next part begin.
    if (m_part % 2 == 1 && m_row < m_text->m_lists.at(m_part / 2)->size()) {
        ++m_row;
        return;
    }
    ++m_part;
    m_row = 0;
}

qint64 RowsText::Reader::read(char *data, qint64 max)
{
    // Texts and lists alternate, starting and ending with a text: two lists make five parts, with
    // texts at 0, 2 and 4 and lists at 1 and 3.
    const qsizetype parts = 2 * m_text->m_lists.size() + 1;
    qint64 done = 0;
    while (done < max && m_part < parts) {
        if (!m_pieceWritten) {
            writePart();
            m_pieceWritten = true;
        }
        // Copies what fits of the current piece. A piece larger than the room left stays in
        // m_piece, and the next call goes on from m_pieceAt.
        const qint64 count = std::min<qint64>(max - done, m_piece.size() - m_pieceAt);
        std::memcpy(data + done, m_piece.constData() + m_pieceAt, std::size_t(count));
        done += count;
        m_pieceAt += qsizetype(count);
        // Also true at once for an empty text between lists, which is passed over with a count of
        // 0, so the loop still moves on.
        if (m_pieceAt == m_piece.size()) {
            nextPart();
            m_pieceWritten = false;
            m_pieceAt = 0;
        }
    }
    m_at += done;
    return done;
}

bool RowsText::Reader::seek(qint64 at)
{
    if (at < 0 || at > m_text->m_size)
        return false;
    if (at == m_at)
        return true;
    // Rare (a request sent again): the pieces before the place are counted, not written.
    const qsizetype parts = 2 * m_text->m_lists.size() + 1;
    startAtBeginning();
    qint64 left = at;
    while (m_part < parts) {
        const qint64 length = partLength();
        // Strictly less, so a place on the border of two pieces belongs to the start of the later
        // one, and empty pieces are skipped. At size() no piece is left: the loop runs out with
        // `left` at 0, and the next read gives 0.
        if (left < length)
            break;
        left -= length;
        nextPart();
    }
    // The piece itself is not written yet; read writes it whole and then copies from this offset.
    // With a first text of 5 bytes, seeking to 6 lands in the first list with an offset of 1.
    m_pieceAt = qsizetype(left);
    m_at = at;
    return true;
}

QString placeholder(int index)
{
    // Control characters: a text of the body can only hold them escaped.
    return QStringLiteral("\u0001rows%1\u0001").arg(index);
}

// The lists are borrowed and must be non-null; they are only read during the call.
QByteArray dumpUtf8WithRows(const Json &value, const QList<const QList<QStringList> *> &rows)
{
    const QList<QByteArray> around = textAroundLists(value, rows.size(), "dumpUtf8WithRows");
    QByteArray out;
    // Each text's length with its quotes and comma, each row's brackets: the whole body of
    // texts that need no escape, taken at once rather than grown by half again past its end.
    qsizetype bytes = 0;
    for (const QByteArray &piece : around)
        bytes += piece.size();
    for (const QList<QStringList> *list : rows) {
        bytes += 2;
        for (const QStringList &row : *list) {
            // One comma too many is counted per row and per cell, which does no harm: [["ab","c"]]
            // reserves 2 + 3 + 5 + 4 = 14 for its 12 bytes. Escapes and characters beyond ASCII
            // can need more, and then the buffer grows as usual.
            bytes += 3;
            for (const QString &cell : row)
                bytes += cell.size() + 3;
        }
    }
    out.reserve(bytes);
    for (int i = 0; i < rows.size(); ++i) {
        out += around.at(i);
        appendRows(out, *rows.at(i));
    }
    // There is one text more than lists, so this exists even with no lists, when it is the whole
    // dump.
    out += around.last();
    return out;
}

QString dump(const Json &value)
{
    return QString::fromUtf8(dumpUtf8(value));
}

// A member that is null counts as present here; the typed readers below then refuse it by its
// type. The reference leads into `value`.
const Json &require(const Json &value, std::string_view key)
{
    const Json *member = find(value, key);
    if (!member)
        throw JsonTypeError(QStringLiteral("Type error: missing required key \"%1\"").arg(keyName(key)));
    return *member;
}

QString requireString(const Json &value, std::string_view key)
{
    const Json &member = require(value, key);
    if (!member.is_string())
        wrongType(key, "a text", member);
    return toQString(member.get_ref<const std::string &>());
}

qint64 requireInt(const Json &value, std::string_view key)
{
    const Json &member = require(value, key);
    // Goes by how the number is stored, so 3 passes while 3.0, parsed as a floating-point number,
    // is refused.
    if (!member.is_number_integer())
        wrongType(key, "an integer", member);
    return member.get<qint64>();
}

double requireNumber(const Json &value, std::string_view key)
{
    const Json &member = require(value, key);
    // Integers pass too and are converted: 3 gives 3.0.
    if (!member.is_number())
        wrongType(key, "a number", member);
    return member.get<double>();
}

bool requireBool(const Json &value, std::string_view key)
{
    const Json &member = require(value, key);
    if (!member.is_boolean())
        wrongType(key, "a boolean", member);
    return member.get<bool>();
}

const Json &requireArray(const Json &value, std::string_view key)
{
    const Json &member = require(value, key);
    if (!member.is_array())
        wrongType(key, "a list", member);
    return member;
}

const Json &requireObject(const Json &value, std::string_view key)
{
    const Json &member = require(value, key);
    if (!member.is_object())
        wrongType(key, "an object", member);
    return member;
}

std::optional<QString> optionalString(const Json &value, std::string_view key)
{
    const Json *member = find(value, key);
    // Absent and null both end as nullopt, while an empty text is a value. A `value` that is not
    // an object has already thrown in find.
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_string())
        wrongType(key, "a text", *member);
    return toQString(member->get_ref<const std::string &>());
}

std::optional<qint64> optionalInt(const Json &value, std::string_view key)
{
    const Json *member = find(value, key);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_number_integer())
        wrongType(key, "an integer", *member);
    return member->get<qint64>();
}

std::optional<double> optionalNumber(const Json &value, std::string_view key)
{
    const Json *member = find(value, key);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_number())
        wrongType(key, "a number", *member);
    return member->get<double>();
}

std::optional<bool> optionalBool(const Json &value, std::string_view key)
{
    const Json *member = find(value, key);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_boolean())
        wrongType(key, "a boolean", *member);
    return member->get<bool>();
}

const Json *optionalArray(const Json &value, std::string_view key)
{
    const Json *member = find(value, key);
    // nullptr means no list was given; an empty list still gives a pointer, so callers can tell
    // the two apart.
    if (!member || member->is_null())
        return nullptr;
    if (!member->is_array())
        wrongType(key, "a list", *member);
    return member;
}

const Json *optionalObject(const Json &value, std::string_view key)
{
    const Json *member = find(value, key);
    if (!member || member->is_null())
        return nullptr;
    if (!member->is_object())
        wrongType(key, "an object", *member);
    return member;
}

QString asString(const Json &value, std::string_view what)
{
    if (!value.is_string())
        wrongType(what, "a text", value);
    return toQString(value.get_ref<const std::string &>());
}

QStringList asStringList(const Json &value, std::string_view what)
{
    if (!value.is_array())
        wrongType(what, "a list", value);
    QStringList list;
    list.reserve(qsizetype(value.size()));
    // One item that is not a text, null included, fails the whole list, and the message carries
    // `what` rather than the item's position.
    for (const Json &item : value)
        list.append(asString(item, what));
    return list;
}

Json fromStringList(const QStringList &list)
{
    // Made an array explicitly, since a default Json is null and an empty list would otherwise be
    // written as null instead of [].
    Json array = Json::array();
    for (const QString &item : list)
        array.push_back(toStd(item));
    return array;
}

// Runs that need no escape copied whole.
void appendEscapedUtf8(QByteArray &out, const QByteArray &utf8)
{
    static const char hex[] = "0123456789abcdef";
    const char *at = utf8.constData();
    const char *const end = at + utf8.size();
    while (at < end) {
        const char *const run = at;
        // The cast matters where char is signed: bytes of multi-byte characters would be negative,
        // compare below 0x20 and be escaped one by one.
        while (at < end && uchar(*at) >= 0x20 && *at != '"' && *at != '\\')
            ++at;
        out.append(run, at - run);
        if (at == end)
            break;
        const uchar byte = uchar(*at++);
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
}

} // namespace json
} // namespace tabulon
