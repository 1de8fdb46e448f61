/*
 * Turns request bodies that hold lists of lists of texts into one flat text buffer with two lists
 * of end positions, so that the rows need no JSON tree. Three readers fill it the same way,
 * addCell for a text and endRow when its list closes, and differ in how they meet bad input.
 * RowsReader throws at the first wrong type or passed limit. BodyReader notes a wrong type, reads
 * on and builds a tree of everything else. BatchBodyReader walks the bytes itself and gives up on
 * an unfamiliar shape, so that the caller can parse the body another way.
 */
#include "compact_rows.h"

#include "api_error.h"
#include "json_text.h"
#include "service_config.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tabulon::service {

// Row i is the run of cells between the end of the row before it and its own end. For
// [["ab","c"],[],["d"]] the text is "abcd", the cell ends are 2, 3, 4 and the row ends 2, 2, 3:
// row 1 runs from 2 to 2 and is empty, row 2 holds cell 2, which is bytes 3 to 4, "d". The index
// is not checked, so i must be below size().
void CompactRows::copyRow(std::size_t i, Row &row) const
{
    const std::size_t first = i == 0 ? 0 : m_rowEnds[i - 1];
    const std::size_t last = m_rowEnds[i];
    row.resize(last - first);
    for (std::size_t c = first; c < last; ++c) {
        const std::size_t begin = c == 0 ? 0 : m_cellEnds[c - 1];
        row[c - first].assign(m_text, begin, m_cellEnds[c] - begin);
    }
}

