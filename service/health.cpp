/*
 * Builds the health record from one database ping and the current time, and writes it as JSON.
 */
#include "health.h"

#include "database.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace tabulon::service {

std::string Health::toJson() const
{
    // An ordered object keeps the keys in the order they are set; the plain json type sorts them.
    nlohmann::ordered_json body;
    body["status"] = "UP";
    body["database"] = databaseConnected ? "CONNECTED" : "DISCONNECTED";
    body["timestamp"] = timestampMs;
    return body.dump();
}

Health checkHealth(Database &database)
{
    Health health;
    health.databaseConnected = database.ping();
    health.timestampMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return health;
}

} // namespace tabulon::service
