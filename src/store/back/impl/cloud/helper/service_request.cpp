#include "store/back/impl/cloud/helper/service_request.h"

#include "model/network_exception.h"
#include "model/store_exceptions.h"
#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "utils/arrival.h"
#include "utils/json.h"
#include "utils/json_rows_text.h"

#include <QCoreApplication>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

#include <algorithm>

#include <chrono>
#include <coroutine>
#include <future>
#include <mutex>
#include <vector>

namespace tabulon {

namespace {

// A reply that has sent nothing and received nothing for this long is given up by the network
// layer itself. Longer than every caller's limit, it only bounds requests that callers abandoned.
constexpr std::chrono::milliseconds kInactivityLimit = std::chrono::minutes(5);
// What Qt may hold of an answer before it is read into its body. Unbounded, an answer that
// comes faster than the network thread takes it (a whole file's, on loopback) was held up to
// several times over in Qt's buffers on its way.
constexpr qint64 kAnswerBufferBytes = 512 * 1024;
// What an answer's taker is given at once.
constexpr std::size_t kAnswerPieceBytes = 64 * 1024;

// Lives on the network thread and owns its one manager.
class NetworkCarrier : public QObject {
public:
    QNetworkAccessManager &manager()
    {
        if (!m_manager) {
            m_manager = new QNetworkAccessManager(this);
            // A redirect would carry the bearer token to an address nobody checked.
            m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        }
        return *m_manager;
    }

    // Every request still out fails (its caller is told), and the manager goes with its connections.
    void stop()
    {
        m_stopping = true;
        if (!m_manager)
            return;
        for (QNetworkReply *reply : m_manager->findChildren<QNetworkReply *>())
            reply->abort();
        delete m_manager;
        m_manager = nullptr;
    }

