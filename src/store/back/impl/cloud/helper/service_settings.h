#pragma once

// The settings of the cloud service connection, kept in the preferences store: the base address,
// the development address that enables "frontendUrl", and the batch-check word; also the base
// address of the online manual.

#include <QString>

#include <memory>

namespace tabulon {

class Preferences;

class ServiceSettings {
public:
    ServiceSettings() = delete;

    // The service's base address ("https://…"), written by the application's --service-url option.
    static constexpr const char *kBaseUrlKey = "serviceBaseUrl";
    // The one development address under which sign-up asks for links to a local front end.
    static constexpr const char *kDevFrontendBaseUrlKey = "devFrontendBaseUrl";
    // The word hashed with the bearer token into the "Tabulon-batch-check" header.
    static constexpr const char *kBatchCheckWordKey = "batchCheckWord";
    // The word's default, which the local service also uses by default.
    static constexpr const char *kDefaultBatchCheckWord = "TbCheck1";
    // The online manual's base address ("https://…"); the screens' help buttons append their page.
    static constexpr const char *kManualBaseUrlKey = "manualBaseUrl";
    // The product's public web site, shown and opened by the settings page.
    static constexpr const char *kWebSiteUrlKey = "webSiteUrl";
    static constexpr const char *kDefaultWebSiteUrl = "https://tabulon.app";
    // The host of the web map search service that a row's map action opens (its address:
    // https://<host>/maps/search/?api=1&query=<place>).
    static constexpr const char *kMapSearchHostKey = "mapSearchHost";
    static constexpr const char *kDefaultMapSearchHost = "www.google.com";

    // Uses the application's preferences store from now on (the shell at start). Until then, or
    // after nullptr, the default store of the run is used (created once).
    static void setPreferences(std::shared_ptr<Preferences> preferences);
    static std::shared_ptr<Preferences> preferences();

    // The stored text, trimmed; empty when absent.
    static QString baseUrl();
    static QString devFrontendBaseUrl();
    static QString manualBaseUrl();
    // The stored address, trimmed, or the default when absent or empty.
    static QString webSiteUrl();
    // The stored host, trimmed; the default when absent, empty or not a host name alone (a
    // port, path or query in it would change where the address leads).
    static QString mapSearchHost();
    // The stored word, or the default when absent or empty. Never logged.
    static QString batchCheckWord();

    // Forgets the store given to setPreferences and the default one (tests).
    static void resetForTesting();
};

} // namespace tabulon
