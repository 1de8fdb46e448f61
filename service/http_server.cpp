/*
 * Runs an HTTP/1.x server, with optional TLS, on Boost.Asio I/O threads and hands blocking work to
 * bounded worker queues. A connection is a chain of asynchronous steps on its own strand: wait,
 * header, admission, body, handler on a worker, answer, then the next request or the close. Its
 * handlers hold it by shared pointer, so it lives while a step is pending, and its destructor
 * gives its slot back. Impl's mutex guards the counts and lists that connections share. Call
 * bind() before run(), which blocks until stop() has taken effect.
 */
#include "http_server.h"

#include "service_log.h"
#include "text_util.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace tabulon::service {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Bodies up to this size share the plain request deadline; larger ones get time by size.
constexpr std::size_t kSmallBody = 1024 * 1024;
// After an early refusal, the rest of the request is read and dropped for a while, so that the
// client sees the answer rather than a reset connection.
constexpr auto kDrainTime = std::chrono::seconds(5);
constexpr std::size_t kDrainBytes = 64 * 1024 * 1024;
// A body's memory is reserved in steps of this much as it arrives.
constexpr std::size_t kReserveStep = 256 * 1024;
// Answers up to this size are not counted against the budget.
constexpr std::size_t kSmallAnswer = 64 * 1024;
// The size of each piece of a streamed answer.
constexpr std::size_t kStreamPiece = 256 * 1024;
// After a request that held this much, freed memory goes back to the system.
constexpr std::size_t kTrimAfter = 8 * 1024 * 1024;

// Hands the heap's free memory back to the system, one thread at a time: the arenas of the
// workers would otherwise keep what a large request's parse freed.
void trimHeap()
{
    // exchange() returns the old value, so a thread that finds a trim under way leaves at once
    // instead of waiting for it.
    static std::atomic<bool> trimming = false;
    if (trimming.exchange(true))
        return;
    ::malloc_trim(0);
    trimming = false;
}

// Worker threads taking jobs in order, with a bounded number waiting.
class WorkQueue {
public:
    // With 4 threads and 10 waiting places the capacity is 14: tryPost() takes a job while fewer
    // than 14 are queued or running, whether or not a worker has picked up the first of them yet.
    WorkQueue(int threads, std::size_t maxWaiting) : m_capacity(static_cast<std::size_t>(threads) + maxWaiting)
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { loop(); });
    }
    // Destroying a std::thread that is still joinable ends the program, so the threads are joined
    // here even if the owner did not call stop().
    ~WorkQueue() { stop(); }

    // Does not wait for room: a full or stopping queue gives false at once and the job is not run,
    // so the caller has to answer or close by itself.
    bool tryPost(std::function<void()> job)
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_jobs.size() + m_busy >= m_capacity)
            return false;
        m_jobs.push_back(std::move(job));
        m_ready.notify_one();
        return true;
    }

    // Drops waiting jobs, lets running ones finish.
    void stop()
    {
        // Declared outside the locked block so that the dropped jobs are destroyed without the
        // mutex. They can own the last reference to a connection, whose destructor does work of
        // its own and takes the server's mutex.
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            dropped.swap(m_jobs);
        }
        m_ready.notify_all();
        // A thread joined by an earlier stop() is no longer joinable, which lets the destructor
        // call stop() again.
        for (auto &thread : m_threads)
            if (thread.joinable())
                thread.join();
    }

private:
    void loop()
    {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_stopping)
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                // Raised under the same lock that removes the job from the queue, so the sum
                // tested in tryPost() does not dip while a job goes from waiting to running.
                ++m_busy;
            }
            // An exception that leaves a thread's function ends the whole process, so it is logged
            // here and the worker goes on to the next job.
            try {
                job();
            } catch (const std::exception &error) {
                ServiceLog::error(std::string("request handler failed: ") + error.what());
            }
            // Releases what the job captured before the lock is taken and while the job still
            // counts as running. This can destroy a connection, which must not happen under the
            // queue's mutex.
            job = nullptr;
            std::lock_guard lock(m_mutex);
            --m_busy;
        }
    }

    const std::size_t m_capacity; // running and waiting jobs
    std::size_t m_busy = 0;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// Puts a backslash before each quote and backslash, so that say "hi" becomes say \"hi\"; other
