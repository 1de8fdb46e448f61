/*
 * Drives the sign-in dialog through its widgets and checks what each mode shows, what it refuses
 * by itself and what it does with the answers of its calls. Most tests build a Config with the
 * fixture's config(), open the dialog, type and click by object name, then run the event loop
 * until a condition holds. The local service answers the account calls, with setFault delaying or
 * replacing an answer where timing or content matters. Sign-ins go instead to a callback that
 * records them in logins and fails while logins->fail is set. Settings have to be complete before
 * open(), and faults have to be in place before the action that sends the request.
 */
#include "sign_in/auth_dialog.h"

#include "auth_dialog_fixture.h"
#include "model/user_error.h"
#include "store/back/impl/cloud/cloud_user_detail.h"
#include "store/back/impl/cloud/helper/service_request.h"
#include "support/known_points.h"
#include "support/scoped_translated_errors.h"
#include "utils/async.h"
#include "utils/json.h"
#include "utils/preferences.h"
#include "utils/test_run.h"


using namespace tabulon;
using namespace tabulon::test;

namespace {

// Puts expected texts in an order that does not depend on the layout. Duplicates survive, so a
// form whose title and button both read "SIGN IN" has to show that text twice. The list is taken
// by value, which leaves the caller's order untouched.
QStringList sorted(QStringList texts)
{
    texts.sort();
    return texts;
}

} // namespace

// What the service accepts is accepted: its administrator "admin@localhost" and its users on the
// same host, plus-addresses, long top names and letters beyond ASCII.
TEST(AuthDialogEmailTest, TheServicesAddressesAreAcceptedAndOnlyWhatItRefusesIsRefused)
{
    for (const char *address : {"a.b-c@d-e.fr", "x_y@mail.example.com", "a@b.info", "a@b.c_d", "a1@b2.c-3",
                                "admin@localhost", "bob@localhost", "a+b@c.fr", "a@b.abcde", "a@b"})
        EXPECT_TRUE(AuthDialog::isValidEmail(QString::fromLatin1(address))) << address;
    // Kept out of the table above because fromLatin1 would read the UTF-8 bytes of the accented
    // letter as separate characters.
    EXPECT_TRUE(AuthDialog::isValidEmail(QStringLiteral("é@b.fr")));
    // The validator does not trim: a trailing space or line break is enough for a refusal, so a
    // caller that wants to tolerate them has to trim first.
    for (const char *address : {"@b.fr", "a@", "ab", "a b@c.fr", "a@b.fr\n", "a@b.fr ", "a@b@c.fr", "", "a\t@b.fr"})
        EXPECT_FALSE(AuthDialog::isValidEmail(QString::fromLatin1(address))) << address;
    // The address is well formed but 2 + 253 = 255 characters long, so its length is the one thing
    // left to refuse.
    EXPECT_FALSE(AuthDialog::isValidEmail(QStringLiteral("a@") + QString(253, QLatin1Char('b'))));
}

