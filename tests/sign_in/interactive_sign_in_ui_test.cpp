// The interactive sign-in: the prompt's button, the factory and its manager opening the sign-in
// dialog, and the account life cycle from the links of the service's e-mails, against the local
// service, down to the account installed in the home screen and the record stored.

#include "auth_dialog_fixture.h"
#include "model/user_error.h"
#include "sign_in/backstore_switcher.h"
#include "store/back/impl/cloud/app_link_source.h"
#include "store/back/impl/cloud/cloud_back_store_manager.h"
#include "store/back/impl/cloud/deep_link_handler.h"
#include "store/back_store_factory.h"
#include "support/scoped_stores_registry.h"
#include "utils/async.h"

#include <QPointer>
#include <QTemporaryDir>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The home screen's link sign-in: a refused log-in fails the dialog's onLogin; the dialog stays.
QCoro::Task<> linkSignIn(std::shared_ptr<CloudBackStoreManager> manager, QString login, QString password)
{
    // The sign-in reports a refusal as a message and success as no value. The arguments are taken
    // by value so that they live in the coroutine's frame across this wait.
    const std::optional<QString> message = co_await manager->controlSignIn(login, password);
    // The message itself is dropped; the dialog picks its text from the type of the exception.
    if (message)
        throw LoginFailedException();
}

// Adds the home screen's side to the dialog fixture: a parent window, a registry and a factory. A
// test first gives the factory a manager, by storing the type or by preparing it, then opens the
// sign-in and works on the dialog found under the window.
class InteractiveSignInTest : public AuthDialogTest {
protected:
    // The sign-in dialog that the home screen's factory opened over it, once shown.
    AuthDialog *openedDialog()
    {
        AuthDialog *found = nullptr;
        // The dialog appears asynchronously, so the search is repeated while the event loop runs.
        // Hidden dialogs are skipped, and the result stays null if none shows up in time.
        runUntil([&] {
            for (auto *dialog : home.findChildren<AuthDialog *>())
                if (dialog->isVisible())
                    found = dialog;
            return found != nullptr;
        });
        return found;
    }

    // True once the dialog is hidden or destroyed. The guarded pointer turns null on destruction,
    // where a raw one would dangle. A pointer that was null from the start also counts as closed,
    // so callers first make sure that the dialog is there.
    static bool closed(const QPointer<AuthDialog> &dialog)
    {
        return runUntil([&] { return !dialog || !dialog->isVisible(); });
    }

    // Loads through a new service over the same store, so the checks do not rely on what the
    // manager holds in memory.
    std::optional<CloudUserDetail> record() const { return runTask(CloudUserService(store).loadUserDetail()); }

    // Without a token the record still carries the login, which is the state of a remembered user
    // who has to type the password again. The return type must stay void, because a failing ASSERT
    // leaves the function with a plain return.
    void storeRecord(const LocalService::User &user, std::optional<QString> token)
    {
        CloudUserDetail detail;
        detail.username = QString::fromStdString(user.username);
        detail.token = std::move(token);
        detail.email = QString::fromStdString(user.email);
        detail.role = QStringLiteral("ROLE_USER");
        detail.loginCredential = QString::fromStdString(user.email);
        ASSERT_TRUE(runTask(CloudUserService(store).saveUserDetail(detail)));
    }

    // The task finishes while the dialog is still open, which lets a test go on and operate it.
    void openSignIn() { runTask(factory.handleSignIn(&home, [this] { ++notYouCalls; })); }

    bool waitForAccounts(std::size_t count)
    {
        // Accounts are appended in the order of their installation, so after waiting for two,
        // index 1 is the later one.
        return runUntil([&] { return hooks->accounts.size() >= count; });
    }

    ScopedStoresRegistry registry;
    BackStoreFactory factory;
    // Declared after the factory and so destroyed before it, together with its child widgets, one
    // of which holds a pointer to the factory.
    QWidget home;
    int notYouCalls = 0;
};

TEST_F(InteractiveSignInTest, NothingOpensBeforeTheFactoryIsPrepared)
{
    openSignIn();
    // Gives a dialog that would open late the chance to do so before the test looks for it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(home.findChildren<AuthDialog *>().isEmpty());
    EXPECT_EQ(factory.manager(), nullptr);
}

