/*
 * Lets a user sign in, sign up, verify an email address and set or reset a password in one modal
 * dialog, whose six screens reuse a single set of widgets. The primary button goes through
 * submit() to a handler coroutine, which validates the fields and runs the service or host call
 * inside inFrame(). That method keeps the busy state, stores a failure and redraws. updateView()
 * derives the screen from m_currentMode, m_busy, m_errorMessage and m_infoMessage, so a change to
 * these shows only once it runs. The dialog may close or be destroyed while a call is pending, so
 * resuming code checks isOpen() before it touches members.
 */
#include "sign_in/auth_dialog.h"

#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "store/back/impl/cloud/cloud_user_service.h"
#include "utils/async.h"
#include "ui_kit/line_icon.h"
#include "utils/logger.h"
#include "ui_kit/theme_styles.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tabulon {

namespace {

// Upper bound for the content column in pixels. buildWidgets() adds 40 for the surroundings, so
// the dialog is at least 440 wide.
constexpr int kMaxContentWidth = 400;
// The number is also spelled out in passwordMessage() and in the password placeholders, in both
// languages, so those texts must change along with it.
constexpr int kMinPasswordLength = 8;

// Line icons drawn on a 24-unit grid.
namespace icons {
constexpr const char *person = "<circle cx='12' cy='8' r='4'/><path d='M4 21c0-4 4-6 8-6s8 2 8 6'/>";
constexpr const char *mail = "<rect x='3' y='5' width='18' height='14' rx='2'/><path d='M3 7l9 6 9-6'/>";
constexpr const char *mailRead = "<path d='M3 10l9-6 9 6v9a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'/><path d='M3 10l9 6 9-6'/>";
constexpr const char *check = "<circle cx='12' cy='12' r='9'/><path d='M8 12l3 3 5-6'/>";
constexpr const char *error = "<circle cx='12' cy='12' r='9'/><path d='M12 7v6M12 16.5v.5'/>";
constexpr const char *eye = "<path d='M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z'/><circle cx='12' cy='12' r='3'/>";
// The same eye as above plus a stroke from (4,4) to (20,20). A change to the eye's outline has to
// be made in both strings, or the icon jumps when toggled.
constexpr const char *eyeOff = "<path d='M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z'/><circle cx='12' cy='12' r='3'/>"
                               "<path d='M4 4l16 16'/>";
} // namespace icons

QPixmap iconPixmap(const char *shapes, const char *color, int size)
{
    return lineIconPixmap(shapes, QColor(QLatin1String(color)), size);
}

QLabel *iconLabel(const char *shapes, const char *color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(iconPixmap(shapes, color, size));
    label->setFixedSize(size, size);
    return label;
}

// Word wrap keeps long translations inside the column. Plain text format matters because some
// labels show text from outside, such as an email address or an error message, and a QLabel left
// on its default would render markup found in it.
QLabel *textLabel(const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *validationLabel(const char *name, QWidget *parent)
{
    auto *label = textLabel(name, parent);
    label->setStyleSheet(QStringLiteral("color: #D32F2F; font-size: small;"));
    return label;
}

// The object name identifies the widget for style sheets and findChild() lookups, so renaming one
// affects code that refers to it.
QPushButton *button(const char *name, QWidget *parent)
{
    auto *result = new QPushButton(parent);
    result->setObjectName(QLatin1String(name));
    // The Enter key submits through the fields only, never through a default button.
    result->setAutoDefault(false);
    return result;
}

QPushButton *linkButton(const char *name, QWidget *parent)
{
    auto *link = button(name, parent);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral("QPushButton { color: #1565C0; border: none; padding: 2px; }"
                                       "QPushButton:hover { text-decoration: underline; }"));
    return link;
}

// Takes a label that already exists and moves it into the box, which then owns it. The caller
// keeps its pointer to change the text later, while showing or hiding is done on the box so that
// icon and text go together.
QFrame *tintedBox(const char *name, const char *icon, QLabel *text, QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setObjectName(QLatin1String(name));
    // The selector needs the object name: QLabel derives from QFrame, so a bare QFrame rule would
    // also paint the icon and text labels inside the box.
    box->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: #E3F2FD; border-radius: 8px; }").arg(QLatin1String(name)));
    auto *layout = new QHBoxLayout(box);
    layout->addWidget(iconLabel(icon, "#1565C0", 20, box));
    text->setParent(box);
    layout->addWidget(text, 1);
    return box;
}

// A password field whose trailing eye shows and hides its characters.
QLineEdit *passwordField(const char *name, const char *toggleName, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(name));
    field->setEchoMode(QLineEdit::Password);
    auto *toggle = field->addAction(QIcon(iconPixmap(icons::eye, "#616161", 18)), QLineEdit::TrailingPosition);
    toggle->setObjectName(QLatin1String(toggleName));
    // The field is the connection's context object, so the captured pointers are not used after
    // the field is gone.
    QObject::connect(toggle, &QAction::triggered, field, [field, toggle] {
        // Read before the switch, so it describes the state being left. On the first click the
        // mode is Password, hidden is true, the characters become visible and the icon turns into
        // the crossed eye.
        const bool hidden = field->echoMode() == QLineEdit::Password;
        field->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
        toggle->setIcon(QIcon(iconPixmap(hidden ? icons::eyeOff : icons::eye, "#616161", 18)));
    });
    return field;
}

// Sign-in asks only for a non-empty login, so "admin" passes here while emailMessage() refuses it
// on the sign-up and forgotten password screens.
QString requiredLoginMessage(const QString &text)
{
    return text.isEmpty() ? tr2(QStringLiteral("Please enter your email"),
                                QStringLiteral("Veuillez entrer votre email"))
                          : QString();
}

