// The change of password, opened from the settings page over the local service.

#include "settings/account_pages_fixture.h"
#include "utils/json.h"

#include "settings/change_password_dialog.h"
#include "settings/settings_route.h"
#include "support/scoped_translated_errors.h"

#include <QLabel>
#include <QLineEdit>

#include <algorithm>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Each test calls openDialog() first: it creates the account, starts the window and fills `user`,
// which signInStatus() reads later. The tests then drive the dialog by object names, and judge the
// outcome twice, by what the dialog shows and by what the service logged or accepts.
class ChangePasswordDialogTest : public AccountPagesTest {
protected:
    // Signed in as a new user, the settings page opened from the home screen and the dialog from
    // its "Modify password" row.
    ChangePasswordDialog *openDialog()
    {
        // The account must exist before the window starts, since the start signs in with it. It
        // stays in the fixture so that signInStatus() can use its e-mail.
        user = service->createUser("changing@example.com", "first-password");
        startSignedIn(user);
        auto *settings = homeWidget("settingsButton");
        EXPECT_TRUE(settings);
        // EXPECT_TRUE does not leave the function, so the null button needs its own return.
        if (!settings)
            return nullptr;
        QTest::mouseClick(settings, Qt::LeftButton);
        // The page need not be on top as soon as the click returns, hence the wait before top() is
        // read.
        EXPECT_TRUE(runUntil([&] { return top<SettingsRoute>() != nullptr; }));
        SettingsRoute *page = top<SettingsRoute>();
        if (!page || !click(*page, "modifyPasswordButton"))
            return nullptr;
        // A dialog that never shows gives nullptr here too, as qobject_cast passes null through;
        // callers therefore assert the result before using it.
        return qobject_cast<ChangePasswordDialog *>(waitForDialog("changePasswordDialog"));
    }

    // Gives an empty string for a missing label, a hidden one and one without text alike, so an
    // empty answer means "no message to read". Visibility is taken relative to the dialog, so it
    // does not depend on the dialog itself being on screen.
    static QString message(const QWidget &dialog, const char *name)
    {
        const auto *label = dialog.findChild<QLabel *>(QLatin1String(name));
        return label && label->isVisibleTo(&dialog) ? label->text() : QString();
    }
    // The order is fixed as current, new, confirmation; the expected lists in the tests follow it.
    static QStringList fieldMessages(const QWidget &dialog)
    {
        return {message(dialog, "currentPasswordError"), message(dialog, "newPasswordError"),
                message(dialog, "confirmPasswordError")};
    }
    void fill(const QWidget &dialog, const QString &current, const QString &next, const QString &confirmation)
    {
        put(dialog, "currentPasswordField", current);
        put(dialog, "newPasswordField", next);
        put(dialog, "confirmPasswordField", confirmation);
    }
    // Typed; pasted when the keyboard helpers cannot type it.
    static void put(const QWidget &dialog, const char *name, const QString &text)
    {
        // An empty text counts as typeable, and type() then just empties the field. An emoji is
        // stored as two surrogates, both far above 0x80, so a text holding one goes through
        // setText().
        const bool typeable = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
        if (typeable)
            type(dialog, name, text);
        else
            findWidget<QLineEdit>(dialog, name)->setText(text);
    }
    // Counts the requests in the service's log, refused ones included. The blank after the path
    // keeps longer paths from matching.
    int changes() const { return serviceRequests("PUT /v1/users/password "); }
    // Asks the service directly, past the window, so it tells which password is really in force
    // whatever the dialog claims. It needs the e-mail that openDialog() stored.
    int signInStatus(const std::string &password) const
    {
        return service->call("POST", "auth/login", {}, Json{{"username", user.email}, {"password", password}}.dump()).status;
    }

    // Set by openDialog(); its e-mail is empty until then.
    LocalService::User user;
};

} // namespace

