#pragma once

// Receives the links of the service's e-mails (the link that started the application, then those
// handed over while it runs) and gives the token of an e-mail-verification link or of a
// password-reset link to the home screen, which opens the sign-in dialog in the matching mode.

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tabulon {

class AppLinkSource;

class DeepLinkHandler {
public:
    using TokenCallback = std::function<void(const QString &token)>;

    // The handler of the run, over the platform's link source; created on first use.
    static DeepLinkHandler &instance();

    // A handler over the source that `takeSource` gives at initialize (tests). The source must
    // outlive the handler's use of it; the handler lets go of it when destroyed.
    explicit DeepLinkHandler(std::function<AppLinkSource *()> takeSource);
    ~DeepLinkHandler();
    DeepLinkHandler(const DeepLinkHandler &) = delete;
    DeepLinkHandler &operator=(const DeepLinkHandler &) = delete;

    // Set by the home screen before initialize; a link that finds its callback unset is dropped.
    TokenCallback onVerificationToken;
    TokenCallback onPasswordResetToken;

    // Once per handler (later calls do nothing): takes the source, handles the link that started
    // the application, then listens for handed-over links for the rest of the run, those that
    // arrived before included, in order. Completes when the start link has been handled. Failures
    // of the source are logged at debug level; never fails. A callback's failure goes to the
    // application's error handler.
    QCoro::Task<> initialize();

    // Handles one link: a verification link (host "verify", or path "/verify" or "verify") gives
    // its non-empty "token" query value to onVerificationToken; otherwise a reset link (the same
    // with "reset-password") to onPasswordResetToken. The scheme is not looked at; anything else
    // is logged and dropped. Logs every step with the token's value masked.
    void _handleUri(const QString &link);

    // The link as logs show it: every "token" query value replaced by "***".
    static QString maskedLink(const QString &link);

private:
    void receive(const QString &link);

    std::function<AppLinkSource *()> m_takeSource;
    QPointer<AppLinkSource> m_source;
    bool m_initialized = false;
};

} // namespace tabulon
