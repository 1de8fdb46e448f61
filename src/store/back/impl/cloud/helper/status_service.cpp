/*
 * Asks the service for its health and reduces the answer to one bool. checkHealth starts check,
 * which waits for askHealth under a time limit, parses the body into a StatusResponse and requires
 * both of its states to be good. Nothing is kept between calls.
 */
#include "store/back/impl/cloud/helper/status_service.h"

#include "store/back/impl/cloud/helper/service_request.h"
#include "utils/async.h"
#include "utils/json.h"
#include "utils/logger.h"

namespace tabulon {

namespace {

QCoro::Task<ServiceAnswer> askHealth()
{
    ServiceRequest request("GET", QStringLiteral("status/health"));
    request.jsonContentType();
    return ServiceCall::send(std::move(request));
}

QCoro::Task<bool> check()
{
    try {
        const ServiceAnswer answer = co_await withTimeout(askHealth(), StatusService::kLimit);
        // A 503 is read on too, so its body decides as a 200's does; any other status ends here
        // without parsing.
        if (answer.status != 200 && answer.status != 503) {
            Logger::debug(QStringLiteral("Health check failed with status: %1").arg(answer.status));
            co_return false;
        }
        const Json json = json::parse(answer.body);
        // Thrown to the catch below, so an answer such as [] is logged and gives false.
        if (!json.is_object())
            throw JsonTypeError(QStringLiteral("Type error: the health answer should be an object"));
        const StatusResponse response = StatusResponse::fromJson(json);
        Logger::debug(QStringLiteral("Health check: ") + response.status + QStringLiteral(", Database: ")
                      + response.database);
        co_return response.isUp() && response.isDatabaseConnected();
    } catch (...) {
        Logger::debug(QStringLiteral("Health check error: ") + Logger::describe(std::current_exception()));
    }
    co_return false;
}

} // namespace

StatusResponse StatusResponse::fromJson(const Json &json)
{
    // Starts from DOWN and DISCONNECTED, so an answer of {} counts as unhealthy.
    StatusResponse response;
    if (auto status = json::optionalString(json, "status"))
        response.status = *status;
    if (auto database = json::optionalString(json, "database"))
        response.database = *database;
    // Called only for its type check; the value is dropped.
    json::optionalInt(json, "timestamp");
    return response;
}

StatusService &StatusService::instance()
{
    static StatusService service;
    return service;
}

QCoro::Task<bool> StatusService::checkHealth() const
{
    return check();
}

} // namespace tabulon
