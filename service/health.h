#pragma once

#include <cstdint>
#include <string>

namespace tabulon::service {

class Database;

// The health record: {"status": "UP", "database": "CONNECTED"|"DISCONNECTED", "timestamp": ms}.
struct Health {
    bool databaseConnected = false;
    std::int64_t timestampMs = 0;
    std::string toJson() const;
};

Health checkHealth(Database &database);

} // namespace tabulon::service
