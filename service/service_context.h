#pragma once

#include "database.h"
#include "fault_hook.h"
#include "login_throttle.h"
#include "pdf_renderer.h"
#include "service_clock.h"
#include "service_config.h"

namespace tabulon::service {

// What every request handler shares: configuration, database connections, clock, test hooks,
// the PDF renderer.
struct ServiceContext {
    explicit ServiceContext(ServiceConfig c, const std::string &databasePath)
        : config(std::move(c)), pool(databasePath), pdf(config)
    {
    }
    ServiceConfig config;
    DatabasePool pool;
    ServiceClock clock;
    FaultHook faults;
    LoginThrottle loginThrottle;
    PdfRenderer pdf;
};

} // namespace tabulon::service
