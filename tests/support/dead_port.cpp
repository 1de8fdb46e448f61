/*
 * Lets the system pick a free loopback port, releases it and hands its number to the service
 * clients through the environment.
 */
#include "support/dead_port.h"

#include "store/back/impl/cloud/helper/url_service.h"

#include <QHostAddress>
#include <QTcpServer>

#include <stdexcept>

namespace tabulon::test {

void pointServiceClientsAtADeadPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        throw std::runtime_error("no free loopback port");
    // Read before close(), after which serverPort() returns 0.
    const quint16 port = probe.serverPort();
    probe.close();
    qputenv(UrlService::kTestPortVariable, QByteArray::number(port));
    UrlService::resetForTesting();
}

} // namespace tabulon::test
