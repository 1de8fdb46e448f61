/*
 * Turns the program's arguments and environment variables into a ServiceConfig, and tells whether
 * listening addresses are loopback. One table of options drives it all: parsing looks names up in
 * it, the environment variable names are derived from it and the help text is printed from it.
 * Parsing first collects the raw texts given on the command line, then walks the table and applies
 * for each option the given text, else its variable, else leaves the default. Checks that involve
 * the finished configuration come last. Whatever cannot be used ends in a ConfigError.
 */
#include "service_config.h"

#include "text_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace tabulon::service {

namespace {

// One row of the option table. The name stands without its leading dashes, because it is also the
// key for given values and the source of the variable's name. The apply function converts the
// text, checks it and stores it in the configuration, throwing ConfigError for a text it refuses.
struct Option {
    const char *name;
    const char *help;
    std::function<void(ServiceConfig &, const std::string &)> apply;
    // A flag may stand alone and then means true; an option without this mark needs a value, even
    // a true/false one such as allow-signup.
    bool flag = false;
};

// Derives the variable from the option name, so the two cannot drift apart: max-rows gives
// TABULON_SERVICE_MAX_ROWS. The cast to unsigned char is needed because toupper is undefined for
// negative char values.
std::string envName(const std::string &option)
{
    std::string name = "TABULON_SERVICE_";
    for (char c : option)
        name.push_back(c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return name;
}

// The minimum itself is allowed: with a minimum of 64, the text 64 passes and 63 throws. The
// option name serves only the message, so callers must pass the name under which the option stands
// in the table.
std::int64_t toInteger(const std::string &option, const std::string &value, std::int64_t minimum)
{
    const auto parsed = parseDecimalId(value);
    if (!parsed || *parsed < minimum)
        throw ConfigError("--" + option + " needs a whole number of at least " + std::to_string(minimum));
    return *parsed;
}

// The words are compared exactly, so True or YES is refused. An empty value counts as true, which
// makes --allow-signup= the same as --allow-signup=true.
bool toBool(const std::string &option, const std::string &value)
{
    if (value == "true" || value == "1" || value == "yes" || value.empty())
        return true;
    if (value == "false" || value == "0" || value == "no")
        return false;
    throw ConfigError("--" + option + " needs true or false");
}

// Items are trimmed and empty ones dropped: "a, ,b," gives a and b. A text of only commas and
// blanks gives an empty list, which callers must be ready for.
std::vector<std::string> splitList(const std::string &value)
{
    std::vector<std::string> items;
    std::stringstream stream(value);
    std::string item;
    while (std::getline(stream, item, ','))
        if (auto trimmed = trim(item); !trimmed.empty())
            items.push_back(trimmed);
    return items;
}

// Strips line ends from the end only, since editors and echo add one that is not part of the
// password. Blanks and inner line breaks stay: "pass \r\n" gives "pass " with its blank. The
// message leaves out the path.
std::string readSecretFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw ConfigError("cannot read the administrator password file");
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
        content.pop_back();
    return content;
}

// Tries XDG_DATA_HOME, then HOME; a variable set to nothing counts as unset, or the result would
// start at the root directory. With HOME=/home/u the result is
// /home/u/.local/share/tabulon-service. With neither, the directory is relative to the working
// directory.
std::string defaultDataDir()
{
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/tabulon-service";
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/tabulon-service";
    return "tabulon-service-data";
}

// The single list of options. Its order is the order of applying and of the help text. A new
// option needs an entry here and a field in ServiceConfig; the defaults named in the help texts
// are plain text and must be changed together with the field's initial value. Where a converter
// takes a name, it repeats the entry's own so that errors point to the right option.
const std::vector<Option> &options()
{
    // Built once, at the first call, and constant afterwards, so pointers to its entries stay
    // valid for the rest of the run.
    static const std::vector<Option> table = {
        {"address", "addresses to listen on, comma-separated (default 127.0.0.1,::1)",
         [](ServiceConfig &c, const std::string &v) { c.addresses = splitList(v); }},
        {"port", "TCP port (default 8080; 0 picks a free port)",
         [](ServiceConfig &c, const std::string &v) {
             c.port = static_cast<int>(toInteger("port", v, 0));
             if (c.port > 65535)
                 throw ConfigError("--port must be at most 65535");
         }},
        {"data-dir", "data directory (default $XDG_DATA_HOME/tabulon-service or ~/.local/share/tabulon-service)",
         [](ServiceConfig &c, const std::string &v) { c.dataDir = v; }},
        {"tls-cert", "TLS certificate file (PEM); with --tls-key the service speaks HTTPS",
         [](ServiceConfig &c, const std::string &v) { c.tlsCert = v; }},
        {"tls-key", "TLS private key file (PEM)", [](ServiceConfig &c, const std::string &v) { c.tlsKey = v; }},
        {"batch-check-word", "the word shared with the application for the batch check (default: the application's)",
         [](ServiceConfig &c, const std::string &v) { c.batchCheckWord = v; }},
        {"token-lifetime", "sign-in token lifetime in seconds, extended on use (default 2592000 = 30 days)",
         [](ServiceConfig &c, const std::string &v) { c.tokenLifetimeSeconds = toInteger("token-lifetime", v, 1); }},
        {"verify-token-lifetime", "e-mail verification link lifetime in seconds (default 86400)",
         [](ServiceConfig &c, const std::string &v) {
             c.verifyTokenLifetimeSeconds = toInteger("verify-token-lifetime", v, 1);
         }},
        {"reset-token-lifetime", "password reset link lifetime in seconds (default 3600)",
         [](ServiceConfig &c, const std::string &v) {
             c.resetTokenLifetimeSeconds = toInteger("reset-token-lifetime", v, 1);
         }},
        {"media-max-mb", "largest media upload in MiB (default 32)",
         [](ServiceConfig &c, const std::string &v) { c.mediaMaxMb = toInteger("media-max-mb", v, 1); }},
        {"upload-max-mb", "largest archive upload in MiB (default 100)",
         [](ServiceConfig &c, const std::string &v) { c.uploadMaxMb = toInteger("upload-max-mb", v, 1); }},
        {"json-max-mb", "largest JSON request body in MiB (default 64)",
         [](ServiceConfig &c, const std::string &v) { c.jsonMaxMb = toInteger("json-max-mb", v, 1); }},
        {"max-rows", "most rows per sheet (default 100000)",
         [](ServiceConfig &c, const std::string &v) { c.maxRowsPerSheet = toInteger("max-rows", v, 1); }},
        {"max-columns", "most cells per row (default 1000)",
         [](ServiceConfig &c, const std::string &v) { c.maxColumnsPerRow = toInteger("max-columns", v, 1); }},
        {"max-cell-bytes", "largest cell text in bytes (default 1048576)",
         [](ServiceConfig &c, const std::string &v) { c.maxCellBytes = toInteger("max-cell-bytes", v, 1); }},
        {"max-batch-operations", "most operations in one batch update (default 10000)",
         [](ServiceConfig &c, const std::string &v) {
             c.maxBatchOperations = toInteger("max-batch-operations", v, 1);
         }},
        {"change-log-max", "most cell changes a sheet's change log keeps for incremental reads (default 100000)",
         [](ServiceConfig &c, const std::string &v) { c.changeLogMax = toInteger("change-log-max", v, 1); }},
        {"min-app-version", "oldest application version (major.minor) allowed to write the structure (default none)",
         [](ServiceConfig &c, const std::string &v) { c.minAppVersion = v; }},
        {"last-app-version", "newest application version announced by metrics/collect (default none)",
         [](ServiceConfig &c, const std::string &v) { c.lastAppVersion = v; }},
        {"data-duration", "data sync period in seconds announced to the application (default 10)",
         [](ServiceConfig &c, const std::string &v) { c.dataDurationSeconds = toInteger("data-duration", v, 1); }},
        {"sync-duration", "media sync period in seconds announced to the application (default 20)",
         [](ServiceConfig &c, const std::string &v) { c.syncDurationSeconds = toInteger("sync-duration", v, 1); }},
        {"admin-email", "e-mail of the first administrator, created at first start (default admin@localhost)",
         [](ServiceConfig &c, const std::string &v) { c.adminEmail = trim(v); }},
        {"admin-password-file", "file holding the first administrator's password (else TABULON_SERVICE_ADMIN_PASSWORD, else generated)",
         [](ServiceConfig &c, const std::string &v) { c.adminPassword = readSecretFile(v); }},
        {"allow-signup", "whether people may sign up themselves (default true)",
         [](ServiceConfig &c, const std::string &v) { c.allowSignup = toBool("allow-signup", v); }},
        {"link-base", "start of the links in verification and reset messages (default tabulon://)",
         [](ServiceConfig &c, const std::string &v) { c.linkBase = v; }},
        {"frontend-urls", "comma-separated base addresses a sign-up may ask its links to use (default none)",
         [](ServiceConfig &c, const std::string &v) { c.frontendUrls = splitList(v); }},
        {"threads", "worker threads that run requests once they have arrived (default: twice the cores, at least 16)",
         [](ServiceConfig &c, const std::string &v) { c.threads = static_cast<int>(toInteger("threads", v, 1)); }},
        {"request-timeout", "seconds for a request's line, headers and a body under 1 MiB; larger bodies get 4 s more per MiB (default 30)",
         [](ServiceConfig &c, const std::string &v) {
             c.requestTimeoutSeconds = static_cast<int>(toInteger("request-timeout", v, 1));
         }},
        {"idle-timeout", "seconds a kept-alive connection may wait for its next request (default 30)",
         [](ServiceConfig &c, const std::string &v) {
             c.idleTimeoutSeconds = static_cast<int>(toInteger("idle-timeout", v, 1));
         }},
        {"max-connections-per-address", "open connections one client address may hold (default 128)",
         [](ServiceConfig &c, const std::string &v) {
             c.maxConnectionsPerAddress = static_cast<int>(toInteger("max-connections-per-address", v, 1));
         }},
        {"request-memory-mb", "memory in MiB that request bodies and their parsed content may hold at once (default 1024)",
         [](ServiceConfig &c, const std::string &v) { c.requestMemoryMb = toInteger("request-memory-mb", v, 16); }},
        {"pdf-renderer", "the PDF renderer program (default: tabulon-report-renderer next to the executable)",
         [](ServiceConfig &c, const std::string &v) { c.pdfRenderer = v; }},
        {"pdf-timeout", "seconds one PDF may take to render, also its CPU time limit (default 60)",
         [](ServiceConfig &c, const std::string &v) { c.pdfTimeoutSeconds = toInteger("pdf-timeout", v, 1); }},
        {"pdf-memory-mb", "address space of the PDF renderer in MiB (default 1024)",
         [](ServiceConfig &c, const std::string &v) { c.pdfMemoryMb = toInteger("pdf-memory-mb", v, 64); }},
        {"pdf-queue", "PDF requests that may wait for a renderer; more are answered 503 at once (default 4)",
         [](ServiceConfig &c, const std::string &v) { c.pdfQueue = toInteger("pdf-queue", v, 0); }},
        {"password-queue", "password calls (sign-in, password changes) that may wait for a hashing worker; more are answered 503 at once (default 64)",
         [](ServiceConfig &c, const std::string &v) { c.passwordQueue = toInteger("password-queue", v, 0); }},
        {"test-hooks", "enables the test-only endpoints under /v1/dev (fault hook, outbox, clock); loopback only",
         [](ServiceConfig &c, const std::string &v) { c.testHooks = toBool("test-hooks", v); }, true},
        {"fast-password-hashing", "hashes passwords at the least cost, for tests; only with --test-hooks",
         [](ServiceConfig &c, const std::string &v) { c.fastPasswordHashing = toBool("fast-password-hashing", v); }, true},
    };
    return table;
}

} // namespace