TEST_F(InteractiveSignInTest, RememberedUserSignsInWithThePasswordAlone)
{
    // After the service refused the token: the record keeps the login, not the token.
    const auto user = newUser();
    storeRecord(user, std::nullopt);
    // With the type stored, the factory gets its manager without a call to prepareManager.
    runTask(registry->changeBackStoreType());
    openSignIn();
    // The silent sign-in installed the account without a token.
    ASSERT_TRUE(waitForAccounts(1));
    EXPECT_FALSE(hooks->accounts[0]->isAuthorized());

    const QPointer<AuthDialog> dialog = openedDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->currentMode(), AuthMode::signIn);
    EXPECT_EQ(textOf(*dialog, "rememberedLogin"), QStringLiteral("SIGN IN: ") + QString::fromStdString(user.email));
    EXPECT_FALSE(widgetShown(*dialog, "loginField"));

    type(*dialog, "passwordField", QString::fromStdString(user.password));
    click(*dialog, "primaryButton");
    ASSERT_TRUE(closed(dialog));
    // The password sign-in installs a second account and does not alter the first, which had no
    // token.
    ASSERT_TRUE(waitForAccounts(2));
    EXPECT_TRUE(hooks->accounts[1]->isAuthorized());
    EXPECT_EQ(hooks->accounts[1]->email(), QString::fromStdString(user.email));
    const auto stored = record();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->token, hooks->accounts[1]->sign()->token());
    // Needed next to the comparison above, since two missing tokens would also compare equal.
    EXPECT_TRUE(stored->token.has_value());
}

TEST_F(InteractiveSignInTest, RefusedLogInShowsLoginFailedAndKeepsTheDialog)
{
    const auto user = newUser();
    // There is neither a record nor a stored type here, so the manager has to be prepared by hand,
    // as the prompt's button does.
    factory.prepareManager();
    openSignIn();
    const QPointer<AuthDialog> dialog = openedDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(widgetShown(*dialog, "loginField"));
    type(*dialog, "loginField", QString::fromStdString(user.email));
    type(*dialog, "passwordField", QStringLiteral("not-the-password"));
    click(*dialog, "primaryButton");
    // The refusal comes back asynchronously; the error box means nothing until the dialog is idle
    // again.
    ASSERT_TRUE(waitIdle(*dialog));
    ASSERT_TRUE(widgetShown(*dialog, "errorBox"));
    EXPECT_EQ(textOf(*dialog, "errorMessage"),
              UserError::getAndLogErrorMsg(std::make_exception_ptr(LoginFailedException())));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(record().has_value());
    EXPECT_TRUE(hooks->accounts.empty());
    // The stored type stays unset until a sign-in completes.
    EXPECT_EQ(registry->backStoreType(), std::nullopt);
}

TEST_F(InteractiveSignInTest, RememberedLoginComesFromTheOldKeyWhenTheRecordHasNone)
{
    // Written straight to the store under its own key. No record exists at all in this test, so
    // the login can only come from here.
    runTask(store->write(QStringLiteral("cloud_lc"), QStringLiteral("carol")));
    factory.prepareManager();
    openSignIn();
    AuthDialog *dialog = openedDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(textOf(*dialog, "rememberedLogin"), QStringLiteral("SIGN IN: carol"));
    // Read only.
    EXPECT_EQ(store->values().value(QStringLiteral("cloud_lc")), QStringLiteral("carol"));
}

TEST_F(InteractiveSignInTest, NotYouDeletesTheRecordClosesTheDialogAndRunsTheCallback)
{
    const auto user = newUser();
    storeRecord(user, QStringLiteral("some-token"));
    runTask(registry->changeBackStoreType());
    openSignIn();
    const QPointer<AuthDialog> dialog = openedDialog();
    ASSERT_TRUE(dialog);
    click(*dialog, "notYouLink");
    ASSERT_TRUE(closed(dialog));
    // Waited for separately, because a closed dialog does not prove that the callback has run.
    ASSERT_TRUE(runUntil([&] { return notYouCalls == 1; }));
    EXPECT_FALSE(record().has_value());
}