// An empty text gets the request to enter an address rather than the complaint about its form. An
// empty return value means the text is accepted, as with the other message functions here.
QString emailMessage(const QString &text)
{
    if (text.isEmpty())
        return requiredLoginMessage(text);
    if (!AuthDialog::isValidEmail(text))
        return tr2(QStringLiteral("Please enter a valid email"), QStringLiteral("Veuillez entrer un email valide"));
    return {};
}

QString passwordMessage(const QString &text)
{
    // Counts UTF-16 units, so a character outside the basic plane counts as two. An empty field
    // has size 0 and gets this same message.
    if (text.size() < kMinPasswordLength)
        return tr2(QStringLiteral("Password must be at least 8 characters"),
                   QStringLiteral("Le mot de passe doit contenir au moins 8 caractères"));
    return {};
}

QString confirmationMessage(const QString &text, const QString &password)
{
    // Tested before the comparison, since an untouched confirmation field would otherwise be
    // reported as a mismatch.
    if (text.isEmpty())
        return tr2(QStringLiteral("Please confirm your password"),
                   QStringLiteral("Veuillez confirmer votre mot de passe"));
    if (text != password)
        return tr2(QStringLiteral("Passwords do not match"), QStringLiteral("Les mots de passe ne correspondent pas"));
    return {};
}

// Shows a field's validation message, if any; true when there is none.
bool showValidation(QLabel *label, const QString &message)
{
    label->setText(message);
    label->setVisible(!message.isEmpty());
    return message.isEmpty();
}

// The message of a service's answer.
template <typename Answer>
QCoro::Task<QString> messageOf(QCoro::Task<Answer> call)
{
    const Answer answer = co_await std::move(call);
    co_return answer.message;
}

// True once the task has completed; its failure passes.
QCoro::Task<bool> completed(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

QString backToSignInText()
{
    return tr2(QStringLiteral("Back to Sign In"), QStringLiteral("Retour à la connexion"));
}

// Shared by the sign-in title, the primary button, the link on the sign-up screen and the
// remembered login box, so they read alike.
QString signInText()
{
    return tr2(QStringLiteral("SIGN IN"), QStringLiteral("SE CONNECTER"));
}

QString checkYourEmailText()
{
    return tr2(QStringLiteral("Check Your Email"), QStringLiteral("Vérifiez vos emails"));
}

} // namespace

QString toString(AuthMode mode)
{
    // There is no default case, which lets a compiler warn when a new mode is added without a
    // name. A value outside the enumeration yields a null string.
    switch (mode) {
    case AuthMode::signIn:
        return QStringLiteral("AuthMode.signIn");
    case AuthMode::signUp:
        return QStringLiteral("AuthMode.signUp");
    case AuthMode::verifyEmail:
        return QStringLiteral("AuthMode.verifyEmail");
    case AuthMode::setPassword:
        return QStringLiteral("AuthMode.setPassword");
    case AuthMode::forgotPassword:
        return QStringLiteral("AuthMode.forgotPassword");
    case AuthMode::resetPassword:
        return QStringLiteral("AuthMode.resetPassword");
    }
    return {};
}

// The mode and tokens are read from m_config because the parameter has already been moved from.
// Members are initialised in declaration order, so m_config must stay declared ahead of them in
// the class.
AuthDialog::AuthDialog(Config config, QWidget *parent)
    : QDialog(parent)
    , m_config(std::move(config))
    , m_currentMode(m_config.initialMode)
    , m_verificationToken(m_config.verificationToken)
    , m_resetToken(m_config.resetToken)
{
    setObjectName(QStringLiteral("authDialog"));
    setModal(true);
    // Has to come before the login text is set and before updateView(), as both use the widget
    // pointers created here.
    buildWidgets();
    if (m_config.loginCredential) {
        // The login is put in the field even though the sign-in screen hides that field for a
        // remembered user, because _handleSignIn() reads it from there.
        m_rememberedLogin = true;
        m_loginField->setText(*m_config.loginCredential);
    }
    updateView();
    // A zero timer fires from the event loop, after the constructor has returned, so the token
    // calls start on a fully built dialog. With this as context, the timer is dropped if the
    // dialog is destroyed first.
    QTimer::singleShot(0, this, &AuthDialog::afterFirstFrame);
}

AuthDialog::~AuthDialog() = default;

// The limits apply to UTF-8 bytes, not characters, so "é" counts as two.
bool AuthDialog::isValidEmail(const QString &text)
{
    // The service's own rule, so that an address it takes (its administrator's "admin@localhost")
    // is never refused here: 3 to 254 bytes, one "@" with text on both sides, no blank or control
    // character.
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() < 3 || bytes.size() > 254)
        return false;
    // With "a@b" the sign is at 1 and the text ends at 3, so it passes. "ab@" has it at 2, and 2 +
    // 1 equals the size, so nothing follows and it is refused. "a@b@c" fails on the second search,
    // which starts just past the first sign.
    const qsizetype at = bytes.indexOf('@');
    if (at <= 0 || at + 1 == bytes.size() || bytes.indexOf('@', at + 1) >= 0)
        return false;
    for (const char c : bytes) {
        // The cast is needed where char is signed: bytes of non-ASCII letters would be negative
        // there, fall below 0x20 and be refused as control characters.
        const auto code = static_cast<unsigned char>(c);
        if (code <= 0x20 || code == 0x7F)
            return false;
    }
    return true;
}

// The pointer turns null when the dialog is destroyed, and the flag covers a dialog that was
// closed but still exists. A coroutine must create its QPointer before the first co_await, while
// the dialog is known to be alive.
bool AuthDialog::isOpen(const QPointer<AuthDialog> &dialog)
{
    return dialog && !dialog->m_closed;
}

