/*
 * Checks how a QNetworkReply error is sorted into a failure kind, how the resulting exception
 * words itself, and that a refused connection really ends up as such an exception. The first two
 * tests build exceptions from bare error codes and touch no network. The last one runs a coroutine
 * through runTask against a local port and turns the finished reply into an exception with
 * fromReply.
 */
#include "model/network_exception.h"

#include "support/run_task.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTcpServer>
#include <qcoro/qcoronetworkreply.h>
#include <gtest/gtest.h>

#include <memory>

using namespace tabulon;

TEST(NetworkExceptionTest, ClientErrorsFallIntoTheirKind)
{
    using E = QNetworkReply;
    // Proxy codes are split: a refused or timed-out proxy counts as socket, while a proxy that
    // asks for authentication counts as httpClient, next to the protocol and content errors.
    const std::pair<QNetworkReply::NetworkError, NetworkFailureKind> cases[] = {
        {E::ConnectionRefusedError, NetworkFailureKind::socket},
        {E::RemoteHostClosedError, NetworkFailureKind::socket},
        {E::HostNotFoundError, NetworkFailureKind::socket},
        {E::TimeoutError, NetworkFailureKind::socket},
        {E::TemporaryNetworkFailureError, NetworkFailureKind::socket},
        {E::NetworkSessionFailedError, NetworkFailureKind::socket},
        {E::UnknownNetworkError, NetworkFailureKind::socket},
        {E::ProxyConnectionRefusedError, NetworkFailureKind::socket},
        {E::ProxyTimeoutError, NetworkFailureKind::socket},
        {E::SslHandshakeFailedError, NetworkFailureKind::tls},
        {E::OperationCanceledError, NetworkFailureKind::httpClient},
        {E::TooManyRedirectsError, NetworkFailureKind::httpClient},
        {E::InsecureRedirectError, NetworkFailureKind::httpClient},
        {E::ProxyAuthenticationRequiredError, NetworkFailureKind::httpClient},
        {E::ProtocolFailure, NetworkFailureKind::httpClient},
        {E::ProtocolUnknownError, NetworkFailureKind::httpClient},
        {E::ContentNotFoundError, NetworkFailureKind::httpClient},
        {E::InternalServerError, NetworkFailureKind::httpClient},
    };
    for (const auto &[error, kind] : cases) {
        // The static lookup and the built exception are checked separately so they can't drift
        // apart. The code is printed because the two kinds alone would not tell which row failed.
        EXPECT_EQ(NetworkException::kindOf(error), kind) << int(error);
        EXPECT_EQ(NetworkException(error, QStringLiteral("x")).kind(), kind) << int(error);
    }
}

TEST(NetworkExceptionTest, TextFormNamesTheKindAndTheClientsWords)
{
    EXPECT_EQ(std::string(NetworkException(QNetworkReply::ConnectionRefusedError, QStringLiteral("Connection refused")).what()),
              "Socket error: Connection refused");
    EXPECT_EQ(std::string(NetworkException(QNetworkReply::SslHandshakeFailedError, QStringLiteral("bad certificate")).what()),
              "TLS handshake error: bad certificate");
    EXPECT_EQ(std::string(NetworkException(QNetworkReply::TooManyRedirectsError, QStringLiteral("loop")).what()),
              "HTTP client error: loop");
}

namespace {

// Gives null when the request succeeds, so the caller can tell an answered port from a failure.
// The url is taken by value, which lets the coroutine keep its own copy while suspended.
QCoro::Task<std::unique_ptr<NetworkException>> requestClosedPort(QUrl url)
{
    // Declared before the reply so that it is destroyed after it: the manager is the reply's
    // parent and would otherwise delete it first, leaving the unique_ptr to delete it again.
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    // Suspends until the reply has finished; only then is error() final.
    co_await reply.get();
    if (reply->error() == QNetworkReply::NoError)
        co_return std::unique_ptr<NetworkException>();
    co_return std::make_unique<NetworkException>(NetworkException::fromReply(*reply));
}

} // namespace

TEST(NetworkExceptionTest, AConnectionToAClosedPortIsASocketFailure)
{
    // A port that was free a moment ago and that nobody listens on any more.
    quint16 port = 0;
    {
        QTcpServer server;
        // Port 0 makes the system pick a free port, so the number has to be read back while the
        // server listens. The end of the block then closes it, before the request goes out.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        port = server.serverPort();
    }
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/v1/status/health").arg(port));
    const auto failure = test::runTask(requestClosedPort(url));
    // Null would mean that something answered on the port; stopping here also protects the
    // dereferences below.
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error(), QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(failure->kind(), NetworkFailureKind::socket);
    EXPECT_FALSE(failure->message().isEmpty());
}