// Sign-up from the prompt, the verification link handed over by a second launch, the first
// password, and the automatic sign-in through the home screen's factory.
TEST_F(InteractiveSignInTest, SignUpVerifySetPasswordEndsSignedIn)
{
    const std::string address = "first-user@example.com";
    const QString email = QString::fromStdString(address);
    const QString password = QStringLiteral("first-password-1");

    // A fresh install shows the prompt; its button opens the sign-in dialog.
    BackstoreSwitcher::Config promptConfig;
    promptConfig.showControls = true;
    promptConfig.factory = &factory;
    // The callback runs inside the button's click handling, so the task is only started here and
    // not waited for.
    promptConfig.onSignIn = [this] { spawn(factory.handleSignIn(&home, [this] { ++notYouCalls; })); };
    auto *prompt = new BackstoreSwitcher(std::move(promptConfig), &home);
    home.show();
    click(*prompt, "signInButton");
    const QPointer<AuthDialog> signInDialog = openedDialog();
    ASSERT_TRUE(signInDialog);

    click(*signInDialog, "signUpLink");
    type(*signInDialog, "loginField", email);
    click(*signInDialog, "primaryButton");
    ASSERT_TRUE(waitIdle(*signInDialog));
    ASSERT_TRUE(widgetShown(*signInDialog, "successTitle"));
    // Signing up does not sign in. This dialog is closed so that the rest goes through the one
    // opened by the link.
    signInDialog->reject();

    // The e-mail's link, opened while the application runs, reaches it through the socket.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A socket name inside a fresh temporary directory keeps test runs from reaching each other's
    // source.
    AppLinkSource source(QStringList{QStringLiteral("tabulon")}, dir.path() + QStringLiteral("/links"));
    DeepLinkHandler handler([&source] { return &source; });
    QPointer<AuthDialog> linkDialog;
    handler.onVerificationToken = [&](const QString &token) {
        AuthDialog::Config config;
        config.initialMode = AuthMode::verifyEmail;
        config.verificationToken = token;
        config.closeButton = true;
        // The closure owns a share of the manager, so it stays alive for as long as the dialog can
        // call it.
        config.onLogin = [manager = factory.manager()](QString login, QString pass) {
            return linkSignIn(manager, login, pass);
        };
        linkDialog = new AuthDialog(std::move(config), &home);
        linkDialog->setAttribute(Qt::WA_DeleteOnClose);
        linkDialog->open();
    };
    // Called after the callback is set, so a link that arrives as soon as the handler listens
    // finds someone to take it.
    runTask(handler.initialize());
    const auto links = service().outboxLinks(address);
    ASSERT_EQ(links.size(), 1u);
    ASSERT_TRUE(runTask(AppLinkSource::handOver(QString::fromStdString(links[0]), source.serverName())));

    // No click is needed for this step: the dialog opens in verifyEmail and moves on to
    // setPassword once the token is accepted.
    ASSERT_TRUE(runUntil([&] { return linkDialog && linkDialog->currentMode() == AuthMode::setPassword; }));
    ASSERT_TRUE(waitIdle(*linkDialog));
    EXPECT_EQ(textOf(*linkDialog, "verifiedEmail"), email);
    type(*linkDialog, "passwordField", password);
    type(*linkDialog, "confirmField", password);
    click(*linkDialog, "primaryButton");
    ASSERT_TRUE(closed(linkDialog));

    ASSERT_TRUE(waitForAccounts(1));
    const auto &account = hooks->accounts[0];
    EXPECT_EQ(account->email(), email);
    EXPECT_TRUE(account->isAuthorized());
    // Preparing the factory from the prompt did not store the type; the completed sign-in did.
    EXPECT_EQ(registry->backStoreType(), QStringLiteral("cloud"));
    const auto stored = record();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->email, email);
    EXPECT_EQ(stored->loginCredential, email);
    EXPECT_EQ(stored->token, account->sign()->token());
    // The token is the service's.
    EXPECT_EQ(service().call("GET", "spreadsheets", account->sign()->token()->toStdString()).status, 200);
    EXPECT_EQ(notYouCalls, 0);
}

} // namespace
