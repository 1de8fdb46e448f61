#include "service.h"

#include "accounts.h"
#include "api_error.h"
#include "crypto.h"
#include "database.h"
#include "endpoints.h"
#include "request_context.h"
#include "router.h"
#include "schema.h"
#include "service_context.h"
#include "service_log.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

namespace tabulon::service {

namespace {

void writeOwnerOnlyFile(const std::string &path, const std::string &content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw ConfigError("cannot create " + path);
    const auto written = ::write(fd, content.data(), content.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(content.size()))
        throw ConfigError("cannot write " + path);
}

void sendError(httplib::Response &response, int status, const std::string &code, const std::string &message)
{
    Json body;
    body["errorCode"] = code;
    body["message"] = message;
    response.status = status;
    response.set_content(body.dump(), "application/json; charset=utf-8");
}

} // namespace

std::string ensureInitialAdmin(const ServiceConfig &config, Database &db, ServiceClock &clock)
{
    std::mutex startupWriter; // no request is served yet
    WriteTransaction transaction(db, startupWriter);
    {
        auto query = db.prepare("SELECT count(*) FROM users");
        query.step();
        if (query.columnInt(0) > 0)
            return {};
    }
    if (!accounts::isValidEmail(config.adminEmail))
        throw ConfigError("--admin-email is not a valid e-mail address");
    std::string password = config.adminPassword;
    const bool generated = password.empty();
    if (generated)
        password = randomToken(18);
    try {
        accounts::requirePasswordPolicy(password);
    } catch (const ApiError &) {
        throw ConfigError("the first administrator's password needs at least 8 characters");
    }
    accounts::create(db, clock, config.adminEmail, config.adminEmail, hashPassword(password), "ROLE_ADMIN", true);
    std::string file;
    if (generated) {
        file = (std::filesystem::path(config.dataDir) / "initial-admin.txt").string();
        std::filesystem::remove(file);
        writeOwnerOnlyFile(file, "e-mail: " + config.adminEmail + "\npassword: " + password + "\n");
    }
    transaction.commit();
    ServiceLog::info("first administrator created: " + config.adminEmail);
    return file;
}

struct Service::Impl {
    Impl(ServiceConfig config, const std::string &databasePath) : context(std::move(config), databasePath) {}

    ServiceContext context;
    Router router;
    std::vector<std::unique_ptr<httplib::Server>> servers;
    std::vector<std::thread> threads;