// QDialog's accept() and reject() both end here, so this one override catches either way of
// closing. The flag is set first because the base call emits signals, and code run by them should
// already see the dialog as closed.
void AuthDialog::done(int result)
{
    m_closed = true;
    QDialog::done(result);
}

// Creates the widgets once and wires them up; texts and visibility are left mostly to updateView()
// and the form builders. Widgets appear in the order they are added to the layout, and hidden ones
// take no room, so that single order has to suit every screen.
void AuthDialog::buildWidgets()
{
    setMinimumWidth(kMaxContentWidth + 40);
    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto *content = new QWidget(scroll);
    content->setMaximumWidth(kMaxContentWidth);
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(8);
    scroll->setWidget(content);

    m_title = textLabel("title", content);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    // A font sized in pixels reports -1 as its point size, and scaling that would give an invalid
    // size, so such a font is only made bold.
    if (titleFont.pointSizeF() > 0)
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title);

    m_rememberedLabel = textLabel("rememberedLogin", content);
    m_rememberedBox = tintedBox("rememberedBox", icons::person, m_rememberedLabel, content);
    layout->addWidget(m_rememberedBox);
    m_notYouLink = linkButton("notYouLink", content);
    layout->addWidget(m_notYouLink, 0, Qt::AlignRight);

    m_intro = textLabel("introText", content);
    m_intro->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_intro);

    m_verifiedLabel = textLabel("verifiedEmail", content);
    m_verifiedBox = tintedBox("verifiedEmailBox", icons::mail, m_verifiedLabel, content);
    layout->addWidget(m_verifiedBox);

    m_loginLabel = textLabel("loginLabel", content);
    m_loginField = new QLineEdit(content);
    m_loginField->setObjectName(QStringLiteral("loginField"));
    m_loginField->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_loginError = validationLabel("loginError", content);
    m_passwordLabel = textLabel("passwordLabel", content);
    m_passwordField = passwordField("passwordField", "passwordVisibility", content);
    m_passwordError = validationLabel("passwordError", content);
    m_confirmLabel = textLabel("confirmLabel", content);
    m_confirmField = passwordField("confirmField", "confirmVisibility", content);
    m_confirmError = validationLabel("confirmError", content);
    // Each error label directly follows its field, so a validation message shows under the input
    // it is about.
    for (QWidget *widget : std::initializer_list<QWidget *>{m_loginLabel, m_loginField, m_loginError, m_passwordLabel,
                                                            m_passwordField, m_passwordError, m_confirmLabel,
                                                            m_confirmField, m_confirmError})
        layout->addWidget(widget);

    m_successIcon = new QLabel(content);
    m_successIcon->setObjectName(QStringLiteral("successIcon"));
    m_successIcon->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_successIcon);
    m_successTitle = textLabel("successTitle", content);
    m_successTitle->setAlignment(Qt::AlignCenter);
    QFont successFont = m_successTitle->font();
    successFont.setBold(true);
    m_successTitle->setFont(successFont);
    layout->addWidget(m_successTitle);
    m_successText = textLabel("successText", content);
    m_successText->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_successText);

    m_verifyingBox = new QWidget(content);
    m_verifyingBox->setObjectName(QStringLiteral("verifyingBox"));
    auto *verifying = new QVBoxLayout(m_verifyingBox);
    auto *spinner = new QProgressBar(m_verifyingBox);
    // An equal minimum and maximum puts the bar in its busy state, with movement instead of a
    // percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumHeight(6);
    verifying->addWidget(spinner);
    m_verifyingText = textLabel("verifyingText", m_verifyingBox);
    m_verifyingText->setAlignment(Qt::AlignCenter);
    verifying->addWidget(m_verifyingText);
    layout->addWidget(m_verifyingBox);

    m_errorLabel = textLabel("errorMessage", content);
    setTextStyle(m_errorLabel, labelStyles::error);
    m_errorBox = new QFrame(content);
    m_errorBox->setObjectName(QStringLiteral("errorBox"));
    m_errorBox->setStyleSheet(QStringLiteral("QFrame#errorBox { background: #FFEBEE; border-radius: 8px; }"));
    auto *errorLayout = new QHBoxLayout(m_errorBox);
    errorLayout->addWidget(iconLabel(icons::error, "#D32F2F", 20, m_errorBox), 0, Qt::AlignTop);
    m_errorLabel->setParent(m_errorBox);
    errorLayout->addWidget(m_errorLabel, 1);
    layout->addWidget(m_errorBox);

    m_primaryButton = button("primaryButton", content);
    m_primaryButton->setMinimumHeight(36);
    // The layout sits inside the button, so the busy bar is drawn on the button itself.
    // updateView() blanks the button's text while the bar shows, which keeps the two from
    // overlapping.
    auto *busyLayout = new QHBoxLayout(m_primaryButton);
    m_primaryBusy = new QProgressBar(m_primaryButton);
    m_primaryBusy->setObjectName(QStringLiteral("primaryBusy"));
    m_primaryBusy->setRange(0, 0);
    m_primaryBusy->setTextVisible(false);
    m_primaryBusy->setFixedSize(48, 6);
    busyLayout->addWidget(m_primaryBusy, 0, Qt::AlignCenter);
    layout->addWidget(m_primaryButton);

    m_resendButton = button("resendButton", content);
    layout->addWidget(m_resendButton);
    m_forgotLink = linkButton("forgotPasswordLink", content);
    m_signUpLink = linkButton("signUpLink", content);
    m_signInLink = linkButton("signInLink", content);
    m_backLink = linkButton("backToSignInLink", content);
    for (QPushButton *link : {m_forgotLink, m_signUpLink, m_signInLink, m_backLink})
        layout->addWidget(link, 0, Qt::AlignCenter);
    m_closeButton = button("closeButton", content);
    layout->addWidget(m_closeButton);
    layout->addStretch(1);

    connect(m_primaryButton, &QPushButton::clicked, this, &AuthDialog::submit);
    connect(m_resendButton, &QPushButton::clicked, this, [this] { spawn(_handleResendVerification()); });
    connect(m_notYouLink, &QPushButton::clicked, this, [this] { spawn(_handleNotYou()); });
    connect(m_forgotLink, &QPushButton::clicked, this, [this] { _switchMode(AuthMode::forgotPassword); });
    connect(m_signUpLink, &QPushButton::clicked, this, [this] { _switchMode(AuthMode::signUp); });
    connect(m_signInLink, &QPushButton::clicked, this, [this] { _switchMode(AuthMode::signIn); });
    connect(m_backLink, &QPushButton::clicked, this, [this] { _switchMode(AuthMode::signIn); });
    // Closing by button goes through reject() and so through done(), which marks the dialog closed
    // for any call still pending.
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);

    // Enter submits from the last field of each screen and moves on from the others.
    connect(m_loginField, &QLineEdit::returnPressed, this, [this] {
        if (m_currentMode == AuthMode::signIn)
            m_passwordField->setFocus();
        else
            submit();
    });
    // This field is the last one at sign-in but is followed by the confirmation field on the set
    // and reset screens, hence the test of the mode.
    connect(m_passwordField, &QLineEdit::returnPressed, this, [this] {
        if (m_currentMode == AuthMode::signIn)
            submit();
        else
            m_confirmField->setFocus();
    });
    connect(m_confirmField, &QLineEdit::returnPressed, this, &AuthDialog::submit);
}

