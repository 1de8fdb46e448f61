#include "http_server.h"

#include "service_log.h"
#include "text_util.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <condition_variable>
#include <deque>
#include <limits>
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
constexpr auto kWriteTimeout = std::chrono::seconds(30);

// Worker threads taking jobs in order, with a bounded number waiting.
class WorkQueue {
public:
    WorkQueue(int threads, std::size_t maxWaiting) : m_capacity(static_cast<std::size_t>(threads) + maxWaiting)
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { loop(); });
    }
    ~WorkQueue() { stop(); }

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
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            dropped.swap(m_jobs);
        }
        m_ready.notify_all();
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
                ++m_busy;
            }
            try {
                job();
            } catch (const std::exception &error) {
                ServiceLog::error(std::string("request handler failed: ") + error.what());
            }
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

HttpResponse busyResponse()
{
    auto response = errorResponse(503, "SERVICE_BUSY", "The service is busy; try again shortly");
    response.setHeader("Retry-After", "1");
    return response;
}

std::string addressText(const net::ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
public:
    ConnectionBase(HttpServer::Impl &impl, std::string address) : m_impl(impl), m_address(std::move(address)) {}
    virtual ~ConnectionBase();
    virtual void start() = 0;
    // Closes the socket from its own strand: pending reads and writes end.
    virtual void closeNow() = 0;

protected:
    HttpServer::Impl &m_impl;
    const std::string m_address;
};

} // namespace

std::string plainErrorBody(const std::string &code, const std::string &message)
{
    return "{\"errorCode\":\"" + jsonText(code) + "\",\"message\":\"" + jsonText(message) + "\"}";
}

struct HttpServer::Impl {
    Impl(HttpServerOptions o, MemoryBudget &b, Admit a, Handler h)
        : options(std::move(o)), budget(b), admit(std::move(a)), handler(std::move(h))
    {
    }

    HttpServerOptions options;
    MemoryBudget &budget;
    Admit admit;
    Handler handler;
    std::vector<std::unique_ptr<WorkQueue>> lanes;
    std::optional<ssl::context> tls;

    std::mutex mutex; // the counts, the registry, stopping
    std::unordered_map<std::string, int> perAddress;
    int total = 0;
    std::unordered_map<ConnectionBase *, std::weak_ptr<ConnectionBase>> open;
    bool stopping = false;

    // Declared after everything its pending handlers touch, so that it goes first.
    net::io_context ioc;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work{net::make_work_guard(ioc)};
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;

    bool takeSlot(const std::string &address)
    {
        std::lock_guard lock(mutex);
        auto &count = perAddress[address];
        if (stopping || count >= options.maxConnectionsPerAddress || total >= options.maxConnections) {
            if (count == 0)
                perAddress.erase(address);
            return false;
        }
        ++count;
        ++total;
        return true;
    }

    void release(ConnectionBase *connection, const std::string &address)
    {
        std::lock_guard lock(mutex);
        open.erase(connection);
        --total;
        if (auto it = perAddress.find(address); it != perAddress.end() && --it->second <= 0)
            perAddress.erase(it);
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

ConnectionBase::~ConnectionBase()
{
    m_impl.release(this, m_address);
}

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
        net::post(m_stream.get_executor(), [self = self()] {
            beast::error_code ignored;
            self->lowest().socket().close(ignored);
        });
    }

private:
    std::shared_ptr<Connection> self() { return std::static_pointer_cast<Connection>(shared_from_this()); }
    beast::tcp_stream &lowest() { return beast::get_lowest_layer(m_stream); }

    // An idle connection waits for its first byte without a deadline of its request.
    void waitForRequest()
    {
        if (m_buffer.size() > 0)
            return readHeader();
        lowest().expires_after(m_impl.options.idleTimeout);
        m_stream.async_read_some(m_buffer.prepare(16 * 1024), [self = self()](beast::error_code ec, std::size_t n) {
            if (ec)
                return self->close();
            self->m_buffer.commit(n);
            self->readHeader();
        });
    }

