/*
 * Builds the service from its configuration and carries each HTTP request from admission to its
 * answer. The constructor checks the settings, opens and migrates the database, seeds the clock,
 * makes sure there is an administrator and registers the routes; bind then creates the server and
 * its listeners, and run serves on them. For a request, admit picks the lane, the body limit and
 * the caller from the route's traits, and handle later matches the route again and runs its
 * handler. Both work on the context and router held in Impl, which therefore must outlive the
 * server.
 */
#include "service.h"

#include "accounts.h"
#include "api_error.h"
#include "crypto.h"
#include "database.h"
#include "endpoints.h"
#include "http_server.h"
#include "request_context.h"
#include "router.h"
#include "schema.h"
#include "service_context.h"
#include "service_log.h"
#include "text_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

namespace tabulon::service {

namespace {

// The mode 0600 counts only when open creates the file. O_EXCL makes the call fail on an existing
// file, whose wider permissions would otherwise stay in force. A short write is treated as a
// failure, so half a password is never reported as written.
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

void sendError(HttpResponse &response, int status, const std::string &code, const std::string &message)
{
    Json body;
    body["errorCode"] = code;
    body["message"] = message;
    response.status = status;
    response.setContent(body.dump(), "application/json; charset=utf-8");
}

constexpr std::size_t kMiB = 1024 * 1024;
// Small JSON bodies: sign-in, accounts, spreadsheets, permissions, versions.
constexpr std::size_t kSmallBodyBytes = 64 * 1024;
// Room for a multipart body's framing around a file of the largest allowed size.
constexpr std::size_t kMultipartFraming = 64 * 1024;
// Password hashes run two at a time, each on a core of its own with 64 MiB; a burst waits
// (--password-queue), and what does not fit is refused at once.
constexpr int kPasswordThreads = 2;

HttpResponse errorAnswer(int status, const std::string &code, const std::string &message)
{
    HttpResponse response;
    sendError(response, status, code, message);
    return response;
}

} // namespace

// Does nothing once a user exists, so the configured administrator address and password matter
// only for an empty user table. The count and the insert share one write transaction, and every
// early exit or exception leaves it without a commit.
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
    // Only a generated password is written to disk; a configured one is already known to the
    // operator. Both go through the same policy check below.
    if (generated)
        password = randomToken(18);
    try {
        accounts::requirePasswordPolicy(password);
    } catch (const ApiError &) {
        throw ConfigError("the first administrator's password needs at least 8 characters");
    }
    // The e-mail address is passed twice, so it also serves as the user name.
    accounts::create(db, clock, config.adminEmail, config.adminEmail, hashPassword(password), "ROLE_ADMIN", true);
    std::string file;
    if (generated) {
        file = (std::filesystem::path(config.dataDir) / "initial-admin.txt").string();
        // A file can be left over from a start that failed before the commit. It has to go first,
        // because writeOwnerOnlyFile refuses an existing file.
        std::filesystem::remove(file);
        // Written before the commit on purpose: if the file cannot be created, the account is not
        // committed either. The other order could leave an administrator whose password nobody
        // knows.
        writeOwnerOnlyFile(file, "e-mail: " + config.adminEmail + "\npassword: " + password + "\n");
    }
    transaction.commit();
    ServiceLog::info("first administrator created: " + config.adminEmail);
    return file;
}

// Members are destroyed in reverse order, so the server goes before the router and context that
// its callbacks reach through this. Keep server last.
struct Service::Impl {
    Impl(ServiceConfig config, const std::string &databasePath) : context(std::move(config), databasePath) {}

    ServiceContext context;
    Router router;
    std::unique_ptr<HttpServer> server;

    void handle(HttpRequest &request, HttpResponse &response);
    Admission admit(const HttpRequest &request);
    // The signed-in user an Authorization header's bearer token names, while it is valid.
    std::optional<std::int64_t> sessionUser(const std::string &authorization);
    std::unique_ptr<HttpServer> makeServer();
};

