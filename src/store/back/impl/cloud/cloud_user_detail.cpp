/*
 * Converts the user record to and from JSON and gives it a printable form, an equality and a hash.
 * Reading and writing use the same five keys, so a stored record comes back with its absent values
 * still absent. Equality and hash both look at the user name and the token alone.
 */
#include "store/back/impl/cloud/cloud_user_detail.h"

#include "utils/json.h"

#include <QHash>

namespace tabulon {

namespace {

Json textOrNull(const std::optional<QString> &value)
{
    // An absent value becomes an explicit null, which keeps the key in the object.
    return value ? Json(value->toStdString()) : Json(nullptr);
}

} // namespace

CloudUserDetail CloudUserDetail::fromJson(const Json &json)
{
    CloudUserDetail detail;
    detail.username = json::requireString(json, "username");
    detail.token = json::optionalString(json, "token");
    detail.email = json::optionalString(json, "email");
    detail.role = json::optionalString(json, "role");
    detail.loginCredential = json::optionalString(json, "loginCredential");
    return detail;
}

Json CloudUserDetail::toJson() const
{
    Json json = Json::object();
    json["username"] = username.toStdString();
    json["token"] = textOrNull(token);
    json["email"] = textOrNull(email);
    json["role"] = textOrNull(role);
    json["loginCredential"] = textOrNull(loginCredential);
    return json;
}

QString CloudUserDetail::toString() const
{
    return QStringLiteral("CloudUserDetail{username: ") + username
        + (token ? QStringLiteral(", token: ...}") : QStringLiteral(", token: null}"));
}

bool CloudUserDetail::operator==(const CloudUserDetail &other) const
{
    // Two records that differ just in e-mail, role or login credential count as equal.
    return username == other.username && token == other.token;
}

std::size_t qHash(const CloudUserDetail &detail, std::size_t seed) noexcept
{
    // Must use no field that operator== ignores, or equal records could hash differently. Without
    // a token the 0 leaves the user name's hash unchanged.
    const std::size_t tokenHash = detail.token ? qHash(*detail.token, seed) : 0;
    return qHash(detail.username, seed) ^ tokenHash;
}

} // namespace tabulon
