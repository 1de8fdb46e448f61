// A child process for the end of the network thread: it sends a request that is never answered (a
// loopback port whose connections are taken by the system and never read), lets its application
// object go while the request is still out, and tells whether the thread that carried it is gone.
//
// Exit status: 0 the thread ended with the application; 2 it still runs; 3 the request never
// reached the port. A hang at the application's end is the test's to see.
//
// The thread is detached: its wait returns when its loop has finished, and the system's task may
// linger a moment after, on a loaded machine for a while. A thread that outlived the application
// stays for good, so the task is given a generous time to go.

#include "store/back/impl/cloud/helper/service_request.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "utils/test_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tabulon;

namespace {

// The port of a socket that listens and never accepts; -1 on failure.
int silentListener(int &socketOut)
{
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listening, 8) != 0 || ::getsockname(listening, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    socketOut = listening;
    return ntohs(address.sin_port);
}

bool networkThreadRuns()
{
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "ServiceCalls")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    int listening = -1;
    const int port = silentListener(listening);
    if (port < 0)
        return 3;
    qputenv(UrlService::kTestPortVariable, QByteArray::number(port));
    {
        QCoreApplication app(argc, argv);
        TestRun::setForTesting(true);
        UrlService::resetForTesting();
        QCoro::Task<ServiceAnswer> unanswered = ServiceCall::send(ServiceRequest("GET", QStringLiteral("status/health")));
        pollfd waiting{listening, POLLIN, 0};
        if (::poll(&waiting, 1, 60000) != 1)
            return 3;
        if (!networkThreadRuns())
            return 3;
    }
    QElapsedTimer lingering;
    lingering.start();
    while (networkThreadRuns()) {
        if (lingering.hasExpired(20000))
            return 2;
        ::usleep(1000);
    }
    return 0;
}
