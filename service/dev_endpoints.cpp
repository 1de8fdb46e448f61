// Test-only endpoints: registered only when the service runs with its test hooks on, which it
// refuses on any address but loopback.

#include "api_error.h"
#include "database.h"
#include "endpoints.h"
#include "outbox.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"

namespace tabulon::service {

namespace {

void listOutbox(RequestContext &ctx)
{
    // Starts as an array so that an empty outbox answers [] and not null.
    Json list = Json::array();
    for (const auto &message : outbox::all(ctx.db())) {
        Json item;
        item["id"] = message.id;
        item["recipient"] = message.recipient;
        item["language"] = message.language;
        item["purpose"] = message.purpose;
        item["subject"] = message.subject;
        item["link"] = message.link;
        item["createdAt"] = formatUtcMillis(message.createdAtMs);
        list.push_back(std::move(item));
    }
    ctx.sendJson(200, list);
}

// {"method": "GET"|"*", "path": regex, "status"?: int, "body"?: text, "contentType"?: text,
//  "delayMs"?: int, "count"?: int}
void addFault(RequestContext &ctx)
{
    const auto body = ctx.jsonBody();
    FaultHook::Fault fault;
    fault.method = fields::optionalString(body, "method").value_or("*");
    fault.pathPattern = fields::requireString(body, "path");
    // The range is checked before the cast to int; without a status the fault keeps the default of
    // its type.
    if (auto status = fields::optionalInteger(body, "status")) {
        if (*status < 100 || *status > 599)
            throw ApiError::validation("\"status\" must be an HTTP status");
        fault.status = static_cast<int>(*status);
    }
    fault.body = fields::optionalString(body, "body").value_or("");
    // Falls back to the value the new Fault already holds, so the default type is set in one place
    // only.
    fault.contentType = fields::optionalString(body, "contentType").value_or(fault.contentType);
    // Out-of-range delays are clamped, not refused: -5 becomes 0 and 700000 becomes 600000.
    fault.delayMs = std::clamp<std::int64_t>(fields::optionalInteger(body, "delayMs").value_or(0), 0, 600000);
    // An absent count becomes -1, which the check for zero lets through.
    fault.remaining = fields::optionalInteger(body, "count").value_or(-1);
    if (fault.remaining == 0)
        throw ApiError::validation("\"count\" must be positive");
    std::int64_t id = 0;
    // A pattern the regex library rejects comes out of add as std::regex_error; it is turned into
    // a validation error because the request is at fault.
    try {
        id = ctx.service.faults.add(std::move(fault));
    } catch (const std::regex_error &) {
        throw ApiError::validation("\"path\" is not a valid pattern");
    }
    ctx.sendJson(200, Json{{"id", id}});
}

void clearFaults(RequestContext &ctx)
{
    ctx.service.faults.clear();
    ctx.sendNoContent();
}

void setDatabase(RequestContext &ctx)
{
    const auto body = ctx.jsonBody();
    const auto down = fields::optionalBool(body, "down");
    // Tests whether the member was sent, not its value: an explicit false passes and is handed on
    // as false.
    if (!down)
        throw ApiError::validation("\"down\" is required");
    ctx.service.faults.setDatabaseDown(*down);
    ctx.sendNoContent();
}

void advanceClock(RequestContext &ctx)
{
    const auto body = ctx.jsonBody();
    const auto seconds = fields::requireInteger(body, "advanceSeconds");
    // Zero is accepted, so a caller can send it to read the service's clock from the answer.
    if (seconds < 0)
        throw ApiError::validation("The clock only moves forward");
    // The request counts in seconds, the clock in milliseconds: 90 advances it by 90000.
    ctx.service.clock.advance(seconds * 1000);
    ctx.sendJson(200, Json{{"nowMs", ctx.service.clock.nowMs()}});
}

} // namespace

void registerDevEndpoints(Router &router)
{
    // Handlers take their input from the request context, so the routes need nothing but method
    // and path.
    router.add("GET", "/v1/dev/outbox", listOutbox);
    router.add("POST", "/v1/dev/faults", addFault);
    router.add("DELETE", "/v1/dev/faults", clearFaults);
    router.add("PUT", "/v1/dev/database", setDatabase);
    router.add("POST", "/v1/dev/clock", advanceClock);
}

} // namespace tabulon::service
