// The account life cycle end to end against the local service: the dialog, the service's outbox
// standing in for the e-mails, the link handler, and a log-in at the service as the opener's onLogin.

#include "auth_dialog_fixture.h"
#include "store/back/impl/cloud/deep_link_handler.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Both dialogs of a test can outlive a running log-in, so this record is handed around as a
// shared_ptr. An attempt goes into calls before the request and into tokens after an answer with a
// token, so a refused log-in leaves calls longer than tokens.
struct ServiceLogins {
    std::vector<std::pair<QString, QString>> calls;
    std::vector<QString> tokens;
};

// The opener's log-in: POST auth/login; a refusal or an answer without a token fails the sign-in.
QCoro::Task<> logInAtService(std::shared_ptr<ServiceLogins> record, QString login, QString password)
{
    // Recorded before the first co_await, so an attempt counts even when the service refuses it.
    // The arguments are taken by value because the coroutine's frame has to keep them while it is
    // suspended.
    record->calls.emplace_back(login, password);
    const AuthService auth;
    const LoginResponse answer = co_await auth.login(login, password);
    if (!answer.token)
        throw LoginFailedException();
    record->tokens.push_back(*answer.token);
}

class SignUpFlowTest : public AuthDialogTest {
protected:
    // Opens the dialogs of links as the home screen does: not dismissed by a click outside, so
    // with a close button, and signing in at the service.
    void SetUp() override
    {
        AuthDialogTest::SetUp();
        // The lambdas capture the fixture, which owns the handler. They run inside _handleUri, so
        // linkDialog is set by the time that call returns.
        handler.onVerificationToken = [this](const QString &token) {
            linkDialog = openFromLink(AuthMode::verifyEmail, token);
        };
        handler.onPasswordResetToken = [this](const QString &token) {
            linkDialog = openFromLink(AuthMode::resetPassword, token);
        };
    }

    // Turns a token from a link into an open dialog. The mode decides which of the two token
    // fields is filled; the other stays at its default.
    std::unique_ptr<AuthDialog> openFromLink(AuthMode mode, const QString &token)
    {
        AuthDialog::Config c;
        c.initialMode = mode;
        (mode == AuthMode::verifyEmail ? c.verificationToken : c.resetToken) = token;
        c.closeButton = true;
        // The lambda holds its own copy of the shared_ptr and passes another to the coroutine, so
        // the record stays valid for a log-in that is still suspended when the fixture goes.
        c.onLogin = [record = serviceLogins](QString login, QString password) {
            return logInAtService(record, login, password);
        };
        c.onPasswordReset = [this] { ++passwordResets; };
        return open(c);
    }

    std::shared_ptr<ServiceLogins> serviceLogins = std::make_shared<ServiceLogins>();
    DeepLinkHandler handler{[] { return nullptr; }};
    std::unique_ptr<AuthDialog> linkDialog;
    int passwordResets = 0;
};

} // namespace

// The first dialog only asks for the link and is then closed. The second one, opened by the
// handler, checks the token by itself, moves on to the password form and ends with a sign-in at
// the service.
TEST_F(SignUpFlowTest, SignUpThenTheVerificationLinkSetsThePasswordAndSignsIn)
{
    const std::string address = "newcomer@example.com";
    const QString email = QString::fromStdString(address);

    const auto dialog = open(config());
    click(*dialog, "signUpLink");
    type(*dialog, "loginField", email);
    click(*dialog, "primaryButton");
    ASSERT_TRUE(waitIdle(*dialog));
    ASSERT_TRUE(widgetShown(*dialog, "successTitle"));
    dialog->reject();

    const auto links = service().outboxLinks(address);
    ASSERT_EQ(links.size(), 1u);
    handler._handleUri(QString::fromStdString(links[0]));
    ASSERT_TRUE(linkDialog);
    // Both conditions are needed: an idle dialog may not have begun its check yet, and a changed
    // mode alone does not say that the call is over.
    ASSERT_TRUE(runUntil([&] { return linkDialog->currentMode() == AuthMode::setPassword && !linkDialog->isBusy(); }));
    EXPECT_EQ(textOf(*linkDialog, "verifiedEmail"), email);

    type(*linkDialog, "passwordField", QStringLiteral("my first password"));
    type(*linkDialog, "confirmField", QStringLiteral("my first password"));
    QTest::keyClick(findWidget(*linkDialog, "confirmField"), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return !linkDialog->isVisible(); }));
    EXPECT_EQ(linkDialog->result(), QDialog::Accepted);
    ASSERT_EQ(serviceLogins->calls.size(), 1u);
    EXPECT_EQ(serviceLogins->calls[0], std::make_pair(email, QStringLiteral("my first password")));
    ASSERT_EQ(serviceLogins->tokens.size(), 1u);
    // The token is used for a real request, so the test proves that the service honours it and not
    // merely that some string came back.
    EXPECT_EQ(service().call("GET", "spreadsheets", serviceLogins->tokens[0].toStdString()).status, 200);
    // The fixture's record belongs to the dialog made from config(), which has asked for a link
    // but must not have signed anybody in.
    EXPECT_TRUE(logins->calls.empty());
}

// Same two-dialog path for an existing account. The reset form opens without a check of its token,
// so no wait is needed before typing.
TEST_F(SignUpFlowTest, ForgottenPasswordThenTheResetLinkSetsANewOneAndSignsIn)
{
    const auto user = newUser();
    const QString email = QString::fromStdString(user.email);

    const auto dialog = open(config());
    type(*dialog, "loginField", email);
    click(*dialog, "forgotPasswordLink");
    // The address typed for signing in is valid, so it is carried into the forgotten-password form
    // and need not be typed again.
    EXPECT_EQ(textOf(*dialog, "loginField"), email);
    click(*dialog, "primaryButton");
    ASSERT_TRUE(waitIdle(*dialog));
    ASSERT_TRUE(widgetShown(*dialog, "successTitle"));
    dialog->reject();

    const auto links = service().outboxLinks(user.email);
    ASSERT_EQ(links.size(), 1u);
    handler._handleUri(QString::fromStdString(links[0]));
    ASSERT_TRUE(linkDialog);
    EXPECT_EQ(linkDialog->currentMode(), AuthMode::resetPassword);
    type(*linkDialog, "passwordField", QStringLiteral("a new password"));
    type(*linkDialog, "confirmField", QStringLiteral("a new password"));
    click(*linkDialog, "primaryButton");
    ASSERT_TRUE(runUntil([&] { return !linkDialog->isVisible(); }));
    EXPECT_EQ(linkDialog->result(), QDialog::Accepted);
    // Comparing the whole list checks the count and the content together: one attempt, with the
    // e-mail taken from the reset answer, since it was never typed into this dialog.
    EXPECT_EQ(serviceLogins->calls, (std::vector<std::pair<QString, QString>>{{email, QStringLiteral("a new password")}}));
    EXPECT_EQ(serviceLogins->tokens.size(), 1u);
    // The automatic sign-in closed the dialog: the reset is not announced.
    EXPECT_EQ(passwordResets, 0);
}
