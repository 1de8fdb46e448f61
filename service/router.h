#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tabulon::service {

class RequestContext;

// How large a route's body may be, read before the body is: small JSON bodies, the JSON payload
// cap (rows, batches, imports, reports), or an upload limit.
enum class BodyKind { Small, Json, Media, Archive };
// Where a route's handler runs: the workers shared by every route, the PDF renderers' own, or the
// password hashers' own (each hash takes 64 MiB and a core for a while).
enum class RouteLane : std::size_t { General = 0, Pdf = 1, Password = 2 };

struct RouteTraits {
    BodyKind body = BodyKind::Small;
    RouteLane lane = RouteLane::General;
};

// Routes a method and a decoded path to a handler. Patterns are paths with "{name}" for one
// segment and "{name...}" for the rest of the path; a pattern with fewer placeholders wins over
// one with more, so literal routes ("users/me") take precedence over "users/{id}".
class Router {
public:
    using Handler = std::function<void(RequestContext &)>;

    void add(const std::string &method, const std::string &pattern, Handler handler, RouteTraits traits = {});

    struct Match {
        const Handler *handler = nullptr;
        RouteTraits traits;
        std::vector<std::string> captures;
        bool pathKnown = false; // some route has this path with another method
    };
    Match match(const std::string &method, const std::string &path) const;

private:
    struct Segment {
        enum Kind { Literal, One, Rest } kind = Literal;
        std::string text;
    };
    struct Route {
        std::string method;
        std::vector<Segment> segments;
        int placeholders = 0;
        Handler handler;
        RouteTraits traits;
    };
    static bool matches(const Route &route, const std::vector<std::string> &parts, std::vector<std::string> &captures);
    std::vector<Route> m_routes;
};

} // namespace tabulon::service
