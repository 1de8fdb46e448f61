#pragma once

// The application's links as the desktop delivers them: the link on the command line of the launch
// that started this instance, and the links that later launches hand over through a local socket.
// Only links of the application's scheme count, and only processes of the same user may hand one
// over (the socket is the user's own and each peer's user is checked, both ways).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace tabulon {

class AppLinkSource : public QObject {
    Q_OBJECT
public:
    // The scheme under which the desktop delivers the application's links ("tabulon://verify?token=…").
    static constexpr const char *kScheme = "tabulon";
    // A longer message is not a link; the connection that sends it is dropped.
    static constexpr qsizetype kMaxLinkBytes = 8192;

    using LinkReceiver = std::function<void(const QString &link)>;
    using ErrorReceiver = std::function<void(const QString &error)>;

    // `arguments`: a command line, program first. `serverName`: the local socket's name (a path on
    // Unix). Nothing listens until listen().
    AppLinkSource(QStringList arguments, QString serverName, QObject *parent = nullptr);
    ~AppLinkSource() override;

    // This process's source (its command line, defaultServerName()), created on first use and
    // owned by the application object. On Windows its creation also registers the scheme for the
    // user; on Linux scripts/register-link-scheme.sh does it.
    static AppLinkSource &platform();

    // The socket name derived from the application and the user: on Unix a path in the user's
    // runtime directory, which no other user may write.
    static QString defaultServerName();

    // Whether the text is a link of the application's scheme.
    static bool isAppLink(const QString &text);
    // The first application link among the arguments after the program; nullopt when none.
    static std::optional<QString> linkIn(const QStringList &arguments);

    // The link that started this instance; nullopt when it was started otherwise.
    std::optional<QString> initialLink() const { return linkIn(m_arguments); }

    // Starts accepting links from later launches; true when listening (also when already). A
    // socket left behind by an instance that ended is replaced. False, with the reason in
    // `error`, when another instance answers on the socket or it cannot be made.
    bool listen(QString *error = nullptr);
    bool isListening() const;
    const QString &serverName() const { return m_serverName; }

    // Gives every link handed over, in the order they arrived, starting with those that came
    // before this call; and every refused connection or message to `onError` (never the message
    // itself, which may hold a token). Replaces the previous receivers; empty ones hold the events
    // back again.
    void setReceivers(LinkReceiver onLink, ErrorReceiver onError);

    // Gives the link to the instance listening on `serverName`. True once that instance, run by
    // the same user, has acknowledged it; false when none listens, when it runs under another
    // user, refuses the link or does not answer within `limit` (scaled by the time factor). Never
    // fails.
    static QCoro::Task<bool> handOver(QString link, QString serverName,
                                      std::chrono::milliseconds limit = std::chrono::seconds(2));

    // For the entry point, before it builds anything: true when the command line holds an
    // application link and the instance already running took it, so this launch should end.
    static QCoro::Task<bool> handOverToRunningInstance(QStringList arguments);

private:
    struct Event {
        bool isError;
        QString text;
    };

    void acceptConnections();
    void readLink(QLocalSocket *socket);
    void deliver(Event event);
    void flush();

    QStringList m_arguments;
    QString m_serverName;
    QPointer<QLocalServer> m_server;
    LinkReceiver m_onLink;
    ErrorReceiver m_onError;
    std::deque<Event> m_pending;
};

} // namespace tabulon
