#pragma once

#include "memory_budget.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tabulon::service {

// A request as the HTTP layer hands it over: read whole, within its limits.
struct HttpRequest {
    std::string method;
    std::string target; // as sent, query included
    std::string path;   // the target's path, percent-decoded once ("+" stays "+")
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string remoteAddress;
    // Who the request's memory is counted against: "user:<id>" once its bearer token is known
    // good, else "address:<remote address>".
    std::string caller;
    // Memory held for this request (its body, what is parsed from it) until its answer is sent.
    std::vector<MemoryBudget::Reservation> reservations;

    // The first header of that name (any case), or "".
    std::string header(std::string_view name) const;
};

// An answer's body made piece by piece on a worker as the client reads it: a whole sheet is not
// built in memory. The pieces are sent with chunked transfer encoding.
class BodyStream {
public:
    virtual ~BodyStream() = default;
    // Appends the next piece, of about `want` bytes, to out; false once the body is complete.
    // An exception ends the answer short, with its connection.
    virtual bool next(std::string &out, std::size_t want) = 0;
};

struct HttpResponse {
    int status = 200;
    std::string body;
    // Set instead of body for an answer made as it is sent.
    std::shared_ptr<BodyStream> stream;
    std::vector<std::pair<std::string, std::string>> headers;
    // Memory the handler already holds for the body (reserved as it was made); the answer keeps it
    // until written instead of reserving its size again.
    std::shared_ptr<MemoryBudget::Reservation> bodyMemory;

    // Replaces any header of that name.
    void setHeader(const std::string &name, std::string value);
    std::string header(std::string_view name) const;
    void setContent(std::string content, std::string contentType);
};

// One part of a multipart/form-data body: views into the request's body.
struct MultipartPart {
    std::string_view name;
    std::string_view content;
    std::string_view fileName; // its "filename" parameter; empty without one
};

// The part with that name of a multipart/form-data request, or nothing (not multipart, no such
// part, or a malformed body).
std::optional<MultipartPart> multipartPart(const HttpRequest &request, std::string_view name);

} // namespace tabulon::service