// Works in two passes. The first only checks names and collects texts; the second converts them,
// so a bad value is reported only after the whole line has been read. The args must not include
// the program name, since the first element may be the command.
CommandLine parseCommandLine(const std::vector<std::string> &args)
{
    CommandLine result;
    // Holds the raw text by option name. A repeated option overwrites the earlier one: --port 1
    // --port 2 leaves 2, and the first text is never converted.
    std::map<std::string, std::string> given;
    std::size_t i = 0;
    // A search from position 0 backwards can match only at the start, so this asks whether the
    // argument begins with two dashes. If it does, there is no command word and the default
    // "serve" stays.
    if (!args.empty() && args[0].rfind("--", 0) != 0) {
        result.command = args[0];
        if (result.command != "serve" && result.command != "outbox" && result.command != "check"
            && result.command != "help")
            throw ConfigError("unknown command: " + result.command);
        // The command is used up, so the options start at the second argument.
        i = 1;
    }
    for (; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Returns before any value is converted and before the final checks, so "serve --port abc
        // --help" still shows the help. An unknown option standing earlier throws first. The
        // returned configuration holds only the defaults.
        if (arg == "--help" || arg == "-h") {
            result.command = "help";
            return result;
        }
        if (arg.rfind("--", 0) != 0)
            throw ConfigError("unexpected argument: " + arg);
        std::string name = arg.substr(2);
        std::string value;
        // Only the first equals sign separates, so --link-base=x=y gives the value x=y.
        const auto equals = name.find('=');
        const auto *option = static_cast<const Option *>(nullptr);
        if (equals != std::string::npos) {
            // The value has to be cut out before the name is shortened, because both come from the
            // same string.
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        // Compares the full name; abbreviations are not accepted.
        for (const auto &candidate : options())
            if (name == candidate.name)
                option = &candidate;
        if (!option)
            throw ConfigError("unknown option: --" + name);
        if (equals == std::string::npos) {
            // A flag does not take the next argument: in "--test-hooks true" the word true is then
            // refused as unexpected. Switching a flag off needs the form --test-hooks=false.
            if (option->flag) {
                value = "true";
            } else {
                if (i + 1 >= args.size())
                    throw ConfigError("--" + name + " needs a value");
                // Takes the next argument whatever it looks like, so a value may itself begin with
                // dashes. The increment keeps the loop from reading it again as an option.
                value = args[++i];
            }
        }
        given[name] = value;
    }
    // Walks the table, not the given options, so that options missing from the command line get
    // their chance through the environment. For an option that was given, the variable is not even
    // looked at, and a bad text in it does no harm.
    for (const auto &option : options()) {
        if (auto found = given.find(option.name); found != given.end()) {
            option.apply(result.config, found->second);
        } else if (const char *env = std::getenv(envName(option.name).c_str())) {
            // The same conversion as for the command line, so an error over a variable names the
            // option, for example --port for TABULON_SERVICE_PORT.
            option.apply(result.config, env);
        }
    }
    // Has to follow the loop, which may have read the password from a file: a password found there
    // wins. An empty file counts as none and falls back to this variable. Without either, the
    // field stays empty.
    if (result.config.adminPassword.empty())
        if (const char *password = std::getenv("TABULON_SERVICE_ADMIN_PASSWORD"))
            result.config.adminPassword = password;
    // Also catches a data directory given as an empty text, not just one that was not given.
    if (result.config.dataDir.empty())
        result.config.dataDir = defaultDataDir();
    // The built-in addresses are replaced as a whole by a given list, so a list such as "," leaves
    // nothing to listen on.
    if (result.config.addresses.empty())
        throw ConfigError("--address needs at least one address");
    // The two sides differ exactly when one of the files is given and the other is not; both or
    // neither pass.
    if (result.config.tlsCert.empty() != result.config.tlsKey.empty())
        throw ConfigError("--tls-cert and --tls-key go together");
    return result;
}

// Built from the table, so a new option shows up without a change here. Flags are printed without
// VALUE: "--port VALUE" but "--test-hooks".
std::string optionsHelp()
{
    std::string text = "usage: tabulon-service [serve|outbox|check] [options]\n"
                       "  serve   runs the service (default)\n"
                       "  outbox  prints the pending verification and reset links\n"
                       "  check   recomputes every sheet's kept cell checksum from its rows and reports differences\n"
                       "\noptions:\n";
    for (const auto &option : options()) {
        text += "  --" + std::string(option.name) + (option.flag ? "" : " VALUE") + "\n      " + option.help +
                "\n      environment: " + envName(option.name) + "\n";
    }
    // Written by hand because this variable belongs to no table entry; parseCommandLine reads it
    // separately.
    text += "  TABULON_SERVICE_ADMIN_PASSWORD: the first administrator's password (environment only)\n";
    return text;
}

// Tries the name localhost in any letter case, then IPv4, then IPv6. The length test has to come
// before the comparison, which reads as many characters of "localhost" as the address has. No name
// is resolved, so any other host name gives false.
bool isLoopbackAddress(const std::string &address)
{
    // Parsed, not matched by prefix: "127.evil.example" is a name anyone can point elsewhere.
    // inet_pton takes only the plain forms ("0x7f.1" and other inet_aton shorthands are refused).
    if (address.size() == 9 && std::equal(address.begin(), address.end(), "localhost",
                                           [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    // Besides ::1 this accepts IPv4 loopback written as IPv6, such as ::ffff:127.0.0.1. In that
    // form the IPv4 address fills bytes 12 to 15, so byte 12 holds the 127.
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

// One other address is enough for false. An empty list gives true, but parseCommandLine does not
// let one through.
bool allLoopback(const std::vector<std::string> &addresses)
{
    return std::all_of(addresses.begin(), addresses.end(), isLoopbackAddress);
}

} // namespace tabulon::service
