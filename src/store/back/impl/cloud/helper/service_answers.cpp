#include "store/back/impl/cloud/helper/service_answers.h"

namespace tabulon::answers {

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
    const Json json = objectOf(body);
    co_return json::optionalString(json, "message").value_or(fallback);
}

} // namespace tabulon::answers
