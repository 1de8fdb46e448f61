/*
 * Posts a usage report and reads the service's answer to it. sendMetrics writes the report as JSON
 * and gives the request to the local send, which adds the token, insists on status 200 and parses
 * the body. It goes through ServiceCall::send rather than ServiceCall::authorized, so a refused
 * status becomes a std::runtime_error with its own text, not a BackStoreHttpException.
 */
#include "store/back/impl/cloud/helper/metrics_service.h"

#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/helper/service_answers.h"
#include "utils/logger.h"

#include <stdexcept>

namespace tabulon {

namespace {

QCoro::Task<MetricsResponse> send(std::shared_ptr<CloudAccount> account, ServiceRequest request)
{
    try {
        // Checked inside the try, so that a missing account is logged like a failed request.
        if (!account)
            throw NoTokenException();
        request.bearer(co_await account->token());
        const ServiceAnswer answer = co_await ServiceCall::send(std::move(request));
        if (answer.status != 200) {
            const QString text = QStringLiteral("Failed to send metrics: %1").arg(answer.status);
            Logger::error(text);
            throw std::runtime_error(text.toStdString());
        }
        const QString body = QString::fromUtf8(answer.body);
        // Logged before it is parsed: a body that is not valid JSON can still be read in the log.
        Logger::debug(QStringLiteral("Metrics response: ") + body);
        co_return MetricsResponse::fromJson(json::parse(answer.body));
    } catch (const std::exception &e) {
        Logger::error(QStringLiteral("Failed to send metrics: ") + QString::fromUtf8(e.what()));
        // Passes on the same exception object, so callers can still tell a NoTokenException from a
        // network failure.
        throw;
    }
}

} // namespace

MetricsRequest::MetricsRequest(QString platform, QString backstoreType, QString nbFrontFiles, QString nbSyncFiles,
                               QString nbDataRequests, QString nbFileRequests)
    : platform(std::move(platform))
    , backstoreType(std::move(backstoreType))
    , nbFrontFiles(std::move(nbFrontFiles))
    , nbSyncFiles(std::move(nbSyncFiles))
    , nbDataRequests(std::move(nbDataRequests))
    , nbFileRequests(std::move(nbFileRequests))
{
}

Json MetricsRequest::toJson() const
{
    Json json = Json::object();
    json["platform"] = platform.toStdString();
    json["backstoreType"] = backstoreType.toStdString();
    // The counts go out as JSON texts, a count of 3 as "3"; ordered_json keeps the keys as
    // inserted.
    json["nbFrontFiles"] = nbFrontFiles.toStdString();
    json["nbSyncFiles"] = nbSyncFiles.toStdString();
    json["nbDataRequests"] = nbDataRequests.toStdString();
    json["nbFileRequests"] = nbFileRequests.toStdString();
    return json;
}

MetricsResponse MetricsResponse::fromJson(const Json &json)
{
    MetricsResponse response;
    // An answer of {"syncDuration": 30} gives a dataDuration of 10, a syncDuration of 30 and no
    // lastAppVersion.
    response.dataDuration = json::optionalInt(json, "dataDuration").value_or(10);
    response.syncDuration = json::optionalInt(json, "syncDuration").value_or(10);
    response.lastAppVersion = json::optionalString(json, "lastAppVersion");
    return response;
}

MetricsService::MetricsService(std::shared_ptr<CloudAccount> account)
    : m_account(std::move(account))
{
}

QCoro::Task<MetricsResponse> MetricsService::sendMetrics(MetricsRequest report) const
{
    ServiceRequest request("POST", QStringLiteral("metrics/collect"));
    request.jsonBody(report.toJson());
    return send(m_account, std::move(request));
}

} // namespace tabulon
