/*
 * Turns request text into a JSON tree and reads typed fields out of it, answering bad input with a
 * validation error. parse first runs scan over the raw text, which limits the nesting and
 * estimates the memory, then lets the caller's reserve refuse, and only then builds the tree. The
 * keyed readers go through find, which treats a null like a missing key, and end in wrongType on a
 * mismatch. The require variants turn absence into an error too.
 */
#include "json_fields.h"

#include "api_error.h"

namespace tabulon::service::fields {

namespace {

// The pointer reaches into object, so it holds only while object is alive and unchanged. Because
// null gives nullptr, a required field set to null fails like a missing one.
const Json *find(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

[[noreturn]] void wrongType(std::string_view key, std::string_view expected)
{
    throw ApiError::validation("\"" + std::string(key) + "\" must be " + std::string(expected));
}


// For {"a":[1,2]} it finds 5 values, 1 string and 2 containers, so the estimate is 160 + 48 + 96 =
// 304 bytes.
std::size_t scan(std::string_view text, int maxDepth)
{
    // One pass, no recursion: nesting depth and the counts that size the parsed tree. Malformed
    // texts pass here and are refused by the parser.
    std::size_t values = 0, strings = 0, containers = 0, longBytes = 0;
    int depth = 0;
    const auto size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        switch (c) {
        case '{':
        case '[':
            // Tested at the opening bracket: with maxDepth 2, [[1]] passes and [[[1]]] throws at
            // its third bracket.
            if (++depth > maxDepth)
                throw ApiError::validation("JSON nested too deeply");
            ++containers;
            ++values;
            break;
        case '}':
        case ']':
            // Surplus closing brackets take this below zero, but the parser refuses the text at
            // the first of them.
            --depth;
            break;
        case '"': {
            const auto start = i;
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string. Brackets inside a text are passed over here and never reach the depth count.
            for (++i; i < size && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            const auto length = i - start;
            ++strings;
            ++values;
            // length includes the opening quote: 15 characters give 16 and add nothing, 16
            // characters give 17 and are counted. Escapes count at their written length.
            if (length > 16)
                longBytes += length;
            break;
        }
        case ',':
        case ':':
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            break;
        default:
            // A number, true, false or null: count it once, at its first character.
            if (i == 0 || std::string_view(",:[ \t\n\r").find(text[i - 1]) != std::string_view::npos)
                ++values;
            break;
        }
    }
    // A value is 16 bytes, and twice that inside a growing container; a text or key is a
    // heap-held std::string, its characters apart beyond the short-string buffer; a container
    // is its own allocation.
    return values * 32 + strings * 48 + longBytes + containers * 48;
}

} // namespace

std::size_t estimateParsedSize(std::string_view text, int maxDepth)
{
    return scan(text, maxDepth);
}

Json parse(std::string_view text, int maxDepth, const std::function<void(std::size_t)> &reserve)
{
    const auto estimate = scan(text, maxDepth);
    // Called outside the try block, so an exception from reserve reaches the caller unchanged,
    // before the tree takes any memory.
    if (reserve)
        reserve(estimate);
    try {
        return Json::parse(text);
    } catch (const Json::exception &) {
        throw ApiError::validation("The body is not valid JSON");
    }
}

void requireObject(const Json &value, std::string_view what)
{
    if (!value.is_object())
        throw ApiError::validation(std::string(what) + " must be a JSON object");
}

std::string requireString(const Json &object, const char *key)
{
    const auto *value = find(object, key);
    if (!value || !value->is_string())
        wrongType(key, "a text");
    return value->get<std::string>();
}

std::optional<std::string> optionalString(const Json &object, const char *key)
{
    const auto *value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongType(key, "a text");
    return value->get<std::string>();
}

std::int64_t requireInteger(const Json &object, const char *key)
{
    const auto value = optionalInteger(object, key);
    if (!value)
        wrongType(key, "an integer");
    return *value;
}

std::optional<std::int64_t> optionalInteger(const Json &object, const char *key)
{
    const auto *value = find(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        // The library holds a parsed non-negative integer as unsigned. 9223372036854775807 passes;
        // one more would not fit the signed result and is refused.
        if (value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            wrongType(key, "an integer");
        return static_cast<std::int64_t>(value->get<std::uint64_t>());
    }
    // Also refuses 1.0 and 1e3, which the library holds as floating point, as it does integers too
    // large for 64 bits.
    if (!value->is_number_integer())
        wrongType(key, "an integer");
    return value->get<std::int64_t>();
}

std::optional<std::int64_t> optionalNonNegative(const Json &object, const char *key)
{
    const auto value = optionalInteger(object, key);
    if (value && *value < 0)
        wrongType(key, "zero or more");
    return value;
}

std::int64_t requireNonNegative(const Json &object, const char *key)
{
    const auto value = optionalNonNegative(object, key);
    if (!value)
        wrongType(key, "an integer");
    return *value;
}

std::optional<bool> optionalBool(const Json &object, const char *key)
{
    const auto *value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        wrongType(key, "true or false");
    return value->get<bool>();
}

// The reference points into object, which must outlive its use.
const Json &requireArray(const Json &object, const char *key)
{
    const auto *value = find(object, key);
    if (!value || !value->is_array())
        wrongType(key, "a list");
    return *value;
}

std::vector<std::string> toStringList(const Json &array, std::string_view what)
{
    if (!array.is_array())
        wrongType(what, "a list of texts");
    std::vector<std::string> result;
    result.reserve(array.size());
    for (const auto &item : array) {
        // Items do not pass through find, so a null item is refused here rather than taken as
        // absent.
        if (!item.is_string())
            wrongType(what, "a list of texts");
        result.push_back(item.get<std::string>());
    }
    return result;
}

std::vector<std::string> requireStringList(const Json &object, const char *key)
{
    return toStringList(requireArray(object, key), key);
}

std::vector<std::vector<std::string>> requireRows(const Json &object, const char *key)
{
    const auto &rows = requireArray(object, key);
    std::vector<std::vector<std::string>> result;
    result.reserve(rows.size());
    // Each row is checked under the outer key, so the error names the field and not the row at
    // fault.
    for (const auto &row : rows)
        result.push_back(toStringList(row, key));
    return result;
}

} // namespace tabulon::service::fields
