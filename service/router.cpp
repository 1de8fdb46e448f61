/*
 * Turns each registered pattern into segments once, in add, so that match only splits the incoming
 * path and compares part by part. Routes stay sorted by placeholder count, and match takes the
 * first one that fits both path and method. Captures come back in pattern order.
 */
#include "router.h"

#include <algorithm>

namespace tabulon::service {

namespace {

// "/v1/a//b/" → {"v1", "a", "", "b", ""}: empty segments are kept so that they never match an id.
std::vector<std::string> split(const std::string &path)
{
    std::vector<std::string> parts;
    // Only one leading slash is skipped, so "/a" and "a" split alike, and "/" gives one empty
    // part.
    std::size_t start = path.empty() || path[0] != '/' ? 0 : 1;
    while (true) {
        const auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

} // namespace

void Router::add(const std::string &method, const std::string &pattern, Handler handler, RouteTraits traits)
{
    Route route{method, {}, 0, std::move(handler), traits};
    for (auto &part : split(pattern)) {
        Segment segment;
        if (part.size() > 2 && part.front() == '{' && part.back() == '}') {
            // At least six characters are needed, so "{p...}" takes the rest while "{...}" counts
            // as a single-segment placeholder.
            const bool rest = part.size() > 5 && part.compare(part.size() - 4, 4, "...}") == 0;
            segment.kind = rest ? Segment::Rest : Segment::One;
            ++route.placeholders;
        } else {
            segment.text = part;
        }
        route.segments.push_back(std::move(segment));
    }
    // upper_bound puts a route after those with the same count, so among equals the one registered
    // first is tried first.
    const auto position = std::upper_bound(m_routes.begin(), m_routes.end(), route.placeholders,
                                           [](int count, const Route &r) { return count < r.placeholders; });
    m_routes.insert(position, std::move(route));
}

bool Router::matches(const Route &route, const std::vector<std::string> &parts, std::vector<std::string> &captures)
{
    captures.clear();
    std::size_t i = 0;
    for (const auto &segment : route.segments) {
        // Rest ends the comparison, so it belongs last in a pattern. "/files/a/b" against
        // "files/{p...}" captures "a/b".
        if (segment.kind == Segment::Rest) {
            if (i >= parts.size())
                return false;
            std::string rest = parts[i];
            for (std::size_t k = i + 1; k < parts.size(); ++k)
                rest += "/" + parts[k];
            if (rest.empty())
                return false;
            captures.push_back(std::move(rest));
            return true;
        }
        if (i >= parts.size())
            return false;
        if (segment.kind == Segment::One) {
            if (parts[i].empty())
                return false;
            captures.push_back(parts[i]);
        } else if (parts[i] != segment.text) {
            return false;
        }
        ++i;
    }
    return i == parts.size();
}

Router::Match Router::match(const std::string &method, const std::string &path) const
{
    Match result;
    const auto parts = split(path);
    std::vector<std::string> captures;
    for (const auto &route : m_routes) {
        if (!matches(route, parts, captures))
            continue;
        if (route.method != method) {
            result.pathKnown = true;
            continue;
        }
        // This points into m_routes, so a later add could leave it dangling; register every route
        // before matching.
        result.handler = &route.handler;
        result.traits = route.traits;
        result.captures = std::move(captures);
        return result;
    }
    return result;
}

} // namespace tabulon::service