    void handle(const httplib::Request &request, httplib::Response &response, const std::string &body);
    std::unique_ptr<httplib::Server> makeServer();
};

Service::Service(ServiceConfig config)
{
    if (config.testHooks && !allLoopback(config.addresses))
        throw ConfigError("the test hooks are refused on a non-loopback address");
    if (config.tlsCert.empty() && !allLoopback(config.addresses))
        throw ConfigError("a non-loopback address needs TLS (--tls-cert and --tls-key)");
    initCrypto();
    std::filesystem::create_directories(config.dataDir);
    std::filesystem::permissions(config.dataDir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    const auto databasePath = (std::filesystem::path(config.dataDir) / "service.db").string();
    d = std::make_unique<Impl>(std::move(config), databasePath);
    auto &ctx = d->context;
    {
        auto db = ctx.pool.acquire();
        migrateSchema(*db);
        auto query = db->prepare("SELECT max(coalesce((SELECT max(updated_at) FROM spreadsheets), 0), "
                                 "coalesce((SELECT max(updated_at) FROM sheets), 0))");
        query.step();
        ctx.clock.seedIssued(query.columnInt(0));
    }
    {
        auto db = ctx.pool.acquire();
        const auto file = ensureInitialAdmin(ctx.config, *db, ctx.clock);
        if (!file.empty())
            std::cout << "First administrator: the e-mail address and password are in " << file << std::endl;
    }

    registerStatusEndpoints(d->router);
    registerAuthEndpoints(d->router);
    registerUserEndpoints(d->router);
    registerMetricsEndpoints(d->router);
    registerSpreadsheetEndpoints(d->router);
    registerPermissionEndpoints(d->router);
    registerSheetEndpoints(d->router);
    registerBatchEndpoints(d->router);
    registerMediaEndpoints(d->router);
    registerVersionEndpoints(d->router);
    registerArchiveEndpoints(d->router);
    registerExportEndpoints(d->router);
    registerImportEndpoints(d->router);
    registerPdfEndpoints(d->router);
    if (ctx.config.testHooks) {
        registerDevEndpoints(d->router);
        ServiceLog::warning("test hooks are on (fault hook, outbox, clock under /v1/dev)");
    }
}

Service::~Service()
{
    stop();
    for (auto &thread : d->threads)
        if (thread.joinable())
            thread.join();
}

void Service::Impl::handle(const httplib::Request &request, httplib::Response &response, const std::string &body)
{
    const auto start = std::chrono::steady_clock::now();
    const bool devPath = request.path.rfind("/v1/dev/", 0) == 0;
    bool forced = false;
    if (context.config.testHooks && !devPath) {
        if (auto action = context.faults.match(request.method, request.path)) {
            if (action->delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(action->delayMs));
            if (action->status) {
                response.status = *action->status;
                if (!action->body.empty())
                    response.set_content(action->body, action->contentType);
                forced = true;
            }
        }
    }
    if (!forced) {
        try {
            const auto match = router.match(request.method, request.path);
            if (!match.handler) {
                if (match.pathKnown)
                    sendError(response, 405, "METHOD_NOT_ALLOWED", "Method not allowed");
                else
                    sendError(response, 404, "NOT_FOUND", "No such endpoint");
            } else {
                RequestContext ctx(context, request, response, match.captures, body);
                (*match.handler)(ctx);
            }
        } catch (const ApiError &error) {
            sendError(response, error.status(), error.code(), error.what());
        } catch (const DatabaseError &error) {
            ServiceLog::error("database: " + std::string(error.what()));
            sendError(response, 503, "DATABASE_UNAVAILABLE", "The database is unavailable");
        } catch (const std::exception &error) {
            ServiceLog::error("internal error on " + request.method + " " + request.path + ": " + error.what());
            sendError(response, 500, "INTERNAL_ERROR", "Internal error");
        }
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The path only: query values may hold tokens.
    ServiceLog::info(request.method + " " + request.path + " " + std::to_string(response.status) + " " +
                     std::to_string(ms.count()) + "ms");
}

std::unique_ptr<httplib::Server> Service::Impl::makeServer()
{
    const auto &config = context.config;
    std::unique_ptr<httplib::Server> server;
    if (!config.tlsCert.empty()) {
        auto tls = std::make_unique<httplib::SSLServer>(config.tlsCert.c_str(), config.tlsKey.c_str());
        if (!tls->is_valid())
            throw ConfigError("cannot load the TLS certificate or key");
        server = std::move(tls);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    const int threadCount =
        config.threads > 0 ? config.threads : std::max(16, 2 * static_cast<int>(std::thread::hardware_concurrency()));
    server->new_task_queue = [threadCount] { return new httplib::ThreadPool(static_cast<std::size_t>(threadCount)); };
    server->set_payload_max_length(config.hardPayloadCap());
    server->set_read_timeout(config.readTimeoutSeconds, 0);
    server->set_write_timeout(30, 0);
    server->set_keep_alive_max_count(1000);
    server->set_keep_alive_timeout(5);
    // Headers and body leave in separate writes: without this, Nagle's algorithm and the peer's
    // delayed acknowledgement hold every answer back for tens of milliseconds.
    server->set_tcp_nodelay(true);
    const auto handler = [this](const httplib::Request &request, httplib::Response &response) {
        handle(request, response, request.body);
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    // Plain DELETE handlers get no body here; "DELETE sheets/rows/multiple" carries one.
    const auto jsonLimit = static_cast<std::size_t>(config.jsonMaxMb) * 1024 * 1024;
    server->Delete(".*", [this, jsonLimit](const httplib::Request &request, httplib::Response &response,
                                           const httplib::ContentReader &reader) {
        std::string body;
        bool tooLarge = false;
        reader([&](const char *data, std::size_t length) {
            if (body.size() + length > jsonLimit) {
                tooLarge = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (tooLarge) {
            sendError(response, 413, "PAYLOAD_TOO_LARGE", "The request is too large");
            return;
        }
        handle(request, response, body);
    });
    const httplib::Server::HandlerWithResponse errorHandler = [](const httplib::Request &request,
                                                                 httplib::Response &response) {
        if (!response.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        const auto status = response.status;
        sendError(response, status, status == 413 ? "PAYLOAD_TOO_LARGE" : "HTTP_" + std::to_string(status),
                  status == 413 ? "The request is too large" : "The request was refused");
        ServiceLog::info(request.method + " " + request.path + " " + std::to_string(status));
        return httplib::Server::HandlerResponse::Handled;
    };
    server->set_error_handler(errorHandler);
    return server;
}

int Service::bind()
{
    int port = d->context.config.port;
    for (const auto &address : d->context.config.addresses) {
        auto server = d->makeServer();
        bool bound = false;
        if (port == 0) {
            const int chosen = server->bind_to_any_port(address);
            bound = chosen > 0;
            if (bound)
                port = chosen;
        } else {
            bound = server->bind_to_port(address, port);
        }
        if (!bound) {
            ServiceLog::warning("cannot listen on " + address + " port " + std::to_string(port));
            continue;
        }
        const auto scheme = d->context.config.tlsCert.empty() ? "http" : "https";
        const auto host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
        ServiceLog::info("listening on " + std::string(scheme) + "://" + host + ":" + std::to_string(port));
        std::cout << "tabulon-service listening on " << scheme << "://" << host << ":" << port << std::endl;
        d->servers.push_back(std::move(server));
    }
    if (d->servers.empty())
        throw ConfigError("cannot listen on any configured address");
    return port;
}

void Service::run()
{
    for (auto &server : d->servers) {
        auto *raw = server.get();
        d->threads.emplace_back([raw] { raw->listen_after_bind(); });
    }
    for (auto &thread : d->threads)
        thread.join();
    d->threads.clear();
}

void Service::stop()
{
    for (auto &server : d->servers)
        server->stop();
}

} // namespace tabulon::service