QString AuthDialog::_getTitle() const
{
    switch (m_currentMode) {
    case AuthMode::signIn:
        return signInText();
    case AuthMode::signUp:
        return tr2(QStringLiteral("Sign Up"), QStringLiteral("S'inscrire"));
    case AuthMode::verifyEmail:
        return tr2(QStringLiteral("Verify Email"), QStringLiteral("Vérifier l'email"));
    case AuthMode::setPassword:
        return tr2(QStringLiteral("Set Password"), QStringLiteral("Définir le mot de passe"));
    case AuthMode::forgotPassword:
        return tr2(QStringLiteral("Forgot Password"), QStringLiteral("Mot de passe oublié"));
    case AuthMode::resetPassword:
        return tr2(QStringLiteral("Reset Password"), QStringLiteral("Réinitialiser le mot de passe"));
    }
    return {};
}

// Redraws everything from the current state and changes none of that state, so it can be called
// again at will. The order counts: hide all, let the form for the mode show its own widgets, then
// apply the error and busy rules, which override what the form chose.
void AuthDialog::updateView()
{
    const QString title = _getTitle();
    setWindowTitle(title);
    m_title->setText(title);

    // Each screen shows its own widgets; everything else stays hidden.
    for (QWidget *widget : std::initializer_list<QWidget *>{
             m_rememberedBox, m_notYouLink, m_intro, m_verifiedBox, m_loginLabel, m_loginField, m_loginError,
             m_passwordLabel, m_passwordField, m_passwordError, m_confirmLabel, m_confirmField, m_confirmError,
             m_successIcon, m_successTitle, m_successText, m_verifyingBox, m_errorBox, m_primaryButton,
             m_resendButton, m_forgotLink, m_signUpLink, m_signInLink, m_backLink})
        widget->setVisible(false);

    // A widget used by a form must also be in the list above, or it stays visible after the user
    // moves to another screen.
    switch (m_currentMode) {
    case AuthMode::signIn:
        _buildSignInForm();
        break;
    case AuthMode::signUp:
        _buildSignUpForm();
        break;
    case AuthMode::verifyEmail:
        _buildVerifyEmailForm();
        break;
    case AuthMode::setPassword:
        _buildSetPasswordForm();
        break;
    case AuthMode::forgotPassword:
        _buildForgotPasswordForm();
        break;
    case AuthMode::resetPassword:
        _buildResetPasswordForm();
        break;
    }

    // Validation messages show under their visible fields only.
    m_loginError->setVisible(m_loginField->isVisibleTo(this) && !m_loginError->text().isEmpty());
    // isVisibleTo() tells whether the field would show if the dialog did. isVisible() would be
    // false for every field before the dialog first appears, as in the updateView() call of the
    // constructor.
    m_passwordError->setVisible(m_passwordField->isVisibleTo(this) && !m_passwordError->text().isEmpty());
    m_confirmError->setVisible(m_confirmField->isVisibleTo(this) && !m_confirmError->text().isEmpty());

    m_errorLabel->setText(m_errorMessage.value_or(QString()));
    // A form shows the error box to say that its screen has a place for errors. Without a current
    // error the box is hidden again here, so forms need not test for one.
    if (!m_errorMessage)
        m_errorBox->setVisible(false);

    // Set after the form has run, because the form has just given the button its normal text,
    // which must give way to the bar while a call is pending.
    m_primaryButton->setEnabled(!m_busy);
    m_primaryBusy->setVisible(m_busy);
    if (m_busy)
        m_primaryButton->setText(QString());

    m_backLink->setText(backToSignInText());
    m_closeButton->setText(tr2(QStringLiteral("Close"), QStringLiteral("Fermer")));
    // Depends on the configuration alone and not on the screen, which is why this button is
    // missing from the list hidden above.
    m_closeButton->setVisible(m_config.closeButton);
}

