#pragma once

// A request that failed below HTTP: no connection, a broken one, a TLS failure or another failure
// of the HTTP client. The service clients raise it for a reply that ends with a network error and
// no HTTP status; an answer with a status becomes a BackStoreHttpException instead.

#include <QNetworkReply>
#include <QString>

#include <exception>
#include <stdexcept>

namespace tabulon {

enum class NetworkFailureKind {
    // The connection could not be made or was lost (refused, host not found, closed, proxy
    // unreachable, connect time-out): the network is off.
    socket,
    // The TLS handshake failed.
    tls,
    // Any other failure of the HTTP client (redirects, protocol errors, a cancelled request).
    httpClient,
};

class NetworkException : public std::runtime_error {
public:
    // `message`: the client's description of the failure (QNetworkReply::errorString()).
    NetworkException(QNetworkReply::NetworkError error, QString message);

    // The failure of a finished reply. The reply must hold an error.
    static NetworkException fromReply(const QNetworkReply &reply);
    // The kind of a client error code.
    static NetworkFailureKind kindOf(QNetworkReply::NetworkError error);

    QNetworkReply::NetworkError error() const { return m_error; }
    NetworkFailureKind kind() const { return m_kind; }
    const QString &message() const { return m_message; }

private:
    QNetworkReply::NetworkError m_error;
    NetworkFailureKind m_kind;
    QString m_message;
};

// True for the failures that mean the service could not be reached: a NetworkException of any kind
// and a TimeoutException. The shell goes offline on them; nothing else does.
bool isNetworkFailure(const std::exception_ptr &error);

} // namespace tabulon
