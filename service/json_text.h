#pragma once

#include "checksums.h"

#include <string>
#include <string_view>

namespace tabulon::service {

// JSON texts written and read without a tree, byte for byte as the JSON library writes them
// (dump() without indent, non-ASCII kept as it is), for the bodies and stored rows of whole sheets.
namespace jsontext {

// Appends the text as a JSON string, quotes included. A text that is not UTF-8 goes through the
// library, which refuses it (strict) or replaces its bad bytes (replace), as its dump() would.
void appendString(std::string &out, std::string_view text, bool replaceInvalid = false);

// Appends a list of texts, e.g. ["a","b"].
template <typename Texts>
void appendStrings(std::string &out, const Texts &texts, bool replaceInvalid = false)
{
    out += '[';
    bool first = true;
    for (const auto &text : texts) {
        if (!first)
            out += ',';
        first = false;
        appendString(out, text, replaceInvalid);
    }
    out += ']';
}

// Reads a list of texts as appendStrings writes it into row (whose strings keep their memory).
// False, with row unspecified, for any other text; the caller then reads it with the library.
bool readStrings(std::string_view text, Row &row);

// The JSON string whose opening quote is text[at], decoded into value; the index past its closing
// quote, or 0 when the library would refuse it (raw control characters, bad escapes or surrogates,
// not UTF-8, unterminated).
std::size_t readString(std::string_view text, std::size_t at, std::string &value);

} // namespace jsontext

} // namespace tabulon::service