void AuthDialog::_buildSignInForm()
{
    // A remembered user sees the stored login as text with a way to reject it, instead of an
    // input. The hidden login field still holds the value used for signing in.
    if (m_rememberedLogin) {
        m_rememberedLabel->setText(signInText() + QStringLiteral(": ") + m_config.loginCredential.value_or(QString()));
        m_rememberedBox->setVisible(true);
        m_notYouLink->setText(tr2(QStringLiteral("Not you?"), QStringLiteral("Ce n'est pas vous ?")));
        m_notYouLink->setVisible(true);
    } else {
        m_loginLabel->setText(QStringLiteral("Email"));
        m_loginField->setPlaceholderText(tr2(QStringLiteral("Enter your email"), QStringLiteral("Entrez votre email")));
        m_loginLabel->setVisible(true);
        m_loginField->setVisible(true);
    }
    m_passwordLabel->setText(tr2(QStringLiteral("Password"), QStringLiteral("Mot de passe")));
    m_passwordField->setPlaceholderText(tr2(QStringLiteral("Enter your password"),
                                            QStringLiteral("Entrez votre mot de passe")));
    m_passwordLabel->setVisible(true);
    m_passwordField->setVisible(true);
    m_errorBox->setVisible(true);
    m_primaryButton->setText(signInText());
    m_primaryButton->setVisible(true);
    m_forgotLink->setText(tr2(QStringLiteral("Forgot Password?"), QStringLiteral("Mot de passe oublié ?")));
    m_forgotLink->setVisible(true);
    m_signUpLink->setText(tr2(QStringLiteral("Sign Up"), QStringLiteral("S'inscrire")));
    m_signUpLink->setVisible(true);
}

// Shared by the confirmation screens. The title and text are fixed translations chosen by the
// form; the service's message in m_infoMessage is not displayed and serves as the sign that the
// step succeeded.
void AuthDialog::showSuccess(const char *icon, const QString &title, const QString &text)
{
    m_successIcon->setPixmap(iconPixmap(icon, "#2E7D32", 64));
    m_successIcon->setVisible(true);
    m_successTitle->setText(title);
    m_successTitle->setVisible(true);
    m_successText->setText(text);
    m_successText->setVisible(true);
}

void AuthDialog::_buildSignUpForm()
{
    // Comes before the early return so that a failed resend can show its error on the confirmation
    // screen as well.
    m_errorBox->setVisible(true);
    // Set once the sign-up request has succeeded. The login field is hidden from then on but keeps
    // its text, which the resend button uses as the address.
    if (m_infoMessage) {
        showSuccess(icons::mailRead, checkYourEmailText(),
                    tr2(QStringLiteral("A verification link has been sent to your email."),
                        QStringLiteral("Un lien de vérification a été envoyé à votre adresse email.")));
        m_resendButton->setText(tr2(QStringLiteral("Resend Verification Email"),
                                    QStringLiteral("Renvoyer l'email de vérification")));
        m_resendButton->setVisible(true);
        m_backLink->setVisible(true);
        return;
    }
    m_intro->setText(tr2(QStringLiteral("Enter your email to create an account"),
                         QStringLiteral("Entrez votre email pour créer un compte")));
    m_intro->setVisible(true);
    m_loginLabel->setText(QStringLiteral("Email"));
    m_loginField->setPlaceholderText(tr2(QStringLiteral("Enter your email"), QStringLiteral("Entrez votre email")));
    m_loginLabel->setVisible(true);
    m_loginField->setVisible(true);
    m_primaryButton->setText(tr2(QStringLiteral("Sign Up"), QStringLiteral("S'inscrire")));
    m_primaryButton->setVisible(true);
    m_signInLink->setText(signInText());
    m_signInLink->setVisible(true);
}

void AuthDialog::_buildVerifyEmailForm()
{
    // While the token is being checked, only the title and progress are shown, plus the close
    // button if configured. When the call ends, inFrame() clears the flag and redraws, and this
    // branch no longer applies.
    if (m_busy) {
        m_verifyingText->setText(tr2(QStringLiteral("Verifying your email..."),
                                     QStringLiteral("Vérification de votre email...")));
        m_verifyingBox->setVisible(true);
        return;
    }
    m_errorBox->setVisible(true);
    // The way back is offered once verification has failed and there is an error to show.
    m_backLink->setVisible(m_errorMessage.has_value());
}

void AuthDialog::_buildSetPasswordForm()
{
    // Filled by _handleVerifyEmail(). The box is left out when no address is known, rather than
    // shown empty.
    if (m_verifiedEmail && !m_verifiedEmail->isEmpty()) {
        m_verifiedLabel->setText(*m_verifiedEmail);
        m_verifiedBox->setVisible(true);
    }
    m_passwordLabel->setText(tr2(QStringLiteral("Password"), QStringLiteral("Mot de passe")));
    m_passwordField->setPlaceholderText(tr2(QStringLiteral("At least 8 characters"),
                                            QStringLiteral("Au moins 8 caractères")));
    m_passwordLabel->setVisible(true);
    m_passwordField->setVisible(true);
    m_confirmLabel->setText(tr2(QStringLiteral("Confirm Password"), QStringLiteral("Confirmer le mot de passe")));
    m_confirmField->setPlaceholderText(tr2(QStringLiteral("Re-enter your password"),
                                           QStringLiteral("Ressaisissez votre mot de passe")));
    m_confirmLabel->setVisible(true);
    m_confirmField->setVisible(true);
    m_errorBox->setVisible(true);
    m_primaryButton->setText(tr2(QStringLiteral("Complete Sign Up"), QStringLiteral("Terminer l'inscription")));
    m_primaryButton->setVisible(true);
}

