#pragma once

// The records of the service's users endpoints: one user, and one page of the user list.

#include "utils/date_time.h"

#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace tabulon {

using Json = nlohmann::ordered_json;

struct User {
    qint64 id = 0;
    QString username;
    QString email;
    // As the service gives it: "ROLE_USER" or "ROLE_ADMIN".
    QString role;
    std::optional<DateTime> createdAt;

    // "id" (an integer, read exactly), "username", "email" and "role" (texts) are required;
    // "createdAt" is an ISO 8601 text, absent or null for none; other keys are ignored. Fails
    // with JsonTypeError for a missing or null required key or a value of another type, and with
    // FormatException for a "createdAt" that is not a date-time.
    static User fromJson(const Json &json);
    // The five keys in the order above; "createdAt" as ISO 8601 text in UTC, or null.
    Json toJson() const;

    bool isAdmin() const { return role == QLatin1String("ROLE_ADMIN"); }

    bool operator==(const User &) const = default;
};

struct UserListResponse {
    QList<User> users;
    int currentPage = 0;
    int totalItems = 0;
    int totalPages = 0;

    // True when pages follow this one.
    bool hasNextPage() const { return currentPage < totalPages - 1; }

    // The four keys are required ("users" a list of User records). Fails as User::fromJson.
    static UserListResponse fromJson(const Json &json);
    Json toJson() const;
};

} // namespace tabulon
