#include "store/back/impl/cloud/app_link_source.h"

#include "utils/async.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUrl>

#include <coroutine>

#if defined(Q_OS_WIN)
#include <QDir>
#include <QSettings>
#include <windows.h>
#elif defined(Q_OS_UNIX)
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace tabulon {

namespace {

// The running instance's answer to a later launch.
constexpr const char kAccepted[] = "ok\n";
constexpr const char kRefused[] = "no\n";
// A connection that sends no complete line within this time is dropped.
constexpr std::chrono::seconds kReadLimit{5};

#if defined(Q_OS_WIN)

// The SID of the process's user, as bytes; empty when it cannot be read.
QByteArray userSidOf(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(qsizetype(size), '\0');
    const bool read = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!read)
        return {};
    const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.constData());
    return QByteArray(reinterpret_cast<const char *>(user->User.Sid), qsizetype(GetLengthSid(user->User.Sid)));
}

bool runsAsCurrentUser(ULONG processId)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return false;
    const QByteArray peer = userSidOf(process);
    CloseHandle(process);
    return !peer.isEmpty() && peer == userSidOf(GetCurrentProcess());
}

// `serverSide`: the socket was accepted by our server, so the peer is the client.
bool peerIsCurrentUser(const QLocalSocket &socket, bool serverSide)
{
    const auto pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
    ULONG processId = 0;
    const BOOL known = serverSide ? GetNamedPipeClientProcessId(pipe, &processId)
                                  : GetNamedPipeServerProcessId(pipe, &processId);
    return known && runsAsCurrentUser(processId);
}

void registerSchemeForUser()
{
    // Per user, no elevation: HKEY_CURRENT_USER\Software\Classes\<scheme>.
    QSettings scheme(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\") + QLatin1String(AppLinkSource::kScheme),
                     QSettings::NativeFormat);
    const QString program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    scheme.setValue(QStringLiteral("Default"), QStringLiteral("URL:Tabulon link"));
    scheme.setValue(QStringLiteral("URL Protocol"), QString());
    scheme.setValue(QStringLiteral("shell/open/command/Default"),
                    QLatin1Char('"') + program + QStringLiteral("\" \"%1\""));
}

QString currentUserKey()
{
    return qEnvironmentVariable("USERDOMAIN") + QLatin1Char('\\') + qEnvironmentVariable("USERNAME");
}

#elif defined(Q_OS_UNIX)

bool peerIsCurrentUser(const QLocalSocket &socket, bool)
{
    const int fd = int(socket.socketDescriptor());
#if defined(Q_OS_LINUX)
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (getpeereid(fd, &uid, &gid) != 0)
        return false;
    return uid == geteuid();
#endif
}

void registerSchemeForUser() {}

QString currentUserKey()
{
    return QString::number(geteuid());
}

#endif

// A connection that sends no complete line within the limit is dropped.
QCoro::Task<> dropAfterReadLimit(QPointer<QLocalSocket> socket)
{
    co_await delay(kReadLimit);
    if (socket)
        socket->abort();
}

// Suspends until the socket's state changes; the connection goes with the resumption.
struct StateChange {
    QLocalSocket *socket;
    QMetaObject::Connection connection;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        connection = QObject::connect(socket, &QLocalSocket::stateChanged, [this, waiter] {
            QObject::disconnect(connection);
            waiter.resume();
        });
    }
    void await_resume() const noexcept {}
};

// Completes once the socket is in the wanted state, or unconnected.
QCoro::Task<> stateReached(QLocalSocket *socket, QLocalSocket::LocalSocketState wanted)
{
    while (socket->state() != wanted && socket->state() != QLocalSocket::UnconnectedState) {
        // Named: g++ 12 may destroy an awaiter written inside the co_await expression twice.
        StateChange change{socket, {}};
        co_await change;
    }
}

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Connects, hands the link over and reads the answer; no limit of its own (handOver's). The socket
// is shared with handOver, which aborts it at the limit so that this task ends too.
QCoro::Task<bool> exchangeLink(std::shared_ptr<QLocalSocket> socket, QString link, QString serverName)
{
    socket->connectToServer(serverName);
    co_await stateReached(socket.get(), QLocalSocket::ConnectedState);
    if (socket->state() != QLocalSocket::ConnectedState || !peerIsCurrentUser(*socket, false))
        co_return false;
    // The running instance answers and closes the connection, whatever it made of the link.
    socket->write(link.toUtf8() + '\n');
    co_await stateReached(socket.get(), QLocalSocket::UnconnectedState);
    co_return socket->readAll() == kAccepted;
}

// Whether an instance answers on the socket: a socket file that nobody serves refuses at once.
bool instanceAnswers(const QString &serverName)
{
    QLocalSocket probe;
    probe.connectToServer(serverName);
    const bool answers = probe.state() != QLocalSocket::UnconnectedState;
    probe.abort();
    return answers;
}

} // namespace