// characters pass unchanged.
std::string jsonText(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

HttpResponse errorResponse(int status, const std::string &code, const std::string &message)
{
    HttpResponse response;
    response.status = status;
    response.setContent(plainErrorBody(code, message), "application/json; charset=utf-8");
    return response;
}

// For conditions that pass, such as a full lane or a budget in use; a request that is too large in
// itself gets 413 instead, as trying again would not help.
HttpResponse busyResponse()
{
    auto response = errorResponse(503, "SERVICE_BUSY", "The service is busy; try again shortly");
    response.setHeader("Retry-After", "1");
    return response;
}

// An IPv4 address mapped into IPv6 is written in its plain IPv4 form, so that a client has the
// same key in the per-address counts whichever kind of listener it came through.
std::string addressText(const net::ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

// The part of a connection that Impl can handle without knowing whether its stream is plain or
// TLS. shared_from_this() needs an owning shared pointer, so start() is a separate call after
// construction.
class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
public:
    ConnectionBase(HttpServer::Impl &impl, std::string address) : m_impl(impl), m_address(std::move(address)) {}
    virtual ~ConnectionBase();
    virtual void start() = 0;
    // Closes the socket from its own strand: pending reads and writes end.
    virtual void closeNow() = 0;
    const std::string &address() const { return m_address; }

    // Kept by HttpServer::Impl under its mutex: whether the connection counts against the caps
    // (an idle one closed to make room stops counting at once), and its place among the idle.
    bool counted = true;
    // A list iterator stays valid while other entries come and go, so a connection can leave the
    // middle of the idle list without a search.
    std::optional<std::list<std::weak_ptr<ConnectionBase>>::iterator> idlePlace;

protected:
    HttpServer::Impl &m_impl;
    const std::string m_address;
};

} // namespace

std::string plainErrorBody(const std::string &code, const std::string &message)
{
    return "{\"errorCode\":\"" + jsonText(code) + "\",\"message\":\"" + jsonText(message) + "\"}";
}

// The state that connections and workers share. Connections keep a plain reference to it, so it
// must outlive them all, including those owned by queued jobs and pending handlers.
struct HttpServer::Impl {
    Impl(HttpServerOptions o, MemoryBudget &b, Admit a, Handler h)
        : options(std::move(o)), budget(b), admit(std::move(a)), handler(std::move(h))
    {
    }

    HttpServerOptions options;
    MemoryBudget &budget;
    Admit admit;
    Handler handler;
    // Indexed by an admission's lane; the first lane also runs the caller look-ups. Filled in the
    // server's constructor and not changed later, so it is read without a lock.
    std::vector<std::unique_ptr<WorkQueue>> lanes;
    // Empty for plain HTTP; onAccepted() chooses the stream type by it.
    std::optional<ssl::context> tls;

    std::mutex mutex; // the counts, the registry, the idle list, stopping
    // An address whose count falls to zero is erased, so the map does not keep an entry for each
    // address ever seen.
    std::unordered_map<std::string, int> perAddress;
    int total = 0;
    // Keyed by raw pointer because release() runs from the destructor, when a weak pointer can no
    // longer be locked. The values are weak so that the registry does not keep a finished
    // connection alive.
    std::unordered_map<ConnectionBase *, std::weak_ptr<ConnectionBase>> open;
    // Connections waiting for their next request, the longest waiting first.
    std::list<std::weak_ptr<ConnectionBase>> idle;
    bool stopping = false;

    // Declared after everything its pending handlers touch, so that it goes first.
    net::io_context ioc;
    // Keeps run() from returning while no operation is pending; stop() resets it.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work{net::make_work_guard(ioc)};
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;

    // A place for a new connection from the address. At the total cap, the connection idle the
    // longest is closed to make room (returned in evicted, to be closed outside the lock); a
    // connection with a request under way is never closed for it.
    bool takeSlot(const std::string &address, std::shared_ptr<ConnectionBase> &evicted)
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return false;
        // operator[] creates an entry with count zero for a new address, which is why the refusals
        // below erase it again when it is still zero.
        if (perAddress[address] >= options.maxConnectionsPerAddress) {
            if (perAddress[address] == 0)
                perAddress.erase(address);
            return false;
        }
        // With a cap of 100 and 100 connections counted, uncounting one idle connection brings the
        // total to 99 and the new one makes it 100 again. If all 100 are busy the idle list is
        // empty and the check after the loop refuses.
        while (total >= options.maxConnections && !idle.empty()) {
            auto oldest = idle.front().lock();
            idle.pop_front();
            if (!oldest)
                continue;
            // pop_front() has ended this iterator. It is cleared so that markBusy(), which runs
            // when the closed connection's read ends, does not erase it a second time.
            oldest->idlePlace.reset();
            uncount(*oldest);
            // Handed to the caller rather than dropped here: if this were the last reference, the
            // destructor would call release() and lock the mutex that is already held.
            evicted = std::move(oldest);
        }
        if (total >= options.maxConnections) {
            if (perAddress[address] == 0)
                perAddress.erase(address);
            return false;
        }
        ++perAddress[address];
        ++total;
        return true;
    }

    // The caller holds the mutex. The flag makes this take effect once per connection: one closed
    // to make room is uncounted in takeSlot() and comes here again from its destructor, which must
    // not lower the totals twice.
    void uncount(ConnectionBase &connection)
    {
        if (!connection.counted)
            return;
        connection.counted = false;
        --total;
        if (auto it = perAddress.find(connection.address()); it != perAddress.end() && --it->second <= 0)
            perAddress.erase(it);
    }

    void release(ConnectionBase *connection)
    {
        std::lock_guard lock(mutex);
        open.erase(connection);
        if (connection->idlePlace)
            idle.erase(*connection->idlePlace);
        uncount(*connection);
    }

    void markIdle(const std::shared_ptr<ConnectionBase> &connection)
    {
        std::lock_guard lock(mutex);
        // A connection chosen to make room is not listed again: it no longer counts, so closing it
        // would free no place.
        if (connection->idlePlace || !connection->counted)
            return;
        connection->idlePlace = idle.insert(idle.end(), connection);
    }

    void markBusy(ConnectionBase *connection)
    {
        std::lock_guard lock(mutex);
        if (connection->idlePlace)
            idle.erase(*connection->idlePlace);
        connection->idlePlace.reset();
    }

    void registerOpen(const std::shared_ptr<ConnectionBase> &connection)
    {
        std::lock_guard lock(mutex);
        open.emplace(connection.get(), connection);
    }

    void accept(tcp::acceptor &acceptor);
    void onAccepted(tcp::socket socket);
    void refuse(tcp::socket socket);
};