void AuthDialog::_buildForgotPasswordForm()
{
    m_backLink->setVisible(true);
    if (m_infoMessage) {
        showSuccess(icons::mailRead, checkYourEmailText(),
                    tr2(QStringLiteral("If an account exists with this email, you will receive a password reset link."),
                        QStringLiteral("Si un compte existe avec cet email, vous recevrez un lien de "
                                       "réinitialisation du mot de passe.")));
        return;
    }
    m_intro->setText(tr2(QStringLiteral("Enter your email address and we'll send you a link to reset your password."),
                         QStringLiteral("Entrez votre adresse email et nous vous enverrons un lien pour "
                                        "réinitialiser votre mot de passe.")));
    m_intro->setVisible(true);
    m_loginLabel->setText(QStringLiteral("Email"));
    m_loginField->setPlaceholderText(tr2(QStringLiteral("Enter your email"), QStringLiteral("Entrez votre email")));
    m_loginLabel->setVisible(true);
    m_loginField->setVisible(true);
    m_errorBox->setVisible(true);
    m_primaryButton->setText(tr2(QStringLiteral("Send Reset Link"), QStringLiteral("Envoyer le lien")));
    m_primaryButton->setVisible(true);
}

void AuthDialog::_buildResetPasswordForm()
{
    // After a successful reset the primary button stays but becomes the way to the sign-in screen:
    // submit() sees the same m_infoMessage and switches mode instead of sending the form.
    if (m_infoMessage) {
        showSuccess(icons::check,
                    tr2(QStringLiteral("Password Reset Successful"),
                        QStringLiteral("Mot de passe réinitialisé avec succès")),
                    tr2(QStringLiteral("Your password has been successfully reset."),
                        QStringLiteral("Votre mot de passe a été réinitialisé avec succès.")));
        m_primaryButton->setText(signInText());
        m_primaryButton->setVisible(true);
        return;
    }
    m_intro->setText(tr2(QStringLiteral("Please enter a new password"),
                         QStringLiteral("Veuillez entrer un nouveau mot de passe")));
    m_intro->setVisible(true);
    m_passwordLabel->setText(tr2(QStringLiteral("New Password"), QStringLiteral("Nouveau mot de passe")));
    m_passwordField->setPlaceholderText(tr2(QStringLiteral("At least 8 characters"),
                                            QStringLiteral("Au moins 8 caractères")));
    m_passwordLabel->setVisible(true);
    m_passwordField->setVisible(true);
    m_confirmLabel->setText(tr2(QStringLiteral("Confirm Password"), QStringLiteral("Confirmer le mot de passe")));
    m_confirmField->setPlaceholderText(tr2(QStringLiteral("Re-enter your password"),
                                           QStringLiteral("Ressaisissez votre mot de passe")));
    m_confirmLabel->setVisible(true);
    m_confirmField->setVisible(true);
    m_errorBox->setVisible(true);
    m_primaryButton->setText(tr2(QStringLiteral("Reset Password"), QStringLiteral("Réinitialiser le mot de passe")));
    m_primaryButton->setVisible(true);
    m_backLink->setVisible(true);
}

// Changes screen on the user's request. The old error, success mark and validation messages are
// dropped before the redraw, since the new form reads them to decide what to show.
void AuthDialog::_switchMode(AuthMode mode)
{
    // The text now in the login field, whatever its source; it is not necessarily the remembered
    // login of the configuration.
    const QString remembered = m_loginField->text();
    m_currentMode = mode;
    m_errorMessage.reset();
    m_infoMessage.reset();
    clearValidation();
    // Passwords never follow the user to another screen.
    m_passwordField->clear();
    m_confirmField->clear();
    if (mode == AuthMode::forgotPassword)
        m_loginField->setText(!remembered.isEmpty() && isValidEmail(remembered) ? remembered : QString());
    else if (mode == AuthMode::signIn && m_rememberedLogin)
        m_loginField->setText(m_config.loginCredential.value_or(QString()));
    updateView();
}

void AuthDialog::clearValidation()
{
    for (QLabel *label : {m_loginError, m_passwordError, m_confirmError}) {
        label->clear();
        label->setVisible(false);
    }
}

// Checks just the fields of the current screen and shows their messages. Old messages are cleared
// first, so one that no longer applies does not linger.
bool AuthDialog::validate()
{
    clearValidation();
    bool valid = true;
    const auto check = [&valid](QLabel *label, const QString &message) {
        // showValidation() stands on the left so that it runs even after an earlier failure. With
        // an empty login and a short password, both messages appear at once; the other way round,
        // && would skip the second.
        valid = showValidation(label, message) && valid;
    };
    switch (m_currentMode) {
    case AuthMode::signIn:
        // The login field is hidden for a remembered user, so a message under it could not be
        // seen.
        if (!m_rememberedLogin)
            check(m_loginError, requiredLoginMessage(m_loginField->text()));
        check(m_passwordError, passwordMessage(m_passwordField->text()));
        break;
    case AuthMode::signUp:
    case AuthMode::forgotPassword:
        check(m_loginError, emailMessage(m_loginField->text()));
        break;
    case AuthMode::setPassword:
    case AuthMode::resetPassword:
        check(m_passwordError, passwordMessage(m_passwordField->text()));
        check(m_confirmError, confirmationMessage(m_confirmField->text(), m_passwordField->text()));
        break;
    case AuthMode::verifyEmail:
        break;
    }
    return valid;
}

void AuthDialog::submit()
{
    // A screen cannot submit twice while its call runs.
    if (m_busy)
        return;
    // Enter and the primary button both arrive here. A set m_infoMessage means the screen's
    // request has already succeeded, so sign-up and forgotten password do not send it again.
    switch (m_currentMode) {
    case AuthMode::signIn:
        spawn(_handleSignIn());
        break;
    case AuthMode::signUp:
        if (!m_infoMessage)
            spawn(_handleSignUp());
        break;
    case AuthMode::setPassword:
        spawn(_handleSetPassword());
        break;
    case AuthMode::forgotPassword:
        if (!m_infoMessage)
            spawn(_handleForgotPassword());
        break;
    case AuthMode::resetPassword:
        if (m_infoMessage)
            _switchMode(AuthMode::signIn);
        else
            spawn(_handleResetPassword());
        break;
    case AuthMode::verifyEmail:
        break;
    }
}

