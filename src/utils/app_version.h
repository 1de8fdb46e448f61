#pragma once

// The running application's version: its short form ("1.4" for 1.4.2) is sent to the service
// with structure changes; the whole one is compared with the latest version the service announces.

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tabulon {

class AppVersion {
public:
    AppVersion() = delete;

    // Where the version comes from; nullopt (or a failure) when it cannot be read.
    using VersionReader = std::function<std::optional<QString>()>;

    // The major and minor numbers joined by a point, computed at the first call and kept for the
    // run. A version without a point is returned whole; "0.0" when the version cannot be read.
    // Never fails; completes without suspending.
    static QCoro::Task<QString> getMajorMinor();

    // The whole version text ("1.4.2"), read at the first call and kept for the run; "0.0.0" when
    // it cannot be read or is empty. Never fails; completes without suspending.
    static QCoro::Task<QString> getVersion();

    // The short form of a version text, as above; "0.0" for none or an empty text.
    static QString majorMinorOf(const std::optional<QString> &version);

    // Replaces the platform reader and forgets the kept values (tests only); nullptr restores the
    // platform reader (the application's version, set at start from the build).
    static void setVersionReaderForTesting(VersionReader reader);
};

} // namespace tabulon
