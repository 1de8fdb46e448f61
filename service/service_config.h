#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tabulon::service {

// A command line or environment value the service cannot use.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServiceConfig {
    std::vector<std::string> addresses{"127.0.0.1", "::1"};
    int port = 8080;
    std::string dataDir;
    std::string tlsCert;
    std::string tlsKey;
    std::string batchCheckWord = "TbCheck1";
    std::int64_t tokenLifetimeSeconds = 30LL * 24 * 3600;
    std::int64_t verifyTokenLifetimeSeconds = 24 * 3600;
    std::int64_t resetTokenLifetimeSeconds = 3600;
    std::int64_t mediaMaxMb = 32;
    std::int64_t uploadMaxMb = 100;
    std::int64_t jsonMaxMb = 64;
    std::int64_t maxRowsPerSheet = 100000;
    std::int64_t maxColumnsPerRow = 1000;
    std::int64_t maxCellBytes = 1024 * 1024;
    std::int64_t maxBatchOperations = 10000;
    // Most changes a sheet's change log keeps (never more than the sheet has non-empty cells, but
    // at least 1000).
    std::int64_t changeLogMax = 100000;
    std::string minAppVersion;
    std::string lastAppVersion;
    std::int64_t dataDurationSeconds = 10;
    std::int64_t syncDurationSeconds = 20;
    std::string adminEmail = "admin@localhost";
    std::string adminPassword; // from the environment or a file only, never the command line
    bool allowSignup = true;
    std::string linkBase = "tabulon://";
    std::vector<std::string> frontendUrls;
    int threads = 0; // 0: twice the cores, at least 16
    int requestTimeoutSeconds = 30;
    int idleTimeoutSeconds = 30;
    int maxConnectionsPerAddress = 128;
    std::int64_t requestMemoryMb = 1024;
    std::string pdfRenderer; // empty: tabulon-report-renderer next to the executable
    std::int64_t pdfTimeoutSeconds = 60;
    std::int64_t pdfMemoryMb = 1024;
    std::int64_t pdfQueue = 4;
    std::int64_t passwordQueue = 64;
    bool testHooks = false;
    // Argon2id at libsodium's least cost: a test service hashes in a fraction of a millisecond.
    // Only with the test hooks; production never sets it.
    bool fastPasswordHashing = false;
};

struct CommandLine {
    std::string command = "serve"; // "serve", "outbox", "check", "help"
    ServiceConfig config;
};

// Reads options ("--name value" or "--name=value"), then the TABULON_SERVICE_* environment
// variables for options not given, then defaults. Throws ConfigError.
CommandLine parseCommandLine(const std::vector<std::string> &args);
// The options with their variables, defaults and meaning, as printed by --help.
std::string optionsHelp();

// Whether every configured address is a loopback address.
bool allLoopback(const std::vector<std::string> &addresses);
bool isLoopbackAddress(const std::string &address);

} // namespace tabulon::service