// Compares the complete set of visible texts, so a label that appears in the wrong mode fails the
// test just as a missing one does. A new text in the dialog needs its entry in both languages
// here.
TEST_F(AuthDialogTest, EachModeShowsItsTitleAndTextsInEnglishAndFrench)
{
    const struct {
        AuthMode mode;
        const char *language;
        // The title comes first, because the loop compares the first entry with the title widget.
        // The order of the others is free, since they are sorted before the comparison.
        QStringList texts;
        // The rows are filled by position, so a row that wants a close button has to spell out
        // this flag first, as in "false, true".
        bool remembered = false;
        bool closeButton = false;
    } cases[] = {
        {AuthMode::signIn, "en",
         {"SIGN IN", "Email", "Enter your email", "Password", "Enter your password", "SIGN IN", "Forgot Password?",
          "Sign Up"}},
        {AuthMode::signIn, "fr",
         {"SE CONNECTER", "Email", "Entrez votre email", "Mot de passe", "Entrez votre mot de passe", "SE CONNECTER",
          "Mot de passe oublié ?", "S'inscrire"}},
        {AuthMode::signIn, "en",
         {"SIGN IN", "SIGN IN: bob", "Not you?", "Password", "Enter your password", "SIGN IN", "Forgot Password?",
          "Sign Up"},
         true},
        {AuthMode::signIn, "fr",
         {"SE CONNECTER", "SE CONNECTER: bob", "Ce n'est pas vous ?", "Mot de passe", "Entrez votre mot de passe",
          "SE CONNECTER", "Mot de passe oublié ?", "S'inscrire"},
         true},
        {AuthMode::signUp, "en",
         {"Sign Up", "Enter your email to create an account", "Email", "Enter your email", "Sign Up", "SIGN IN"}},
        {AuthMode::signUp, "fr",
         {"S'inscrire", "Entrez votre email pour créer un compte", "Email", "Entrez votre email", "S'inscrire",
          "SE CONNECTER"}},
        {AuthMode::verifyEmail, "en", {"Verify Email"}},
        {AuthMode::verifyEmail, "fr", {"Vérifier l'email"}},
        {AuthMode::verifyEmail, "en", {"Verify Email", "Close"}, false, true},
        {AuthMode::verifyEmail, "fr", {"Vérifier l'email", "Fermer"}, false, true},
        {AuthMode::setPassword, "en",
         {"Set Password", "Password", "At least 8 characters", "Confirm Password", "Re-enter your password",
          "Complete Sign Up"}},
        {AuthMode::setPassword, "fr",
         {"Définir le mot de passe", "Mot de passe", "Au moins 8 caractères", "Confirmer le mot de passe",
          "Ressaisissez votre mot de passe", "Terminer l'inscription"}},
        {AuthMode::forgotPassword, "en",
         {"Forgot Password", "Enter your email address and we'll send you a link to reset your password.", "Email",
          "Enter your email", "Send Reset Link", "Back to Sign In"}},
        {AuthMode::forgotPassword, "fr",
         {"Mot de passe oublié",
          "Entrez votre adresse email et nous vous enverrons un lien pour réinitialiser votre mot de passe.", "Email",
          "Entrez votre email", "Envoyer le lien", "Retour à la connexion"}},
        {AuthMode::resetPassword, "en",
         {"Reset Password", "Please enter a new password", "New Password", "At least 8 characters",
          "Confirm Password", "Re-enter your password", "Reset Password", "Back to Sign In"}},
        {AuthMode::resetPassword, "fr",
         {"Réinitialiser le mot de passe", "Veuillez entrer un nouveau mot de passe", "Nouveau mot de passe",
          "Au moins 8 caractères", "Confirmer le mot de passe", "Ressaisissez votre mot de passe",
          "Réinitialiser le mot de passe", "Retour à la connexion"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(toString(c.mode).toStdString() + " " + c.language + (c.remembered ? " remembered" : ""));
        // Chosen before the dialog is opened, so that its texts are built in the language of the
        // row.
        useLanguage(c.language);
        auto settings = config(c.mode);
        if (c.remembered)
            settings.loginCredential = QStringLiteral("bob");
        settings.closeButton = c.closeButton;
        const auto dialog = open(settings);
        // Checked apart from the set below, which could not tell a title from a button with the
        // same text.
        EXPECT_EQ(textOf(*dialog, "title"), c.texts.first());
        EXPECT_EQ(visibleTexts(*dialog), sorted(c.texts));
    }
}

// Walks through the three success views for each language. The user is created once, so the second
// turn resets the password that the first turn has already changed.
TEST_F(AuthDialogTest, SuccessViewsInEnglishAndFrench)
{
    const auto user = newUser();
    for (const std::string language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        useLanguage(language);
        const bool fr = language == "fr";

        const auto signUp = open(config(AuthMode::signUp));
        const auto address = "success-" + language + "@example.com";
        type(*signUp, "loginField", QString::fromStdString(address));
        click(*signUp, "primaryButton");
        ASSERT_TRUE(waitIdle(*signUp));
        EXPECT_EQ(visibleTexts(*signUp),
                  sorted(fr ? QStringList{"S'inscrire", "Vérifiez vos emails",
                                          "Un lien de vérification a été envoyé à votre adresse email.",
                                          "Renvoyer l'email de vérification", "Retour à la connexion"}
                            : QStringList{"Sign Up", "Check Your Email", "A verification link has been sent to your email.",
                                          "Resend Verification Email", "Back to Sign In"}));
        EXPECT_TRUE(widgetShown(*signUp, "successIcon"));
        // The outbox is read raw here because outboxLinks gives links, while this check needs the
        // language recorded with the message.
        const auto outbox = Json::parse(service().call("GET", "dev/outbox").body);
        const auto message = std::find_if(outbox.begin(), outbox.end(),
                                          [&](const Json &m) { return m.at("recipient") == address; });
        // Has to stop the test when nothing was found, since the next line dereferences the
        // iterator.
        ASSERT_NE(message, outbox.end());
        // Shows that the language of the interface travels with the sign-up request and decides
        // the language of the message.
        EXPECT_EQ(message->at("language"), language);

        const auto forgot = open(config(AuthMode::forgotPassword));
        type(*forgot, "loginField", QString::fromStdString(user.email));
        QTest::keyClick(findWidget(*forgot, "loginField"), Qt::Key_Return);
        ASSERT_TRUE(waitIdle(*forgot));
        EXPECT_EQ(visibleTexts(*forgot),
                  sorted(fr ? QStringList{"Mot de passe oublié", "Vérifiez vos emails",
                                          "Si un compte existe avec cet email, vous recevrez un lien de "
                                          "réinitialisation du mot de passe.",
                                          "Retour à la connexion"}
                            : QStringList{"Forgot Password", "Check Your Email",
                                          "If an account exists with this email, you will receive a password reset link.",
                                          "Back to Sign In"}));

        // A reset whose automatic sign-in fails shows its success view and reports the reset.
        int resets = 0;
        auto settings = config(AuthMode::resetPassword);
        // The link is the one that the forgotten-password dialog above has just asked for, so that
        // dialog has to be idle before this line. The last link is taken because the account may
        // have had one in an earlier turn.
        settings.resetToken = QString::fromStdString(LocalService::linkToken(service().outboxLinks(user.email).back()));
        // The counter is captured by reference and declared before the dialog, so it outlives the
        // dialog that calls back.
        settings.onPasswordReset = [&resets] { ++resets; };
        logins->fail = true;
        const auto reset = open(settings);
        type(*reset, "passwordField", QStringLiteral("password-") + QString::fromStdString(language));
        type(*reset, "confirmField", QStringLiteral("password-") + QString::fromStdString(language));
        click(*reset, "primaryButton");
        // Waits for the callback and not for an idle dialog, because the report comes after two
        // steps: the reset itself and the sign-in that fails.
        ASSERT_TRUE(runUntil([&] { return resets == 1; }));
        EXPECT_FALSE(reset->isBusy());
        EXPECT_EQ(visibleTexts(*reset),
                  sorted(fr ? QStringList{"Réinitialiser le mot de passe", "Mot de passe réinitialisé avec succès",
                                          "Votre mot de passe a été réinitialisé avec succès.", "SE CONNECTER"}
                            : QStringList{"Reset Password", "Password Reset Successful",
                                          "Your password has been successfully reset.", "SIGN IN"}));
        // The record grows over both turns, so the last entry is the one made by this dialog. It
        // proves that the sign-in was tried with the new password before the success view
        // appeared.
        EXPECT_EQ(logins->calls.back(), std::make_pair(QString::fromStdString(user.email),
                                                       QStringLiteral("password-") + QString::fromStdString(language)));
        // In the success view the same button no longer submits: it leads to the sign-in form.
        click(*reset, "primaryButton");
        EXPECT_EQ(reset->currentMode(), AuthMode::signIn);
        logins->fail = false;
    }
}

// Seven characters are one short of the minimum of 8. The rule holds for signing in as well as for
// choosing a password.
TEST_F(AuthDialogTest, ASevenCharacterPasswordIsRefusedBeforeAnyCall)
{
    const auto signIn = open(config());
    type(*signIn, "loginField", QStringLiteral("bob"));
    type(*signIn, "passwordField", QStringLiteral("1234567"));
    click(*signIn, "primaryButton");
    EXPECT_TRUE(widgetShown(*signIn, "passwordError"));
    EXPECT_EQ(textOf(*signIn, "passwordError"), QStringLiteral("Password must be at least 8 characters"));
    // "bob" is no e-mail address and still raises no error: the sign-in form accepts a plain user
    // name, unlike the sign-up form.
    EXPECT_FALSE(widgetShown(*signIn, "loginError"));
    processPostedEvents(); // what the click set going has run
    EXPECT_TRUE(logins->calls.empty());

    useLanguage("fr");
    auto settings = config(AuthMode::setPassword);
    // The token need not exist at the service, because the form is refused before anything is
    // sent.
    settings.verificationToken = QStringLiteral("any");
    const auto setPassword = open(settings);
    type(*setPassword, "passwordField", QStringLiteral("1234567"));
    type(*setPassword, "confirmField", QStringLiteral("1234567"));
    click(*setPassword, "primaryButton");
    // Looked at directly after the click: a call that had been started would show as busy at once.
    EXPECT_FALSE(setPassword->isBusy());
    EXPECT_EQ(textOf(*setPassword, "passwordError"), QStringLiteral("Le mot de passe doit contenir au moins 8 caractères"));
    // Both fields hold the same text, so the length is the sole complaint and the confirmation
    // stays without one.
    EXPECT_FALSE(widgetShown(*setPassword, "confirmError"));
}

// Takes the checks one at a time: an empty field, then a malformed value, then a missing
// confirmation, then a different one. Each new submission replaces the message of the one before.
TEST_F(AuthDialogTest, ValidationMessagesOfTheEmailAndTheConfirmation)
{
    const auto signUp = open(config(AuthMode::signUp));
    click(*signUp, "primaryButton");
    EXPECT_EQ(textOf(*signUp, "loginError"), QStringLiteral("Please enter your email"));
    type(*signUp, "loginField", QStringLiteral("no-at-sign"));
    // Return in the field submits like the button, so it passes through the same validation.
    QTest::keyClick(findWidget(*signUp, "loginField"), Qt::Key_Return);
    EXPECT_EQ(textOf(*signUp, "loginError"), QStringLiteral("Please enter a valid email"));
    EXPECT_FALSE(signUp->isBusy());

    const auto setPassword = open(config(AuthMode::setPassword));
    type(*setPassword, "passwordField", QStringLiteral("password-1"));
    click(*setPassword, "primaryButton");
    EXPECT_EQ(textOf(*setPassword, "confirmError"), QStringLiteral("Please confirm your password"));
    type(*setPassword, "confirmField", QStringLiteral("password-2"));
    click(*setPassword, "primaryButton");
    EXPECT_EQ(textOf(*setPassword, "confirmError"), QStringLiteral("Passwords do not match"));
    // "password-1" has 10 characters and passes the length rule, so the mismatch is reported at
    // the confirmation alone.
    EXPECT_FALSE(widgetShown(*setPassword, "passwordError"));
}

TEST_F(AuthDialogTest, SignInGivesTheTrimmedLoginAndThePasswordAsTyped)
{
    const auto dialog = open(config());
    // Two spaces in front and one behind are dropped from the login, while those around and inside
    // the password below are kept, since a space can be part of a password.
    type(*dialog, "loginField", QStringLiteral("  bob@example.com "));
    type(*dialog, "passwordField", QStringLiteral(" pass word "));
    QTest::keyClick(findWidget(*dialog, "passwordField"), Qt::Key_Return);
    // Stops the test if no call arrives, because the next line reads the first entry.
    ASSERT_TRUE(runUntil([&] { return !logins->calls.empty(); }));
    EXPECT_EQ(logins->calls[0], std::make_pair(QStringLiteral("bob@example.com"), QStringLiteral(" pass word ")));
    // Closing is the opener's affair.
    EXPECT_TRUE(dialog->isVisible());
}

// With a loginCredential in the settings the login field is hidden and its validation skipped. The
// stored value, here "bob", is what reaches onLogin.
TEST_F(AuthDialogTest, ARememberedLoginValidatesOnlyThePassword)
{
    auto settings = config();
    settings.loginCredential = QStringLiteral("bob");
    const auto dialog = open(settings);
    EXPECT_FALSE(widgetShown(*dialog, "loginField"));
    // Submitted with an empty password first, to show which of the two fields is still checked.
    click(*dialog, "primaryButton");
    EXPECT_TRUE(widgetShown(*dialog, "passwordError"));
    EXPECT_FALSE(widgetShown(*dialog, "loginError"));
    type(*dialog, "passwordField", QStringLiteral("password-1"));
    click(*dialog, "primaryButton");
    ASSERT_TRUE(runUntil([&] { return !logins->calls.empty(); }));
    EXPECT_EQ(logins->calls[0], std::make_pair(QStringLiteral("bob"), QStringLiteral("password-1")));
}

TEST_F(AuthDialogTest, ARefusedSignInShowsTheFailureAndFreesTheButton)
{
    // Set before the dialog submits; the callback of config() then fails the sign-in.
    logins->fail = true;
    const auto dialog = open(config());
    type(*dialog, "loginField", QStringLiteral("bob"));
    type(*dialog, "passwordField", QStringLiteral("password-1"));
    click(*dialog, "primaryButton");
    ASSERT_TRUE(waitIdle(*dialog));
    EXPECT_TRUE(widgetShown(*dialog, "errorBox"));
    // The expected text comes from the same conversion that other errors go through, so this
    // checks that the dialog uses it, whatever the wording. The next test checks the wording
    // itself.
    EXPECT_EQ(textOf(*dialog, "errorMessage"),
              UserError::getAndLogErrorMsg(std::make_exception_ptr(LoginFailedException())));
    EXPECT_TRUE(findWidget(*dialog, "primaryButton")->isEnabled());
}

// Provokes two kinds of failure in each language: a refused sign-in and a call that runs out of
// time.
TEST_F(AuthDialogTest, FailuresReadInTheUsersLanguage)
{
    ScopedTranslatedErrors translated(service().port());
    for (const std::string language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        useLanguage(language);
        logins->fail = true;
        const auto signIn = open(config());
        type(*signIn, "loginField", QStringLiteral("bob"));
        type(*signIn, "passwordField", QStringLiteral("password-1"));
        click(*signIn, "primaryButton");
        ASSERT_TRUE(waitIdle(*signIn));
        EXPECT_EQ(textOf(*signIn, "errorMessage"),
                  language == "fr" ? QStringLiteral("Échec de l'authentification") : QStringLiteral("Login failed"));

        // Another call that outlives its limit.
        ScopedTimeFactor fast(0.001);
        // The answer is held back by 1000 ms while the time factor of 0.001 shrinks the limit, so
        // the limit is reached first and the dialog reports a timeout.
        service().setFault("POST", "/v1/auth/verify-email", std::nullopt, {}, 1000, 1);
        auto settings = config(AuthMode::verifyEmail);
        settings.verificationToken = QStringLiteral("slow");
        const auto verify = open(settings);
        // The check of a token starts by itself after opening. Waiting for an idle dialog straight
        // away could succeed before the call has begun, so the busy state is awaited first.
        ASSERT_TRUE(runUntil([&] { return verify->isBusy(); }));
        ASSERT_TRUE(waitIdle(*verify));
        EXPECT_EQ(textOf(*verify, "errorMessage"),
                  language == "fr" ? QStringLiteral("Délai expiré") : QStringLiteral("Delay expired"));
        // The service is shared by both turns, so a leftover fault must not meet the next one. The
        // time factor ends with the loop body and needs no such step.
        service().clearFaults();
    }
}

// Follows the two fields across mode changes: the login is carried over when it is a valid e-mail,
// the password and the error messages are not.
TEST_F(AuthDialogTest, SwitchingToForgotPasswordCarriesOnlyAValidEmail)
{
    const auto dialog = open(config());
    type(*dialog, "loginField", QStringLiteral("a.b-c@d-e.fr"));
    // Too short on purpose, so that an error is showing before the switch and its disappearance
    // means something.
    type(*dialog, "passwordField", QStringLiteral("short"));
    click(*dialog, "primaryButton");
    ASSERT_TRUE(widgetShown(*dialog, "passwordError"));
    click(*dialog, "forgotPasswordLink");
    EXPECT_EQ(dialog->currentMode(), AuthMode::forgotPassword);
    EXPECT_EQ(textOf(*dialog, "loginField"), QStringLiteral("a.b-c@d-e.fr"));
    EXPECT_FALSE(widgetShown(*dialog, "passwordError"));
    click(*dialog, "backToSignInLink");
    EXPECT_EQ(textOf(*dialog, "passwordField"), QString());
    // Good enough for signing in but not an e-mail address, so the forgotten-password form starts
    // empty instead of with a value it would refuse.
    type(*dialog, "loginField", QStringLiteral("bob"));
    click(*dialog, "forgotPasswordLink");
    EXPECT_EQ(textOf(*dialog, "loginField"), QString());
}

TEST_F(AuthDialogTest, TheBusyStateDisablesThePrimaryButtonOnly)
{
    // The delay of 300 ms keeps the call running long enough for the checks between the click and
    // the wait.
    service().setFault("POST", "/v1/auth/signup", std::nullopt, {}, 300, 1);
    const auto dialog = open(config(AuthMode::signUp));
    type(*dialog, "loginField", QStringLiteral("busy@example.com"));
    click(*dialog, "primaryButton");
    // No event loop runs between the click and this line, so the busy state has to be set within
    // the click handler itself.
    EXPECT_TRUE(dialog->isBusy());
    EXPECT_FALSE(findWidget(*dialog, "primaryButton")->isEnabled());
    EXPECT_TRUE(widgetShown(*dialog, "primaryBusy"));
    // The caption gives way to the busy indicator, so code that looks for the button by its text
    // does not find it during a call.
    EXPECT_EQ(textOf(*dialog, "primaryButton"), QString());
    // The link stays usable, so a user can leave the form while the call is still running.
    EXPECT_TRUE(findWidget(*dialog, "signInLink")->isEnabled());
    ASSERT_TRUE(waitIdle(*dialog));
    EXPECT_TRUE(widgetShown(*dialog, "successTitle"));
    // The button is freed after a success too, although the success view has taken the place of
    // the form.
    EXPECT_TRUE(findWidget(*dialog, "primaryButton")->isEnabled());
}

namespace {

// A sign-in that succeeds after 100 ms, leaving a window for a second submission. It records the
// call before it waits, so a duplicate would be counted at once.
QCoro::Task<> slowLogin(std::shared_ptr<LoginCalls> record, QString login, QString password)
{
    record->calls.emplace_back(login, password);
    co_await delay(std::chrono::milliseconds(100));
}

} // namespace

TEST_F(AuthDialogTest, AScreenCannotSubmitTwiceWhileItsCallRuns)
{
    auto settings = config();
    // Replaces the callback of config() but writes to the same record, so the checks on logins
    // still apply.
    settings.onLogin = [record = logins](QString login, QString password) {
        return slowLogin(record, login, password);
    };
    const auto dialog = open(settings);
    type(*dialog, "loginField", QStringLiteral("bob"));
    type(*dialog, "passwordField", QStringLiteral("password-1"));
    QTest::keyClick(findWidget(*dialog, "passwordField"), Qt::Key_Return);
    EXPECT_TRUE(dialog->isBusy());
    // Sent through the field and not the button: a disabled button would not stop this key, so the
    // submission itself has to refuse while a call runs.
    QTest::keyClick(findWidget(*dialog, "passwordField"), Qt::Key_Return);
    ASSERT_TRUE(waitIdle(*dialog));
    EXPECT_EQ(logins->calls.size(), 1u);
    // The refusal lasts only as long as the call. Once the dialog is idle the same form may be
    // submitted again, which brings the count from 1 to 2.
    QTest::keyClick(findWidget(*dialog, "passwordField"), Qt::Key_Return);
    ASSERT_TRUE(waitIdle(*dialog));
    EXPECT_EQ(logins->calls.size(), 2u);
}

// Covers three ways to leave a running call: closing during a sign-up, closing while a first
// password is set, and destroying the dialog during a verification. Each call is delayed by 200 ms
// so that it is still open at that moment.
TEST_F(AuthDialogTest, ResultsArrivingAfterTheDialogClosedAreDropped)
{
    const auto [email, token] = pendingSignUp();
    // The answers as they reach the application, so that the checks below run once all three
    // late answers have been handled, not while they may still be on their way.
    // Counted only while this test runs: the managers outlive it. Only these three calls count:
    // another answer (one an earlier test left on its way) arriving in the same turn would carry
    // the count past 3 unseen.
    int replies = 0;
    // Collects the paths in order of arrival; they are printed if the wait below fails, to show
    // which answer is missing.
    QStringList answered;
    // The observer writes to local variables by reference, so it has to be removed before they go
    // out of scope.
    ServiceCall::observeAnsweredForTesting([&](const QByteArray &, const QString &path) {
        answered.append(path);
        for (const char *call : {"/auth/signup", "/auth/set-password", "/auth/verify-email"})
            replies += path.endsWith(QLatin1String(call)) ? 1 : 0;
    });
    // Declared after the two locals and therefore destroyed before them. Its destructor also runs
    // when a failed ASSERT leaves the test early, so the observer cannot be called with dangling
    // references.
    struct StopObserving {
        ~StopObserving() { ServiceCall::observeAnsweredForTesting({}); }
    } stopObserving;

    // A sign-up answered after a close leaves the closed dialog as it was.
    service().setFault("POST", "/v1/auth/signup", std::nullopt, {}, 200, 1);
    const auto signUp = open(config(AuthMode::signUp));
    type(*signUp, "loginField", QStringLiteral("late@example.com"));
    click(*signUp, "primaryButton");
    // Closes the dialog but keeps the object alive, so its state can be examined after the answer
    // has come.
    signUp->reject();

    // A first password set after a close signs nobody in.
    service().setFault("POST", "/v1/auth/set-password", std::nullopt, {}, 200, 1);
    auto settings = config(AuthMode::setPassword);
    // A real token, so the service does set the password. Otherwise the missing sign-in at the end
    // could be explained by a refusal.
    settings.verificationToken = token;
    auto setPassword = open(settings);
    type(*setPassword, "passwordField", QStringLiteral("password-1"));
    type(*setPassword, "confirmField", QStringLiteral("password-1"));
    click(*setPassword, "primaryButton");
    setPassword->reject();

    // A verification answered after the dialog is gone touches nothing.
    service().setFault("POST", "/v1/auth/verify-email", std::nullopt, {}, 200, 1);
    auto verifySettings = config(AuthMode::verifyEmail);
    verifySettings.verificationToken = QStringLiteral("gone");
    auto verify = open(verifySettings);
    // Makes sure that the request has started. Destroyed earlier, the dialog might never send it
    // and the count would not reach 3.
    ASSERT_TRUE(runUntil([&] { return verify->isBusy(); }));
    // Destroys the dialog with its call still open, so whatever handles the answer can no longer
    // rely on the object.
    verify.reset();

    ASSERT_TRUE(runUntil([&] { return replies == 3; })) << answered.join(QLatin1Char(' ')).toStdString();
    // Gives one more turn to work queued by the last answer, so that a wrongly handled result has
    // the chance to show.
    QCoreApplication::processEvents();
    EXPECT_EQ(replies, 3);
    // Still busy, because the rest of the submission did not run: a late answer does not even end
    // the busy state of a closed dialog.
    EXPECT_TRUE(signUp->isBusy());
    // isVisible() is false for every child of a closed dialog and would prove nothing.
    // isVisibleTo() tells whether the label would be seen if the dialog were shown again.
    EXPECT_FALSE(findWidget(*signUp, "successTitle")->isVisibleTo(signUp.get()));
    // The sign-up did go through at the service. Closing the dialog drops the result but does not
    // undo the request.
    EXPECT_EQ(service().outboxLinks("late@example.com").size(), 1u);
    EXPECT_TRUE(setPassword->isBusy());
    EXPECT_TRUE(logins->calls.empty());
}

TEST_F(AuthDialogTest, NotYouDeletesTheRecordClosesAndCallsBack)
{
    CloudUserDetail detail;
    detail.username = QStringLiteral("bob");
    detail.token = QStringLiteral("tk");
    detail.loginCredential = QStringLiteral("bob");
    // Stores a record first, so that its absence at the end is the work of the link and not simply
    // an empty store.
    ASSERT_TRUE(runTask(CloudUserService().saveUserDetail(detail)));
    int notYou = 0;
    auto settings = config();
    settings.loginCredential = QStringLiteral("bob");
    settings.onNotYou = [&notYou] { ++notYou; };
    const auto dialog = open(settings);
    click(*dialog, "notYouLink");
    // The deletion is asynchronous, so the callback is awaited. By then the record has to be gone
    // and the dialog closed as rejected, so that its opener does not take it for a sign-in.
    ASSERT_TRUE(runUntil([&] { return notYou == 1; }));
    EXPECT_FALSE(store->values().contains(QString::fromLatin1(CloudUserService::kUserDetailKey)));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

// Opening with a token is enough to start the check; nothing is clicked. The delay of 100 ms
// leaves time to see the progress text before the form changes.
TEST_F(AuthDialogTest, AVerificationTokenIsCheckedAtOnceThenThePasswordIsAskedFor)
{
    const auto [email, token] = pendingSignUp();
    service().setFault("POST", "/v1/auth/verify-email", std::nullopt, {}, 100, 1);
    auto settings = config(AuthMode::verifyEmail);
    settings.verificationToken = token;
    const auto dialog = open(settings);
    ASSERT_TRUE(runUntil([&] { return dialog->isBusy(); }));
    // While the check runs there is the title and the progress text, with no button to press.
    EXPECT_EQ(visibleTexts(*dialog), sorted({"Verify Email", "Verifying your email..."}));
    ASSERT_TRUE(waitIdle(*dialog));
    EXPECT_EQ(dialog->currentMode(), AuthMode::setPassword);
    EXPECT_TRUE(widgetShown(*dialog, "verifiedEmailBox"));
    // The address comes from the service's answer, since the settings hold nothing but the token.
    EXPECT_EQ(textOf(*dialog, "verifiedEmail"), email);
    EXPECT_EQ(textOf(*dialog, "title"), QStringLiteral("Set Password"));
}

TEST_F(AuthDialogTest, ARefusedVerificationOffersTheWayBackToSignIn)
{
    auto settings = config(AuthMode::verifyEmail);
    settings.verificationToken = QStringLiteral("no-such-token");
    const auto dialog = open(settings);
    ASSERT_TRUE(runUntil([&] { return dialog->isBusy(); }));
    ASSERT_TRUE(waitIdle(*dialog));
    EXPECT_TRUE(widgetShown(*dialog, "errorBox"));
    // The message carries the HTTP status of the refusal, here 400 for an unknown token.
    EXPECT_TRUE(textOf(*dialog, "errorMessage").contains(QStringLiteral("400")));
    click(*dialog, "backToSignInLink");
    EXPECT_EQ(dialog->currentMode(), AuthMode::signIn);
}

// The answer is made up, so the token is never looked up. With requiresPassword false the dialog
// stays in its mode and has no form to offer, which makes the close button the way out.
TEST_F(AuthDialogTest, AVerificationThatNeedsNoPasswordLeavesOnlyTheCloseButton)
{
    service().setFault("POST", "/v1/auth/verify-email", 200,
                       R"({"message": "ok", "email": "a@b.fr", "requiresPassword": false})", 0, 1);
    auto settings = config(AuthMode::verifyEmail);
    settings.verificationToken = QStringLiteral("t");
    settings.closeButton = true;
    const auto dialog = open(settings);
    ASSERT_TRUE(runUntil([&] { return dialog->isBusy(); }));
    ASSERT_TRUE(waitIdle(*dialog));
    EXPECT_EQ(dialog->currentMode(), AuthMode::verifyEmail);
    EXPECT_EQ(visibleTexts(*dialog), sorted({"Verify Email", "Close"}));
    click(*dialog, "closeButton");
    EXPECT_FALSE(dialog->isVisible());
}

// The password is set but the sign-in that follows fails. The account exists all the same, so the
// opener is told through onAccountCreated.
TEST_F(AuthDialogTest, AFailedSignInAfterSettingThePasswordReportsTheAccount)
{
    const auto [email, token] = pendingSignUp();
    QStringList created;
    logins->fail = true;
    auto settings = config(AuthMode::setPassword);
    settings.verificationToken = token;
    settings.onAccountCreated = [&created](QString username, QString address) { created << username << address; };
    const auto dialog = open(settings);
    type(*dialog, "passwordField", QStringLiteral("password-1"));
    type(*dialog, "confirmField", QStringLiteral("password-1"));
    QTest::keyClick(findWidget(*dialog, "confirmField"), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return !created.isEmpty(); }));
    // The user name and the address are the same here: the account made by this sign-up goes by
    // its e-mail.
    EXPECT_EQ(created, (QStringList{email, email}));
    // Without a verification answer the set-password answer's e-mail signs in.
    EXPECT_EQ(logins->calls.at(0), std::make_pair(email, QStringLiteral("password-1")));
    EXPECT_EQ(dialog->currentMode(), AuthMode::setPassword);
    EXPECT_FALSE(dialog->isBusy());
    // The failed sign-in is not shown in the dialog. The callback is the one sign of it, so an
    // opener has to react there, for instance by closing the dialog, which stays open.
    EXPECT_FALSE(widgetShown(*dialog, "errorBox"));
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(AuthDialogTest, AFailedSetPasswordShowsTheErrorAndFreesTheButton)
{
    auto settings = config(AuthMode::setPassword);
    settings.verificationToken = QStringLiteral("no-such-token");
    const auto dialog = open(settings);
    // Both fields pass the local checks, so the request goes out and the refusal comes from the
    // service.
    type(*dialog, "passwordField", QStringLiteral("password-1"));
    type(*dialog, "confirmField", QStringLiteral("password-1"));
    click(*dialog, "primaryButton");
    ASSERT_TRUE(waitIdle(*dialog));
    EXPECT_TRUE(widgetShown(*dialog, "errorBox"));
    EXPECT_TRUE(findWidget(*dialog, "primaryButton")->isEnabled());
    // The caption was cleared for the busy state and has to come back after a failure, or the
    // button would stay blank.
    EXPECT_EQ(textOf(*dialog, "primaryButton"), QStringLiteral("Complete Sign Up"));
    // The automatic sign-in follows a successful answer, so a refused password must not lead to
    // one.
    EXPECT_TRUE(logins->calls.empty());
}

// The e-mail in the reset answer serves as the login of the automatic sign-in. Without it there is
// nobody to sign in, yet the password has been changed, so the success view and the callback still
// follow.
TEST_F(AuthDialogTest, AResetAnswerWithoutEmailSignsNobodyIn)
{
    service().setFault("POST", "/v1/auth/reset-password", 200, R"({"message": "done"})", 0, 1);
    int resets = 0;
    auto settings = config(AuthMode::resetPassword);
    settings.resetToken = QStringLiteral("t");
    settings.onPasswordReset = [&resets] { ++resets; };
    const auto dialog = open(settings);
    type(*dialog, "passwordField", QStringLiteral("password-1"));
    type(*dialog, "confirmField", QStringLiteral("password-1"));
    click(*dialog, "primaryButton");
    ASSERT_TRUE(runUntil([&] { return resets == 1; }));
    EXPECT_TRUE(logins->calls.empty());
    EXPECT_TRUE(widgetShown(*dialog, "successTitle"));
}

// The number of links stays at 1 after resending while the link itself changes, so the test
// compares the two values and cannot rely on a growing list.
TEST_F(AuthDialogTest, ResendingSendsANewVerificationLink)
{
    const auto dialog = open(config(AuthMode::signUp));
    type(*dialog, "loginField", QStringLiteral("resend@example.com"));
    click(*dialog, "primaryButton");
    ASSERT_TRUE(waitIdle(*dialog));
    const auto first = service().outboxLinks("resend@example.com");
    ASSERT_EQ(first.size(), 1u);
    click(*dialog, "resendButton");
    // Resending makes the dialog busy like a submission. The outbox is read after the call has
    // ended, or it could still hold the first link.
    ASSERT_TRUE(waitIdle(*dialog));
    const auto second = service().outboxLinks("resend@example.com");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    EXPECT_TRUE(widgetShown(*dialog, "successTitle"));
}
