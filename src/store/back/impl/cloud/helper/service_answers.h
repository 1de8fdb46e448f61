#pragma once

// How the clients turn an accepted answer into their result. Included by the clients' sources
// only (it pulls in the JSON library).

#include "store/back/impl/cloud/helper/service_request.h"
#include "utils/date_formatter.h"
#include "utils/json.h"

#include <QList>

namespace tabulon::answers {

// The JSON value as a list of records read by T::fromJson. Fails with JsonTypeError.
template <typename T>
QList<T> listOf(const Json &value, std::string_view what = "list")
{
    if (!value.is_array())
        throw JsonTypeError(QStringLiteral("Type error: %1 should be a list, found %2")
                                .arg(QString::fromUtf8(what.data(), qsizetype(what.size())),
                                     QString::fromLatin1(value.type_name())));
    QList<T> list;
    list.reserve(qsizetype(value.size()));
    for (const Json &item : value)
        list.append(T::fromJson(item));
    return list;
}

// An optional UTC date-time text (DateFormatter::parseAsUtc). Fails with JsonTypeError or
// FormatException.
inline std::optional<DateTime> optionalUtcDate(const Json &json, std::string_view key)
{
    const auto text = json::optionalString(json, key);
    if (!text)
        return std::nullopt;
    return DateFormatter::parseAsUtc(*text);
}

// The text of any JSON value: a text as itself, null as "", anything else as its JSON text.
inline QString textOf(const Json &value)
{
    if (value.is_string())
        return json::toQString(value.get_ref<const std::string &>());
    if (value.is_null())
        return {};
    return json::dump(value);
}

// A JSON object read from the answer's body. Fails with JsonParseError or JsonTypeError.
inline Json objectOf(const QByteArray &body)
{
    Json json = json::parse(body);
    if (!json.is_object())
        throw JsonTypeError(QStringLiteral("Type error: the answer should be an object, found %1")
                                .arg(QString::fromLatin1(json.type_name())));
    return json;
}

template <typename T>
QCoro::Task<T> record(std::shared_ptr<CloudAccount> account, ServiceRequest request, QList<int> accepted,
                      ErrorBody errorBody)
{
    const QByteArray body = co_await ServiceCall::authorized(std::move(account), std::move(request),
                                                             std::move(accepted), errorBody);
    co_return T::fromJson(json::parse(body));
}

template <typename T>
QCoro::Task<QList<T>> list(std::shared_ptr<CloudAccount> account, ServiceRequest request, QList<int> accepted,
                           ErrorBody errorBody)
{
    const QByteArray body = co_await ServiceCall::authorized(std::move(account), std::move(request),
                                                             std::move(accepted), errorBody);
    co_return listOf<T>(json::parse(body));
}

// The answer's body as it is (downloads).
inline QCoro::Task<QByteArray> bytes(std::shared_ptr<CloudAccount> account, ServiceRequest request,
                                     QList<int> accepted, ErrorBody errorBody)
{
    return ServiceCall::authorized(std::move(account), std::move(request), std::move(accepted), errorBody);
}

// Nothing but the status is used.
QCoro::Task<> nothing(std::shared_ptr<CloudAccount> account, ServiceRequest request, QList<int> accepted,
                      ErrorBody errorBody);

// The "message" text of an answer's body, or `fallback` when the object has none. Fails with
// JsonParseError or JsonTypeError.
QString messageOf(const QByteArray &body, const QString &fallback);

// The answer's "message" text, or `fallback` when the object has none.
QCoro::Task<QString> message(std::shared_ptr<CloudAccount> account, ServiceRequest request, QList<int> accepted,
                             ErrorBody errorBody, QString fallback);

} // namespace tabulon::answers
