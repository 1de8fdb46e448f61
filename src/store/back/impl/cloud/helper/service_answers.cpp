/*
 * Turns the bodies of accepted answers into a message text, or into nothing where the status
 * suffices. messageOf first tries plainMessage, a quick read of the usual form, and builds the
 * full JSON document only when that gives nothing.
 */
#include "store/back/impl/cloud/helper/service_answers.h"

#include "utils/padded_json.h"

#include <simdjson.h>

#include <string_view>

namespace tabulon::answers {

namespace {

// The service's usual answer, an object of one "message" text, read straight from its text; any
// other gives nothing, and the document reads it, failures included.
std::optional<QString> plainMessage(const QByteArray &body) noexcept
{
    try {
        OnDemandObject text;
        if (!text.open(body))
            return std::nullopt;
        std::optional<QString> message;
        for (auto member : text.object()) {
            std::string_view key;
            std::string_view utf8;
            // A second member, another key or a value that is not a text leaves the case to the
            // document: {"message":"Saved"} is read here, {"message":"Saved","code":1} is not.
            if (message || member.unescaped_key().get(key) || key != "message" || member.value().get_string().get(utf8))
                return std::nullopt;
            message = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        }
        // Text behind the closing brace is left to the full parser to judge.
        if (text.textAfter())
            return std::nullopt;
        return message;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

QString messageOf(const QByteArray &body, const QString &fallback)
{
    // An empty "message" text counts as found and is returned as it is, without the fallback.
    if (std::optional<QString> plain = plainMessage(body))
        return std::move(*plain);
    // An empty object also gets here, and yields the fallback.
    const Json json = objectOf(body);
    return json::optionalString(json, "message").value_or(fallback);
}

QCoro::Task<> nothing(std::shared_ptr<CloudAccount> account, ServiceRequest request, QList<int> accepted,
                      ErrorBody errorBody)
{
    co_await ServiceCall::authorized(std::move(account), std::move(request), std::move(accepted), errorBody);
}

QCoro::Task<QString> message(std::shared_ptr<CloudAccount> account, ServiceRequest request, QList<int> accepted,
                             ErrorBody errorBody, QString fallback)
{
    const QByteArray body = co_await ServiceCall::authorized(std::move(account), std::move(request),
                                                             std::move(accepted), errorBody);
    co_return messageOf(body, fallback);
}

} // namespace tabulon::answers