    void readHeader()
    {
        m_deadline = Clock::now() + m_impl.options.requestTimeout;
        lowest().expires_at(m_deadline);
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
        m_lane = admission.lane;
        const auto tooLarge = [&] {
            HttpResponse response = errorResponse(413, "PAYLOAD_TOO_LARGE", "The request is too large");
            if (admission.tooLarge)
                admission.tooLarge(response);
            refuse(std::move(response));
        };
        std::size_t expected = 0;
        if (const auto length = m_parser->content_length()) {
            if (*length > admission.maxBody)
                return tooLarge();
            expected = static_cast<std::size_t>(*length);
        } else if (m_parser->chunked()) {
            expected = admission.maxBody;
        }
        if (expected > 0) {
            if (!m_impl.budget.fits(expected))
                return tooLarge();
            auto reservation = m_impl.budget.tryReserve(expected);
            if (!reservation)
                return refuse(busyResponse());
            m_request.reservations.push_back(std::move(*reservation));
        }
        if (expected > kSmallBody)
            m_deadline += std::chrono::seconds(expected / m_impl.options.minBytesPerSecond);
        m_parser->body_limit(static_cast<std::uint64_t>(admission.maxBody));
        m_maxBody = admission.maxBody;
        m_tooLarge = admission.tooLarge;

        if (m_parser->is_done())
            return dispatch();
        if (beast::iequals(message[http::field::expect], "100-continue")) {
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
        lowest().expires_at(m_deadline);
        http::async_read(m_stream, m_buffer, *m_parser, [self = self()](beast::error_code ec, std::size_t) {
            if (ec == http::error::body_limit) {
                HttpResponse response = errorResponse(413, "PAYLOAD_TOO_LARGE", "The request is too large");
                if (self->m_tooLarge)
                    self->m_tooLarge(response);
                return self->refuse(std::move(response));
            }
            if (ec)
                return self->close();
            self->dispatch();
        });
    }

    void dispatch()
    {
        m_request.body = std::move(m_parser->get().body());
        m_parser.reset();
        // The handler has the request to itself until it posts its answer back to this strand.
        const bool queued = m_impl.lanes.at(m_lane)->tryPost([self = self()] {
            HttpResponse response;
            try {
                self->m_impl.handler(self->m_request, response);
            } catch (const std::exception &error) {
                ServiceLog::error(std::string("request handler failed: ") + error.what());
                response = errorResponse(500, "INTERNAL_ERROR", "Internal error");
            }
            net::post(self->m_stream.get_executor(),
                      [self, response = std::move(response)]() mutable { self->write(std::move(response), false); });
        });
        if (!queued)
            write(busyResponse(), false);
    }

    // Answers a request that is not read to its end, then closes.
    void refuse(HttpResponse response)
    {
        m_keepAlive = false;
        write(std::move(response), true);
    }

    void write(HttpResponse response, bool drainAfter)
    {
        m_answer = {};
        m_answer.version(m_version ? m_version : 11);
        m_answer.result(static_cast<unsigned>(response.status));
        for (auto &[name, value] : response.headers)
            m_answer.set(name, value);
        m_answer.body() = std::move(response.body);
        const auto status = response.status;
        if ((status >= 100 && status < 200) || status == 204 || status == 304)
            m_answer.body().clear(); // such answers have no body
        m_answer.keep_alive(m_keepAlive);
        m_answer.prepare_payload();
        lowest().expires_after(kWriteTimeout +
                               std::chrono::seconds(m_answer.body().size() / m_impl.options.minBytesPerSecond));
        http::async_write(m_stream, m_answer, [self = self(), drainAfter](beast::error_code ec, std::size_t) {
            self->m_answer = {};
            self->m_request = HttpRequest{}; // releases what the request held
            if (ec)
                return self->close();
            if (drainAfter)
                return self->drain();
            if (!self->m_keepAlive)
                return self->close();
            self->waitForRequest();
        });
    }

    void drain()
    {
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        lowest().expires_after(kDrainTime);
        m_drained = 0;
        drainSome();
    }

    void drainSome()
    {
        m_buffer.consume(m_buffer.size());
        lowest().async_read_some(m_buffer.prepare(64 * 1024), [self = self()](beast::error_code ec, std::size_t n) {
            self->m_drained += n;
            if (ec || self->m_drained > kDrainBytes)
                return self->close();
            self->drainSome();
        });
    }

    void close()
    {
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().socket().close(ignored);
    }

    Stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    http::response<http::string_body> m_answer;
    HttpRequest m_request;
    Clock::time_point m_deadline;
    std::size_t m_lane = 0;
    std::size_t m_maxBody = 0;
    std::function<void(HttpResponse &)> m_tooLarge;
    std::size_t m_drained = 0;
    unsigned m_version = 11;
    bool m_keepAlive = true;
};

} // namespace

