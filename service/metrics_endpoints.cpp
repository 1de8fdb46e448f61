// POST metrics/collect: the application's periodic report; the answer sets its sync periods.

#include "endpoints.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"

namespace tabulon::service {

namespace {

void collect(RequestContext &ctx)
{
    ctx.user();
    const auto body = ctx.jsonBody(true);
    // The report is validated and then discarded: nothing here needs it.
    for (const char *key : {"platform", "backstoreType", "nbFrontFiles", "nbSyncFiles", "nbDataRequests", "nbFileRequests"})
        fields::optionalString(body, key);
    Json answer;
    answer["dataDuration"] = ctx.service.config.dataDurationSeconds;
    answer["syncDuration"] = ctx.service.config.syncDurationSeconds;
    if (!ctx.service.config.lastAppVersion.empty())
        answer["lastAppVersion"] = ctx.service.config.lastAppVersion;
    ctx.sendJson(200, answer);
}

} // namespace

void registerMetricsEndpoints(Router &router)
{
    router.add("POST", "/v1/metrics/collect", collect);
}

} // namespace tabulon::service
