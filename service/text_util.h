#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::service {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool isValidUtf8(std::string_view text);
// The UTF-16 code units of a UTF-8 text (invalid bytes become U+FFFD).
std::u16string toUtf16(std::string_view utf8);
// Orders two UTF-8 texts by their UTF-16 code units, as the application sorts names.
bool lessByUtf16(std::string_view a, std::string_view b);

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
