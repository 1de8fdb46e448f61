/*
 * Reads checked values out of one HTTP request and writes the answer into its response; input that
 * breaks a rule leaves as an ApiError. JSON bodies pass a size limit, then have memory reserved
 * from the service's budget before a handler gets them. Those reservations count against
 * request.caller, which user() sets to the account, so calling user() before reading a body
 * charges the account for it. The database connection is leased once and shared by the session
 * lookup, its renewal and the handler's own statements.
 */
#include "request_context.h"

#include "api_error.h"
#include "crypto.h"
#include "service_context.h"
#include "text_util.h"


namespace tabulon::service {

namespace {

// How often a session's expiry moves forward at most: spares a write on every read.
constexpr std::int64_t kSlideIntervalMs = 60 * 1000;

} // namespace

// Only the captures are owned; service, request and response are held by reference and must
// outlive this object.
RequestContext::RequestContext(ServiceContext &service, HttpRequest &request, HttpResponse &response,
                               std::vector<std::string> captures)
    : service(service), request(request), response(response), m_captures(std::move(captures))
{
}

// An index beyond the captures throws std::out_of_range from at(), not an ApiError: the route's
// pattern must supply capture i.
std::int64_t RequestContext::idCapture(std::size_t i) const
{
    const auto id = parseDecimalId(capture(i));
    if (!id)
        throw ApiError::validation("Identifiers are decimal integers");
    return *id;
}

// The first pair with the name wins: "?a=1&a=2" gives "1" for a. A key that fails to decode is
// skipped, while a bad value under the wanted key is refused.
std::optional<std::string> RequestContext::query(const std::string &name) const
{
    const auto mark = request.target.find('?');
    if (mark == std::string::npos)
        return std::nullopt;
    std::string_view rest(request.target);
    rest.remove_prefix(mark + 1);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const auto pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const auto equals = pair.find('=');
        const auto key = percentDecode(pair.substr(0, equals));
        if (!key || *key != name)
            continue;
        // A name without "=" counts as present with an empty value, so "?all" makes
        // queryFlag("all") throw rather than return nullopt.
        auto value = percentDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        if (!value || !isValidUtf8(*value))
            throw ApiError::validation("Malformed query value");
        return value;
    }
    return std::nullopt;
}

std::optional<bool> RequestContext::queryFlag(const std::string &name) const
{
    const auto value = query(name);
    if (!value)
        return std::nullopt;
    if (*value == "true")
        return true;
    if (*value == "false")
        return false;
    throw ApiError::validation("\"" + name + "\" must be true or false");
}

Json RequestContext::jsonBody(bool allowEmpty)
{
    if (request.body.empty()) {
        if (allowEmpty)
            return Json::object();
        throw ApiError::validation("A JSON body is required");
    }
    // Checked before parsing, so an oversized body costs no tree; a body of exactly jsonMaxMb MiB
    // still passes.
    if (request.body.size() > static_cast<std::size_t>(service.config.jsonMaxMb) * 1024 * 1024)
        throw ApiError(413, "PAYLOAD_TOO_LARGE", "The body is too large");
    auto body = parseJson(request.body);
    fields::requireObject(body);
    return body;
}

std::string_view RequestContext::jsonBodyText()
{
    if (request.body.empty())
        throw ApiError::validation("A JSON body is required");
    if (request.body.size() > static_cast<std::size_t>(service.config.jsonMaxMb) * 1024 * 1024)
        throw ApiError(413, "PAYLOAD_TOO_LARGE", "The body is too large");
    // Twice the estimate, as in parseJson, so both ways of reading a body weigh the same on the
    // budget.
    reserveMemory(2 * fields::estimateParsedSize(request.body));
    return request.body;
}

BodyWithRows RequestContext::jsonBodyWithRows(const char *key)
{
    auto body = readBodyWithRows(jsonBodyText(), key);
    fields::requireObject(body.rest);
    return body;
}

Json RequestContext::parseJson(std::string_view text)
{
    // Handlers copy what they read out of the tree: room for both.
    return fields::parse(text, 32, [this](std::size_t estimate) { reserveMemory(2 * estimate); });
}

void RequestContext::reserveMemory(std::size_t bytes)
{
    request.reservations.push_back(holdMemory(bytes));
}

MemoryBudget::Reservation RequestContext::holdMemory(std::size_t bytes)
{
    auto &budget = service.memory;
    // Asked before tryReserve to tell the two refusals apart: what can never fit gets 413, and
    // only what may fit later gets 503 with Retry-After.
    if (!budget.fits(bytes, request.caller))
        throw ApiError(413, "PAYLOAD_TOO_LARGE", "The request needs more memory than the service allows");
    auto reservation = budget.tryReserve(bytes, request.caller);
    if (!reservation) {
        response.setHeader("Retry-After", "1");
        throw ApiError(503, "SERVICE_BUSY", "The service is busy; try again shortly");
    }
    return std::move(*reservation);
}