namespace {

// Runs on whichever thread drops the last reference, an I/O thread or a worker. It must not run
// while Impl's mutex is held, because release() locks it.
ConnectionBase::~ConnectionBase()
{
    m_impl.release(this);
}

// One client connection over a plain or a TLS stream. Its completion handlers run on the stream's
// strand, one at a time. While a worker has the request no read or write is pending, which is what
// lets the worker use the request's fields without a lock.
template <class Stream>
class Connection final : public ConnectionBase {
public:
    Connection(HttpServer::Impl &impl, std::string address, Stream stream)
        : ConnectionBase(impl, std::move(address)), m_stream(std::move(stream))
    {
    }

    void start() override
    {
        m_impl.registerOpen(shared_from_this());
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            waitForRequest();
        } else {
            // The handshake has to finish within the request timeout. Until then the connection is
            // not on the idle list, so it is not closed to make room for another.
            lowest().expires_after(m_impl.options.requestTimeout);
            m_stream.async_handshake(ssl::stream_base::server, [self = self()](beast::error_code ec) {
                if (ec)
                    return self->close();
                self->waitForRequest();
            });
        }
    }

    void closeNow() override
    {
        // Callers are on other threads or strands, and a socket must not be used from two at once.
        // Closing ends the pending operation with an error, and its handler then lets go of the
        // connection.
        net::post(m_stream.get_executor(), [self = self()] {
            beast::error_code ignored;
            self->lowest().socket().close(ignored);
        });
    }

private:
    std::shared_ptr<Connection> self() { return std::static_pointer_cast<Connection>(shared_from_this()); }
    // The TCP stream below any TLS layer: it holds the socket and the timeouts.
    beast::tcp_stream &lowest() { return beast::get_lowest_layer(m_stream); }

    // An idle connection waits for its first byte without a deadline of its request.
    void waitForRequest()
    {
        // Bytes already in the buffer belong to a next request sent along with the last one.
        // Waiting for more here could stall it, as the client may have nothing further to send.
        if (m_buffer.size() > 0)
            return readHeader();
        lowest().expires_after(m_impl.options.idleTimeout);
        m_impl.markIdle(shared_from_this());
        m_stream.async_read_some(m_buffer.prepare(16 * 1024), [self = self()](beast::error_code ec, std::size_t n) {
            // Comes first, so that a connection whose request has begun can no longer be picked by
            // takeSlot() to make room.
            self->m_impl.markBusy(self.get());
            if (ec)
                return self->close();
            self->m_buffer.commit(n);
            self->readHeader();
        });
    }

