#include "store/back/impl/cloud/helper/service_request.h"

#include "model/network_exception.h"
#include "model/store_exceptions.h"
#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "utils/json.h"

#include <QCoreApplication>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>

#include <chrono>

namespace tabulon {

namespace {

// A reply that has sent nothing and received nothing for this long is given up by the network
// layer itself. Longer than every caller's limit, it only bounds requests that callers abandoned.
constexpr std::chrono::milliseconds kInactivityLimit = std::chrono::minutes(5);

QNetworkAccessManager &networkManager()
{
    // One per thread. Owned by the application object in its thread, so it goes with it.
    thread_local QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        auto *app = QCoreApplication::instance();
        manager = new QNetworkAccessManager(app && app->thread() == QThread::currentThread() ? app : nullptr);
        // A redirect would carry the bearer token to an address nobody checked.
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return *manager;
}

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// The file name as a quoted form-data parameter: quotes and line breaks cannot end it early.
QByteArray quotedFileName(const QString &name)
{
    QByteArray utf8 = name.toUtf8();
    utf8.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + utf8 + '"';
}

QNetworkReply *start(QNetworkAccessManager &manager, const QNetworkRequest &request, const ServiceRequest &call)
{
    if (call.hasFilePart()) {
        auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArrayLiteral("form-data; name=\"file\"; filename=") + quotedFileName(call.fileName()));
        part.setBody(call.fileBytes());
        multiPart->append(part);
        QNetworkReply *reply = manager.sendCustomRequest(request, call.method(), multiPart);
        multiPart->setParent(reply);
        return reply;
    }
    const QByteArray body = call.body().value_or(QByteArray());
    if (call.method() == "GET" && !call.body())
        return manager.get(request);
    if (call.method() == "POST")
        return manager.post(request, body);
    if (call.method() == "PUT")
        return manager.put(request, body);
    if (call.method() == "DELETE" && !call.body())
        return manager.deleteResource(request);
    return manager.sendCustomRequest(request, call.method(), body);
}

} // namespace

ServiceRequest::ServiceRequest(QByteArray method, QString path)
    : m_method(std::move(method))
    , m_path(std::move(path))
{
}

ServiceRequest &ServiceRequest::jsonContentType()
{
    return header(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
}

ServiceRequest &ServiceRequest::jsonBody(const Json &body)
{
    m_body = json::dumpUtf8(body);
    return jsonContentType();
}

ServiceRequest &ServiceRequest::jsonText(QByteArray body)
{
    m_body = std::move(body);
    return jsonContentType();
}

ServiceRequest &ServiceRequest::filePart(QByteArray bytes, QString fileName)
{
    m_file = FilePart{std::move(bytes), std::move(fileName)};
    return *this;
}

ServiceRequest &ServiceRequest::header(QByteArray name, QByteArray value)
{
    for (auto &entry : m_headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry.second = std::move(value);
            return *this;
        }
    }
    m_headers.append({std::move(name), std::move(value)});
    return *this;
}

ServiceRequest &ServiceRequest::bearer(const QString &token)
{
    return header(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
}

const QByteArray &ServiceRequest::fileBytes() const
{
    static const QByteArray none;
    return m_file ? m_file->bytes : none;
}

const QString &ServiceRequest::fileName() const
{
    static const QString none;
    return m_file ? m_file->fileName : none;
}

QCoro::Task<ServiceAnswer> ServiceCall::send(ServiceRequest request)
{
    const QUrl url(UrlService::instance().getUrl(request.path()), QUrl::TolerantMode);
    QNetworkRequest networkRequest(url);
    networkRequest.setTransferTimeout(int(kInactivityLimit.count()));
    for (const auto &[name, value] : request.headers())
        networkRequest.setRawHeader(name, value);

    std::unique_ptr<QNetworkReply, DeleteLater> reply(start(networkManager(), networkRequest, request));
    // The answer is taken as it arrives: a sheet of tens of megabytes read whole at the end holds
    // the window's thread for a long while.
    auto body = std::make_shared<QByteArray>();
    QNetworkReply *const arriving = reply.get();
    QObject::connect(arriving, &QNetworkReply::readyRead, arriving, [arriving, body] {
        // Its whole length at once: growing it would copy what came so far.
        if (body->isEmpty()) {
            const qint64 length = arriving->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (length > 0)
                body->reserve(qsizetype(length));
        }
        body->append(arriving->readAll());
    });
    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw NetworkException::fromReply(*reply);
    body->append(reply->readAll());
    ServiceAnswer answer(status.toInt(), std::move(*body));
    co_return answer;
}

QCoro::Task<QByteArray> ServiceCall::authorized(std::shared_ptr<CloudAccount> account, ServiceRequest request,
                                                QList<int> accepted, ErrorBody errorBody)
{
    if (!account)
        throw NoTokenException();
    const QString token = co_await account->token();
    request.bearer(token);
    ServiceAnswer answer = co_await send(std::move(request));
    if (!accepted.contains(answer.status)) {
        std::optional<QString> body;
        if (errorBody == ErrorBody::kept)
            body = QString::fromUtf8(answer.body);
        throw BackStoreHttpException(answer.status, body).withRequestToken(token);
    }
    QByteArray body = std::move(answer.body);
    co_return body;
}

void ServiceCall::closeIdleConnections()
{
    networkManager().clearConnectionCache();
}

} // namespace tabulon
