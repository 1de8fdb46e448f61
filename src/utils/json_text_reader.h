#pragma once

#include <QByteArray>
#include <QString>

#include <simdjson.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace tabulon {

// Reads a JSON answer of a known shape straight from its bytes, for answers that hold a whole
// file: a parser's index of such an answer is several times its size. Every step fails (false or
// none) on anything else, which the document's reading then gives or refuses as always.
class JsonTextReader {
public:
    explicit JsonTextReader(const QByteArray &body)
        : m_begin(body.constData())
        , m_at(body.constData())
        , m_end(body.constData() + body.size())
        , m_utf8(simdjson::validate_utf8(m_at, std::size_t(m_end - m_at)))
    {
    }

protected:
    // Bytes that are not UTF-8 fail the first step.
    bool take(char c)
    {
        skipSpace();
        if (!m_utf8 || m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }
    bool takeWord(std::string_view word)
    {
        skipSpace();
        if (std::size_t(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }
    bool atText()
    {
        skipSpace();
        return m_at != m_end && *m_at == '"';
    }
    bool atEnd()
    {
        skipSpace();
        return m_at == m_end;
    }

    // A string at its opening quote, as one text of exactly its length. None for a control
    // character, an unknown escape or a lone surrogate, which a JSON reader refuses.
    std::optional<QString> readText()
    {
        const char *from = ++m_at;
        while (m_at != m_end && *m_at != '"' && *m_at != '\\' && uchar(*m_at) >= 0x20)
            ++m_at;
        if (m_at != m_end && *m_at == '"') {
            ++m_at;
            return QString::fromUtf8(from, qsizetype(m_at - 1 - from));
        }
        m_at = from;
        const std::optional<qsizetype> units = escapedLength();
        if (!units)
            return std::nullopt;
        QString text(*units, Qt::Uninitialized);
        char16_t *out = reinterpret_cast<char16_t *>(text.data());
        while (*m_at != '"') {
            if (*m_at != '\\') {
                out = decodeUtf8(out);
                continue;
            }
            ++m_at;
            const char escaped = *m_at++;
            switch (escaped) {
            case 'b': *out++ = u'\b'; break;
            case 'f': *out++ = u'\f'; break;
            case 'n': *out++ = u'\n'; break;
            case 'r': *out++ = u'\r'; break;
            case 't': *out++ = u'\t'; break;
            case 'u': *out++ = char16_t(*hexAt(m_at)); m_at += 4; break;
            default: *out++ = char16_t(escaped); break;
            }
        }
        ++m_at;
        return text;
    }

    // A string at its opening quote passed over when it reads as exactly `text`, without making
    // a text of it. False, nothing passed over, when it differs or when it would need readText's
    // checks (a control character, a bad escape, an escaped surrogate): readText then decides.
    bool takeTextEqualTo(QStringView text)
    {
        // readText reads a text without escapes through QString::fromUtf8, which drops a leading
        // byte order mark.
        constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
        if (!m_utf8 || std::string_view(m_at + 1, std::size_t(std::min<std::ptrdiff_t>(m_end - m_at - 1, 3))) == byteOrderMark)
            return false;
        const char16_t *unit = text.utf16();
        const char16_t *const units = unit + text.size();
        const char *at = m_at + 1;
        while (at != m_end && *at != '"') {
            const uchar c = uchar(*at);
            char32_t code = 0;
            if (c < 0x20) {
                return false;
            } else if (c == '\\') {
                if (m_end - at < 2)
                    return false;
                const char escaped = at[1];
                at += 2;
                switch (escaped) {
                case '"': case '\\': case '/': code = char32_t(escaped); break;
                case 'b': code = u'\b'; break;
                case 'f': code = u'\f'; break;
                case 'n': code = u'\n'; break;
                case 'r': code = u'\r'; break;
                case 't': code = u'\t'; break;
                case 'u': {
                    const std::optional<char32_t> hex = m_end - at >= 4 ? hexAt(at) : std::nullopt;
                    if (!hex || (*hex >= 0xD800 && *hex <= 0xDFFF))
                        return false;
                    code = *hex;
                    at += 4;
                    break;
                }
                default: return false;
                }
            } else {
                // Checked UTF-8: the character's bytes are all there.
                const int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
                code = more ? c & (0x3F >> more) : c;
                for (int i = 1; i <= more; ++i)
                    code = (code << 6) | (uchar(at[i]) & 0x3F);
                at += 1 + more;
            }
            if (code >= 0x10000) {
                if (units - unit < 2 || unit[0] != char16_t(0xD800 + ((code - 0x10000) >> 10))
                    || unit[1] != char16_t(0xDC00 + ((code - 0x10000) & 0x3FF)))
                    return false;
                unit += 2;
            } else {
                if (unit == units || *unit != code)
                    return false;
                ++unit;
            }
        }
        if (at == m_end || unit != units)
            return false;
        m_at = at + 1;
        return true;
    }

    // A JSON integer of at most 18 digits, at once. None for anything else, "-0", a fraction or
    // an exponent included: the document's reading decides those.
    std::optional<qint64> readInteger()
    {
        skipSpace();
        const char *at = m_at;
        const bool negative = at != m_end && *at == '-';
        if (negative)
            ++at;
        const char *digits = at;
        while (at != m_end && *at >= '0' && *at <= '9')
            ++at;
        const std::ptrdiff_t count = at - digits;
        if (!m_utf8 || count == 0 || count > 18 || (*digits == '0' && (count > 1 || negative)))
            return std::nullopt;
        if (at != m_end && (*at == '.' || *at == 'e' || *at == 'E'))
            return std::nullopt;
        qint64 value = 0;
        for (const char *digit = digits; digit != at; ++digit)
            value = value * 10 + (*digit - '0');
        m_at = at;
        return negative ? -value : value;
    }

    void rewind() { m_at = m_begin; }

    // A string at its opening quote, passed over; false, as readText fails, on a bad one.
    bool skipText()
    {
        ++m_at;
        if (!escapedLength())
            return false;
        while (*m_at != '"')
            m_at += *m_at == '\\' ? 2 : 1;
        ++m_at;
        return true;
    }

    // A string at its opening quote, checked by skipText, written as UTF-8 at `out`, which is
    // never past the string's own bytes (no escape is shorter than what it stands for): the text
    // may be written over the bytes it is read from. Gives the end of what was written.
    char *decodeUtf8Into(char *out, bool &escaped)
    {
        ++m_at;
        escaped = false;
        while (*m_at != '"') {
            if (*m_at != '\\') {
                *out++ = *m_at++;
                continue;
            }
            escaped = true;
            ++m_at;
            const char c = *m_at++;
            switch (c) {
            case 'b': *out++ = '\b'; break;
            case 'f': *out++ = '\f'; break;
            case 'n': *out++ = '\n'; break;
            case 'r': *out++ = '\r'; break;
            case 't': *out++ = '\t'; break;
            case 'u': {
                char32_t code = *hexAt(m_at);
                m_at += 4;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (*hexAt(m_at + 2) - 0xDC00);
                    m_at += 6;
                }
                out = encodeUtf8(out, code);
                break;
            }
            default: *out++ = c; break;
            }
        }
        ++m_at;
        return out;
    }

private:
    static char *encodeUtf8(char *out, char32_t code)
    {
        if (code < 0x80) {
            *out++ = char(code);
        } else if (code < 0x800) {
            *out++ = char(0xC0 | (code >> 6));
            *out++ = char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out++ = char(0xE0 | (code >> 12));
            *out++ = char(0x80 | ((code >> 6) & 0x3F));
            *out++ = char(0x80 | (code & 0x3F));
        } else {
            *out++ = char(0xF0 | (code >> 18));
            *out++ = char(0x80 | ((code >> 12) & 0x3F));
            *out++ = char(0x80 | ((code >> 6) & 0x3F));
            *out++ = char(0x80 | (code & 0x3F));
        }
        return out;
    }

    void skipSpace()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    static std::optional<char32_t> hexAt(const char *at)
    {
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = at[i];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= char32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= char32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= char32_t(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return value;
    }

    // The UTF-16 length of the string from m_at to its closing quote, its escapes checked; m_at
    // stays.
    std::optional<qsizetype> escapedLength() const
    {
        qsizetype units = 0;
        const char *at = m_at;
        while (at != m_end && *at != '"') {
            const uchar c = uchar(*at);
            if (c < 0x20)
                return std::nullopt;
            if (c != '\\') {
                // One unit per character, two for one past the basic plane (the bytes are UTF-8).
                units += (c & 0xC0) != 0x80 ? 1 : 0;
                units += c >= 0xF0 ? 1 : 0;
                ++at;
                continue;
            }
            if (m_end - at < 2)
                return std::nullopt;
            const char escaped = at[1];
            at += 2;
            ++units;
            if (escaped == 'u') {
                const std::optional<char32_t> unit = m_end - at >= 4 ? hexAt(at) : std::nullopt;
                if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF))
                    return std::nullopt;
                at += 4;
                if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                    const std::optional<char32_t> low = m_end - at >= 6 && at[0] == '\\' && at[1] == 'u'
                        ? hexAt(at + 2)
                        : std::nullopt;
                    if (!low || *low < 0xDC00 || *low > 0xDFFF)
                        return std::nullopt;
                    at += 6;
                    ++units;
                }
            } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
                return std::nullopt;
            }
        }
        if (at == m_end)
            return std::nullopt;
        return units;
    }

    // One character of checked UTF-8 at m_at.
    char16_t *decodeUtf8(char16_t *out)
    {
        const uchar lead = uchar(*m_at++);
        if (lead < 0x80) {
            *out++ = char16_t(lead);
            return out;
        }
        const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        char32_t code = lead & (0x3F >> more);
        for (int i = 0; i < more; ++i)
            code = (code << 6) | (uchar(*m_at++) & 0x3F);
        if (code >= 0x10000) {
            *out++ = char16_t(0xD800 + ((code - 0x10000) >> 10));
            *out++ = char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            *out++ = char16_t(code);
        }
        return out;
    }

    const char *m_begin;
    const char *m_at;
    const char *m_end;
    const bool m_utf8;
};

} // namespace tabulon