    void readHeader()
    {
        m_started = Clock::now();
        // An absolute time for the header and the body together: a client that sends a byte now
        // and then does not push it back. Only holdReceived() extends it, by the size of the body.
        m_deadline = m_started + m_impl.options.requestTimeout;
        lowest().expires_at(m_deadline);
        // A Beast parser reads a single message, so each request gets a new one.
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_impl.options.maxHeaderBytes));
        // Judged per route once the headers are in. (Not boost::none: Beast 1.74 compares a length
        // with an empty optional as greater, and refuses every body.)
        m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        http::async_read_header(m_stream, m_buffer, *m_parser, [self = self()](beast::error_code ec, std::size_t) {
            self->onHeader(ec);
        });
    }

    void onHeader(beast::error_code ec)
    {
        if (ec == http::error::header_limit)
            return refuse(errorResponse(431, "HEADERS_TOO_LARGE", "The request headers are too large"));
        // The category comparison picks out Beast's HTTP parse errors, which get a 400. A client
        // that left between or within messages, a timeout and a socket error have nobody to answer
        // and fall through to the close.
        if (ec && &ec.category() == &beast::error_code(http::error::bad_target).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message)
            return refuse(errorResponse(400, "BAD_REQUEST", "Malformed request"));
        if (ec)
            return close();
        const auto &message = m_parser->get();
        m_request = HttpRequest{};
        m_request.method = std::string(message.method_string());
        m_request.target = std::string(message.target());
        m_request.remoteAddress = m_address;
        for (const auto &field : message)
            m_request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        std::string_view rawPath(m_request.target);
        // The cut comes before the decoding, so that an encoded question mark, %3F, stays part of
        // the path. For /a%20b?x=1 the raw path is /a%20b and the decoded one "/a b".
        rawPath = rawPath.substr(0, rawPath.find_first_of("?#"));
        auto path = percentDecode(rawPath);
        if (!path)
            return refuse(errorResponse(400, "BAD_REQUEST", "Malformed request path"));
        m_request.path = std::move(*path);
        m_keepAlive = message.keep_alive();
        m_version = message.version();

        Admission admission;
        try {
            admission = m_impl.admit(m_request);
        } catch (const std::exception &error) {
            ServiceLog::error(std::string("admission failed: ") + error.what());
            return refuse(errorResponse(500, "INTERNAL_ERROR", "Internal error"));
        }
        if (admission.refusal)
            return refuse(std::move(*admission.refusal));
        // Without a look-up to make, the step to the body is direct and uses no worker.
        if (!admission.identify)
            return admitted(std::move(admission));
        // The caller is looked up on a worker: the database never holds up an I/O thread.
        const bool queued = m_impl.lanes.front()->tryPost([self = self(), admission = std::move(admission)]() mutable {
            // An exception becomes a refusal, so that the request does not go on with a caller
            // that was not established.
            std::optional<HttpResponse> refusal;
            try {
                refusal = admission.identify(admission.caller);
            } catch (const std::exception &error) {
                ServiceLog::error(std::string("admission failed: ") + error.what());
                refusal = errorResponse(500, "INTERNAL_ERROR", "Internal error");
            }
            // Back to the strand, the only place where the connection may read, write or move to
            // its next step.
            net::post(self->m_stream.get_executor(),
                      [self, admission = std::move(admission), refusal = std::move(refusal)]() mutable {
                          if (refusal)
                              return self->refuse(std::move(*refusal));
                          self->admitted(std::move(admission));
                      });
        });
        // The admission has been moved into the job by now, so nothing of it may be used here.
        if (!queued)
            refuse(busyResponse());
    }

    // The request's caller is known: its body is read within its limits.
    void admitted(Admission admission)
    {
        m_lane = admission.lane;
        m_request.caller = std::move(admission.caller);
        const auto tooLarge = [&] {
            HttpResponse response = errorResponse(413, "PAYLOAD_TOO_LARGE", "The request is too large");
            if (admission.tooLarge)
                admission.tooLarge(response);
            refuse(std::move(response));
        };
        // Nothing is held for what a client announces: the body's memory is reserved as it
        // arrives, and its time grows with it.
        if (const auto length = m_parser->content_length()) {
            // A declared length is judged before any of the body is read or the client is told to
            // continue. A chunked body declares none and is stopped by the parser's limit or by
            // holdReceived() as it grows.
            if (*length > admission.maxBody || !m_impl.budget.fits(static_cast<std::size_t>(*length), m_request.caller))
                return tooLarge();
        }
        // A reservation of zero bytes in the caller's name, which holdReceived() grows as the body
        // comes in.
        m_bodyReservation = m_impl.budget.tryReserve(0, m_request.caller).value_or(MemoryBudget::Reservation());
        m_parser->body_limit(static_cast<std::uint64_t>(admission.maxBody));
        m_maxBody = admission.maxBody;
        m_tooLarge = admission.tooLarge;

        // A request without a body is complete once its header is read.
        if (m_parser->is_done())
            return dispatch();
        // Such a client holds its body back until it gets the interim answer. It is sent only
        // after the checks above, so a refused client can save itself the upload.
        if (beast::iequals(m_parser->get()[http::field::expect], "100-continue")) {
            // Shared with the completion handler, because the message has to exist until the write
            // has ended.
            auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, m_version);
            lowest().expires_at(m_deadline);
            http::async_write(m_stream, *interim, [self = self(), interim](beast::error_code ec, std::size_t) {
                if (ec)
                    return self->close();
                self->readBody();
            });
            return;
        }
        readBody();
    }

    void readBody()
    {
        // Set again for each read because holdReceived() may have moved the deadline. It stays
        // absolute, so time spent looking up the caller counts too.
        lowest().expires_at(m_deadline);
        http::async_read_some(m_stream, m_buffer, *m_parser, [self = self()](beast::error_code ec, std::size_t) {
            if (ec == http::error::body_limit) {
                HttpResponse response = errorResponse(413, "PAYLOAD_TOO_LARGE", "The request is too large");
                if (self->m_tooLarge)
                    self->m_tooLarge(response);
                return self->refuse(std::move(response));
            }
            if (ec)
                return self->close();
            // Comes before the test for the end, so that the last bytes of the body are reserved
            // as well.
            if (!self->holdReceived())
                return;
            if (self->m_parser->is_done())
                return self->dispatch();
            self->readBody();
        });
    }

    // Reserves the memory of the body received so far and gives it time by its size; false once
    // the request has been refused.
    bool holdReceived()
    {
        const auto received = m_parser->get().body().size();
        if (received > m_bodyReservation.bytes()) {
            // Grows by at least one step, so that small reads do not each go to the budget. With
            // 256 KiB held and 300 KiB received, 44 KiB are missing but 256 KiB are added, for 512
            // KiB in all; a shortfall above one step is added as it is.
            const auto more = std::max(kReserveStep, received - m_bodyReservation.bytes());
            // The two failures mean different things to the client: a size that does not fit gets
            // 413, while one that fits but cannot be had at present gets 503 and a Retry-After.
            if (!m_impl.budget.fits(m_bodyReservation.bytes() + more, m_request.caller)) {
                refuse(errorResponse(413, "PAYLOAD_TOO_LARGE", "The request is too large"));
                return false;
            }
            if (!m_bodyReservation.grow(more)) {
                refuse(busyResponse());
                return false;
            }
        }
        // With 5 MiB received and a minimum of 1 MiB per second, the 4 MiB above the small size
        // add 4 seconds. The sum starts from m_started each time, so extensions do not pile up.
        // The division drops fractions of a second, and the rate must not be zero.
        if (received > kSmallBody)
            m_deadline = m_started + m_impl.options.requestTimeout +
                         std::chrono::seconds((received - kSmallBody) / m_impl.options.minBytesPerSecond);
        return true;
    }

    void dispatch()
    {
        // Moved rather than copied: a second copy would take memory that the reservation does not
        // cover.
        m_request.body = std::move(m_parser->get().body());
        m_parser.reset();
        // Kept with the request from here on, so the body stays counted until answered() resets
        // the request.
        m_request.reservations.push_back(std::move(m_bodyReservation));
        // The handler has the request to itself until it posts its answer back to this strand.
        const bool queued = m_impl.lanes.at(m_lane)->tryPost([self = self()] {
            HttpResponse response;
            try {
                self->m_impl.handler(self->m_request, response);
            } catch (const std::exception &error) {
                ServiceLog::error(std::string("request handler failed: ") + error.what());
                response = errorResponse(500, "INTERNAL_ERROR", "Internal error");
            }
            // The answer holds its memory until written; one that cannot have it is not sent.
            MemoryBudget::Reservation held;
            // Memory the handler reserved is taken over if it covers the whole body. Otherwise an
            // answer above 64 KiB needs a reservation of its own, and without one it is replaced
            // by the small busy answer. A streamed answer has an empty body here and reserves
            // piece by piece later.
            if (response.bodyMemory && response.bodyMemory->bytes() >= response.body.size()) {
                held = std::move(*response.bodyMemory);
            } else if (response.body.size() > kSmallAnswer) {
                if (auto reservation = self->m_impl.budget.tryReserve(response.body.size(), self->m_request.caller))
                    held = std::move(*reservation);
                else
                    response = busyResponse();
            }
            // The worker touches no field of the connection after this post, as the strand may
            // already be writing the answer.
            net::post(self->m_stream.get_executor(), [self, response = std::move(response), held = std::move(held)]() mutable {
                self->m_answerReservation = std::move(held);
                self->write(std::move(response), false);
            });
        });
        // The request was read to its end, so nothing has to be drained and the connection can
        // serve the next one.
        if (!queued)
            write(busyResponse(), false);
    }

    // Answers a request that is not read to its end, then closes.
    void refuse(HttpResponse response)
    {
        // The unread rest of this request would otherwise be parsed as the start of the next one.
        m_keepAlive = false;
        write(std::move(response), true);
    }

    void write(HttpResponse response, bool drainAfter)
    {
        m_answer = {};
        // Answers in the client's version, where 11 stands for HTTP/1.1.
        m_answer.version(m_version ? m_version : 11);
        m_answer.result(static_cast<unsigned>(response.status));
        for (auto &[name, value] : response.headers)
            m_answer.set(name, value);
        // A stream's length is not known in advance, so it leaves before the body and the
        // Content-Length are set.
        if (response.stream)
            return writeHead(std::move(response.stream));
        m_answer.body() = std::move(response.body);
        const auto status = response.status;
        if ((status >= 100 && status < 200) || status == 204 || status == 304)
            m_answer.body().clear(); // such answers have no body
        m_answer.keep_alive(m_keepAlive);
        // Sets Content-Length from the body, and so has to follow the last change to it.
        m_answer.prepare_payload();
        // The serializer refers to m_answer without copying it, so the message must stay in place
        // and unchanged until the last write has ended.
        m_serializer.emplace(m_answer);
        writeSome(drainAfter);
    }

    // Each piece of an answer must leave within the idle time: a client that reads nothing loses
    // its answer and its connection.
    void writeSome(bool drainAfter)
    {
        lowest().expires_after(m_impl.options.idleTimeout);
        http::async_write_some(m_stream, *m_serializer, [self = self(), drainAfter](beast::error_code ec, std::size_t) {
            if (!ec && !self->m_serializer->is_done())
                return self->writeSome(drainAfter);
            // Goes before m_answer, to which it still refers.
            self->m_serializer.reset();
            self->m_answer = {};
            self->answered();
            if (ec)
                return self->close();
            if (drainAfter)
                return self->drain();
            if (!self->m_keepAlive)
                return self->close();
            self->waitForRequest();
        });
    }

    // Releases what the request and its answer held.
    void answered()
    {
        // Added up before anything is released, because the reservations no longer tell their size
        // afterwards. A request holding 6 MiB with an answer of 3 MiB makes 9 MiB, which is above
        // the 8 MiB limit and leads to a trim.
        std::size_t held = m_answerReservation.bytes();
        for (const auto &reservation : m_request.reservations)
            held += reservation.bytes();
        m_answerReservation.release();
        // Frees the request's body along with its reservations. This has to come before the trim,
        // which can give back only memory that is already free.
        m_request = HttpRequest{};
        if (held >= kTrimAfter)
            trimHeap();
    }

    // A streamed answer: its head, then its pieces as a worker makes them (chunked; an HTTP/1.0
    // client gets the bytes until the connection closes).
    void writeHead(std::shared_ptr<BodyStream> stream)
    {
        // Without chunks the client can tell the end of the body only by the close, so keep-alive
        // has to be settled before it is written into the header.
        m_chunked = m_answer.version() >= 11;
        if (m_chunked)
            m_answer.chunked(true);
        else
            m_keepAlive = false;
        m_answer.keep_alive(m_keepAlive);
        // Takes the status and header fields into a message without a body; the pieces are then
        // written straight to the stream, not through a serializer.
        m_streamHead.emplace(m_answer.base());
        m_headSerializer.emplace(*m_streamHead);
        lowest().expires_after(m_impl.options.idleTimeout);
        http::async_write_header(m_stream, *m_headSerializer, [self = self(), stream](beast::error_code ec, std::size_t) {
            // The serializer refers to m_streamHead and so is reset first.
            self->m_headSerializer.reset();
            self->m_streamHead.reset();
            if (ec)
                return self->close();
            self->makePiece(stream);
        });
    }

    void makePiece(std::shared_ptr<BodyStream> stream)
    {
        // Each job makes one piece and ends, and the next is posted only after that piece is
        // written. A slow client thus ties up no worker, and pieces do not pile up in memory.
        const bool queued = m_impl.lanes.at(m_lane)->tryPost([self = self(), stream] {
            std::string piece;
            bool more = false;
            bool failed = false;
            try {
                more = stream->next(piece, kStreamPiece);
            } catch (const std::exception &error) {
                ServiceLog::error(std::string("answer stream failed: ") + error.what());
                failed = true;
            }
            // Counted while it is written; the budget bounds it at one piece per connection.
            auto held = self->m_impl.budget.tryReserve(piece.size(), self->m_request.caller);
            net::post(self->m_stream.get_executor(), [self, stream, piece = std::move(piece), more, failed,
                                                      held = std::move(held)]() mutable {
                // The status line is already out, so an error can no longer be reported. Closing
                // without the last chunk shows a chunked client that the body was cut short.
                if (failed)
                    return self->close();
                // A piece that got no reservation is sent all the same, with an empty one in its
                // place.
                self->m_pieceReservation = held ? std::move(*held) : MemoryBudget::Reservation();
                self->writePiece(std::move(stream), std::move(piece), more);
            });
        });
        // A full lane ends the answer as well: once the head is sent, a 503 is no longer possible.
        if (!queued)
            close();
    }

    void writePiece(std::shared_ptr<BodyStream> stream, std::string piece, bool more)
    {
        // The write works on a view of these bytes, so they are kept in a member until it
        // completes.
        m_piece = std::move(piece);
        const auto written = [self = self(), stream, more](beast::error_code ec, std::size_t) {
            self->m_pieceReservation.release();
            if (ec)
                return self->close();
            if (more)
                return self->makePiece(stream);
            self->endStream();
        };
        // One expiry covers the piece as a whole, however many socket writes it takes.
        lowest().expires_after(m_impl.options.idleTimeout);
        // In chunked encoding a chunk of length zero means the end of the body, so an empty piece
        // must not be written as one. Its handler is posted instead of called, which keeps a run
        // of empty pieces from nesting calls.
        if (m_piece.empty())
            return net::post(m_stream.get_executor(), [written] { written({}, 0); });
        if (m_chunked)
            net::async_write(m_stream, http::make_chunk(net::buffer(m_piece)), written);
        else
            net::async_write(m_stream, net::buffer(m_piece), written);
    }

    void endStream()
    {
        m_piece = {};
        const auto done = [self = self()](beast::error_code ec, std::size_t) {
            self->answered();
            if (ec || !self->m_keepAlive)
                return self->close();
            self->waitForRequest();
        };
        // An HTTP/1.0 answer has nothing more to send; keep-alive is off for it, so done() closes
        // the connection and that marks the end.
        if (!m_chunked)
            return done({}, 0);
        lowest().expires_after(m_impl.options.idleTimeout);
        // The zero-length chunk ends the body, after which the same connection can carry the next
        // request.
        net::async_write(m_stream, http::make_chunk_last(), done);
    }

    void drain()
    {
        beast::error_code ignored;
        // Closes only the sending side: the client sees the end of the answer while the rest of
        // its request can still be received.
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        // Set once for the whole drain and not renewed in drainSome(), so a client that keeps
        // sending gets 5 seconds in all.
        lowest().expires_after(kDrainTime);
        m_drained = 0;
        drainSome();
    }

    void drainSome()
    {
        m_buffer.consume(m_buffer.size());
        // Reads below any TLS layer, since the bytes are thrown away and need no decryption. The
        // buffer is emptied before each read, so the drain does not make it grow with the data.
        lowest().async_read_some(m_buffer.prepare(64 * 1024), [self = self()](beast::error_code ec, std::size_t n) {
            self->m_drained += n;
            if (ec || self->m_drained > kDrainBytes)
                return self->close();
            self->drainSome();
        });
    }

    // The end of the chain: no further step is started, so the connection is destroyed when the
    // handlers holding it are gone. Errors are ignored because the socket may be closed already.
    void close()
    {
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().socket().close(ignored);
    }

    Stream m_stream;
    // Bytes read but not yet parsed. What goes beyond the current request stays here for
    // waitForRequest().
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    http::response<http::string_body> m_answer;
    std::optional<http::response_serializer<http::string_body>> m_serializer;
    std::optional<http::response<http::empty_body>> m_streamHead;
    std::optional<http::response_serializer<http::empty_body>> m_headSerializer;
    std::string m_piece;
    bool m_chunked = false;
    HttpRequest m_request;
    MemoryBudget::Reservation m_bodyReservation;
    MemoryBudget::Reservation m_answerReservation;
    MemoryBudget::Reservation m_pieceReservation;
    Clock::time_point m_started;
    Clock::time_point m_deadline;
    std::size_t m_lane = 0;
    std::size_t m_maxBody = 0;
    std::function<void(HttpResponse &)> m_tooLarge;
    std::size_t m_drained = 0;
    // Also used for refusals sent before the request's own version has been read.
    unsigned m_version = 11;
    bool m_keepAlive = true;
};

} // namespace

