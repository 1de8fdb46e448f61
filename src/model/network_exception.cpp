/*
 * Sorts Qt's network error codes into three kinds and turns a failed reply into an exception that
 * carries code, kind and text. The path runs from fromReply() through the constructor, which asks
 * kindOf() for the kind and describe() for the what() text. isNetworkFailure() is the separate
 * test for callers that hold just an exception_ptr.
 */
#include "model/network_exception.h"

#include "utils/async.h"

namespace tabulon {

namespace {

// The text form: the kind, then the client's own words.
QString describe(NetworkFailureKind kind, const QString &message)
{
    switch (kind) {
    case NetworkFailureKind::socket:
        return QStringLiteral("Socket error: ") + message;
    case NetworkFailureKind::tls:
        return QStringLiteral("TLS handshake error: ") + message;
    case NetworkFailureKind::httpClient:
        break;
    }
    // Placed after the switch so that the function returns a text on each path.
    return QStringLiteral("HTTP client error: ") + message;
}

} // namespace

// kindOf() runs twice because the base is built before m_kind has a value.
NetworkException::NetworkException(QNetworkReply::NetworkError error, QString message)
    : std::runtime_error(describe(kindOf(error), message).toStdString())
    , m_error(error)
    , m_kind(kindOf(error))
    , m_message(std::move(message))
{
}

NetworkException NetworkException::fromReply(const QNetworkReply &reply)
{
    return NetworkException(reply.error(), reply.errorString());
}

NetworkFailureKind NetworkException::kindOf(QNetworkReply::NetworkError error)
{
    // A code not listed here falls to httpClient, NoError included.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return NetworkFailureKind::socket;
    case QNetworkReply::SslHandshakeFailedError:
        return NetworkFailureKind::tls;
    default:
        return NetworkFailureKind::httpClient;
    }
}

bool isNetworkFailure(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so null is answered first.
    if (!error)
        return false;
    // An exception_ptr reveals its type only by being rethrown and caught; the exception does not
    // leave this function.
    try {
        std::rethrow_exception(error);
    } catch (const NetworkException &) {
        return true;
    } catch (const TimeoutException &) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace tabulon
