/*
 * Builds the request addresses from a base address that is picked once and then held in the single
 * UrlService. The first getBaseUrl that succeeds stores either the local test address or the
 * configured one, and getUrl and frontendUrl read it from there. A configured address has to pass
 * checkedBaseUrl, which lets plain http through only when the host, as typed, is this computer.
 * Paths and queries are not encoded by getUrl, so callers prepare them first with encodeComponent
 * and withQuery.
 */
#include "store/back/impl/cloud/helper/url_service.h"

#include "store/back/impl/cloud/helper/service_settings.h"
#include "utils/logger.h"
#include "utils/test_run.h"

#include <QHostAddress>
#include <QUrl>

namespace tabulon {

namespace {

// The host as the address writes it. QUrl rewrites shorthand forms ("0x7f.1", "2130706433") into
// "127.0.0.1"; only the plain forms count as this computer.
QString writtenHost(const QString &address)
{
    const qsizetype separator = address.indexOf(QStringLiteral("://"));
    if (separator < 0)
        return {};
    const qsizetype start = separator + 3;
    qsizetype end = start;
    while (end < address.size() && !QStringLiteral("/?#").contains(address[end]))
        ++end;
    QString authority = address.mid(start, end - start);
    // Without an "@", lastIndexOf gives -1 and mid(0) keeps the whole authority.
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    // An IPv6 host has colons of its own, so it is cut at the brackets before the port is looked
    // for: "[::1]:8080" gives "::1".
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        return close < 0 ? QString() : authority.mid(1, close - 1);
    }
    // Without a port indexOf gives -1, and left(-1) returns the whole string.
    return authority.left(authority.indexOf(QLatin1Char(':')));
}

// Four decimal parts of 0 to 255, without leading zeros.
std::optional<QList<int>> plainIpv4(const QString &host)
{
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    QList<int> bytes;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith(QLatin1Char('0'))))
            return std::nullopt;
        // toInt alone would accept a sign, as in "+7", so each character is checked first.
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        const int value = part.toInt();
        if (value > 255)
            return std::nullopt;
        bytes.append(value);
    }
    return bytes;
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Only IPv6 text can hold a colon here, because writtenHost has already cut off the port.
    if (host.contains(QLatin1Char(':'))) {
        const QHostAddress address(host);
        return address.protocol() == QAbstractSocket::IPv6Protocol && address.isLoopback();
    }
    const std::optional<QList<int>> bytes = plainIpv4(host);
    return bytes && bytes->front() == 127;
}

QString testBaseUrl()
{
    int port = UrlService::kTestPort;
    // A variable holding only blanks counts as unset and leaves the default port.
    const QString variable = qEnvironmentVariable(UrlService::kTestPortVariable).trimmed();
    if (!variable.isEmpty()) {
        bool ok = false;
        port = variable.toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            throw ServiceAddressException(QStringLiteral("%1 is not a port number: %2")
                                              .arg(QString::fromLatin1(UrlService::kTestPortVariable), variable));
    }
    return QStringLiteral("http://localhost:%1").arg(port);
}

} // namespace

// The message is stored as UTF-8, which message() decodes again, so non-ASCII text survives.
ServiceAddressException::ServiceAddressException(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

UrlService &UrlService::instance()
{
    static UrlService service;
    return service;
}

QString UrlService::getUrl(const QString &path)
{
    // Drops one leading slash, so "users/me" and "/users/me" give the same address.
    const QString relative = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    return getBaseUrl() + QLatin1Char('/') + QLatin1String(kApiVersion) + QLatin1Char('/') + relative;
}

QString UrlService::getBaseUrl()
{
    // Assigned only after the checks succeed: a throw leaves it empty and the next call reads the
    // settings again. Once it is set, later changes of the setting have no effect during the run.
    if (!m_baseUrl) {
        if (RunSwitches::current().testServiceAddress) {
            m_baseUrl = testBaseUrl();
        } else {
            const QString configured = ServiceSettings::baseUrl();
            if (configured.isEmpty())
                throw ServiceAddressException(QStringLiteral("The service address is not set (setting \"%1\")")
                                                  .arg(QString::fromLatin1(ServiceSettings::kBaseUrlKey)));
            m_baseUrl = checkedBaseUrl(configured);
        }
    }
    return *m_baseUrl;
}

std::optional<QString> UrlService::frontendUrl()
{
    // With no development address the function returns before getBaseUrl, so a missing service
    // address cannot make it throw in that case.
    const QString development = ServiceSettings::devFrontendBaseUrl();
    if (development.isEmpty())
        return std::nullopt;
    QString checked;
    try {
        checked = checkedBaseUrl(development);
    } catch (const ServiceAddressException &e) {
        // A refused development address is only logged, whereas a refused base address still
        // throws from getBaseUrl below.
        Logger::error(QStringLiteral("Development front-end address ignored: ") + e.message());
        return std::nullopt;
    }
    const QString base = getBaseUrl();
    // Compares the exact text after trimming, so addresses that differ only in letter case do not
    // match.
    if (checked != base)
        return std::nullopt;
    return base;
}

QString UrlService::checkedBaseUrl(const QString &address)
{
    QString text = address.trimmed();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    // The address is echoed in messages without any user part, which could hold a password.
    const QString shown = url.isValid() ? url.toDisplayString(QUrl::RemoveUserInfo) : QStringLiteral("(invalid)");
    if (text.isEmpty())
        throw ServiceAddressException(QStringLiteral("The service address is empty"));
    if (!url.isValid() || url.host().isEmpty())
        throw ServiceAddressException(QStringLiteral("The service address is not a valid address: ") + shown);
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        throw ServiceAddressException(
            QStringLiteral("The service address must not hold a user name, a query or a fragment: ") + shown);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return text;
    if (scheme == QLatin1String("http")) {
        // Takes the host from the text and not from url.host(), which would already show a
        // shorthand form as 127.0.0.1.
        if (isLoopbackHost(writtenHost(text)))
            return text;
        throw ServiceAddressException(
            QStringLiteral("Plain http is refused for the service address %1: use https (plain http is accepted "
                           "only to this computer)")
                .arg(shown));
    }
    throw ServiceAddressException(QStringLiteral("The service address must start with https://: ") + shown);
}

QString UrlService::encodeComponent(const QString &value)
{
    // The encoded result is plain ASCII, so fromLatin1 loses nothing: "a b/c" becomes "a%20b%2Fc".
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString UrlService::withQuery(const QString &path, const QList<QPair<QString, QString>> &query)
{
    // Only values are encoded: "users" with filter "a&b" gives "users?filter=a%26b". The path must
    // not hold a "?" yet.
    if (query.isEmpty())
        return path;
    QString result = path + QLatin1Char('?');
    for (qsizetype i = 0; i < query.size(); ++i) {
        if (i > 0)
            result += QLatin1Char('&');
        result += query[i].first + QLatin1Char('=') + encodeComponent(query[i].second);
    }
    return result;
}

void UrlService::resetForTesting()
{
    instance().m_baseUrl.reset();
}

} // namespace tabulon