void HttpServer::Impl::accept(tcp::acceptor &acceptor)
{
    // Each accepted socket gets a strand of its own, so one connection's handlers do not overlap
    // although several threads run the context.
    acceptor.async_accept(net::make_strand(ioc), [this, &acceptor](beast::error_code ec, tcp::socket socket) {
        // The acceptor was closed by stop(); not asking for another connection lets run() come to
        // its end.
        if (ec == net::error::operation_aborted || !acceptor.is_open())
            return;
        if (!ec) {
            onAccepted(std::move(socket));
            return accept(acceptor);
        }
        // Out of descriptors, most likely: try again a little later rather than spin.
        auto timer = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(100));
        // The handler holds the timer, because destroying it would cancel the wait.
        timer->async_wait([this, &acceptor, timer](beast::error_code) {
            if (acceptor.is_open())
                accept(acceptor);
        });
    });
}

void HttpServer::Impl::onAccepted(tcp::socket socket)
{
    beast::error_code ec;
    // This fails if the client has already gone. Returning then destroys the socket, which closes
    // it, and no slot has been taken yet.
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec)
        return;
    // Turns off Nagle's algorithm, so that small writes such as short answers leave at once.
    socket.set_option(tcp::no_delay(true), ec);
    auto address = addressText(endpoint.address());
    std::shared_ptr<ConnectionBase> evicted;
    const bool taken = takeSlot(address, evicted);
    if (evicted)
        evicted->closeNow();
    if (!taken)
        return refuse(std::move(socket));
    std::shared_ptr<ConnectionBase> connection;
    if (tls)
        connection = std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(
            *this, std::move(address), beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tls));
    else
        connection =
            std::make_shared<Connection<beast::tcp_stream>>(*this, std::move(address), beast::tcp_stream(std::move(socket)));
    connection->start();
}