void HttpServer::Impl::accept(tcp::acceptor &acceptor)
{
    acceptor.async_accept(net::make_strand(ioc), [this, &acceptor](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !acceptor.is_open())
            return;
        if (!ec) {
            onAccepted(std::move(socket));
            return accept(acceptor);
        }
        // Out of descriptors, most likely: try again a little later rather than spin.
        auto timer = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(100));
        timer->async_wait([this, &acceptor, timer](beast::error_code) {
            if (acceptor.is_open())
                accept(acceptor);
        });
    });
}

void HttpServer::Impl::onAccepted(tcp::socket socket)
{
    beast::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec)
        return;
    socket.set_option(tcp::no_delay(true), ec);
    auto address = addressText(endpoint.address());
    if (!takeSlot(address))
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
    static const std::string kAnswer = [] {
        const auto body = plainErrorBody("TOO_MANY_CONNECTIONS", "Too many connections from this address");
        return "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nConnection: close\r\n"
               "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }();
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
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
    for (const auto &lane : lanes)
        d->lanes.push_back(std::make_unique<WorkQueue>(std::max(1, lane.threads), lane.maxWaiting));
    if (!d->options.tlsCert.empty()) {
        d->tls.emplace(ssl::context::tls_server);
        d->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                            ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        beast::error_code ec;
        d->tls->use_certificate_chain_file(d->options.tlsCert, ec);
        if (!ec)
            d->tls->use_private_key_file(d->options.tlsKey, ssl::context::pem, ec);
        if (ec)
            throw std::runtime_error("cannot load the TLS certificate or key");
    }
}

HttpServer::~HttpServer()
{
    stop();
    for (auto &lane : d->lanes)
        lane->stop();
}

int HttpServer::bind(const std::string &address, int port)
{
    beast::error_code ec;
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
    if (!ec && ip.is_v6())
        acceptor->set_option(net::ip::v6_only(true), ec);
    if (!ec)
        acceptor->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor->bind(endpoint, ec);
    if (!ec)
        acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port) + ": " + ec.message());
    const int chosen = acceptor->local_endpoint().port();
    d->accept(*acceptor);
    d->acceptors.push_back(std::move(acceptor));
    return chosen;
}

void HttpServer::run()
{
    std::vector<std::thread> threads;
    for (int i = 1; i < std::max(1, d->options.ioThreads); ++i)
        threads.emplace_back([this] { d->ioc.run(); });
    d->ioc.run();
    for (auto &thread : threads)
        thread.join();
}

void HttpServer::stop()
{
    {
        std::lock_guard lock(d->mutex);
        if (d->stopping)
            return;
        d->stopping = true;
    }
    net::post(d->ioc, [impl = d.get()] {
        for (auto &acceptor : impl->acceptors) {
            beast::error_code ignored;
            acceptor->close(ignored);
        }
        std::vector<std::shared_ptr<ConnectionBase>> live;
        {
            std::lock_guard lock(impl->mutex);
            for (auto &[raw, weak] : impl->open)
                if (auto connection = weak.lock())
                    live.push_back(std::move(connection));
        }
        for (auto &connection : live)
            connection->closeNow();
        impl->work.reset();
    });
}

} // namespace tabulon::service