AppLinkSource::AppLinkSource(QStringList arguments, QString serverName, QObject *parent)
    : QObject(parent)
    , m_arguments(std::move(arguments))
    , m_serverName(std::move(serverName))
{
}

AppLinkSource::~AppLinkSource() = default;

AppLinkSource &AppLinkSource::platform()
{
    static QPointer<AppLinkSource> source;
    if (!source) {
        registerSchemeForUser();
        source = new AppLinkSource(QCoreApplication::arguments(), defaultServerName(), QCoreApplication::instance());
    }
    return *source;
}

QString AppLinkSource::defaultServerName()
{
    const QByteArray identity = (QCoreApplication::applicationName() + QLatin1Char('\n') + currentUserKey()).toUtf8();
    const QString name = QStringLiteral("tabulon-links-")
        + QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16));
#if defined(Q_OS_UNIX)
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime + QLatin1Char('/') + name;
#endif
    return name;
}

bool AppLinkSource::isAppLink(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    return url.isValid() && url.scheme() == QLatin1String(kScheme);
}

std::optional<QString> AppLinkSource::linkIn(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (isAppLink(arguments[i]))
            return arguments[i];
    return std::nullopt;
}

bool AppLinkSource::listen(QString *error)
{
    if (isListening())
        return true;
    // Listening replaces whatever holds the name (on Unix the socket file is swapped in), so a
    // running instance must be asked first.
    if (instanceAnswers(m_serverName)) {
        if (error)
            *error = QStringLiteral("another instance receives the links");
        return false;
    }
    // A socket file left by an instance that ended; in the user's own directory, so ours to remove.
    QLocalServer::removeServer(m_serverName);
    delete m_server;
    m_server = new QLocalServer(this);
    // On Unix the socket file is the user's only; on Windows the pipe admits only the user.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &AppLinkSource::acceptConnections);
    if (m_server->listen(m_serverName))
        return true;
    if (error)
        *error = QStringLiteral("cannot listen for links: ") + m_server->errorString();
    return false;
}

bool AppLinkSource::isListening() const
{
    return m_server && m_server->isListening();
}

void AppLinkSource::setReceivers(LinkReceiver onLink, ErrorReceiver onError)
{
    m_onLink = std::move(onLink);
    m_onError = std::move(onError);
    flush();
}

void AppLinkSource::deliver(Event event)
{
    m_pending.push_back(std::move(event));
    flush();
}

void AppLinkSource::flush()
{
    while (!m_pending.empty() && m_onLink && m_onError) {
        const Event event = std::move(m_pending.front());
        m_pending.pop_front();
        (event.isError ? m_onError : m_onLink)(event.text);
    }
}

void AppLinkSource::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsCurrentUser(*socket, true)) {
            deliver({true, QStringLiteral("a link from another user's process was refused")});
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readLink(socket); });
        spawn(dropAfterReadLimit(socket));
        readLink(socket);
    }
}

void AppLinkSource::readLink(QLocalSocket *socket)
{
    const qsizetype end = socket->peek(kMaxLinkBytes + 1).indexOf('\n');
    if (end < 0) {
        if (socket->bytesAvailable() > kMaxLinkBytes) {
            socket->disconnect(this);
            deliver({true, QStringLiteral("a message longer than a link was refused")});
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    socket->disconnect(this);
    const QByteArray line = socket->read(end + 1).trimmed();
    const QString link = QString::fromUtf8(line);
    if (!isAppLink(link)) {
        deliver({true, QStringLiteral("a message that is not an application link was refused")});
        socket->write(kRefused);
    } else {
        deliver({false, link});
        socket->write(kAccepted);
    }
    socket->disconnectFromServer();
}

QCoro::Task<bool> AppLinkSource::handOver(QString link, QString serverName, std::chrono::milliseconds limit)
{
    const std::shared_ptr<QLocalSocket> socket(new QLocalSocket, DeleteLater());
    try {
        co_return co_await withTimeout(exchangeLink(socket, std::move(link), std::move(serverName)), limit);
    } catch (const TimeoutException &) {
        socket->abort();
    }
    co_return false;
}

QCoro::Task<bool> AppLinkSource::handOverToRunningInstance(QStringList arguments)
{
    const auto link = linkIn(arguments);
    if (!link)
        co_return false;
    co_return co_await handOver(*link, defaultServerName());
}

} // namespace tabulon