void HttpServer::Impl::refuse(tcp::socket socket)
{
    if (tls)
        return; // closed: a plain-text answer means nothing inside TLS
    // Built once, on first use, and kept for the life of the process, so the asynchronous writes
    // can refer to it without a copy.
    static const std::string kAnswer = [] {
        const auto body = plainErrorBody("TOO_MANY_CONNECTIONS", "Too many connections from this address");
        return "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nConnection: close\r\n"
               "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }();
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    // Limits how long a client that does not read can keep the socket open; the connection is not
    // in the counts, as it was given no slot.
    stream->expires_after(std::chrono::seconds(5));
    net::async_write(*stream, net::buffer(kAnswer), [stream](beast::error_code, std::size_t) {
        beast::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream->socket().close(ignored);
    });
}

HttpServer::HttpServer(HttpServerOptions options, std::vector<Lane> lanes, MemoryBudget &budget, Admit admit,
                       Handler handler)
    : d(std::make_unique<Impl>(std::move(options), budget, std::move(admit), std::move(handler)))
{
    // At least one thread per lane: with none, the lane would accept jobs that nobody runs.
    for (const auto &lane : lanes)
        d->lanes.push_back(std::make_unique<WorkQueue>(std::max(1, lane.threads), lane.maxWaiting));
    if (!d->options.tlsCert.empty()) {
        d->tls.emplace(ssl::context::tls_server);
        // Turns off the older protocols, which leaves TLS 1.2 and later.
        d->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                            ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        beast::error_code ec;
        d->tls->use_certificate_chain_file(d->options.tlsCert, ec);
        if (!ec)
            d->tls->use_private_key_file(d->options.tlsKey, ssl::context::pem, ec);
        // Throwing here destroys the Impl already built, which stops and joins the lanes' threads.
        if (ec)
            throw std::runtime_error("cannot load the TLS certificate or key");
    }
}

HttpServer::~HttpServer()
{
    // run() must have returned before this. The lanes are stopped while the Impl is whole: a
    // running job may still post to the I/O context, which as a later member would otherwise be
    // destroyed before the lanes.
    stop();
    for (auto &lane : d->lanes)
        lane->stop();
}

int HttpServer::bind(const std::string &address, int port)
{
    beast::error_code ec;
    // A literal address is taken as it is; anything else is resolved as a host name, and only the
    // first result is used.
    auto ip = net::ip::make_address(address, ec);
    if (ec) {
        tcp::resolver resolver(d->ioc);
        const auto results = resolver.resolve(address, std::to_string(port), ec);
        if (ec || results.empty())
            throw std::runtime_error("cannot resolve " + address);
        ip = results.begin()->endpoint().address();
    }
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    auto acceptor = std::make_unique<tcp::acceptor>(d->ioc);
    acceptor->open(endpoint.protocol(), ec);
    // Keeps an IPv6 listener from also taking IPv4, so that a separate IPv4 listener can use the
    // same port.
    if (!ec && ip.is_v6())
        acceptor->set_option(net::ip::v6_only(true), ec);
    // From here on each step runs only if the one before succeeded, so ec still holds the first
    // failure when it is reported.
    if (!ec)
        acceptor->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor->bind(endpoint, ec);
    if (!ec)
        acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port) + ": " + ec.message());
    // Asked from the socket because port 0 lets the system choose a free one.
    const int chosen = acceptor->local_endpoint().port();
    d->accept(*acceptor);
    // The pending accept refers to the acceptor itself, which stays where it is when the vector
    // grows because the vector holds pointers. The vector has no lock, which is why bind() belongs
    // before run().
    d->acceptors.push_back(std::move(acceptor));
    return chosen;
}