TEST_F(ChangePasswordDialogTest, FieldsAreCheckedOnlyOnPressAndEachShowsItsMessage)
{
    ChangePasswordDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(message(*dialog, "dialogTitle"), QStringLiteral("Change Password"));
    EXPECT_EQ(message(*dialog, "newPasswordHelp"), QStringLiteral("8 characters minimum"));
    for (const char *name : {"currentPasswordField", "newPasswordField", "confirmPasswordField"})
        EXPECT_EQ(findWidget<QLineEdit>(*dialog, name)->echoMode(), QLineEdit::Password) << name;

    // Typing checks nothing.
    type(*dialog, "newPasswordField", QStringLiteral("short"));
    // "short" has five characters and would be refused on a press, so the absence of a message
    // shows that typing alone triggers no check.
    EXPECT_EQ(fieldMessages(*dialog), QStringList({QString(), QString(), QString()}));

    // All three empty: three messages at once, nothing sent.
    type(*dialog, "newPasswordField", QString());
    // Typing an empty text leaves the field empty, and the other two were never touched.
    ASSERT_TRUE(click(*dialog, "changePasswordButton"));
    EXPECT_EQ(fieldMessages(*dialog),
              QStringList({QStringLiteral("Please enter your current password"),
                           QStringLiteral("Password must be at least 8 characters"),
                           QStringLiteral("Please confirm your new password")}));
    saveScreenshot(dialog, QStringLiteral("change-password-empty"));

    // Lengths in UTF-16 units: 7 refused (one character outside the basic plane counts two).
    const struct {
        // Each case gives the new password, its confirmation and the messages expected under those
        // two fields; {} stands for no message. The emoji case is 5 + 2 = 7 units, one short of
        // the minimum although it would be longer in bytes. In the last case only a trailing blank
        // differs, so the comparison must not trim.
        QString next;
        QString confirmation;
        QString newMessage;
        QString confirmMessage;
    } cases[] = {
        {QStringLiteral("1234567"), QStringLiteral("1234567"), QStringLiteral("Password must be at least 8 characters"), {}},
        {QStringLiteral("12345") + QString::fromUcs4(U"\U0001F600"), QStringLiteral("12345") + QString::fromUcs4(U"\U0001F600"),
         QStringLiteral("Password must be at least 8 characters"), {}},
        {QStringLiteral("long-enough"), QStringLiteral("long-enough "), {}, QStringLiteral("Passwords do not match")},
    };
    for (const auto &c : cases) {
        // The current password is the right one, so its message stays empty and only the other two
        // fields decide.
        fill(*dialog, QStringLiteral("first-password"), c.next, c.confirmation);
        ASSERT_TRUE(click(*dialog, "changePasswordButton"));
        EXPECT_EQ(fieldMessages(*dialog), QStringList({QString(), c.newMessage, c.confirmMessage})) << c.next.toStdString();
        // A change would be under way by now: it starts with the press.
        EXPECT_FALSE(dialog->loading()) << c.next.toStdString();
    }
    // Four presses so far, one with empty fields and three from the cases, and none reached the
    // service.
    EXPECT_EQ(changes(), 0);

    // The eye shows and hides the characters again.
    auto *field = findWidget<QLineEdit>(*dialog, "newPasswordField");
    ASSERT_TRUE(click(*dialog, "newPasswordEye"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    ASSERT_TRUE(click(*dialog, "newPasswordEye"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);

    // "Cancel" closes without sending.
    ASSERT_TRUE(click(*dialog, "cancelButton"));
    ASSERT_TRUE(waitDialogGone("changePasswordDialog"));
    EXPECT_EQ(changes(), 0);
    // The old password still signs in, which confirms on the service's side that nothing changed.
    EXPECT_EQ(signInStatus("first-password"), 200);
}

TEST_F(ChangePasswordDialogTest, AWrongPasswordIsToldThenCorrectedAndTheNewOneSignsIn)
{
    ChangePasswordDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    const ScopedTranslatedErrors translated(service->port());
    // The service hashes passwords, which a loaded machine may make slow: the calls keep their
    // full 10 seconds.
    const ScopedTimeFactor fullLimit(1.0);

    // Exactly eight blanks pass the checks; the service refuses the current password.
    const QString blanks(8, QLatin1Char(' '));
    // The wrong password is not empty, so the dialog cannot refuse it by itself and the request
    // has to be sent. Eight blanks have exactly the minimum length, provided they are not trimmed.
    fill(*dialog, QStringLiteral("not-the-password"), blanks, blanks);
    ASSERT_TRUE(click(*dialog, "changePasswordButton"));
    ASSERT_TRUE(runUntil([&] { return !message(*dialog, "errorText").isEmpty(); }));
    EXPECT_EQ(message(*dialog, "errorText"), QStringLiteral("Current password is incorrect"));
    EXPECT_EQ(fieldMessages(*dialog), QStringList({QString(), QString(), QString()}));
    // The new password survives the refusal, so the retry below only retypes the current one.
    EXPECT_EQ(findWidget<QLineEdit>(*dialog, "newPasswordField")->text(), blanks);
    EXPECT_FALSE(dialog->loading());
    EXPECT_EQ(changes(), 1);
    saveScreenshot(dialog, QStringLiteral("change-password-refused"));

    // Corrected: the error goes before the request, and while it runs nothing responds.
    type(*dialog, "currentPasswordField", QStringLiteral("first-password"));
    ASSERT_TRUE(click(*dialog, "changePasswordButton"));
    // Read straight after the click, without running the event loop in between, so the answer
    // cannot yet have ended the loading state.
    EXPECT_TRUE(dialog->loading());
    EXPECT_TRUE(message(*dialog, "errorText").isEmpty());
    EXPECT_TRUE(dialog->findChild<QWidget *>(QStringLiteral("changePasswordProgress"))->isVisibleTo(dialog));
    for (const char *name : {"currentPasswordField", "newPasswordField", "confirmPasswordField", "cancelButton",
                             "changePasswordButton", "currentPasswordEye"})
        EXPECT_FALSE(dialog->findChild<QWidget *>(QLatin1String(name))->isEnabled()) << name;
    // The helper reports false for a disabled button and sends no mouse event.
    EXPECT_FALSE(click(*dialog, "cancelButton"));
    saveScreenshot(dialog, QStringLiteral("change-password-sending"));

    // Accepted: a green snack bar, the dialog gone, the new password signs in.
    ASSERT_TRUE(waitDialogGone("changePasswordDialog")) << message(*dialog, "errorText").toStdString();
    EXPECT_EQ(snackText(), QStringLiteral("Password changed successfully"));
    EXPECT_EQ(snackKind(), SnackBar::Kind::success);
    // One refused request and one accepted.
    EXPECT_EQ(changes(), 2);
    // Signing in with the eight blanks proves that they were sent and stored as typed.
    EXPECT_EQ(signInStatus(blanks.toStdString()), 200);
    EXPECT_NE(signInStatus("first-password"), 200);
}

TEST_F(ChangePasswordDialogTest, EscapeClosesTheDialog)
{
    ChangePasswordDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    // The key goes to the dialog itself, not to one of its fields.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(waitDialogGone("changePasswordDialog"));
    EXPECT_EQ(changes(), 0);
}

TEST_F(ChangePasswordDialogTest, InFrench)
{
    // Set before openDialog(), which starts the window, so the whole interface is built in French.
    setUserLocale(QStringLiteral("fr"));
    ChangePasswordDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(message(*dialog, "dialogTitle"), QStringLiteral("Modifier le mot de passe"));
    // The fields are empty on opening, so a single press brings up all three messages.
    ASSERT_TRUE(click(*dialog, "changePasswordButton"));
    EXPECT_EQ(fieldMessages(*dialog),
              QStringList({QStringLiteral("Veuillez entrer votre mot de passe actuel"),
                           QStringLiteral("Le mot de passe doit contenir au moins 8 caractères"),
                           QStringLiteral("Veuillez confirmer votre nouveau mot de passe")}));
    saveScreenshot(dialog, QStringLiteral("change-password-fr"));
}
