#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tabulon::service {

class Database;
class ServiceClock;
struct ServiceConfig;

// Stand-in for e-mail: messages are kept in the outbox table, one token-free log line each.
namespace outbox {

struct Message {
    std::int64_t id = 0;
    std::string recipient;
    std::string language;
    std::string purpose; // "verify" or "reset"
    std::string subject;
    std::string link;
    std::int64_t createdAtMs = 0;
};

// Queues the message carrying the link for the token. linkBase is the configured base, or an
// allowed frontend address followed by "/".
void queue(Database &db, ServiceClock &clock, const std::string &linkBase, const std::string &recipient,
           const std::string &language, const std::string &purpose, const std::string &token,
           std::int64_t linkTokenId);
// Messages whose link can still be used, oldest first.
std::vector<Message> pending(Database &db, std::int64_t nowMs);
// Every message, oldest first.
std::vector<Message> all(Database &db);

} // namespace outbox

} // namespace tabulon::service
