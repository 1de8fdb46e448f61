#pragma once

#include "database.h"
#include "fault_hook.h"
#include "login_throttle.h"
#include "service_clock.h"
#include "service_config.h"

namespace tabulon::service {

// What every request handler shares: configuration, database connections, clock, test hooks.
struct ServiceContext {
    explicit ServiceContext(ServiceConfig c, const std::string &databasePath)
        : config(std::move(c)), pool(databasePath)
    {
    }
    ServiceConfig config;
    DatabasePool pool;
    ServiceClock clock;
    FaultHook faults;
    LoginThrottle loginThrottle;
};

} // namespace tabulon::service
