#pragma once

// Every request address of the cloud service: the base address, "v1" and the path.

#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <stdexcept>

namespace tabulon {

// The base address is missing or refused (not https, or plain http to another machine).
class ServiceAddressException : public std::runtime_error {
public:
    explicit ServiceAddressException(const QString &message);
    QString message() const { return QString::fromStdString(what()); }
};

class UrlService {
public:
    static constexpr const char *kApiVersion = "v1";
    // Test runs talk to the local service on this port…
    static constexpr int kTestPort = 8080;
    // …unless this test-only environment variable names another one.
    static constexpr const char *kTestPortVariable = "TABULON_TEST_SERVICE_PORT";

    // The one instance of the application, created on first use.
    static UrlService &instance();

    // The base address, "/", "v1", "/" and the path without one leading "/". The path must be
    // encoded already (see encodeComponent). Fails like getBaseUrl.
    QString getUrl(const QString &path);

    // Chosen by the first call that succeeds and kept for the run: under the test-run switch
    // "http://localhost:8080" (or the port of TABULON_TEST_SERVICE_PORT), otherwise the setting
    // "serviceBaseUrl" without trailing "/". Fails with ServiceAddressException when the setting
    // is empty or refused (see checkedBaseUrl); nothing is kept then.
    QString getBaseUrl();

    // The address that sign-up sends as "frontendUrl": the base address when it equals the
    // setting "devFrontendBaseUrl"; nullopt otherwise (the setting is empty by default). Fails
    // like getBaseUrl.
    std::optional<QString> frontendUrl();

    // The address without trailing "/" when it may carry a bearer token: https to any host, plain
    // http only to this computer (localhost, 127.0.0.0/8, ::1); no user name, query or fragment.
    // Fails with ServiceAddressException naming the reason.
    static QString checkedBaseUrl(const QString &address);

    // A free-text value percent-encoded as a URI component (also as one path segment: "/", "+",
    // blanks and non-ASCII letters are all encoded).
    static QString encodeComponent(const QString &value);
    // The path followed by "?" and the pairs as key=encoded value joined by "&"; the path alone
    // without pairs. Keys are used as given.
    static QString withQuery(const QString &path, const QList<QPair<QString, QString>> &query);

    // Forgets the chosen base address, so that the next request reads the settings again (tests).
    static void resetForTesting();

private:
    UrlService() = default;

    std::optional<QString> m_baseUrl;
};

} // namespace tabulon
