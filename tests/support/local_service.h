#pragma once

// Runs tabulon-service as a child process for a test: a free loopback port, a fresh temporary
// data directory, the test hooks on (fault hook, outbox, clock). Small synchronous helpers set up
// users and spreadsheets through its HTTP API; they throw std::runtime_error on any unexpected
// answer. One instance per test (or per suite, in SetUpTestSuite) keeps tests parallel-safe.
//
//     tabulon::test::LocalService svc;                  // started and healthy
//     const auto alice = svc.createUser("alice@example.com");
//     const auto id = svc.createSpreadsheet(alice.token, "Tasks");
//     client.setBaseUrl(QString::fromStdString(svc.baseUrl()));   // "http://127.0.0.1:<port>"
//     svc.setFault("GET", "/v1/spreadsheets/.*", 503);  // or a delay, or setDatabaseDown(true)

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tabulon::test {

struct HttpReply {
    int status = 0; // 0: no answer (connection failure or time-out)
    std::string body;
    std::multimap<std::string, std::string> headers;
    std::string header(const std::string &name) const;
};

class LocalService {
public:
    struct Options {
        bool testHooks = true;
        // More command-line options, e.g. {"--token-lifetime", "60"}.
        std::vector<std::string> extraArgs;
        // More environment variables for the service.
        std::vector<std::pair<std::string, std::string>> env;
        // Start in the constructor.
        bool autoStart = true;
        // Passwords hashed at the least cost (with the test hooks only): a test's users and
        // sign-ins then cost no real hashing.
        bool fastPasswordHashing = true;
    };

    struct User {
        std::int64_t id = 0;
        std::string username;
        std::string email;
        std::string password;
        std::string token;
    };

    using Headers = std::vector<std::pair<std::string, std::string>>;

    LocalService();
    explicit LocalService(Options options);
    ~LocalService();
    LocalService(const LocalService &) = delete;
    LocalService &operator=(const LocalService &) = delete;

    // Starts the process and waits until GET /v1/status/health answers 200 (throws after 15 s).
    void start();
    // Stops the process (SIGTERM, then SIGKILL) and returns its exit code; the data stays.
    int stop();
    // stop() then start() on the same data directory (the port may change).
    void restart();
    bool isRunning() const;
    // The running process's id (0 when stopped), e.g. to read its memory use from /proc.
    std::int64_t pid() const;

    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;
    int port() const;
    std::string dataDir() const;
    std::string databasePath() const;
    // Everything the service printed so far (its log).
    std::string log() const;

    std::string adminEmail() const { return m_adminEmail; }
    std::string adminPassword() const { return m_adminPassword; }

    // One request. path is relative to /v1 and sent exactly as given (encode it yourself);
    // token adds "Authorization: Bearer"; a non-empty body is sent as application/json.
    HttpReply call(const std::string &method, const std::string &path, const std::string &token = {},
                   const std::string &body = {}, const Headers &headers = {}) const;
    // A multipart upload with one part named "file" (empty file name, application/octet-stream).
    HttpReply upload(const std::string &path, const std::string &token, const std::string &bytes) const;

    // Signs in; returns the bearer token.
    std::string login(const std::string &login, const std::string &password) const;
    // The first administrator's token (signed in once, then cached).
    std::string adminToken();
    // A verified user created by the administrator, signed in.
    User createUser(const std::string &email, const std::string &password = "password-123");
    // Creates a spreadsheet; returns its id.
    std::int64_t createSpreadsheet(const std::string &token, const std::string &name = "Spreadsheet") const;
    // The name the service keeps with a stored file, for its cell text "_media_<id>"; empty when it
    // keeps none.
    std::string mediaFileName(const std::string &token, std::int64_t spreadsheetId, const std::string &reference) const;
    // Grants "VIEW", "EDIT" or "ADMIN" on a spreadsheet to a user (by e-mail).
    void grant(const std::string &token, std::int64_t spreadsheetId, const std::string &email,
               const std::string &permissionType) const;

    // Links of the messages in the outbox, oldest first; only those to recipient when given.
    std::vector<std::string> outboxLinks(const std::string &recipient = {}) const;
    // The "token" query value of a link.
    static std::string linkToken(const std::string &link);

    // Fault hook: forces status/body and/or a delay on requests whose method ("*" for any) and
    // decoded path (ECMAScript regex, whole match) match; count answers, or -1 for all.
    // Returns the fault's id.
    std::int64_t setFault(const std::string &method, const std::string &pathPattern, std::optional<int> status,
                          const std::string &body = {}, int delayMs = 0, int count = -1) const;
    void clearFaults() const;
    // Makes GET status/health report the database as down (503) or up.
    void setDatabaseDown(bool down) const;
    // Moves the service's clock forward (token and link expiry).
    void advanceClock(std::int64_t seconds) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    std::string m_adminEmail = "admin@tabulon.test";
    std::string m_adminPassword = "admin-password-1";
    std::string m_adminToken;
};

} // namespace tabulon::test