void AuthDialog::afterFirstFrame()
{
    // Verification starts by itself because its screen has no input to wait for. Without a token,
    // nothing is started.
    if (m_currentMode == AuthMode::verifyEmail && m_verificationToken)
        spawn(_handleVerifyEmail());
    else if (m_currentMode == AuthMode::resetPassword && m_resetToken)
        _validateResetToken();
}

QString AuthDialog::languageCode() const
{
    // English is the fallback when no localizations are available, so the service still receives a
    // language.
    const AppLocalizations *localizations = AppLocalizations::of();
    return localizations ? localizations->localeName() : QStringLiteral("en");
}

// Runs one call with the dialog marked busy and then shows its outcome. The callables are
// parameters by value, so they and what they capture live in this coroutine's frame while the call
// is pending. apply runs only on success and only while the dialog is open, which is why handlers
// may capture this in it; it may be null when a result needs no handling.
template <typename T>
QCoro::Task<> AuthDialog::inFrame(std::function<QCoro::Task<T>()> call, std::function<void(T)> apply)
{
    const QPointer<AuthDialog> self(this);
    m_busy = true;
    // The redraw that follows removes the previous error and disables the button before the call
    // begins.
    m_errorMessage.reset();
    updateView();
    // Optional because there is no result until the call succeeds, and the type then needs no
    // default constructor.
    std::optional<T> result;
    std::exception_ptr failure;
    try {
        result.emplace(co_await call());
    } catch (...) {
        // Kept for later, so that the check for a closed dialog comes before any member is
        // written, on failure as on success.
        failure = std::current_exception();
    }
    if (!isOpen(self))
        co_return;
    // Cleared before apply runs, so that a redraw made from within it already shows the screen as
    // idle.
    m_busy = false;
    if (failure)
        m_errorMessage = UserError::getAndLogErrorMsg(failure);
    else if (apply)
        apply(std::move(*result));
    // What `apply` ran may have closed the dialog.
    if (isOpen(self))
        updateView();
}

