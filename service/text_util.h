#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::service {

// Decodes the code point that starts at byte i; returns the number of bytes used, 0 when malformed
// (overlong, surrogate, truncated).
int decodeUtf8(std::string_view text, std::size_t i, char32_t &out);

// Calls unit(char16_t) for each UTF-16 code unit of a UTF-8 text (invalid bytes give U+FFFD),
// without building the UTF-16 text.
template <typename Unit>
void forEachUtf16Unit(std::string_view utf8, Unit &&unit)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            unit(static_cast<char16_t>(byte));
            ++i;
            continue;
        }
        char32_t cp = 0;
        int used = decodeUtf8(utf8, i, cp);
        if (used == 0) {
            cp = 0xFFFD;
            used = 1;
        }
        i += static_cast<std::size_t>(used);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
            unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            unit(static_cast<char16_t>(cp));
        }
    }
}

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool isValidUtf8(std::string_view text);
// The UTF-16 code units of a UTF-8 text (invalid bytes become U+FFFD).
std::u16string toUtf16(std::string_view utf8);
// Orders two UTF-8 texts by their UTF-16 code units, as the application sorts names.
bool lessByUtf16(std::string_view a, std::string_view b);

// The value of one hexadecimal digit, either case; -1 for any other character.
int hexDigitValue(char c);
// Decodes %XX sequences; "+" stays "+". nullopt on a malformed escape.
std::optional<std::string> percentDecode(std::string_view text);
// A decimal id: digits only, no sign, fits in 63 bits.
std::optional<std::int64_t> parseDecimalId(std::string_view text);

std::string trim(std::string_view text);

// Names the service stores (spreadsheets, sheets, users, versions) hold at most this many characters.
inline constexpr std::size_t kMaxNameCharacters = 256;
// ApiError 400 when the name is longer; what: "The sheet name", …
void requireNameLength(std::string_view name, const std::string &what);
std::string asciiLower(std::string_view text);
// Case-insensitive substring test over Unicode texts.
bool containsCaseInsensitive(std::string_view haystack, std::string_view needle);

// Compares "major.minor" versions part by part as numbers; a missing or non-numeric part counts
// as 0. Negative, zero or positive like strcmp.
int compareVersions(std::string_view a, std::string_view b);

} // namespace tabulon::service
