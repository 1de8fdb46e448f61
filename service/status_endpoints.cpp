// GET status/health: the only call without a sign-in, polled every second while offline.

#include "endpoints.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"

namespace tabulon::service {

namespace {

void health(RequestContext &ctx)
{
    bool connected = false;
    if (!ctx.service.faults.databaseDown()) {
        try {
            connected = ctx.db().ping();
        } catch (const DatabaseError &) {
            connected = false;
        }
    }
    Json body;
    body["status"] = "UP";
    body["database"] = connected ? "CONNECTED" : "DISCONNECTED";
    body["timestamp"] = ctx.service.clock.nowMs();
    ctx.sendJson(connected ? 200 : 503, body);
}

} // namespace

void registerStatusEndpoints(Router &router)
{
    router.add("GET", "/v1/status/health", health);
}

} // namespace tabulon::service