    // A reply that ends now was cut short by the stop, whatever it received before.
    bool stopping() const { return m_stopping; }

private:
    QNetworkAccessManager *m_manager = nullptr;
    bool m_stopping = false;
};

// The thread that carries every request: the calling thread only hands its request over and
// takes the whole answer back, one event each way. Started by the first request, ended with the
// application.
struct NetworkThread {
    QThread thread;
    NetworkCarrier *carrier = nullptr;
};

std::mutex g_networkLock;
NetworkThread *g_network = nullptr; // guarded by g_networkLock

// Runs `work(carrier)` on the network thread, started if it is not running. Handed over under
// the lock, so that a stop finds every request handed to its thread before its own call.
template <typename F>
void onNetworkThread(F work)
{
    const std::lock_guard lock(g_networkLock);
    if (!g_network) {
        auto *started = new NetworkThread;
        started->thread.setObjectName(QStringLiteral("ServiceCalls"));
        started->carrier = new NetworkCarrier;
        started->carrier->moveToThread(&started->thread);
        QObject::connect(&started->thread, &QThread::finished, started->carrier, &QObject::deleteLater);
        started->thread.start();
        g_network = started;
        qAddPostRoutine(&ServiceCall::stopNetworkThread);
    }
    NetworkCarrier *const carrier = g_network->carrier;
    QMetaObject::invokeMethod(carrier, [carrier, work = std::move(work)]() mutable { work(*carrier); },
                              Qt::QueuedConnection);
}

// What the calling thread waits on: filled and resumed there, by one queued call.
struct PendingAnswer : Arrival {
    std::optional<ServiceAnswer> answer;
    std::exception_ptr failure;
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

// The file name as a quoted form-data parameter: quotes and line breaks cannot end it early.
QByteArray quotedFileName(const QString &name)
{
    QByteArray utf8 = name.toUtf8();
    utf8.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + utf8 + '"';
}

// What the reply holds, appended to the body in place (no copy of it in between); the body takes
// its whole length at once, as growing it would copy what came so far.
void readInto(QNetworkReply &reply, QByteArray &body)
{
    if (body.isEmpty()) {
        const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (length > 0)
            body.reserve(qsizetype(length));
    }
    const qint64 available = reply.bytesAvailable();
    if (available <= 0)
        return;
    const qsizetype at = body.size();
    body.resize(at + qsizetype(available));
    const qint64 read = reply.read(body.data() + at, available);
    body.resize(at + qsizetype(std::max<qint64>(read, 0)));
}

// What the reply holds, to the pieces' taker when the answer's status is the one it takes, else
// into the body.
void receive(QNetworkReply &reply, QByteArray &body, const std::shared_ptr<AnswerPieces> &pieces, int piecesStatus)
{
    if (!pieces || reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != piecesStatus) {
        readInto(reply, body);
        return;
    }
    // A piece at a time, whatever Qt holds: what it holds is not copied whole once more.
    thread_local std::vector<char> piece(kAnswerPieceBytes);
    qint64 read = 0;
    while ((read = reply.read(piece.data(), qint64(piece.size()))) > 0)
        pieces->take(piece.data(), qsizetype(read));
}

// A body of rows read by the network a piece at a time, on the thread of its reply. Of a known
// size and seekable: the network sends it as it would the same bytes held whole, and may start
// it again.
class RowsTextDevice : public QIODevice {
public:
    explicit RowsTextDevice(std::shared_ptr<const json::RowsText> text)
        : m_reader(std::move(text))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    qint64 size() const override { return m_reader.size(); }
    bool seek(qint64 at) override { return m_reader.seek(at) && QIODevice::seek(at); }

protected:
    qint64 readData(char *data, qint64 max) override { return m_reader.read(data, max); }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    json::RowsText::Reader m_reader;
};

QNetworkReply *start(QNetworkAccessManager &manager, const QNetworkRequest &request, const ServiceRequest &call)
{
    if (call.rowsBody()) {
        auto *device = new RowsTextDevice(call.rowsBody());
        QNetworkReply *reply = call.method() == "POST" ? manager.post(request, device)
            : call.method() == "PUT"                   ? manager.put(request, device)
                                                       : manager.sendCustomRequest(request, call.method(), device);
        device->setParent(reply);
        return reply;
    }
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

ServiceRequest &ServiceRequest::jsonRows(std::shared_ptr<const json::RowsText> body)
{
    m_rows = std::move(body);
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

ServiceRequest &ServiceRequest::answerPieces(int status, std::shared_ptr<AnswerPieces> pieces)
{
    m_piecesStatus = status;
    m_pieces = std::move(pieces);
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
    // Parsed into an address on the network thread: the calling thread only forms the text.
    QString address = UrlService::instance().getUrl(request.path());
    auto pending = std::make_shared<PendingAnswer>();
    const bool counted = onMainThread();
    if (counted) {
        ++g_sentOnMain;
        ++g_openOnMain;
        if (g_sentObserver)
            g_sentObserver(request.method(), QUrl(address, QUrl::TolerantMode).path());
    }
    QObject *const receiver = arrivalReceiver();
    onNetworkThread([address = std::move(address), request = std::move(request), pending, receiver,
                     counted](NetworkCarrier &carrier) {
        const QUrl url(address, QUrl::TolerantMode);
        QNetworkRequest networkRequest(url);
        networkRequest.setTransferTimeout(int(kInactivityLimit.count()));
        for (const auto &[name, value] : request.headers())
            networkRequest.setRawHeader(name, value);
        QNetworkReply *const reply = start(carrier.manager(), networkRequest, request);
        reply->setReadBufferSize(kAnswerBufferBytes);
        auto body = std::make_shared<QByteArray>();
        QObject::connect(reply, &QNetworkReply::readyRead, reply,
                         [reply, body, pieces = request.answerPieces(), status = request.answerPiecesStatus()] {
                             receive(*reply, *body, pieces, status);
                         });
        QObject::connect(reply, &QNetworkReply::finished, reply,
                         [&carrier, reply, body, pending, receiver, counted, method = request.method(),
                          path = url.path(), pieces = request.answerPieces(),
                          piecesStatus = request.answerPiecesStatus()] {
            reply->deleteLater();
            std::optional<ServiceAnswer> answer;
            std::exception_ptr failure;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid() || carrier.stopping()) {
                failure = std::make_exception_ptr(NetworkException::fromReply(*reply));
            } else {
                receive(*reply, *body, pieces, piecesStatus);
                // Handed over whole: the calling thread never copies the bytes.
                answer.emplace(status.toInt(), std::move(*body));
            }
            QMetaObject::invokeMethod(
                receiver,
                [pending, answer = std::move(answer), failure, counted, method, path]() mutable {
                    if (counted) {
                        --g_openOnMain;
                        if (g_answeredObserver)
                            g_answeredObserver(method, path);
                    }
                    pending->answer = std::move(answer);
                    pending->failure = failure;
                    pending->arrive();
                },
                Qt::QueuedConnection);
        });
    });
    ArrivalAwaiter arrival(pending);
    co_await arrival;
    if (pending->failure)
        std::rethrow_exception(pending->failure);
    ServiceAnswer answer = std::move(*pending->answer);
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
    // Done when this returns: a service stopped next would otherwise wait for the connections.
    std::promise<void> done;
    onNetworkThread([&done](NetworkCarrier &carrier) {
        carrier.manager().clearConnectionCache();
        done.set_value();
    });
    done.get_future().wait();
}

void ServiceCall::stopNetworkThread()
{
    NetworkThread *ending = nullptr;
    {
        const std::lock_guard lock(g_networkLock);
        ending = std::exchange(g_network, nullptr);
    }
    if (!ending)
        return;
    Q_ASSERT(QThread::currentThread() != &ending->thread);
    qRemovePostRoutine(&ServiceCall::stopNetworkThread);
    NetworkCarrier *const carrier = ending->carrier;
    QMetaObject::invokeMethod(carrier, [carrier] { carrier->stop(); }, Qt::BlockingQueuedConnection);
    ending->thread.quit();
    ending->thread.wait();
    delete ending;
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

} // namespace tabulon
