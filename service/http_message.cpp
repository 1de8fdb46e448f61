/*
 * Looks up and sets headers without regard to case, and finds one named part in a
 * multipart/form-data body. multipartPart() takes the boundary from the Content-Type header, then
 * walks the body from delimiter to delimiter and reads each part's Content-Disposition line. The
 * parsing helpers work on string views and copy nothing, so the text they are given must outlive
 * their results.
 */
#include "http_message.h"

#include "text_util.h"

#include <optional>

namespace tabulon::service {

namespace {

// std::tolower() is undefined for negative values other than EOF, so each char is made unsigned
// first; bytes above 127 can be negative as plain char.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The first ';' outside double quotes, or npos.
std::size_t nextSeparator(std::string_view value)
{
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '"')
            quoted = !quoted;
        else if (value[i] == ';' && !quoted)
            return i;
    }
    return std::string_view::npos;
}

// The value of a parameter ("boundary", "name") of a header value such as
// `form-data; name="file"; filename=""`; quotes removed. A quoted value may hold ';' (a file's name).
std::optional<std::string_view> parameter(std::string_view value, std::string_view key)
{
    // The text before the first ';' is the value's type, not a parameter, and is skipped.
    std::size_t at = nextSeparator(value);
    while (at != std::string_view::npos) {
        auto rest = value.substr(at + 1);
        const auto next = nextSeparator(rest);
        auto item = trimmed(rest.substr(0, next));
        const auto equals = item.find('=');
        if (equals != std::string_view::npos && sameName(trimmed(item.substr(0, equals)), key)) {
            auto result = trimmed(item.substr(equals + 1));
            if (result.size() >= 2 && result.front() == '"' && result.back() == '"')
                result = result.substr(1, result.size() - 2);
            return result;
        }
        // next counts from the start of rest, at from the start of value. With form-data;
        // name="a"; x=1 both are 9 in the first round, so the following separator is at 9 + 1 + 9
        // = 19.
        at = next == std::string_view::npos ? next : at + 1 + next;
    }
    return std::nullopt;
}

} // namespace

std::string HttpRequest::header(std::string_view name) const
{
    for (const auto &[key, value] : headers)
        if (sameName(key, name))
            return value;
    return {};
}

void HttpResponse::setHeader(const std::string &name, std::string value)
{
    for (auto &[key, existing] : headers)
        if (sameName(key, name)) {
            existing = std::move(value);
            return;
        }
    headers.emplace_back(name, std::move(value));
}

std::string HttpResponse::header(std::string_view name) const
{
    for (const auto &[key, value] : headers)
        if (sameName(key, name))
            return value;
    return {};
}

void HttpResponse::setContent(std::string content, std::string contentType)
{
    body = std::move(content);
    setHeader("Content-Type", std::move(contentType));
}

std::optional<MultipartPart> multipartPart(const HttpRequest &request, std::string_view name)
{
    const auto contentType = request.header("Content-Type");
    const auto semicolon = contentType.find(';');
    if (!sameName(trimmed(std::string_view(contentType).substr(0, semicolon)), "multipart/form-data"))
        return std::nullopt;
    // The result is a view into contentType, which therefore has to be a local that lasts until
    // the boundary is copied into delimiter.
    const auto boundary = parameter(contentType, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 200)
        return std::nullopt;
    const std::string delimiter = "--" + std::string(*boundary);
    const std::string_view body(request.body);
    // Parts start after "--boundary\r\n" and end before "\r\n--boundary".
    auto at = body.find(delimiter);
    while (at != std::string_view::npos) {
        auto start = at + delimiter.size();
        if (body.substr(start, 2) == "--")
            return std::nullopt; // the closing delimiter
        if (body.substr(start, 2) != "\r\n")
            return std::nullopt;
        start += 2;
        const auto headersEnd = body.find("\r\n\r\n", start);
        if (headersEnd == std::string_view::npos)
            return std::nullopt;
        const auto contentStart = headersEnd + 4;
        // The line break before the delimiter belongs to the delimiter, so the content ends
        // without it.
        const auto end = body.find("\r\n" + delimiter, contentStart);
        if (end == std::string_view::npos)
            return std::nullopt;
        std::optional<std::string_view> partName;
        std::string_view fileName;
        // headersEnd is where the last header line ends, and that line's break is the first half
        // of the mark found above. The bound headersEnd + 2 lets this line in and stops the loop
        // right after it.
        for (auto line = start; line < headersEnd + 2;) {
            const auto lineEnd = body.find("\r\n", line);
            const auto text = body.substr(line, lineEnd - line);
            const auto colon = text.find(':');
            if (colon != std::string_view::npos && sameName(trimmed(text.substr(0, colon)), "Content-Disposition")) {
                partName = parameter(text.substr(colon + 1), "name");
                fileName = parameter(text.substr(colon + 1), "filename").value_or(std::string_view());
            }
            line = lineEnd + 2;
        }
        // The first part of that name wins. Its views point into request.body, which must not be
        // changed or moved while they are in use.
        if (partName && *partName == name)
            return MultipartPart{*partName, body.substr(contentStart, end - contentStart), fileName};
        // Steps over the line break only, so that at points to the delimiter that ended this part
        // and opens the next.
        at = end + 2;
    }
    return std::nullopt;
}

} // namespace tabulon::service
