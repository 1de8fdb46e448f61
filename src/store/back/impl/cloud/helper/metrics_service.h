#pragma once

// The client of the usage report (metrics/collect) and its records.

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tabulon {

class CloudAccount;
using Json = nlohmann::ordered_json;

// The usage report: six texts, the counts in decimal.
struct MetricsRequest {
    MetricsRequest(QString platform, QString backstoreType, QString nbFrontFiles, QString nbSyncFiles,
                   QString nbDataRequests, QString nbFileRequests);

    QString platform;
    QString backstoreType;
    QString nbFrontFiles;
    QString nbSyncFiles;
    QString nbDataRequests;
    QString nbFileRequests;

    // The six keys in this order.
    Json toJson() const;
};

struct MetricsResponse {
    qint64 dataDuration = 10; // seconds; 10 when absent
    qint64 syncDuration = 10; // seconds; 10 when absent
    std::optional<QString> lastAppVersion;

    // Fails with JsonTypeError.
    static MetricsResponse fromJson(const Json &json);
};

// Created for one call with the signed-in account.
class MetricsService {
public:
    explicit MetricsService(std::shared_ptr<CloudAccount> account);

    // POST metrics/collect with the report; 200: the answer, whose body is logged as "Metrics
    // response: …". Another status fails with a std::runtime_error "Failed to send metrics: <status>".
    // Every failure is logged at error level as "Failed to send metrics: …" and passed on.
    QCoro::Task<MetricsResponse> sendMetrics(MetricsRequest request) const;

private:
    std::shared_ptr<CloudAccount> m_account;
};

} // namespace tabulon
