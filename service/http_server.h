#pragma once

#include "http_message.h"
#include "memory_budget.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tabulon::service {

struct HttpServerOptions {
    std::string tlsCert; // PEM files; both empty: plain HTTP
    std::string tlsKey;
    int ioThreads = 2;
    // Time for the request line, the headers and a body of up to 1 MiB; larger bodies get more at
    // minBytesPerSecond.
    std::chrono::seconds requestTimeout{30};
    std::size_t minBytesPerSecond = 256 * 1024;
    // How long a kept-alive connection may wait for its next request.
    std::chrono::seconds idleTimeout{30};
    std::size_t maxHeaderBytes = 64 * 1024;
    int maxConnectionsPerAddress = 128;
    // Near this many, the connections that wait idle for their next request longest are closed
    // to let new ones in.
    int maxConnections = 4096;
};

// What the server must know of a request once its headers are in, before it reads the body.
struct Admission {
    std::size_t maxBody = 64 * 1024;
    // The lane that runs the handler.
    std::size_t lane = 0;
    // Who the request's memory counts against (see HttpRequest::caller).
    std::string caller;
    // An answer given at once, before any of the body is read.
    std::optional<HttpResponse> refusal;
    // When set, run on a worker before the body is read (it may use the database): it may name the
    // caller, or give the answer that refuses the request (a large body without a valid token).
    std::function<std::optional<HttpResponse>(std::string &caller)> identify;
    // The answer to a body larger than maxBody; unset: 413 PAYLOAD_TOO_LARGE.
    std::function<void(HttpResponse &)> tooLarge;
};

// An event-driven HTTP/1.1 server (Boost.Beast over Asio, optionally TLS): a few I/O threads read
// and write every connection, so a slow or idle client holds a socket, never a worker; handlers
// run on lanes of worker threads once their request has arrived whole. Each request must arrive
// within its deadline, which grows with the bytes received; headers, bodies and connections per
// client address are capped. A body holds memory of the budget as its bytes arrive, an answer
// until it is written; an answer that its client does not read within the idle time is dropped
// with its connection.
class HttpServer {
public:
    using Handler = std::function<void(HttpRequest &, HttpResponse &)>;
    // Called on an I/O thread with the request's line and headers (no body yet): must be quick.
    using Admit = std::function<Admission(const HttpRequest &)>;

    struct Lane {
        int threads = 1;
        // Requests that may wait for a thread; more are answered 503 with Retry-After at once.
        std::size_t maxWaiting = 1024;
    };

    HttpServer(HttpServerOptions options, std::vector<Lane> lanes, MemoryBudget &budget, Admit admit,
               Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Listens on address:port (0: a free port); returns the port. Throws std::runtime_error.
    int bind(const std::string &address, int port);
    // Serves until stop(); blocks.
    void run();
    // Stops accepting, closes every connection, lets running handlers finish; any thread.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// A JSON error body {"errorCode", "message"} for texts that need no escaping.
std::string plainErrorBody(const std::string &code, const std::string &message);

} // namespace tabulon::service
