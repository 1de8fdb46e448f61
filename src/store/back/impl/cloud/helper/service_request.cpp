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
#include <qcoro/qcorosignal.h>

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

// The thread that carries every request: the calling thread only hands its request over and
// takes the whole answer back, in one event each way.
class NetworkThread {
public:
    static NetworkThread &instance()
    {
        static NetworkThread *thread = [] {
            auto *made = new NetworkThread;
            qAddPostRoutine([] {
                NetworkThread &network = NetworkThread::instance();
                QMetaObject::invokeMethod(network.m_context, [] { delete &networkManager(); }, Qt::BlockingQueuedConnection);
                network.m_thread.quit();
                network.m_thread.wait();
            });
            return made;
        }();
        return *thread;
    }
    QObject *context() const { return m_context; }

private:
    NetworkThread()
    {
        m_thread.setObjectName(QStringLiteral("ServiceCalls"));
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread.start();
    }
    QThread m_thread;
    QObject *m_context = nullptr;
};

// Requests of the application's thread: sent, and not yet answered to their callers. Read and
// written on that thread only.
int g_sentOnMain = 0;
int g_openOnMain = 0;
ServiceCall::RequestObserver g_sentObserver;
ServiceCall::RequestObserver g_answeredObserver;

bool onMainThread()
{
    const auto *app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

// Lives in the calling thread; told, from the network thread, that the answer is in.
class AnswerWaiter : public QObject {
    Q_OBJECT
public:
    std::optional<ServiceAnswer> answer;
    std::exception_ptr failure;
Q_SIGNALS:
    void arrived();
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
    // Deleted in its own thread, whichever side lets go last.
    std::shared_ptr<AnswerWaiter> waiter(new AnswerWaiter, DeleteLater());
    const bool counted = onMainThread();
    if (counted) {
        ++g_sentOnMain;
        ++g_openOnMain;
        if (g_sentObserver)
            g_sentObserver(request.method(), url.path());
    }
    auto run = [url, request = std::move(request), waiter, counted]() mutable {
        QNetworkRequest networkRequest(url);
        networkRequest.setTransferTimeout(int(kInactivityLimit.count()));
        for (const auto &[name, value] : request.headers())
            networkRequest.setRawHeader(name, value);
        QNetworkReply *const reply = start(networkManager(), networkRequest, request);
        auto body = std::make_shared<QByteArray>();
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body] {
            // Its whole length at once: growing it would copy what came so far.
            if (body->isEmpty()) {
                const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
                if (length > 0)
                    body->reserve(qsizetype(length));
            }
            body->append(reply->readAll());
        });
        QObject::connect(reply, &QNetworkReply::finished, reply,
                         [reply, body, waiter, counted, method = request.method(), path = url.path()] {
            reply->deleteLater();
            std::optional<ServiceAnswer> answer;
            std::exception_ptr failure;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid()) {
                failure = std::make_exception_ptr(NetworkException::fromReply(*reply));
            } else {
                body->append(reply->readAll());
                answer.emplace(status.toInt(), std::move(*body));
            }
            AnswerWaiter *const target = waiter.get();
            QMetaObject::invokeMethod(
                target,
                [waiter, answer = std::move(answer), failure, counted, method, path]() mutable {
                    if (counted) {
                        --g_openOnMain;
                        if (g_answeredObserver)
                            g_answeredObserver(method, path);
                    }
                    waiter->answer = std::move(answer);
                    waiter->failure = failure;
                    Q_EMIT waiter->arrived();
                },
                Qt::QueuedConnection);
        });
    };
    QMetaObject::invokeMethod(NetworkThread::instance().context(), std::move(run), Qt::QueuedConnection);
    co_await qCoro(waiter.get(), &AnswerWaiter::arrived);
    if (waiter->failure)
        std::rethrow_exception(waiter->failure);
    ServiceAnswer answer = std::move(*waiter->answer);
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
    QMetaObject::invokeMethod(
        NetworkThread::instance().context(), [] { networkManager().clearConnectionCache(); },
        Qt::BlockingQueuedConnection);
}

int ServiceCall::sentOnMainThread()
{
    return g_sentOnMain;
}

int ServiceCall::openOnMainThread()
{
    return g_openOnMain;
}

void ServiceCall::observeSentForTesting(RequestObserver observer)
{
    g_sentObserver = std::move(observer);
}

void ServiceCall::observeAnsweredForTesting(RequestObserver observer)
{
    g_answeredObserver = std::move(observer);
}

#include "service_request.moc"

} // namespace tabulon
