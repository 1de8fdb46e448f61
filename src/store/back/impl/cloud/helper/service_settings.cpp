/*
 * Reads text settings of the cloud connection from one process-wide preferences store, looked up
 * again at each call, so a changed value or a replaced store shows at the next read. Most getters
 * go through one trimming helper; those with a default apply it after trimming, so a blank entry
 * counts as absent.
 */
#include "store/back/impl/cloud/helper/service_settings.h"

#include "utils/logger.h"
#include "utils/preferences.h"

#include <QUrl>

namespace tabulon {

namespace {

// Returned by reference, so that callers can replace or reset the one shared pointer.
std::shared_ptr<Preferences> &configured()
{
    static std::shared_ptr<Preferences> store;
    return store;
}

QString stored(const char *key)
{
    return ServiceSettings::preferences()->getString(QString::fromLatin1(key)).value_or(QString()).trimmed();
}

} // namespace

void ServiceSettings::setPreferences(std::shared_ptr<Preferences> preferences)
{
    configured() = std::move(preferences);
}

std::shared_ptr<Preferences> ServiceSettings::preferences()
{
    if (!configured())
        configured() = Preferences::createDefault();
    return configured();
}

QString ServiceSettings::baseUrl()
{
    return stored(kBaseUrlKey);
}

QString ServiceSettings::devFrontendBaseUrl()
{
    return stored(kDevFrontendBaseUrlKey);
}

QString ServiceSettings::manualBaseUrl()
{
    return stored(kManualBaseUrlKey);
}

QString ServiceSettings::webSiteUrl()
{
    const QString address = stored(kWebSiteUrlKey);
    return address.isEmpty() ? QString::fromLatin1(kDefaultWebSiteUrl) : address;
}

QString ServiceSettings::mapSearchHost()
{
    const QString host = stored(kMapSearchHostKey);
    if (host.isEmpty())
        return QString::fromLatin1(kDefaultMapSearchHost);
    QUrl probe;
    probe.setHost(host, QUrl::StrictMode);
    // QUrl accepts a bare IPv6 address such as "::1" by bracketing it, so the colon is tested
    // separately; "example.org/maps" already fails the strict parse.
    if (!probe.isValid() || probe.host(QUrl::FullyEncoded).isEmpty() || host.contains(QLatin1Char(':'))) {
        Logger::error(QStringLiteral("The preference mapSearchHost is not a host name; the default host is used"));
        return QString::fromLatin1(kDefaultMapSearchHost);
    }
    return host;
}

QString ServiceSettings::batchCheckWord()
{
    // Not trimmed: the word is the service's, blanks included.
    const auto word = preferences()->getString(QString::fromLatin1(kBatchCheckWordKey));
    // A word of two blanks is not empty and is returned unchanged.
    if (!word || word->isEmpty())
        return QString::fromLatin1(kDefaultBatchCheckWord);
    return *word;
}

void ServiceSettings::resetForTesting()
{
    // The next read creates a default store anew, unless one is set first.
    configured().reset();
}

} // namespace tabulon