Matrix CompactRows::toMatrix() const
{
    Matrix rows(size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        copyRow(i, rows[i]);
    return rows;
}

std::size_t CompactRows::bytes() const
{
    // Counts capacity rather than size, so room that was reserved but never filled is included.
    return m_text.capacity() + (m_cellEnds.capacity() + m_rowEnds.capacity()) * sizeof(std::uint32_t);
}

void CompactRows::reserve(std::size_t textBytes, std::size_t cells)
{
    // Row ends get no reservation, as the number of rows is not passed in; that list still grows
    // while rows close.
    m_text.reserve(textBytes);
    m_cellEnds.reserve(cells);
}

void CompactRows::clear()
{
    m_text.clear();
    m_cellEnds.clear();
    m_rowEnds.clear();
}

void CompactRows::addCell(std::string_view text)
{
    m_text.append(text);
    // Ends are 32 bits wide to keep short cells cheap, so the text of all cells together has to
    // stay below 4 GiB.
    m_cellEnds.push_back(static_cast<std::uint32_t>(m_text.size()));
}

void CompactRows::endRow()
{
    // Records how many cells exist so far. Two calls with no addCell between them record the same
    // count, which is how an empty row is kept.
    m_rowEnds.push_back(static_cast<std::uint32_t>(m_cellEnds.size()));
}

namespace {

// The body's own object is level 1, so a 32nd nested container is still read and the 33rd is
// refused.
constexpr int kMaxDepth = 32;

// Events of nlohmann's push parser: the rows member read into CompactRows, the rest only counted
// for depth.
class RowsReader {
public:
    using Json = nlohmann::json;

    // Keeps the key pointer and both references without copying, so all three must live until the
    // parse is over.
    RowsReader(const char *key, const ServiceConfig &config, CompactRows &rows)
        : m_key(key), m_config(config), m_rows(rows)
    {
    }

    // Means something only once the parse has ended, since a later member of the same name can
    // still change it.
    bool found() const { return m_found; }

    // Null is told apart from other scalars because as the member's own value it counts as absent,
    // while inside the rows it is as wrong as a number.
    bool null() { return scalar(true); }
    bool boolean(bool) { return scalar(false); }
    bool number_integer(Json::number_integer_t) { return scalar(false); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar(false); }
    bool number_float(Json::number_float_t, const Json::string_t &) { return scalar(false); }
    bool binary(Json::binary_t &) { return scalar(false); }
    bool string(Json::string_t &text)
    {
        // Depth 1 is the body's object, 2 the list of rows and 3 one row, so only a text at depth
        // 3 is a cell. A text standing where a row belongs has depth 2 and falls through to
        // scalar, which refuses it.
        if (m_depth == 3 && m_inRows) {
            // Counted before the cell is stored: a row may hold exactly the maximum, and the cell
            // that passes it never reaches the buffer.
            if (++m_cellsInRow > static_cast<std::size_t>(m_config.maxColumnsPerRow))
                throw ApiError::validation("A row holds at most " + std::to_string(m_config.maxColumnsPerRow) + " cells");
            if (static_cast<std::int64_t>(text.size()) > m_config.maxCellBytes)
                throw ApiError::validation("A cell holds at most " + std::to_string(m_config.maxCellBytes) + " bytes");
            m_rows.addCell(text);
            return true;
        }
        return scalar(false);
    }
    bool start_object(std::size_t)
    {
        if (m_depth == 0)
            m_rootIsObject = true;
        return open(false);
    }
    bool key(Json::string_t &name)
    {
        // Set anew at each key, and true only for a member of the body's own object; the same name
        // deeper down is ignored.
        m_rowsNext = m_depth == 1 && name == m_key;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(true); }
    bool end_array()
    {
        // Both tests run before close() lowers the depth, so 3 still means that a row is ending
        // and 2 that the whole list is.
        if (m_inRows && m_depth == 3)
            m_rows.endRow();
        if (m_inRows && m_depth == 2)
            m_inRows = false;
        return close();
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
    {
        // Throws instead of returning false, which is why readRows need not look at the result of
        // sax_parse.
        throw ApiError::validation("The body is not valid JSON");
    }

private:
    [[noreturn]] void wrongType() const
    {
        throw ApiError::validation("\"" + std::string(m_key) + "\" must be a list of lists of texts");
    }

    // A value other than a container or a cell.
    bool scalar(bool isNull)
    {
        // Depth 0 here means that the whole body is a single value, such as 5 or "a".
        if (m_depth == 0)
            throw ApiError::validation("request body must be a JSON object");
        if (m_rowsNext) {
            m_rowsNext = false;
            if (!isNull)
                wrongType();
            m_found = false; // null counts as absent
        }
        if (m_inRows)
            wrongType();
        return true;
    }

    bool open(bool array)
    {
        // The depth is raised first, so the tests below see the level of the container being
        // opened: 1 for the body itself, 3 for a row.
        if (++m_depth > kMaxDepth)
            throw ApiError::validation("JSON nested too deeply");
        if (m_depth == 1 && array)
            throw ApiError::validation("request body must be a JSON object");
        if (m_rowsNext) {
            m_rowsNext = false;
            if (!array)
                wrongType();
            if (m_found)
                m_rows = CompactRows(); // a repeated member: the last one holds
            m_found = true;
            m_inRows = true;
        } else if (m_inRows) {
            // Inside the rows the one container allowed is a list at depth 3. An object in place
            // of a row, or a list in place of a cell, is refused.
            if (m_depth != 3 || !array)
                wrongType();
            m_cellsInRow = 0;
        }
        return true;
    }

    bool close()
    {
        --m_depth;
        return true;
    }

    const char *m_key;
    const ServiceConfig &m_config;
    CompactRows &m_rows;
    int m_depth = 0;
    bool m_rootIsObject = false;
    bool m_rowsNext = false;
    bool m_inRows = false;
    bool m_found = false;
    std::size_t m_cellsInRow = 0;
};

} // namespace

namespace {

// Events of the push parser: the rows member into compact rows, every other value handed to the
// library's own tree builder.
class BodyReader {
public:
    using Json = tabulon::service::Json;
    using Tree = nlohmann::detail::json_sax_dom_parser<Json>;

    // The tree builder writes straight into result.rest, so result must outlive the reader.
    BodyReader(const char *key, BodyWithRows &result) : m_key(key), m_result(result), m_tree(result.rest) {}

    bool null()
    {
        // All the scalar events follow this pattern. Inside the rows the value is a wrong type and
        // must not reach the tree; outside, the pending rows member is settled first and then the
        // value goes to the builder.
        if (m_inRows)
            return notTexts();
        lastRowsNotAList();
        return m_tree.null();
    }
    bool boolean(bool value)
    {
        if (m_inRows)
            return notTexts();
        lastRowsNotAList();
        return m_tree.boolean(value);
    }
    bool number_integer(Json::number_integer_t value)
    {
        if (m_inRows)
            return notTexts();
        lastRowsNotAList();
        return m_tree.number_integer(value);
    }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        if (m_inRows)
            return notTexts();
        lastRowsNotAList();
        return m_tree.number_unsigned(value);
    }
    bool number_float(Json::number_float_t value, const Json::string_t &text)
    {
        if (m_inRows)
            return notTexts();
        lastRowsNotAList();
        return m_tree.number_float(value, text);
    }
    bool binary(Json::binary_t &value)
    {
        if (m_inRows)
            return notTexts();
        lastRowsNotAList();
        return m_tree.binary(value);
    }
    bool string(Json::string_t &text)
    {
        if (m_inRows) {
            if (m_depth != 3)
                return notTexts();
            // Once a wrong item has been met the rows are already dropped, so later cells are read
            // past without being stored.
            if (m_result.rowsAreTexts)
                m_result.rows.addCell(text);
            return true;
        }
        lastRowsNotAList();
        return m_tree.string(text);
    }
    bool start_object(std::size_t size)
    {
        // Counted inside the rows too, even for values that are thrown away, because end_array
        // finds the end of the rows by depth alone.
        ++m_depth;
        if (m_inRows)
            return notTexts();
        lastRowsNotAList();
        return m_tree.start_object(size);
    }
    bool key(Json::string_t &name)
    {
        // Such a key belongs to an object that the tree was never told about, so it must not be
        // passed on.
        if (m_inRows)
            return true;
        m_rowsNext = m_depth == 1 && name == m_key;
        return m_tree.key(name);
    }
    bool end_object()
    {
        --m_depth;
        // The builder may get an end only for a start it was given.
        return m_inRows ? true : m_tree.end_object();
    }
    bool start_array(std::size_t size)
    {
        ++m_depth;
        if (m_inRows)
            return m_depth == 3 ? true : notTexts();
        // The member turns out to be a list. Rows of an earlier member with the same name are
        // cleared and the flags set afresh, so the last list is judged on its own. The builder has
        // already been given the key and needs a value for it, hence the null in place of the
        // list.
        if (m_rowsNext) {
            m_rowsNext = false;
            m_result.rows.clear();
            m_result.rowsRead = true;
            m_result.rowsAreTexts = true;
            m_inRows = true;
            return m_tree.null();
        }
        return m_tree.start_array(size);
    }
    bool end_array()
    {
        --m_depth;
        if (!m_inRows)
            return m_tree.end_array();
        // The depth is already lowered here, unlike in RowsReader: 2 means that a row has just
        // closed, 1 that the list of rows has.
        if (m_depth == 2 && m_result.rowsAreTexts)
            m_result.rows.endRow();
        if (m_depth == 1)
            m_inRows = false;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
    {
        throw ApiError::validation("The body is not valid JSON");
    }

private:
    // An item of the rows, or a value inside one, that is not a text of a row.
    bool notTexts()
    {
        // Only the first wrong item drops the rows; later calls change nothing. Returning true
        // keeps the parser going, so the rest of the body is still checked for syntax and still
        // lands in the tree.
        if (m_result.rowsAreTexts) {
            m_result.rowsAreTexts = false;
            m_result.rows = CompactRows();
        }
        return true;
    }

    // The member's value is not a list: it goes into the tree, and replaces any list before it.
    void lastRowsNotAList()
    {
        // With {"rows":[["a"]],"rows":5} this undoes the first member: rowsRead goes back to
        // false, the rows are emptied, and the tree ends up with 5 under the key.
        if (!m_rowsNext)
            return;
        m_rowsNext = false;
        m_result.rowsRead = false;
        m_result.rowsAreTexts = true;
        m_result.rows.clear();
    }

    const char *m_key;
    BodyWithRows &m_result;
    Tree m_tree;
    int m_depth = 0;
    bool m_rowsNext = false;
    bool m_inRows = false;
};

} // namespace

BodyWithRows readBodyWithRows(std::string_view body, const char *key)
{
    BodyWithRows result;
    {
        // Each string has at least two quote marks, so half their number is never below the count
        // of cells; keys and escaped quotes only raise it. Unescaping does not lengthen a text, so
        // the body's size is enough for all the text.
        const auto quotes = static_cast<std::size_t>(std::count(body.begin(), body.end(), '"'));
        result.rows.reserve(body.size(), quotes / 2);
    }
    BodyReader reader(key, result);
    try {
        Json::sax_parse(body, &reader);
    } catch (const Json::exception &) {
        // A syntax error has already become an ApiError in parse_error and passes by this handler,
        // which gives the same answer for exceptions of the library itself.
        throw ApiError::validation("The body is not valid JSON");
    }
    return result;
}

CompactRows readRows(std::string_view body, const char *key, const ServiceConfig &config,
                     const std::function<void(std::size_t)> &reserve)
{
    // Room for every text and one end per quoted string at most: no growth by doubling.
    const auto quotes = static_cast<std::size_t>(std::count(body.begin(), body.end(), '"'));
    // Asked before anything is allocated, so a refusal costs no memory. A body of 1000 bytes with
    // 200 quote marks asks for 1000 + 100 * 4 = 1400 bytes.
    if (reserve)
        reserve(body.size() + quotes / 2 * sizeof(std::uint32_t));
    CompactRows rows;
    rows.reserve(body.size(), quotes / 2);
    RowsReader reader(key, config, rows);
    nlohmann::json::sax_parse(body, &reader);
    // Wrong types and passed limits have thrown during the parse; what remains is a member that is
    // missing or null.
    if (!reader.found())
        throw ApiError::validation("\"" + std::string(key) + "\" must be a list");
    return rows;
}

BatchBody::Span BatchBody::add(const Matrix &matrix)
{
    // The span is half open. With 3 rows held, adding 2 gives 3 to 5, and adding an empty matrix
    // gives 3 to 3.
    Span span{rows.size(), rows.size()};
    for (const auto &row : matrix) {
        for (const auto &cell : row)
            rows.addCell(cell);
        rows.endRow();
    }
    span.end = rows.size();
    return span;
}

namespace {

// Reads the shape clients send, and declines (false) at the first byte of any other: whatever it
// takes, the library takes too and parses to the same values.
class BatchBodyReader {
public:
    // Writes into out as it goes, so after a false from read() out is half filled and has to be
    // thrown away.
    BatchBodyReader(std::string_view text, BatchBody &out) : m_text(text), m_out(out) {}

    bool read()
    {
        if (!take('{') || !text(m_key) || m_key != "operations" || !take(':') || !take('['))
            return false;
        // The empty list is tried first and on its own. After a comma operation() insists on
        // another object, so a trailing comma is declined.
        if (!take(']')) {
            do {
                if (!operation())
                    return false;
            } while (take(','));
            if (!take(']'))
                return false;
        }
        if (!take('}'))
            return false;
        skipSpace();
        // Anything but white space after the closing brace makes the reader decline.
        return m_at == m_text.size();
    }

private:
    void skipSpace()
    {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                return;
            ++m_at;
        }
    }

    // On a mismatch only white space has been passed, so the caller can go on to try another
    // character at the same place.
    bool take(char c)
    {
        skipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != c)
            return false;
        ++m_at;
        return true;
    }

    bool text(std::string &value)
    {
        skipSpace();
        const auto next = jsontext::readString(m_text, m_at, value);
        // 0 can stand for failure because the position after a string is never 0.
        if (next == 0)
            return false;
        m_at = next;
        return true;
    }

    // Does not skip white space, so callers do that first. It compares a prefix only: "nullx"
    // passes here, and is declined when the next take finds neither a comma nor a closing mark.
    bool word(std::string_view literal)
    {
        if (m_text.substr(m_at, literal.size()) != literal)
            return false;
        m_at += literal.size();
        return true;
    }

    bool operation()
    {
        if (!take('{'))
            return false;
        // Made an object at once, so that {} gives an empty object and not null.
        Json op = Json::object();
        std::optional<BatchBody::Span> rows;
        bool rowsSeen = false;
        if (!take('}')) {
            do {
                if (!text(m_key) || !take(':'))
                    return false;
                // A repeated member is left to the library's own rule.
                if (m_key == "rows") {
                    if (rowsSeen)
                        return false;
                    rowsSeen = true;
                    skipSpace();
                    if (word("null")) {
                        op.emplace("rows", nullptr);
                    } else {
                        // Set before reading, so "rows":[] gives a span of no rows, distinct from
                        // an operation without rows, which has no span at all.
                        rows.emplace();
                        if (!readRows(*rows))
                            return false;
                    }
                } else {
                    if (op.contains(m_key))
                        return false;
                    Json value;
                    if (!member(value))
                        return false;
                    // member() reads texts into strings of its own, so m_key still holds this
                    // member's name.
                    op.emplace(m_key, std::move(value));
                }
            } while (take(','));
            if (!take('}'))
                return false;
        }
        // Both lists grow together: rowsOf[i] belongs to operations[i], also when it is empty.
        m_out.operations.push_back(std::move(op));
        m_out.rowsOf.push_back(rows);
        return true;
    }

    bool readRows(BatchBody::Span &span)
    {
        if (!take('['))
            return false;
        // All operations share one buffer. If the first brings 2 rows and the second 1, their
        // spans are 0 to 2 and 2 to 3.
        span.begin = m_out.rows.size();
        if (!take(']')) {
            do {
                if (!take('['))
                    return false;
                if (!take(']')) {
                    do {
                        if (!text(m_cell))
                            return false;
                        m_out.rows.addCell(m_cell);
                    } while (take(','));
                    if (!take(']'))
                        return false;
                }
                m_out.rows.endRow();
            } while (take(','));
            if (!take(']'))
                return false;
        }
        span.end = m_out.rows.size();
        return true;
    }

    // A text, an integer, true, false, null or a list of texts.
    bool member(Json &value)
    {
        skipSpace();
        if (m_at >= m_text.size())
            return false;
        const char c = m_text[m_at];
        if (c == '"') {
            std::string item;
            if (!text(item))
                return false;
            value = std::move(item);
            return true;
        }
        if (c == '[') {
            ++m_at;
            // An explicit array, so that an empty list does not stay null.
            value = Json::array();
            if (take(']'))
                return true;
            do {
                std::string item;
                if (!text(item))
                    return false;
                value.push_back(std::move(item));
            } while (take(','));
            return take(']');
        }
        if (c == '-' || (c >= '0' && c <= '9'))
            return integer(value);
        if (word("true"))
            value = true;
        else if (word("false"))
            value = false;
        else if (word("null"))
            value = nullptr;
        else
            return false;
        return true;
    }

    // An integer of at most 18 digits, typed as the library types it: unsigned when not negative.
    // Fractions, exponents and longer numbers are left to the library.
    bool integer(Json &value)
    {
        const bool negative = m_text[m_at] == '-';
        auto at = m_at + (negative ? 1 : 0);
        const auto first = at;
        std::uint64_t number = 0;
        // A leading zero stands alone, as JSON demands: of "05" only the 0 is read, and the 5 left
        // over makes the next take fail. "1.5" is declined at its point in the same way.
        if (at < m_text.size() && m_text[at] == '0') {
            ++at;
        } else {
            while (at < m_text.size() && m_text[at] >= '0' && m_text[at] <= '9')
                number = number * 10 + static_cast<std::uint64_t>(m_text[at++] - '0');
        }
        // Catches a lone minus sign and long numbers. 18 digits stay below 2^63, so the value fits
        // either type; a longer run may wrap in the unsigned sum, but is declined here before it
        // is used.
        if (at == first || at - first > 18)
            return false;
        m_at = at;
        if (negative)
            value = -static_cast<std::int64_t>(number);
        else
            value = number;
        return true;
    }

    std::string_view m_text;
    BatchBody &m_out;
    std::size_t m_at = 0;
    std::string m_key;
    std::string m_cell;
};

} // namespace

std::optional<BatchBody> readBatchBody(std::string_view body)
{
    BatchBody batch;
    // Room for every text and one end per quoted string at most: no growth by doubling.
    batch.rows.reserve(body.size(), static_cast<std::size_t>(std::count(body.begin(), body.end(), '"')) / 2);
    // Declining discards the half-filled batch with everything read so far.
    if (!BatchBodyReader(body, batch).read())
        return std::nullopt;
    return batch;
}

} // namespace tabulon::service
