#pragma once

// The modal dialog through which a user signs in and goes through the account life cycle:
// signing up with an e-mail address, verifying it from the link of the verification e-mail,
// setting the first password, asking for a reset link and choosing a new password from it. It
// calls the authentication service for everything but the log-in, which it leaves to its opener.
// Screens library.

#include "store/back/impl/cloud/helper/auth_service.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace tabulon {

enum class AuthMode { signIn, signUp, verifyEmail, setPassword, forgotPassword, resetPassword };

// "AuthMode." followed by the value's name.
QString toString(AuthMode mode);

class AuthDialog : public QDialog {
    Q_OBJECT
public:
    // Fixed for the dialog's lifetime. The dialog keeps each callback alive while it runs, so a
    // coroutine lambda with captures is safe as onLogin.
    struct Config {
        // Signs the user in with a login (user name or e-mail) and a password; completes when
        // signed in and fails otherwise (the dialog shows the failure). Closing the dialog after
        // an explicit sign-in is the callback's affair.
        std::function<QCoro::Task<>(QString login, QString password)> onLogin;
        // After the first password was set but the automatic sign-in failed.
        std::function<void(QString username, QString email)> onAccountCreated;
        // After the password was reset, unless the automatic sign-in closed the dialog.
        std::function<void()> onPasswordReset;
        AuthMode initialMode = AuthMode::signIn;
        std::optional<QString> verificationToken;
        std::optional<QString> resetToken;
        // The remembered login: the sign-in screen then asks for the password only.
        std::optional<QString> loginCredential;
        // After "Not you?" deleted the stored sign-in record and closed the dialog.
        std::function<void()> onNotYou;
        // A "Close" button in every mode, for the dialogs opened from links, which the flows
        // above may otherwise leave open with nothing to press.
        bool closeButton = false;
    };

    explicit AuthDialog(Config config, QWidget *parent = nullptr);
    ~AuthDialog() override;

    AuthMode currentMode() const { return m_currentMode; }
    bool isBusy() const { return m_busy; }

    // An address the service accepts: 3 to 254 bytes of UTF-8, exactly one "@" with text before
    // and after it, no blank or control character.
    static bool isValidEmail(const QString &text);

protected:
    // Marks the dialog closed: results that arrive later are dropped.
    void done(int result) override;

private:
    // Still shown: neither destroyed nor finished. Checked after every suspension.
    static bool isOpen(const QPointer<AuthDialog> &dialog);

    void buildWidgets();
    // Shows what the state says: the title and the current mode's screen.
    void updateView();
    void _buildSignInForm();
    void _buildSignUpForm();
    void _buildVerifyEmailForm();
    void _buildSetPasswordForm();
    void _buildForgotPasswordForm();
    void _buildResetPasswordForm();
    QString _getTitle() const;
    // The success view: the icon's shapes in green, the title and the text.
    void showSuccess(const char *icon, const QString &title, const QString &text);

    void _switchMode(AuthMode mode);
    // Validates the visible fields and shows their messages; true when all pass.
    bool validate();
    void clearValidation();
    // Runs the current mode's handler (buttons and the Enter key).
    void submit();
    void afterFirstFrame();
    QString languageCode() const;

    // The shared frame of the handlers: busy on and error cleared; the call; then, while the
    // dialog is open, busy off and the result applied or the failure's message shown.
    template <typename T>
    QCoro::Task<> inFrame(std::function<QCoro::Task<T>()> call, std::function<void(T)> apply);
    // Runs onLogin after a password was set or reset; false when it failed (not shown).
    QCoro::Task<bool> signInAutomatically(QString login, QString password);

    // Asks the service for a link by e-mail (sign-up, forgot password) for the validated address
    // typed in, in the dialog's language; the answer's message switches to the success view.
    using LinkCall = std::function<QCoro::Task<QString>(QString email, QString language)>;
    QCoro::Task<> requestLink(LinkCall call);

    // What setting or resetting a password gave: the answer's texts, and whether the automatic
    // sign-in that follows it succeeded.
    struct PasswordStep {
        QString message;
        QString username;
        QString email;
        bool signedIn = false;
    };
    using PasswordCall = std::function<QCoro::Task<PasswordStep>()>;
    QCoro::Task<PasswordStep> setPasswordAndSignIn(QString token, QString password);
    QCoro::Task<PasswordStep> resetPasswordAndSignIn(QString token, QString password);
    // The frame of both: a step that signed in closes the dialog; otherwise its message switches
    // to the success view and `notify` runs.
    QCoro::Task<> inPasswordFrame(PasswordCall call, std::function<void(PasswordStep)> notify);

    QCoro::Task<> _handleSignIn();
    QCoro::Task<> _handleSignUp();
    QCoro::Task<> _handleResendVerification();
    QCoro::Task<> _handleForgotPassword();
    QCoro::Task<> _handleVerifyEmail();
    QCoro::Task<> _handleSetPassword();
    QCoro::Task<> _handleResetPassword();
    void _validateResetToken();
    QCoro::Task<> _handleNotYou();

    Config m_config;
    AuthService m_authService;

    AuthMode m_currentMode;
    bool m_busy = false;
    bool m_closed = false;
    bool m_rememberedLogin = false;
    std::optional<QString> m_errorMessage;
    // Switches the sign-up, forgot-password and reset-password screens to their success view;
    // its text is never shown.
    std::optional<QString> m_infoMessage;
    std::optional<QString> m_verificationToken;
    std::optional<QString> m_resetToken;
    std::optional<QString> m_verifiedEmail;

    QLabel *m_title = nullptr;
    QFrame *m_rememberedBox = nullptr;
    QLabel *m_rememberedLabel = nullptr;
    QPushButton *m_notYouLink = nullptr;
    QLabel *m_intro = nullptr;
    QFrame *m_verifiedBox = nullptr;
    QLabel *m_verifiedLabel = nullptr;
    QLabel *m_loginLabel = nullptr;
    QLineEdit *m_loginField = nullptr;
    QLabel *m_loginError = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QLabel *m_passwordError = nullptr;
    QLabel *m_confirmLabel = nullptr;
    QLineEdit *m_confirmField = nullptr;
    QLabel *m_confirmError = nullptr;
    QLabel *m_successIcon = nullptr;
    QLabel *m_successTitle = nullptr;
    QLabel *m_successText = nullptr;
    QWidget *m_verifyingBox = nullptr;
    QLabel *m_verifyingText = nullptr;
    QFrame *m_errorBox = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_primaryButton = nullptr;
    QProgressBar *m_primaryBusy = nullptr;
    QPushButton *m_resendButton = nullptr;
    QPushButton *m_forgotLink = nullptr;
    QPushButton *m_signUpLink = nullptr;
    QPushButton *m_signInLink = nullptr;
    QPushButton *m_backLink = nullptr;
    QPushButton *m_closeButton = nullptr;
};

} // namespace tabulon
