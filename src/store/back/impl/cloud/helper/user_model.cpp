/*
 * Converts user records and pages of users between the service's JSON and the program's types. A
 * page reads its users through User::fromJson and writes them through User::toJson, so one record
 * has the same form alone and in a list. Numbers are range-checked before they are narrowed, and a
 * bad value throws instead of giving a partly filled record.
 */
#include "store/back/impl/cloud/helper/user_model.h"

#include "store/back/impl/cloud/helper/service_answers.h"
#include "utils/json.h"

#include <limits>

namespace tabulon {

namespace {

// A page number or count of the listing: an integer that fits.
int requireSmallInt(const Json &json, std::string_view key)
{
    const qint64 value = json::requireInt(json, key);
    // Checked before the cast: 2147483648 is refused instead of turning negative.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw JsonTypeError(QStringLiteral("Type error: %1 is out of range")
                                .arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
    return int(value);
}

} // namespace

User User::fromJson(const Json &json)
{
    User user;
    // An unsigned value past the signed range would come back wrapped.
    const Json &id = json::require(json, "id");
    // The largest id accepted is 9223372036854775807; one more is refused here, before requireInt
    // reads it.
    if (id.is_number_unsigned() && id.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        throw JsonTypeError(QStringLiteral("Type error: id is out of range"));
    user.id = json::requireInt(json, "id");
    user.username = json::requireString(json, "username");
    user.email = json::requireString(json, "email");
    user.role = json::requireString(json, "role");
    user.createdAt = answers::optionalUtcDate(json, "createdAt");
    return user;
}

Json User::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["username"] = json::toStd(username);
    json["email"] = json::toStd(email);
    json["role"] = json::toStd(role);
    // The key is written even without a date, as null, which fromJson reads back as none.
    // Converting to UTC first makes the text independent of the offset the value was held in.
    json["createdAt"] = createdAt ? Json(json::toStd(createdAt->toUtc().toIso8601String())) : Json(nullptr);
    return json;
}

UserListResponse UserListResponse::fromJson(const Json &json)
{
    UserListResponse response;
    response.users = answers::listOf<User>(json::require(json, "users"), "users");
    // The three numbers are taken as sent and are not compared with each other or with the length
    // of the list.
    response.currentPage = requireSmallInt(json, "currentPage");
    response.totalItems = requireSmallInt(json, "totalItems");
    response.totalPages = requireSmallInt(json, "totalPages");
    return response;
}

Json UserListResponse::toJson() const
{
    Json list = Json::array();
    for (const User &user : users)
        list.push_back(user.toJson());
    // Json is an ordered type, so the keys come out in the order they are assigned here.
    Json json = Json::object();
    json["users"] = std::move(list);
    json["currentPage"] = currentPage;
    json["totalItems"] = totalItems;
    json["totalPages"] = totalPages;
    return json;
}

} // namespace tabulon
