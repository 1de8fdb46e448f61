#pragma once

// The common shape of every call to the cloud service: one request formed by the shared rules
// (address from UrlService, bearer token, JSON or multipart body, extra headers), one HTTP round
// trip, and one set of accepted statuses, any other status becoming a BackStoreHttpException.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tabulon {

class CloudAccount;
using Json = nlohmann::ordered_json;
namespace json {
class RowsText;
}

// The service's answer to one request, whatever its status.
struct ServiceAnswer {
    ServiceAnswer(int status, QByteArray body) : status(status), body(std::move(body)) {}
    int status;
    QByteArray body;
};

// Takes an answer's body a piece at a time as the network delivers it: on the network's thread, in
// order, one piece at a time. An answer of a whole file is then never held whole.
class AnswerPieces {
public:
    virtual ~AnswerPieces() = default;
    virtual void take(const char *bytes, qsizetype size) = 0;
};

// Whether a BackStoreHttpException raised for an unexpected status carries the answer's text.
enum class ErrorBody { kept, dropped };

class ServiceRequest {
public:
    // `method`: "GET", "POST", "PUT" or "DELETE"; `path`: relative to the version segment, with
    // free-text parts already encoded (UrlService::encodeComponent, UrlService::withQuery).
    ServiceRequest(QByteArray method, QString path);

    // "Content-Type: application/json", also on calls without a body.
    ServiceRequest &jsonContentType();
    // The value's JSON text (UTF-8) as the body, with the JSON content type.
    ServiceRequest &jsonBody(const Json &body);
    // A body already written as compact JSON text.
    ServiceRequest &jsonText(QByteArray body);
    // A JSON body written from its rows as the network asks for it: a body of a whole file is
    // then never held whole. The same bytes as jsonText(json::dumpUtf8WithRows(…)).
    ServiceRequest &jsonRows(std::shared_ptr<const json::RowsText> body);
    // A multipart form body whose only part, named "file", carries the bytes as
    // "application/octet-stream" under the given file name (may be empty).
    ServiceRequest &filePart(QByteArray bytes, QString fileName);
    ServiceRequest &header(QByteArray name, QByteArray value);
    // The body of an answer of `status` goes to `pieces` as it arrives, and the answer's own body
    // stays empty; an answer of any other status keeps its body, as without this.
    ServiceRequest &answerPieces(int status, std::shared_ptr<AnswerPieces> pieces);
    // "Authorization: Bearer " and the token.
    ServiceRequest &bearer(const QString &token);

    const QByteArray &method() const { return m_method; }
    const QString &path() const { return m_path; }
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return m_headers; }
    const std::optional<QByteArray> &body() const { return m_body; }
    const std::shared_ptr<const json::RowsText> &rowsBody() const { return m_rows; }
    bool hasFilePart() const { return m_file.has_value(); }
    const QByteArray &fileBytes() const;
    const QString &fileName() const;
    const std::shared_ptr<AnswerPieces> &answerPieces() const { return m_pieces; }
    int answerPiecesStatus() const { return m_piecesStatus; }

private:
    struct FilePart {
        QByteArray bytes;
        QString fileName;
    };

    QByteArray m_method;
    QString m_path;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    std::optional<QByteArray> m_body;
    std::shared_ptr<const json::RowsText> m_rows;
    std::optional<FilePart> m_file;
    std::shared_ptr<AnswerPieces> m_pieces;
    int m_piecesStatus = 0;
};

class ServiceCall {
public:
    ServiceCall() = delete;

    // Sends the request as it is (no token added) over the one network manager, which runs on a
    // thread of its own, and gives the answer whatever its status. Redirects are not followed (a 3xx is an answer).
    // Fails with ServiceAddressException (no usable base address; nothing sent) or
    // NetworkException (no HTTP answer: no connection, a broken one, TLS). No time limit of its
    // own: callers wrap it in withTimeout, and an abandoned request finishes on its own and is
    // dropped.
    static QCoro::Task<ServiceAnswer> send(ServiceRequest request);

    // Adds the account's bearer token, sends, and gives the answer's body when its status is one
    // of `accepted`. Fails with NoTokenException before anything is sent when the account holds
    // no token; with BackStoreHttpException(status, body text when `errorBody` is kept) for any
    // other status, another 2xx included; and as send.
    static QCoro::Task<QByteArray> authorized(std::shared_ptr<CloudAccount> account, ServiceRequest request,
                                              QList<int> accepted, ErrorBody errorBody);

    // Closes the idle keep-alive connections (a service that stops waits for them).
    static void closeIdleConnections();

    // Ends the network thread and waits for it; the application's end does it too. Every request
    // still out fails with NetworkException (told to its caller by an event of the caller's
    // thread), so no reply is left on a thread that is gone. The next request starts the thread
    // again.
    static void stopNetworkThread();

    // The requests sent from the application's thread so far, and those whose answer (or
    // failure) has not reached its caller yet: what tests wait on for "every answer was handled".
    static int sentOnMainThread();
    static int openOnMainThread();

    // For tests: called on the application's thread with the method and the address's path of
    // each request it sends, as the request is handed over; and of each answer (or failure) as
    // it reaches its caller. None to stop.
    using RequestObserver = std::function<void(const QByteArray &method, const QString &path)>;
    static void observeSentForTesting(RequestObserver observer);
    static void observeAnsweredForTesting(RequestObserver observer);
};

} // namespace tabulon
