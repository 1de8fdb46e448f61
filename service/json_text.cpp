#include "json_text.h"

#include "json_fields.h"
#include "text_util.h"

#include <algorithm>

namespace tabulon::service::jsontext {

namespace {

// Bytes a JSON string cannot hold as they are.
bool needsEscape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

void appendString(std::string &out, std::string_view text, bool replaceInvalid)
{
    // ASCII is always valid UTF-8, so the full check runs only for other texts. In strict mode
    // dump() throws before anything is appended, which leaves out as it was.
    if (!isAscii(text) && !isValidUtf8(text)) {
        out += Json(std::string(text)).dump(-1, ' ', false,
                                             replaceInvalid ? Json::error_handler_t::replace : Json::error_handler_t::strict);
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0; // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needsEscape(c))
            continue;
        // Copies the stretch before the escaped byte. For a"b the quote at index 1 copies a, moves
        // plain to 2 and writes the escape; the append after the loop adds b.
        out.append(text, plain, i - plain);
        plain = i + 1;
        out += '\\';
        switch (c) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '\b':
            out += 'b';
            break;
        case '\t':
            out += 't';
            break;
        case '\n':
            out += 'n';
            break;
        case '\f':
            out += 'f';
            break;
        case '\r':
            out += 'r';
            break;
        default:
            out += "u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            break;
        }
    }
    out.append(text, plain, text.size() - plain);
    out += '"';
}

namespace {

// Reads four hex digits starting at at, giving 0 to 65535, or -1 when fewer than four characters
// remain or one is not a hex digit. 00e9 gives 233.
int hexQuad(std::string_view text, std::size_t at)
{
    if (at + 4 > text.size())
        return -1;
    int value = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const int digit = hexDigitValue(text[k]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// U+00E9 takes the two-byte branch: 0xC0 | 3 is C3 and 0x80 | 0x29 is A9. The caller must rule out
// surrogates first, since the three-byte branch would encode them as if they were characters.
void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

// Success returns at least at + 2, so 0 cannot be mistaken for a position. After a failure value
// may hold the part decoded so far.
std::size_t readString(std::string_view text, std::size_t at, std::string &value)
{
    value.clear();
    if (at >= text.size() || text[at] != '"')
        return 0;
    std::size_t i = at + 1;
    const auto size = text.size();
    while (true) {
        auto end = i;
        bool ascii = true;
        while (end < size && !needsEscape(static_cast<unsigned char>(text[end]))) {
            ascii &= static_cast<unsigned char>(text[end]) < 0x80;
            ++end;
        }
        // The end is tested first because text[end] does not exist there. Past this line the
        // stopping byte is a quote or a backslash.
        if (end >= size || static_cast<unsigned char>(text[end]) < 0x20)
            return 0;
        const auto plain = text.substr(i, end - i);
        // Each stretch can be checked alone: it ends at an ASCII byte, which cannot lie inside a
        // multi-byte sequence.
        if (!ascii && !isValidUtf8(plain))
            return 0;
        value.append(plain);
        i = end + 1;
        if (text[end] == '"')
            return i;
        if (i >= size)
            return 0;
        const char escape = text[i++];
        switch (escape) {
        case '"':
        case '\\':
        case '/':
            value += escape;
            break;
        case 'b':
            value += '\b';
            break;
        case 'f':
            value += '\f';
            break;
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case 'u': {
            const int unit = hexQuad(text, i);
            if (unit < 0)
                return 0;
            i += 4;
            char32_t cp = static_cast<char32_t>(unit);
            // A low surrogate is valid only as the second half of a pair, which the next branch
            // consumes itself.
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return 0;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (i + 2 > size || text[i] != '\\' || text[i + 1] != 'u')
                    return 0;
                const int low = hexQuad(text, i + 2);
                // The -1 hexQuad returns for bad digits is below 0xDC00 as well, so it needs no
                // test of its own.
                if (low < 0xDC00 || low > 0xDFFF)
                    return 0;
                i += 6;
                cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            }
            appendUtf8(value, cp);
            break;
        }
        default:
            return 0;
        }
    }
}

bool readStrings(std::string_view text, Row &row)
{
    std::size_t count = 0;
    std::size_t i = 0;
    const auto size = text.size();
    if (size < 2 || text[0] != '[')
        return false;
    i = 1;
    // The size test above guarantees that text[1] exists.
    if (text[i] == ']') {
        row.clear();
        return i + 1 == size;
    }
    while (true) {
        if (i >= size || text[i] != '"')
            return false;
        ++i;
        // Cells left from an earlier call are reused, and row grows only between cells, so the
        // reference taken below stays valid while the cell is filled.
        if (count == row.size())
            row.emplace_back();
        auto &cell = row[count++];
        cell.clear();
        bool ascii = true;
        while (true) {
            auto end = i;
            while (end < size && !needsEscape(static_cast<unsigned char>(text[end]))) {
                ascii &= static_cast<unsigned char>(text[end]) < 0x80;
                ++end;
            }
            // A raw control character is not JSON.
            if (end >= size || static_cast<unsigned char>(text[end]) < 0x20)
                return false;
            cell.append(text, i, end - i);
            i = end + 1;
            if (text[end] == '"')
                break;
            if (i >= size)
                return false;
            switch (text[i]) {
            case '"':
            case '\\':
            case '/':
                cell += text[i];
                break;
            case 'b':
                cell += '\b';
                break;
            case 't':
                cell += '\t';
                break;
            case 'n':
                cell += '\n';
                break;
            case 'f':
                cell += '\f';
                break;
            case 'r':
                cell += '\r';
                break;
            case 'u': {
                // Only the control characters the writer escapes; anything else goes to the library.
                if (i + 4 >= size || text[i + 1] != '0' || text[i + 2] != '0')
                    return false;
                // A first digit above 1 would mean a value past 0x1F, which the writer never
                // escapes. 001f gives 1 * 16 + 15 = 31.
                const int high = hexDigitValue(text[i + 3]);
                const int low = hexDigitValue(text[i + 4]);
                if (high < 0 || low < 0 || high > 1)
                    return false;
                cell += static_cast<char>(high * 16 + low);
                // Leaves i on the last digit; the shared increment after the switch steps past it.
                i += 4;
                break;
            }
            default:
                return false;
            }
            ++i;
        }
        // The whole decoded cell is checked at once. The escapes add only ASCII bytes, so they
        // cannot complete a sequence that was cut in two.
        if (!ascii && !isValidUtf8(cell))
            return false;
        if (i >= size)
            return false;
        if (text[i] == ']') {
            // Drops cells left over from a longer earlier row. Text after the closing bracket
            // makes the result false.
            row.resize(count);
            return i + 1 == size;
        }
        if (text[i] != ',')
            return false;
        // The next turn demands a quote, so a trailing comma as in ["a",] is refused.
        ++i;
    }
}

} // namespace tabulon::service::jsontext
