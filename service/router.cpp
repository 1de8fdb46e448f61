#include "router.h"

#include <algorithm>

namespace tabulon::service {

namespace {

std::string escapeRegex(const std::string &text)
{
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string result;
    for (char c : text) {
        if (special.find(c) != std::string::npos)
            result.push_back('\\');
        result.push_back(c);
    }
    return result;
}

} // namespace

void Router::add(const std::string &method, const std::string &pattern, Handler handler)
{
    std::string regex;
    int placeholders = 0;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const auto open = pattern.find('{', i);
        if (open == std::string::npos) {
            regex += escapeRegex(pattern.substr(i));
            break;
        }
        const auto close = pattern.find('}', open);
        regex += escapeRegex(pattern.substr(i, open - i));
        const auto name = pattern.substr(open + 1, close - open - 1);
        regex += name.size() > 3 && name.compare(name.size() - 3, 3, "...") == 0 ? "(.+)" : "([^/]+)";
        ++placeholders;
        i = close + 1;
    }
    Route route{method, std::regex(regex, std::regex::ECMAScript | std::regex::optimize), placeholders,
                std::move(handler)};
    const auto position = std::upper_bound(m_routes.begin(), m_routes.end(), placeholders,
                                           [](int count, const Route &r) { return count < r.placeholders; });
    m_routes.insert(position, std::move(route));
}

Router::Match Router::match(const std::string &method, const std::string &path) const
{
    Match result;
    std::smatch groups;
    for (const auto &route : m_routes) {
        if (!std::regex_match(path, groups, route.regex))
            continue;
        if (route.method != method) {
            result.pathKnown = true;
            continue;
        }
        result.handler = &route.handler;
        for (std::size_t g = 1; g < groups.size(); ++g)
            result.captures.push_back(groups[g].str());
        return result;
    }
    return result;
}

} // namespace tabulon::service
