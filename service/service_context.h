#pragma once

#include "database.h"
#include "fault_hook.h"
#include "login_throttle.h"
#include "memory_budget.h"
#include "pdf_progress.h"
#include "pdf_renderer.h"
#include "service_clock.h"
#include "service_config.h"

namespace tabulon::service {

// What every request handler shares: configuration, database connections, clock, test hooks,
// the PDF renderer.
struct ServiceContext {
    explicit ServiceContext(ServiceConfig c, const std::string &databasePath)
        : config(std::move(c)), pool(databasePath), pdf(config),
          memory(static_cast<std::size_t>(config.requestMemoryMb) * 1024 * 1024)
    {
    }
    ServiceConfig config;
    DatabasePool pool;
    ServiceClock clock;
    FaultHook faults;
    LoginThrottle loginThrottle;
    PdfRenderer pdf;
    PdfProgressBoard pdfProgress;
    // Request bodies and what is parsed from them, across all requests at once.
    MemoryBudget memory;
};

} // namespace tabulon::service
