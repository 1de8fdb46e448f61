/*
 * Runs the service as a child process in a temporary directory and talks to it over HTTP on the
 * loopback interface. start() builds the command line and environment, reads the chosen port back
 * from the log and polls the health route, so a normal return means requests are answered. The
 * HTTP helpers go through call(), which uses the port of the latest start and turns a failed
 * connection into status 0 instead of an exception. The helpers above it compare the status with
 * the one they expect, throw on any other and pick the needed fields out of the JSON. stop() ends
 * the process and forgets the administrator's token but keeps the directory, so a later start()
 * works on the same data.
 */
#include "support/local_service.h"
#include "support/build_paths.h"

#include <QProcess>
#include <sys/prctl.h>
#include <csignal>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tabulon::test {

namespace {

using Json = nlohmann::json;

// Builds the exception and leaves the throw to the caller. The text carries status and body, so a
// 503 with body "down" from auth/login reads "auth/login answered 503: down"; status 0 there means
// that no answer came.
std::runtime_error unexpected(const std::string &what, const HttpReply &reply)
{
    return std::runtime_error(what + " answered " + std::to_string(reply.status) + ": " + reply.body);
}

} // namespace

std::string HttpReply::header(const std::string &name) const
{
    // Header names are case-insensitive in HTTP while the multimap's keys are not, so a linear
    // scan replaces find(). Of several headers with the same spelling, the first one received is
    // returned.
    for (const auto &[key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return {};
}

// Member order matters: members are destroyed in reverse, so the QProcess goes, ending a child
// that still runs, before the temporary directory with its data and log is removed. This also
// covers a constructor that throws out of start(), where ~LocalService() does not run.
struct LocalService::Impl {
    Options options;
    QTemporaryDir dir;
    std::unique_ptr<QProcess> process;
    int port = 0;

    std::string logPath() const { return (dir.path() + QStringLiteral("/service.log")).toStdString(); }
    std::string dataPath() const { return (dir.path() + QStringLiteral("/data")).toStdString(); }
};

LocalService::LocalService() : LocalService(Options{}) {}

LocalService::LocalService(Options options) : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
    if (!d->dir.isValid())
        throw std::runtime_error("cannot create a temporary directory");
    if (d->options.autoStart)
        start();
}

LocalService::~LocalService()
{
    if (isRunning())
        stop();
}

void LocalService::start()
{
    // Port 0 lets the system pick a free port, so instances running in parallel do not collide;
    // the real number is read from the log further down.
    QStringList args{"--address", "127.0.0.1", "--port", "0", "--data-dir", QString::fromStdString(d->dataPath()),
                     "--admin-email", QString::fromStdString(m_adminEmail)};
    if (d->options.testHooks)
        args << "--test-hooks";
    if (d->options.testHooks && d->options.fastPasswordHashing)
        args << "--fast-password-hashing";
    for (const auto &arg : d->options.extraArgs)
        args << QString::fromStdString(arg);
    // Settings of the service in the developer's or the build machine's environment must not reach
    // the test, so they are removed first. keys() returns a list of its own, which keeps the loop
    // valid while entries are removed. The test's own variables go in last and win over everything
    // set before.
    auto env = QProcessEnvironment::systemEnvironment();
    for (const auto &key : env.keys())
        if (key.startsWith(QStringLiteral("TABULON_SERVICE_")))
            env.remove(key);
    env.insert(QStringLiteral("TABULON_SERVICE_ADMIN_PASSWORD"), QString::fromStdString(m_adminPassword));
    for (const auto &[key, value] : d->options.env)
        env.insert(QString::fromStdString(key), QString::fromStdString(value));

    // A restart appends to the same log, so the port line of this run is the last one.
    const auto logSizeBefore = log().size();
    d->process = std::make_unique<QProcess>();
    d->process->setProcessEnvironment(env);
    // Both output channels go to one file instead of a pipe, so log() can read them at any time
    // and the child never blocks on a full pipe.
    d->process->setProcessChannelMode(QProcess::MergedChannels);
    d->process->setStandardOutputFile(QString::fromStdString(d->logPath()), QIODevice::Append);
    // A test that crashes must not leave its service running: the child dies with its parent.
    d->process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    d->process->start(tabulon::test::serviceBinary(), args);
    if (!d->process->waitForStarted(10000))
        throw std::runtime_error("tabulon-service did not start");

    const std::string marker = "tabulon-service listening on http://127.0.0.1:";
    // Its start hashes the first administrator's password: real work that a loaded two-core
    // machine running tests in parallel can stretch well beyond its usual second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    d->port = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto text = log().substr(logSizeBefore);
        // The marker alone is not enough: the file may be read in the middle of a write, and port
        // 41873 could then be taken for 418. Only a line already ended by its newline is parsed;
        // stoi stops at the first character that is not a digit.
        if (const auto at = text.find(marker); at != std::string::npos && text.find('\n', at) != std::string::npos) {
            d->port = std::stoi(text.substr(at + marker.size()));
            break;
        }
        if (d->process->state() == QProcess::NotRunning)
            throw std::runtime_error("tabulon-service stopped at start:\n" + text);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (d->port == 0)
        throw std::runtime_error("tabulon-service did not report its port");
    // Uses what is left of the same deadline, so both waits together share the 60 seconds. A
    // refused connection gives status 0 and is simply tried again, like any other status but 200.
    while (std::chrono::steady_clock::now() < deadline) {
        if (call("GET", "status/health").status == 200)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw std::runtime_error("tabulon-service did not become healthy");
}

// Returns -1 when there is no process or when it ended by a signal, also after the kill() that
// follows ten seconds without an exit; otherwise the service's own exit code. The cached
// administrator token is dropped, so adminToken() signs in again after a restart.
int LocalService::stop()
{
    if (!d->process)
        return -1;
    d->process->terminate();
    if (!d->process->waitForFinished(10000)) {
        d->process->kill();
        d->process->waitForFinished(5000);
    }
    const int code = d->process->exitStatus() == QProcess::NormalExit ? d->process->exitCode() : -1;
    d->process.reset();
    m_adminToken.clear();
    return code;
}

void LocalService::restart()
{
    stop();
    start();
}

bool LocalService::isRunning() const
{
    return d->process && d->process->state() != QProcess::NotRunning;
}

std::int64_t LocalService::pid() const
{
    return isRunning() ? d->process->processId() : 0;
}

std::string LocalService::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(d->port);
}

int LocalService::port() const
{
    return d->port;
}

std::string LocalService::dataDir() const
{
    return d->dataPath();
}

std::string LocalService::databasePath() const
{
    return d->dataPath() + "/service.db";
}

// Reads the whole file anew on each call. Before the first start the file does not exist and the
// result is empty, which gives start() an offset of 0.
std::string LocalService::log() const
{
    std::ifstream file(d->logPath(), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

HttpReply LocalService::call(const std::string &method, const std::string &path, const std::string &token,
                             const std::string &body, const Headers &headers) const
{
    // A new client for each request leaves no connection behind that a restart on another port
    // would break.
    httplib::Client client("127.0.0.1", d->port);
    client.set_url_encode(false);
    client.set_connection_timeout(5);
    client.set_read_timeout(60);
    httplib::Request request;
    request.method = method;
    // A leading slash is optional: "users" and "/users" both become "/v1/users".
    request.path = "/v1/" + (path.rfind('/', 0) == 0 ? path.substr(1) : path);
    if (!token.empty())
        request.headers.emplace("Authorization", "Bearer " + token);
    for (const auto &[name, value] : headers)
        request.headers.emplace(name, value);
    if (!body.empty()) {
        request.body = body;
        // JSON is only the default; upload() relies on its own multipart type being kept.
        if (request.headers.find("Content-Type") == request.headers.end())
            request.headers.emplace("Content-Type", "application/json");
    }
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    HttpReply reply;
    if (!client.send(request, response, error))
        return reply;
    reply.status = response.status;
    reply.body = response.body;
    for (const auto &[name, value] : response.headers)
        reply.headers.emplace(name, value);
    return reply;
}

HttpReply LocalService::upload(const std::string &path, const std::string &token, const std::string &bytes) const
{
    // The bytes are inserted as they are, zero bytes included, so they must not contain the
    // boundary themselves.
    const std::string boundary = "----tabulon-test-boundary-7d3f";
    std::string body = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n" +
                       bytes + "\r\n--" + boundary + "--\r\n";
    return call("POST", path, token, body, {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
}

std::string LocalService::login(const std::string &login, const std::string &password) const
{
    const auto reply = call("POST", "auth/login", {}, Json{{"username", login}, {"password", password}}.dump());
    if (reply.status != 200)
        throw unexpected("auth/login", reply);
    return Json::parse(reply.body).at("token").get<std::string>();
}

std::string LocalService::adminToken()
{
    if (m_adminToken.empty())
        m_adminToken = login(m_adminEmail, m_adminPassword);
    return m_adminToken;
}

// Signs in twice at most: as administrator if no token is cached, then as the new user, whose
// token goes into the result. The user name is the one the service answers with.
LocalService::User LocalService::createUser(const std::string &email, const std::string &password)
{
    const auto reply = call("POST", "users", adminToken(),
                            Json{{"username", ""}, {"email", email}, {"password", password}}.dump());
    if (reply.status != 200)
        throw unexpected("POST users", reply);
    const auto user = Json::parse(reply.body);
    User result;
    result.id = user.at("id").get<std::int64_t>();
    result.username = user.at("username").get<std::string>();
    result.email = email;
    result.password = password;
    result.token = login(email, password);
    return result;
}

std::int64_t LocalService::createSpreadsheet(const std::string &token, const std::string &name) const
{
    const auto reply = call("POST", "spreadsheets", token,
                            Json{{"name", name}, {"description", ""}, {"language", "en"}}.dump());
    if (reply.status != 201)
        throw unexpected("POST spreadsheets", reply);
    return Json::parse(reply.body).at("id").get<std::int64_t>();
}

std::string LocalService::mediaFileName(const std::string &token, std::int64_t spreadsheetId,
                                       const std::string &reference) const
{
    // The prefix is cut off to get the id: "_media_abc" in spreadsheet 7 asks for
    // media/spreadsheet/7/media/abc. An answer without "fileName" gives an empty string.
    const std::string prefix = "_media_";
    if (reference.rfind(prefix, 0) != 0)
        throw std::runtime_error("not a media reference: " + reference);
    const std::string path =
        "media/spreadsheet/" + std::to_string(spreadsheetId) + "/media/" + reference.substr(prefix.size());
    const auto reply = call("GET", path, token);
    if (reply.status != 200)
        throw unexpected("GET " + path, reply);
    return Json::parse(reply.body).value("fileName", std::string());
}

void LocalService::grant(const std::string &token, std::int64_t spreadsheetId, const std::string &email,
                         const std::string &permissionType) const
{
    const auto reply = call("POST", "spreadsheets/" + std::to_string(spreadsheetId) + "/permissions", token,
                            Json{{"username", email}, {"permissionType", permissionType}}.dump());
    if (reply.status != 200)
        throw unexpected("POST permissions", reply);
}

std::vector<std::string> LocalService::outboxLinks(const std::string &recipient) const
{
    const auto reply = call("GET", "dev/outbox");
    if (reply.status != 200)
        throw unexpected("GET dev/outbox", reply);
    std::vector<std::string> links;
    for (const auto &message : Json::parse(reply.body))
        if (recipient.empty() || message.at("recipient").get<std::string>() == recipient)
            links.push_back(message.at("link").get<std::string>());
    return links;
}

std::string LocalService::linkToken(const std::string &link)
{
    const auto at = link.find("token=");
    if (at == std::string::npos)
        return {};
    // The 6 is the length of "token=". For "token=abc&x=1" the count is 9 - 6 = 3, giving "abc".
    // Without a following '&', npos minus the offset is still far beyond the end, and substr()
    // cuts it to the rest of the link.
    return link.substr(at + 6, link.find('&', at) - (at + 6));
}

std::int64_t LocalService::setFault(const std::string &method, const std::string &pathPattern,
                                    std::optional<int> status, const std::string &body, int delayMs, int count) const
{
    // Status and body are sent only when given, so a fault can consist of a delay alone.
    Json fault{{"method", method}, {"path", pathPattern}, {"delayMs", delayMs}, {"count", count}};
    if (status)
        fault["status"] = *status;
    if (!body.empty())
        fault["body"] = body;
    const auto reply = call("POST", "dev/faults", {}, fault.dump());
    if (reply.status != 200)
        throw unexpected("POST dev/faults", reply);
    return Json::parse(reply.body).at("id").get<std::int64_t>();
}

void LocalService::clearFaults() const
{
    const auto reply = call("DELETE", "dev/faults");
    if (reply.status != 204)
        throw unexpected("DELETE dev/faults", reply);
}

void LocalService::setDatabaseDown(bool down) const
{
    const auto reply = call("PUT", "dev/database", {}, Json{{"down", down}}.dump());
    if (reply.status != 204)
        throw unexpected("PUT dev/database", reply);
}

void LocalService::advanceClock(std::int64_t seconds) const
{
    const auto reply = call("POST", "dev/clock", {}, Json{{"advanceSeconds", seconds}}.dump());
    if (reply.status != 200)
        throw unexpected("POST dev/clock", reply);
}

} // namespace tabulon::test
