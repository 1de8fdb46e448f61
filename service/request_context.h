#pragma once

#include "access.h"
#include "compact_rows.h"
#include "database.h"
#include "http_message.h"
#include "json_fields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tabulon::service {

struct ServiceContext;

// One request as a handler sees it: path captures, query values, body, caller, database.
class RequestContext {
public:
    // body: the request body (the HTTP layer leaves DELETE bodies out of the request).
    RequestContext(ServiceContext &service, HttpRequest &request, HttpResponse &response,
                   std::vector<std::string> captures);

    ServiceContext &service;
    HttpRequest &request;
    HttpResponse &response;

    // The i-th path capture, already percent-decoded once by the HTTP layer.
    const std::string &capture(std::size_t i) const { return m_captures.at(i); }
    // The i-th path capture as a decimal id; ApiError 400 when it is not one.
    std::int64_t idCapture(std::size_t i) const;

    // A query value decoded from the raw request target: %XX decoded once, "+" kept literal.
    // ApiError 400 when malformed or not UTF-8.
    std::optional<std::string> query(const std::string &name) const;
    // A query flag: nullopt when absent; ApiError 400 unless "true" or "false".
    std::optional<bool> queryFlag(const std::string &name) const;

    // The body as a JSON object; an empty body reads as {} when allowEmpty. ApiError 400 otherwise.
    // The parsed tree's memory is reserved from the service's budget first (see reserveMemory).
    Json jsonBody(bool allowEmpty = false);
    // As jsonBody, its member `key`, when a list, read into compact rows instead (see
    // readBodyWithRows), with the same checks and the same memory reserved.
    BodyWithRows jsonBodyWithRows(const char *key);
    // The body for a reader of its own: jsonBody's checks made and the memory its tree would
    // take reserved, in the same order.
    std::string_view jsonBodyText();
    // Parses a JSON text of this request (a body, an archive's file) within the memory budget.
    Json parseJson(std::string_view text);
    // Holds bytes of the service's memory budget until the answer is sent: ApiError 413 when they
    // exceed the whole budget, 503 (with Retry-After) when they are not free now.
    void reserveMemory(std::size_t bytes);
    // The same, held by the caller, who may release it early or hand it to the answer.
    MemoryBudget::Reservation holdMemory(std::size_t bytes);
    // Grows a reservation of this request by `more` bytes, with the same answers as reserveMemory.
    void growMemory(MemoryBudget::Reservation &reservation, std::size_t more);
    // The content of the multipart part named "file"; ApiError 400 when there is none.
    std::string_view uploadedFile() const;
    // That part's file name as the client sent it; empty without one (or without the part).
    std::string_view uploadedFileName() const;
    // A request header, or "" when absent.
    std::string header(const char *name) const;
    // The peer's address.
    std::string remoteAddress() const;

    // The connection of this request (one per request, taken lazily).
    Database &db();
    // A write transaction on db() (serialised with every other writer).
    WriteTransaction writeTransaction();

    // The bearer token sent, if any.
    std::optional<std::string> bearerToken() const;
    // The signed-in caller; ApiError 401 when the token is missing, unknown, expired or revoked.
    const AuthUser &user();

    void sendJson(int status, const Json &body);
    // A JSON text written without a tree.
    void sendJsonText(int status, std::string text);
    void sendNoContent();
    void sendBytes(std::string bytes, const std::string &contentType);

    const std::string &body() const { return request.body; }

private:
    std::vector<std::string> m_captures;
    std::optional<DatabasePool::Lease> m_lease;
    std::optional<AuthUser> m_user;
};

// Runs a write's checks (existence, rights, checksum) on a read snapshot first, so that a stale
// or refused write is answered without queueing behind the writers. The caller runs the same
// checks again inside its write transaction, which alone decides.
template <typename Check>
void precheckOnSnapshot(RequestContext &ctx, const Check &check)
{
    ReadTransaction read(ctx.db());
    check();
}

} // namespace tabulon::service
