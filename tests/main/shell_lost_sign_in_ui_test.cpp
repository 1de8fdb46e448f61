// The session on a computer without a secure store, through the real main window over a local
// service: the sign-in that cannot be kept is told once, and the next start asks the same account
// to sign in again instead of leaving the user signed out with every entry disabled. The token is
// never written anywhere else.

#include "main/shell_fixture.h"

#include "sign_in/auth_dialog.h"
#include "store/back/impl/cloud/cloud_user_service.h"
#include "support/scoped_user_locale.h"
#include "support/widget_lookup.h"

#include <QLabel>
#include <QLineEdit>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// A computer whose secret store does not answer: every call fails as the platform's does.
class UnavailableSecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        ++calls;
        throw SecureStoreException(QStringLiteral("Secure store read failed"));
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString, QString) override
    {
        ++calls;
        throw SecureStoreException(QStringLiteral("Secure store write failed"));
        co_return;
    }
    QCoro::Task<> remove(QString) override
    {
        ++calls;
        throw SecureStoreException(QStringLiteral("Secure store remove failed"));
        co_return;
    }
    int calls = 0;
};

class ShellLostSignInTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        CloudUserService::setDefaultStoreForTesting(store);
        user = service->createUser("ann@example.com");
    }

    AuthDialog *authDialog() const { return shownDialog<AuthDialog>(); }

    // Signs in through the dialog shown: the password typed (and the login, when the dialog asks
    // for it), then its button.
    void signInThroughTheDialog(bool typeLogin)
    {
        QPointer<AuthDialog> dialog = authDialog();
        ASSERT_TRUE(dialog);
        if (typeLogin) {
            auto *login = findWidget<QLineEdit>(*dialog, "loginField");
            ASSERT_NE(login, nullptr);
            QTest::keyClicks(login, QString::fromStdString(user.email));
        }
        auto *password = findWidget<QLineEdit>(*dialog, "passwordField");
        ASSERT_NE(password, nullptr);
        QTest::keyClicks(password, QString::fromStdString(user.password));
        QTest::mouseClick(findWidget<QAbstractButton>(*dialog, "primaryButton"), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return !dialog || !dialog->isVisible(); }, 30s));
        ASSERT_TRUE(runUntil([&] { return state().account != nullptr; }, 30s));
    }

    // The notice that the sign-in will not be kept, answered with its "OK"; its text.
    QString answerUnstoredNotice()
    {
        QDialog *notice = nullptr;
        if (!runUntil([&] { return (notice = shownDialog("noticeDialog")) != nullptr; }))
            return {};
        const QString text = notice->findChild<QLabel *>(QStringLiteral("dialogText"))->text();
        QTest::mouseClick(notice->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        EXPECT_TRUE(runUntil([&] { return shownDialog("noticeDialog") == nullptr; }));
        return text;
    }

    // Closes the window and starts the application again over the same preferences.
    void restart()
    {
        window.reset();
        // What outlived the window has run out, as at the end of a test.
        EXPECT_TRUE(runUntilIdle());
        StoresMgr::resetForTesting();
        Metrics::resetForTesting();
        start();
        ASSERT_TRUE(waitInitialised());
    }

    std::shared_ptr<UnavailableSecureStore> store = std::make_shared<UnavailableSecureStore>();
    LocalService::User user;
};

} // namespace