// The reservation must not be one of request.reservations, or it would be counted twice. With 10
// MiB held, 5 more asked and 20 reserved on the request, the share is checked for 35 MiB, but only
// the 5 are newly taken.
void RequestContext::growMemory(MemoryBudget::Reservation &reservation, std::size_t more)
{
    // Never: what this request holds in all would pass the caller's share.
    std::size_t held = reservation.bytes() + more;
    for (const auto &other : request.reservations)
        held += other.bytes();
    if (!service.memory.fits(held, request.caller))
        throw ApiError(413, "PAYLOAD_TOO_LARGE", "The request needs more memory than the service allows");
    if (!reservation.grow(more)) {
        response.setHeader("Retry-After", "1");
        throw ApiError(503, "SERVICE_BUSY", "The service is busy; try again shortly");
    }
}

std::string_view RequestContext::uploadedFile() const
{
    const auto part = multipartPart(request, "file");
    if (!part)
        throw ApiError::validation("The upload needs a multipart part named \"file\"");
    return part->content;
}

std::string_view RequestContext::uploadedFileName() const
{
    const auto part = multipartPart(request, "file");
    return part ? part->fileName : std::string_view();
}

std::string RequestContext::header(const char *name) const
{
    return request.header(name);
}

std::string RequestContext::remoteAddress() const
{
    return request.remoteAddress;
}

// The lease stays until this object goes, so later calls return the same connection.
Database &RequestContext::db()
{
    if (!m_lease)
        m_lease.emplace(service.pool.acquire());
    return **m_lease;
}

WriteTransaction RequestContext::writeTransaction()
{
    return WriteTransaction(db(), service.pool.writerMutex());
}

// The prefix is matched case-sensitively. Blanks alone after it trim to an empty token, which
// user() answers with 401.
std::optional<std::string> RequestContext::bearerToken() const
{
    const auto value = header("Authorization");
    static const std::string kPrefix = "Bearer ";
    if (value.size() <= kPrefix.size() || value.compare(0, kPrefix.size(), kPrefix) != 0)
        return std::nullopt;
    return trim(std::string_view(value).substr(kPrefix.size()));
}

// The result is kept after the first success; a failed attempt keeps nothing, so the next call
// checks again.
const AuthUser &RequestContext::user()
{
    if (m_user)
        return *m_user;
    const auto token = bearerToken();
    if (!token || token->empty())
        throw ApiError::unauthorized();
    const auto tokenHash = sha256Hex(*token);
    const auto now = service.clock.nowMs();
    std::int64_t extendedAt = 0;
    AuthUser user;
    {
        // The inner block ends this SELECT before the renewal below starts a write transaction on
        // the same connection.
        auto query = db().prepare("SELECT u.id, u.username, u.email, u.role, s.expires_at, s.extended_at "
                                  "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?");
        query.bind(1, tokenHash);
        // A session expiring exactly now is already refused, with the same 401 as an unknown
        // token.
        if (!query.step() || query.columnInt(4) <= now)
            throw ApiError::unauthorized();
        user.id = query.columnInt(0);
        user.username = query.columnText(1);
        user.email = query.columnText(2);
        user.role = query.columnText(3);
        extendedAt = query.columnInt(5);
    }
    user.tokenHash = tokenHash;
    // Renewed 59,999 ms ago, a session is left alone; at 60,000 ms it gets a full lifetime from
    // now. If the session was deleted since the SELECT, the UPDATE matches no row and does not
    // bring it back.
    if (now - extendedAt >= kSlideIntervalMs) {
        auto transaction = writeTransaction();
        db().prepare("UPDATE sessions SET expires_at = ?1, extended_at = ?2 WHERE token_hash = ?3")
            .bind(1, now + service.config.tokenLifetimeSeconds * 1000)
            .bind(2, now)
            .bind(3, tokenHash)
            .run();
        transaction.commit();
    }
    m_user = std::move(user);
    // From now on (the answer, what is parsed) the request counts against the account.
    request.caller = "user:" + std::to_string(m_user->id);
    return *m_user;
}

void RequestContext::sendJson(int status, const Json &body)
{
    response.status = status;
    // Compact output with UTF-8 left unescaped; invalid bytes become U+FFFD, where the default
    // handler would throw while answering.
    response.setContent(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json; charset=utf-8");
}

// The text goes out unchecked, so the caller must pass complete, valid JSON.
void RequestContext::sendJsonText(int status, std::string text)
{
    response.status = status;
    response.setContent(std::move(text), "application/json; charset=utf-8");
}

void RequestContext::sendNoContent()
{
    response.status = 204;
    // Drops content set earlier, as a 204 carries no body.
    response.body.clear();
}

void RequestContext::sendBytes(std::string bytes, const std::string &contentType)
{
    response.status = 200;
    response.setContent(std::move(bytes), contentType);
}

} // namespace tabulon::service
