#pragma once

// Error messages as a user reads them, for one scope: the test-run switch off (UserError then
// translates), with the service still the local one on `port` through the preference of its
// address. Restores the test run and the default settings after.

#include "store/back/impl/cloud/helper/service_settings.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "utils/preferences.h"
#include "utils/test_run.h"

#include <QString>

#include <memory>

namespace tabulon::test {

class ScopedTranslatedErrors {
public:
    explicit ScopedTranslatedErrors(int port)
    {
        auto preferences = std::make_shared<MemoryPreferences>();
        preferences->setString(QString::fromLatin1(ServiceSettings::kBaseUrlKey),
                               QStringLiteral("http://localhost:%1").arg(port));
        ServiceSettings::setPreferences(preferences);
        UrlService::resetForTesting();
        TestRun::setForTesting(false);
    }
    ~ScopedTranslatedErrors()
    {
        TestRun::setForTesting(true);
        ServiceSettings::resetForTesting();
        UrlService::resetForTesting();
    }
    ScopedTranslatedErrors(const ScopedTranslatedErrors &) = delete;
    ScopedTranslatedErrors &operator=(const ScopedTranslatedErrors &) = delete;
};

} // namespace tabulon::test