TEST_F(ShellLostSignInTest, ASignInThatCannotBeKeptIsToldOnceAndTheNextStartAsksTheSameAccountAgain)
{
    const SpreadsheetStore record = spreadsheet(user, "Shop");
    MainWindow &w = start();
    ASSERT_TRUE(waitInitialised());
    // A first start: the prompt, no dialog of its own.
    EXPECT_EQ(authDialog(), nullptr);
    QTest::mouseClick(findWidget<QAbstractButton>(w, "signInButton"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return authDialog() != nullptr; }));
    signInThroughTheDialog(true);
    EXPECT_EQ(answerUnstoredNotice(),
              QStringLiteral("This computer has no secure store: you will be asked to sign in again next time"));
    // Once per sign-in: told, the sign no longer holds anything to tell.
    QCoreApplication::processEvents();
    EXPECT_EQ(shownDialog("noticeDialog"), nullptr);
    EXPECT_FALSE(state().account->sign()->takeRecordNotStored());
    EXPECT_GT(store->calls, 0);
    // The token is in no preference.
    const std::string token = state().account->sign()->token().value_or(QString()).toStdString();
    ASSERT_FALSE(token.empty());
    for (const QString &key : {QString::fromLatin1(CloudUserService::kLastLoginKey),
                               QString::fromLatin1(StoresMgr::kStoresPreference)}) {
        EXPECT_EQ(preferences->getString(key).value_or(QString()).toStdString().find(token), std::string::npos) << key.toStdString();
    }
    // The spreadsheet opened in this run, listed for the next one as the run leaves it.
    window.reset();
    storeSpreadsheets({record}, record.spreadSheetId);

    // The next start: the account's sign-in dialog, its e-mail filled in.
    restart();
    ASSERT_TRUE(runUntil([&] { return authDialog() != nullptr; }, 30s));
    AuthDialog *dialog = authDialog();
    EXPECT_EQ(dialog->currentMode(), AuthMode::signIn);
    EXPECT_TRUE(widgetShown(*dialog, "notYouLink"));
    EXPECT_EQ(findWidget<QLineEdit>(*dialog, "loginField")->text(), QString::fromStdString(user.email));
    saveScreenshot(dialog, QStringLiteral("sign-in-asked-again"));
    expectScreenshot(window.get(), QStringLiteral("start-asks-sign-in-again"));
    signInThroughTheDialog(false);
    EXPECT_EQ(state().account->email(), QString::fromStdString(user.email));
    EXPECT_FALSE(state().signinRequired);
    EXPECT_FALSE(answerUnstoredNotice().isEmpty());
    ASSERT_TRUE(runUntil([&] { return state().currentStore && state().currentStore->backStore()->available(); }, 30s));

    // Signed out: the next start asks nothing.
    runTask(state().handleSignOut());
    EXPECT_FALSE(preferences->contains(QString::fromLatin1(CloudUserService::kLastLoginKey)));
    restart();
    // Without a kept login the start asks nothing, once all it set going is done.
    EXPECT_TRUE(runUntilIdle());
    EXPECT_EQ(authDialog(), nullptr);
    EXPECT_TRUE(widgetShown(*window, "signInPanel"));
}

TEST_F(ShellLostSignInTest, TheNoticeIsInTheUsersLanguage)
{
    const ScopedUserLocale french(QStringLiteral("fr"));
    MainWindow &w = start();
    ASSERT_TRUE(waitInitialised());
    QTest::mouseClick(findWidget<QAbstractButton>(w, "signInButton"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return authDialog() != nullptr; }));
    signInThroughTheDialog(true);
    QDialog *notice = nullptr;
    ASSERT_TRUE(runUntil([&] { return (notice = shownDialog("noticeDialog")) != nullptr; }));
    EXPECT_EQ(notice->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("Connexion non mémorisée"));
    saveScreenshot(notice, QStringLiteral("sign-in-not-kept-fr"));
    EXPECT_EQ(answerUnstoredNotice(),
              QStringLiteral("Cet ordinateur n'a pas de stockage sécurisé : vous devrez vous reconnecter la prochaine fois"));
}

// The notice is answered from the keyboard as any notice is: Enter presses its "OK".
TEST_F(ShellLostSignInTest, EnterClosesTheNotice)
{
    const struct {
        const char *language;
        const char *title;
    } cases[] = {{"en", "Sign-in not remembered"}, {"fr", "Connexion non mémorisée"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        const ScopedUserLocale language(QString::fromLatin1(c.language));
        if (window)
            restart();
        else
            start();
        ASSERT_TRUE(waitInitialised());
        QTest::mouseClick(findWidget<QAbstractButton>(*window, "signInButton"), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return authDialog() != nullptr; }));
        signInThroughTheDialog(true);
        QDialog *notice = nullptr;
        ASSERT_TRUE(runUntil([&] { return (notice = shownDialog("noticeDialog")) != nullptr; }));
        EXPECT_EQ(notice->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QString::fromUtf8(c.title));
        saveScreenshot(notice, QStringLiteral("sign-in-not-kept-enter-") + QString::fromLatin1(c.language));
        // Whatever holds the keyboard gets the key, as a person's Enter does.
        QWidget *holder = QApplication::focusWidget();
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(holder->window(), notice);
        QTest::keyClick(holder, Qt::Key_Return);
        EXPECT_TRUE(runUntil([&] { return shownDialog("noticeDialog") == nullptr; }));
        runTask(state().handleSignOut());
    }
}
