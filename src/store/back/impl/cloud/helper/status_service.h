#pragma once

// The service's health check (GET status/health), asked without authorisation.

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace tabulon {

using Json = nlohmann::ordered_json;

// The answer of the health check.
struct StatusResponse {
    QString status = QStringLiteral("DOWN");           // when the answer has none
    QString database = QStringLiteral("DISCONNECTED"); // when the answer has none

    // "status" and "database" texts when present; "timestamp" must be an integer when present
    // (not kept). Fails with JsonTypeError.
    static StatusResponse fromJson(const Json &json);

    bool isUp() const { return status == QLatin1String("UP"); }
    bool isDatabaseConnected() const { return database == QLatin1String("CONNECTED"); }
};

class StatusService {
public:
    static constexpr std::chrono::seconds kLimit{5};

    // The application's one instance (it has no state).
    static StatusService &instance();

    // True when the service answers 200 or 503 with "UP" and "CONNECTED" within 5 seconds
    // (scaled by the time factor). Never fails: any other status, a failure or the time limit
    // gives false, logged.
    QCoro::Task<bool> checkHealth() const;
};

} // namespace tabulon