Service::Service(ServiceConfig config)
{
    // These three checks come before anything touches the disk, so a refused configuration leaves
    // no directory or database behind. Together they allow plain HTTP and the test hooks only when
    // every address is loopback, and fast hashing only along with the test hooks.
    if (config.testHooks && !allLoopback(config.addresses))
        throw ConfigError("the test hooks are refused on a non-loopback address");
    if (config.fastPasswordHashing && !config.testHooks)
        throw ConfigError("fast password hashing is for test services only (--test-hooks)");
    if (config.tlsCert.empty() && !allLoopback(config.addresses))
        throw ConfigError("a non-loopback address needs TLS (--tls-cert and --tls-key)");
    // Comes before ensureInitialAdmin, which may draw a random password and hashes one.
    initCrypto();
    setFastPasswordHashing(config.fastPasswordHashing);
    std::filesystem::create_directories(config.dataDir);
    // create_directories leaves an existing directory's mode as it is, so the permissions are set
    // separately. With replace, group and others lose whatever access they had.
    std::filesystem::permissions(config.dataDir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    const auto databasePath = (std::filesystem::path(config.dataDir) / "service.db").string();
    // The configuration is moved away here; code below reads ctx.config instead.
    d = std::make_unique<Impl>(std::move(config), databasePath);
    auto &ctx = d->context;
    {
        auto db = ctx.pool.acquire();
        migrateSchema(*db);
        // Finds the newest timestamp already stored, so that new ones stay above it even if the
        // system clock was set back between runs. Each coalesce matters because SQLite's
        // two-argument max gives NULL if either side is NULL: with spreadsheets at 5000 and no
        // sheets the result is 5000, and with both tables empty it is 0.
        auto query = db->prepare("SELECT max(coalesce((SELECT max(updated_at) FROM spreadsheets), 0), "
                                 "coalesce((SELECT max(updated_at) FROM sheets), 0))");
        query.step();
        ctx.clock.seedIssued(query.columnInt(0));
    }
    {
        auto db = ctx.pool.acquire();
        // Needs the users table, so it follows the migration. Only the file's path is printed, not
        // the password in it.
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
    // Without the hooks the dev routes are not registered at all, so their paths answer 404 like
    // any unknown one.
    if (ctx.config.testHooks) {
        registerDevEndpoints(d->router);
        ServiceLog::warning("test hooks are on (fault hook, outbox, clock under /v1/dev)");
    }
}

Service::~Service()
{
    // The server is stopped and destroyed while Impl is still whole, since its callbacks use
    // Impl's router and context.
    stop();
    d->server.reset();
}

// Produces one answer for each request: a forced fault, a routing error, the handler's own
// response or a translated exception. Exceptions derived from std::exception end here, and
// whichever way the answer came about, the log line at the end records its status and time.
void Service::Impl::handle(HttpRequest &request, HttpResponse &response)
{
    const auto start = std::chrono::steady_clock::now();
    // Dev paths are exempt from injected faults, so a test can still reach the hooks while a broad
    // fault is set.
    const bool devPath = request.path.rfind("/v1/dev/", 0) == 0;
    bool forced = false;
    if (context.config.testHooks && !devPath) {
        if (auto action = context.faults.match(request.method, request.path)) {
            // The delay holds this worker thread. An action with a delay but no status goes on to
            // the real handler afterwards, which gives a slow but genuine answer.
            if (action->delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(action->delayMs));
            if (action->status) {
                response.status = *action->status;
                if (!action->body.empty())
                    response.setContent(action->body, action->contentType);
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
                // The context is given match.captures, so match has to stay alive until the
                // handler returns.
                RequestContext ctx(context, request, response, match.captures);
                (*match.handler)(ctx);
            }
        } catch (const ApiError &error) {
            // Handlers are tried in order, so the general std::exception comes last. An ApiError's
            // text goes to the client, while the other two log the detail and answer with a fixed
            // message.
            sendError(response, error.status(), error.code(), error.what());
        } catch (const DatabaseError &error) {
            ServiceLog::error("database: " + std::string(error.what()));
            sendError(response, 503, "DATABASE_UNAVAILABLE", "The database is unavailable");
        } catch (const std::exception &error) {
            ServiceLog::error("internal error on " + request.method + " " + request.path + ": " + error.what());
            sendError(response, 500, "INTERNAL_ERROR", "Internal error");
        }
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    // To the microsecond: most requests take less than a millisecond, and whole ones read them as 0.
    char took[32];
    // The remainder is padded to three digits: 1234 µs prints as "1.234ms" and 56 µs as "0.056ms".
    std::snprintf(took, sizeof took, "%lld.%03lldms", static_cast<long long>(us / 1000), static_cast<long long>(us % 1000));
    // The path only: query values may hold tokens.
    ServiceLog::info(request.method + " " + request.path + " " + std::to_string(response.status) + " " + took);
}

std::optional<std::int64_t> Service::Impl::sessionUser(const std::string &value)
{
    static const std::string kPrefix = "Bearer ";
    // The prefix is compared with its case and its space, and a value of seven characters or fewer
    // has no token after it.
    if (value.size() <= kPrefix.size() || value.compare(0, kPrefix.size(), kPrefix) != 0)
        return std::nullopt;
    const auto token = trim(std::string_view(value).substr(kPrefix.size()));
    if (token.empty())
        return std::nullopt;
    auto db = context.pool.acquire();
    auto query = db->prepare("SELECT user_id, expires_at FROM sessions WHERE token_hash = ?");
    // The table holds only hashes of tokens, so the presented token is hashed before the lookup.
    query.bind(1, sha256Hex(token));
    // A session whose expiry equals the current time is already over. The service clock is used,
    // so advancing it in a test expires sessions too.
    if (!query.step() || query.columnInt(1) <= context.clock.nowMs())
        return std::nullopt;
    return query.columnInt(0);
}

// Decides from the request line and headers how the body may be read. It does not reject unknown
// paths: they get the default traits, a small body in the general lane, and handle answers them
// with 404 or 405.
Admission Service::Impl::admit(const HttpRequest &request)
{
    const auto &config = context.config;
    const auto traits = router.match(request.method, request.path).traits;
    Admission admission;
    // The enum value is the index into the lanes built in makeServer, so the two must stay in
    // step.
    admission.lane = static_cast<std::size_t>(traits.lane);
    // Memory is counted per caller: the address, until a token names the account. A large body is
    // read only for a caller known by a valid token: an anonymous client holds at most a small body.
    admission.caller = "address:" + request.remoteAddress;
    if (traits.body != BodyKind::Small)
        admission.identify = [this, authorization = request.header("Authorization")](std::string &caller)
            -> std::optional<HttpResponse> {
            std::optional<std::int64_t> userId;
            try {
                userId = sessionUser(authorization);
            } catch (const DatabaseError &error) {
                ServiceLog::error("database: " + std::string(error.what()));
                return errorAnswer(503, "DATABASE_UNAVAILABLE", "The database is unavailable");
            }
            if (!userId)
                return errorAnswer(401, "UNAUTHORIZED", "Sign-in required");
            caller = "user:" + std::to_string(*userId);
            return std::nullopt;
        };
    switch (traits.body) {
    case BodyKind::Small:
        admission.maxBody = kSmallBodyBytes;
        break;
    case BodyKind::Json:
        admission.maxBody = static_cast<std::size_t>(config.jsonMaxMb) * kMiB;
        break;
    case BodyKind::Media:
        // With a limit of 10 MB this gives 10 × 1048576 + 65536 = 10551296 bytes, so a file of
        // exactly the limit still fits with its multipart headers.
        admission.maxBody = static_cast<std::size_t>(config.mediaMaxMb) * kMiB + kMultipartFraming;
        admission.tooLarge = [limit = config.mediaMaxMb](HttpResponse &response) {
            // The limit is part of the error code, as in "MEDIA_MAX_SIZE:10", so a client can show
            // it without parsing the message.
            sendError(response, 400, "MEDIA_MAX_SIZE:" + std::to_string(limit), "The file is too large");
        };
        break;
    case BodyKind::Archive:
        admission.maxBody = static_cast<std::size_t>(config.uploadMaxMb) * kMiB + kMultipartFraming;
        admission.tooLarge = [limit = config.uploadMaxMb](HttpResponse &response) {
            sendError(response, 400, "MAX_UPLOAD_SIZE:" + std::to_string(limit), "The file is too large");
        };
        break;
    }
    return admission;
}

std::unique_ptr<HttpServer> Service::Impl::makeServer()
{
    const auto &config = context.config;
    HttpServerOptions options;
    options.tlsCert = config.tlsCert;
    options.tlsKey = config.tlsKey;
    options.requestTimeout = std::chrono::seconds(config.requestTimeoutSeconds);
    options.idleTimeout = std::chrono::seconds(config.idleTimeoutSeconds);
    options.maxConnectionsPerAddress = config.maxConnectionsPerAddress;
    // A configured count wins. Otherwise 4 cores give 16 threads and 12 give 24;
    // hardware_concurrency may return 0 when it cannot tell, and the minimum of 16 covers that.
    const int threadCount =
        config.threads > 0 ? config.threads : std::max(16, 2 * static_cast<int>(std::thread::hardware_concurrency()));
    // One entry for each RouteLane value, so a new lane needs a larger vector and its own line
    // here. Separate threads keep long PDF renderings and password hashes from using up the
    // general workers.
    std::vector<HttpServer::Lane> lanes(3);
    lanes[static_cast<std::size_t>(RouteLane::General)] = {threadCount, 4096};
    lanes[static_cast<std::size_t>(RouteLane::Pdf)] = {static_cast<int>(PdfRenderer::kConcurrentRenderings),
                                                       static_cast<std::size_t>(config.pdfQueue)};
    lanes[static_cast<std::size_t>(RouteLane::Password)] = {kPasswordThreads, static_cast<std::size_t>(config.passwordQueue)};
    try {
        return std::make_unique<HttpServer>(
            options, std::move(lanes), context.memory, [this](const HttpRequest &request) { return admit(request); },
            [this](HttpRequest &request, HttpResponse &response) { handle(request, response); });
    } catch (const std::runtime_error &error) {
        throw ConfigError(error.what());
    }
}

int Service::bind()
{
    // The server is made once, on the first call; a later call adds listeners to the same one.
    if (!d->server)
        d->server = d->makeServer();
    int port = d->context.config.port;
    bool any = false;
    for (const auto &address : d->context.config.addresses) {
        try {
            // The port returned is used for the next address. With port 0, the first successful
            // bind picks a free one, say 40123, and the remaining addresses are then bound to
            // 40123 as well.
            port = d->server->bind(address, port);
        } catch (const std::runtime_error &error) {
            // One unavailable address, such as IPv6 on a host without it, is only a warning; the
            // call fails only if none could be bound.
            ServiceLog::warning(error.what());
            continue;
        }
        any = true;
        const auto scheme = d->context.config.tlsCert.empty() ? "http" : "https";
        // An IPv6 address contains colons, so it needs brackets to be told apart from the port:
        // "::1" becomes "[::1]".
        const auto host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
        ServiceLog::info("listening on " + std::string(scheme) + "://" + host + ":" + std::to_string(port));
        std::cout << "tabulon-service listening on " << scheme << "://" << host << ":" << port << std::endl;
    }
    if (!any)
        throw ConfigError("cannot listen on any configured address");
    return port;
}

void Service::run()
{
    // Before bind there is no server, and run returns at once instead of blocking.
    if (d->server)
        d->server->run();
}

void Service::stop()
{
    if (d->server)
        d->server->stop();
}

} // namespace tabulon::service
