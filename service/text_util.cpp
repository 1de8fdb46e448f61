/*
 * Text helpers for checking, converting and comparing strings, without any shared state. The
 * parsing functions report bad input through their return value, a zero length, -1 or an empty
 * optional, and leave the reaction to the caller; only the name length check throws. Some work on
 * bytes and ASCII alone, others on whole characters, which matters when choosing one for text that
 * users type.
 */
#include "text_util.h"

#include "api_error.h"

#include <QString>

#include <algorithm>
#include <charconv>

namespace tabulon::service {

// Returns how many bytes the character at i takes, 1 to 4, or 0 for malformed input, in which case
// out is untouched. i must be below text.size(). For example, C3 A9 gives 0x03, then (0x03 << 6) |
// 0x29 = 0xE9, with length 2.
int decodeUtf8(std::string_view text, std::size_t i, char32_t &out)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    int length = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A character cut off by the end of the text is refused before its missing bytes are read.
    if (i + static_cast<std::size_t>(length) > text.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. C0 80 would decode to
    // 0, below 0x80, and is refused as an overlong form, as are surrogates and values past the
    // Unicode range.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    out = cp;
    return length;
}

bool isValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const int used = decodeUtf8(text, i, cp);
        if (used == 0)
            return false;
        i += static_cast<std::size_t>(used);
    }
    return true;
}

std::u16string toUtf16(std::string_view utf8)
{
    std::u16string result;
    result.reserve(utf8.size());
    forEachUtf16Unit(utf8, [&](char16_t unit) { result.push_back(unit); });
    return result;
}

// Differs from byte order above the surrogates: U+FF5E sorts before U+1F600 by bytes, but after it
// here, since the latter starts with the unit D83D.
bool lessByUtf16(std::string_view a, std::string_view b)
{
    return toUtf16(a) < toUtf16(b);
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%41" gives 4 * 16 + 1 = 65, the letter A. A plus sign stays a plus sign, and the decoded bytes
// are not checked for being UTF-8.
std::optional<std::string> percentDecode(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result.push_back(text[i]);
            continue;
        }
        // Both digits must exist: "%4" at the end of the text makes the whole result empty.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexDigitValue(text[i + 1]);
        const int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        result.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return result;
}

std::optional<std::int64_t> parseDecimalId(std::string_view text)
{
    // The largest 64-bit value has 19 digits. Signs and blanks are refused, while leading zeros
    // are allowed, so "007" gives 7. A 19-digit number that is still too large fails in from_chars
    // below.
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Removes ASCII blanks only; a no-break space stays.
std::string trim(std::string_view text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string asciiLower(std::string_view text)
{
    std::string result(text);
    for (auto &c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

// An empty needle is contained in every text.
bool containsCaseInsensitive(std::string_view haystack, std::string_view needle)
{
    return QString::fromUtf8(haystack.data(), static_cast<qsizetype>(haystack.size()))
        .contains(QString::fromUtf8(needle.data(), static_cast<qsizetype>(needle.size())), Qt::CaseInsensitive);
}

// Compares part by part as numbers, so "1.10" is above "1.9", and fills the shorter one with
// zeros, so "1.2" equals "1.2.0". A part that is not a plain number counts as 0.
int compareVersions(std::string_view a, std::string_view b)
{
    auto parts = [](std::string_view text) {
        std::vector<std::int64_t> numbers;
        while (true) {
            const auto dot = text.find('.');
            const auto part = text.substr(0, dot);
            numbers.push_back(parseDecimalId(part).value_or(0));
            if (dot == std::string_view::npos)
                break;
            text.remove_prefix(dot + 1);
        }
        return numbers;
    };
    auto left = parts(a);
    auto right = parts(b);
    const auto size = std::max(left.size(), right.size());
    left.resize(size, 0);
    right.resize(size, 0);
    for (std::size_t i = 0; i < size; ++i)
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    return 0;
}

// Exactly kMaxNameCharacters still passes, and so does an empty name; callers that need one must
// test for it themselves.
void requireNameLength(std::string_view name, const std::string &what)
{
    // Code points: every byte that does not continue a UTF-8 sequence.
    const auto characters = static_cast<std::size_t>(
        std::count_if(name.begin(), name.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    if (characters > kMaxNameCharacters)
        throw ApiError::validation(what + " holds at most " + std::to_string(kMaxNameCharacters) + " characters");
}

} // namespace tabulon::service
