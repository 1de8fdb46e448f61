#pragma once

// The sign-in manager of one back-store factory: its own sign, its silent sign-in from the stored
// record, the log-in of the sign-in dialog, and the sign-out.

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tabulon {

class CloudAccount;
class CloudSign;

// Always held by a shared_ptr (its factory's, and the tasks and dialogs it starts).
class CloudBackStoreManager : public std::enable_shared_from_this<CloudBackStoreManager> {
public:
    // The text that controlSignIn gives for every failed log-in.
    static constexpr const char *kLoginFailed = "Login failed";

    // Installs a completed sign-in's account (the owning factory's); may fail.
    using SignedIn = std::function<QCoro::Task<>(std::shared_ptr<CloudAccount>)>;

    // `signedIn` receives the completed sign-ins until the owner lets go of the manager (detach);
    // none installs nothing.
    CloudBackStoreManager(std::shared_ptr<CloudSign> sign, SignedIn signedIn);
    CloudBackStoreManager(const CloudBackStoreManager &) = delete;
    CloudBackStoreManager &operator=(const CloudBackStoreManager &) = delete;

    const std::shared_ptr<CloudSign> &sign() const { return m_sign; }
    // Where completed sign-ins go; none once the owner let go.
    const SignedIn &signedIn() const { return m_signedIn; }
    // Called by the owner when it drops the manager or goes away: sign-ins that complete later
    // install no account.
    void detach() { m_signedIn = nullptr; }

    // Starts the silent sign-in without waiting: a stored record becomes the factory's signed-in
    // account, the service not asked. A record without an e-mail installs nothing; that failure
    // goes to the application's error handler.
    void init();

    // Logs in at the service under the sign's lock. On success starts installing the account
    // through the factory, without waiting, and gives nullopt. Any failure (refused, no token or
    // no e-mail in the answer, network failure, time-out) gives "Login failed"; never fails.
    QCoro::Task<std::optional<QString>> controlSignIn(QString login, QString password);

    // Opens the sign-in dialog over `context` (CloudSign::signIn); returns once it is open.
    // Failures (UiHooksMissingException without the screens library) are logged at error level and
    // go no further.
    QCoro::Task<> handleSignIn(QWidget *context, std::function<void()> notYou);

    // Signs out (CloudSign::signOut). Failures are logged at error level and go no further.
    QCoro::Task<> handleSignOut();

private:
    std::shared_ptr<CloudSign> m_sign;
    SignedIn m_signedIn;
};

} // namespace tabulon
