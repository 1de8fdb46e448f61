#pragma once

#include "service_config.h"

#include <memory>
#include <string>

namespace tabulon::service {

// The whole service: database, routes and one HTTP(S) listener per configured address.
class Service {
public:
    // Opens (or creates) the data directory and database, and creates the first administrator
    // when there is no user yet. Throws ConfigError or DatabaseError.
    explicit Service(ServiceConfig config);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Binds every address on the configured port (0: a free port shared by all addresses).
    // Returns the port. Throws ConfigError when no address can be bound.
    int bind();
    // Serves until stop(); blocks.
    void run();
    // Stops serving; safe from any thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Creates the first administrator when the user table is empty. A generated password goes to
// "initial-admin.txt" in the data directory (owner-only); returns that file's path, or "".
std::string ensureInitialAdmin(const ServiceConfig &config, class Database &db, class ServiceClock &clock);

} // namespace tabulon::service