void HttpServer::run()
{
    std::vector<std::thread> threads;
    // The calling thread is one of the I/O threads: with ioThreads at 4, three are started here,
    // and with 1 or less none.
    for (int i = 1; i < std::max(1, d->options.ioThreads); ++i)
        threads.emplace_back([this] { d->ioc.run(); });
    d->ioc.run();
    for (auto &thread : threads)
        thread.join();
}

void HttpServer::stop()
{
    {
        // The flag lets only the first call go on, and it makes takeSlot() refuse connections
        // accepted from now on.
        std::lock_guard lock(d->mutex);
        if (d->stopping)
            return;
        d->stopping = true;
    }
    // Posted, so that the acceptors are closed on an I/O thread and not on the caller's. stop()
    // therefore returns before the closing is done; the return of run() marks the end.
    net::post(d->ioc, [impl = d.get()] {
        for (auto &acceptor : impl->acceptors) {
            beast::error_code ignored;
            acceptor->close(ignored);
        }
        // Strong references are gathered under the lock and dropped after it: the last one to go
        // runs a destructor that locks the same mutex.
        std::vector<std::shared_ptr<ConnectionBase>> live;
        {
            std::lock_guard lock(impl->mutex);
            for (auto &[raw, weak] : impl->open)
                if (auto connection = weak.lock())
                    live.push_back(std::move(connection));
        }
        for (auto &connection : live)
            connection->closeNow();
        // Without the guard run() returns once the remaining handlers have finished.
        impl->work.reset();
    });
}

} // namespace tabulon::service