// Tries the host's login after a password was set or reset. A failure is logged and returned as
// false instead of thrown, because the password change itself has succeeded and must not be
// reported as an error. The handler is copied to a local, and no member is used after the
// co_await, since the dialog may be gone by then.
QCoro::Task<bool> AuthDialog::signInAutomatically(QString login, QString password)
{
    const auto onLogin = m_config.onLogin;
    if (!onLogin)
        co_return false;
    try {
        co_await onLogin(login, password);
        co_return true;
    } catch (...) {
        Logger::debug(QStringLiteral("Automatic sign-in failed: ") + Logger::describe(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<> AuthDialog::_handleSignIn()
{
    if (!validate() || !m_config.onLogin)
        co_return;
    const auto onLogin = m_config.onLogin;
    // Blanks around the login are dropped, while the password is sent exactly as typed, since
    // blanks may belong to it. Both are copied out of the fields before the call starts.
    const QString login = m_loginField->text().trimmed();
    const QString password = m_passwordField->text();
    // Named first: g++ 12 destroys a closure built inside a co_await expression twice.
    std::function<QCoro::Task<bool>()> call = [onLogin, login, password] {
        return completed(onLogin(login, password));
    };
    // No apply step is given: after a successful login this code only ends the busy state, and
    // closing the dialog is left to the host.
    co_await inFrame<bool>(std::move(call), nullptr);
}

// Common path of sign-up and forgotten password, which differ just in the service call. Storing
// the answer in m_infoMessage is what turns the form into its confirmation screen at the redraw
// that follows.
QCoro::Task<> AuthDialog::requestLink(LinkCall call)
{
    if (!validate())
        co_return;
    const QString email = m_loginField->text().trimmed();
    const QString language = languageCode();
    std::function<QCoro::Task<QString>()> send = [call, email, language] { return call(email, language); };
    std::function<void(QString)> apply = [this](QString message) {
        m_infoMessage = message;
        m_errorMessage.reset();
    };
    co_await inFrame<QString>(std::move(send), std::move(apply));
}

QCoro::Task<> AuthDialog::_handleSignUp()
{
    // The closure holds its own copy of the service, so it does not reach back into the dialog.
    // This method is no coroutine itself; it passes on the task of requestLink().
    return requestLink([service = m_authService](QString email, QString language) {
        return messageOf(service.signup(email, language));
    });
}

QCoro::Task<> AuthDialog::_handleResendVerification()
{
    // The address typed at sign-up, still held by the now hidden field. validate() is not used,
    // because its message would belong under that field; an empty address is reported in the error
    // box instead.
    const QString email = m_loginField->text().trimmed();
    if (email.isEmpty()) {
        m_errorMessage = tr2(QStringLiteral("Please enter your email address"),
                             QStringLiteral("Veuillez entrer votre adresse email"));
        updateView();
        co_return;
    }
    const QString language = languageCode();
    std::function<QCoro::Task<SignupResponse>()> call = [this, email, language] {
        return m_authService.resendVerification(email, language);
    };
    // The mark was already set when the resend button appeared, so the confirmation screen stays
    // as it is.
    std::function<void(SignupResponse)> apply = [this](SignupResponse answer) { m_infoMessage = answer.message; };
    co_await inFrame<SignupResponse>(std::move(call), std::move(apply));
}

QCoro::Task<> AuthDialog::_handleForgotPassword()
{
    return requestLink([service = m_authService](QString email, QString language) {
        return messageOf(service.forgotPassword(email, language));
    });
}

// Exchanges the token from the configuration for the verified address. The token member is kept,
// because _handleSetPassword() sends it again with the new password.
QCoro::Task<> AuthDialog::_handleVerifyEmail()
{
    if (!m_verificationToken || m_verificationToken->isEmpty())
        co_return;
    const QString token = *m_verificationToken;
    std::function<QCoro::Task<VerifyEmailResponse>()> call = [this, token] { return m_authService.verifyEmail(token); };
    std::function<void(VerifyEmailResponse)> apply = [this](VerifyEmailResponse answer) {
        // Shown above the password fields, and preferred by setPasswordAndSignIn() as the login
        // for the automatic sign-in.
        m_verifiedEmail = answer.email;
        m_infoMessage = answer.message;
        // Straight on: the form keeps what it holds.
        if (answer.requiresPassword)
            m_currentMode = AuthMode::setPassword;
    };
    co_await inFrame<VerifyEmailResponse>(std::move(call), std::move(apply));
}

// Two calls in a row, run as one step so that the dialog stays busy throughout. An error from the
// first passes to inFrame() and is shown; a failed sign-in merely leaves signedIn false.
QCoro::Task<AuthDialog::PasswordStep> AuthDialog::setPasswordAndSignIn(QString token, QString password)
{
    const QPointer<AuthDialog> self(this);
    const SetPasswordResponse answer = co_await m_authService.setPassword(token, password, std::nullopt);
    // Starts as not signed in, so the early return below reports the password as set and nothing
    // more.
    PasswordStep step{answer.message, answer.username, answer.email, false};
    // The automatic sign-in is the dialog's: none once it closed.
    if (!isOpen(self))
        co_return step;
    const QString email = m_verifiedEmail ? *m_verifiedEmail : answer.email;
    step.signedIn = co_await signInAutomatically(email, password);
    co_return step;
}

// Like setPasswordAndSignIn(), but the login can come only from the answer: without an email there
// is nothing to sign in with, and the user gets the success screen instead. This answer supplies
// no user name, so that part of the step stays empty.
QCoro::Task<AuthDialog::PasswordStep> AuthDialog::resetPasswordAndSignIn(QString token, QString password)
{
    const QPointer<AuthDialog> self(this);
    const PasswordResponse answer = co_await m_authService.resetPassword(token, password);
    PasswordStep step{answer.message, QString(), answer.email, false};
    if (!isOpen(self) || answer.email.isEmpty())
        co_return step;
    step.signedIn = co_await signInAutomatically(answer.email, password);
    co_return step;
}

// Ends a password step in one of two ways: either the automatic sign-in worked and the dialog
// closes as accepted, or the step is marked successful and the host is told.
QCoro::Task<> AuthDialog::inPasswordFrame(PasswordCall call, std::function<void(PasswordStep)> notify)
{
    std::function<void(PasswordStep)> apply = [this, notify](PasswordStep step) {
        if (step.signedIn) {
            // Closing sets m_closed, so inFrame() skips its redraw afterwards. The host's
            // notification is skipped too, as it belongs to the case where the user is not yet
            // signed in.
            accept();
            return;
        }
        // Stored before notify runs, because the host's callback may close the dialog.
        m_infoMessage = step.message;
        if (notify)
            notify(std::move(step));
    };
    co_await inFrame<PasswordStep>(std::move(call), std::move(apply));
}

QCoro::Task<> AuthDialog::_handleSetPassword()
{
    // Validation comes first, so field messages appear even when there is no token. The request
    // itself needs the token.
    if (!validate() || !m_verificationToken)
        co_return;
    // Token and password are copied when the closure is built, so later edits of the fields do not
    // affect the request.
    PasswordCall call = [this, token = *m_verificationToken, password = m_passwordField->text()] {
        return setPasswordAndSignIn(token, password);
    };
    std::function<void(PasswordStep)> notify;
    // The callback is copied from the configuration, and an unset one leaves notify empty, which
    // inPasswordFrame() tests for. The user name and email passed on are those in the service's
    // answer.
    if (const auto onAccountCreated = m_config.onAccountCreated)
        notify = [onAccountCreated](PasswordStep step) { onAccountCreated(step.username, step.email); };
    co_await inPasswordFrame(std::move(call), std::move(notify));
}

QCoro::Task<> AuthDialog::_handleResetPassword()
{
    if (!validate() || !m_resetToken)
        co_return;
    PasswordCall call = [this, token = *m_resetToken, password = m_passwordField->text()] {
        return resetPasswordAndSignIn(token, password);
    };
    std::function<void(PasswordStep)> notify;
    // The host learns only that a reset took place; the details of the step are not passed on.
    if (const auto onPasswordReset = m_config.onPasswordReset)
        notify = [onPasswordReset](PasswordStep) { onPasswordReset(); };
    co_await inPasswordFrame(std::move(call), std::move(notify));
}

// Shows the form ready for input without calling the service. The token first goes out together
// with the new password, in resetPasswordAndSignIn().
void AuthDialog::_validateResetToken()
{
    m_busy = false;
    updateView();
}

QCoro::Task<> AuthDialog::_handleNotYou()
{
    const QPointer<AuthDialog> self(this);
    // Copied before the wait, because the dialog and its configuration may be gone when the
    // coroutine resumes.
    const auto onNotYou = m_config.onNotYou;
    // Stops a second click from starting the clearing again while it is pending.
    m_notYouLink->setEnabled(false);
    // The temporary service lives until the end of the full expression, and so until the awaited
    // task has finished.
    co_await CloudUserService().clearUserDetail();
    // Rejecting comes before the callback, so the host is called with this dialog already closed.
    // The callback also runs if the user closed the dialog during the wait, since the stored user
    // details have been cleared either way.
    if (isOpen(self))
        reject();
    if (onNotYou)
        onNotYou();
}

} // namespace tabulon
