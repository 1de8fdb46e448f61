/*
 * Tests the dialogs that create, update and delete a spreadsheet, with a recorder in place of the
 * code that would do the saving. A dialog hands its values to a callback, which records them in
 * Caller and returns Caller::answer(); that task may wait, then fails or accepts the dialog. The
 * tests set `hold` and `failure` to steer it and compare the recorded calls with what the dialog
 * shows. The recorder belongs to the fixture and serves each dialog a test opens, so calls add up
 * unless the test clears them.
 */
#include "settings/delete_spreadsheet_dialog.h"
#include "settings/edit_spreadsheet_dialog.h"

#include "data_editor/column_dialogs_fixture.h"
#include "model/store_exceptions.h"
#include "model/user_error.h"
#include "support/scoped_user_locale.h"
#include "support/screenshot.h"
#include "utils/async.h"
#include "ui_kit/dialogs.h"
#include "utils/test_run.h"

#include <QPlainTextEdit>
#include <QToolButton>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The caller's side of the callbacks: records each call, holds it until released, then fails with
// the failure set or closes the dialog, as the home screen does.
struct Caller {
    // One submission: `values` holds the texts in the order of the callback's parameters, and
    // `owner` is empty when no owner was passed.
    struct Call {
        QStringList values;
        std::optional<QString> owner;
    };
    QList<Call> calls;
    // Read when a call starts. While true, the call stays pending until letGo(), which leaves time
    // to look at the dialog in its saving state.
    bool hold = false;
    std::unique_ptr<OneShotEvent> release = std::make_unique<OneShotEvent>();
    // Read after the wait, not at the start, so a test may choose the failure while the call is
    // already pending. Null means success.
    std::exception_ptr failure;
    // The dialog to close on success, set anew for each one opened. The QPointer turns null when
    // the dialog is deleted.
    QPointer<QDialog> dialog;

    // Takes the shared pointer by value, so the coroutine's frame keeps the recorder alive even if
    // the fixture goes away during the wait.
    static QCoro::Task<> answer(std::shared_ptr<Caller> caller)
    {
        if (caller->hold)
            co_await caller->release->wait();
        // The exception travels through the task to the dialog awaiting it, and the accept() below
        // is skipped, so the dialog stays open.
        if (caller->failure)
            std::rethrow_exception(caller->failure);
        // It is this side that closes the dialog on success; the dialog ends with
        // QDialog::Accepted as its result.
        if (caller->dialog)
            caller->dialog->accept();
    }

    // Releases the calls now waiting, then puts a new event in place, as a fired one would no
    // longer hold the next call. A test can thus hold a first attempt, release it, and hold the
    // retry as well.
    void letGo()
    {
        release->fire();
        release = std::make_unique<OneShotEvent>();
    }
};

// Opens a dialog made by the test over `parent`; completes with its result code.
QCoro::Task<int> openOver(QPointer<QDialog> dialog, bool dismissible)
{
    // The QPointer guards against a dialog that was destroyed while it was shown, for instance
    // along with its parent window.
    const int result = co_await showDialog(dialog, dismissible);
    if (dialog)
        dialog->deleteLater();
    // deleteLater() only takes effect once the event loop runs, so the dialog is not destroyed
    // under the code that has just closed it.
    co_return result;
}

class EditSpreadsheetDialogTest : public DialogTest {
protected:
    // The dialog with the given initial values over the window, its submissions recorded.
    OpenedDialog<int> openEdit(EditSpreadsheetDialog::Config config)
    {
        // The callback captures its own shared pointer rather than the fixture, so it stays valid
        // for as long as the dialog holds it.
        std::shared_ptr<Caller> recorder = caller;
        config.onSubmit = [recorder](QString name, QString description, QString language,
                                     std::optional<QString> owner) {
            // Recorded before the answer starts, so a call shows in the list even while it is
            // held.
            recorder->calls.append({{name, description, language}, owner});
            return Caller::answer(recorder);
        };
        auto *dialog = new EditSpreadsheetDialog(std::move(config), window.get());
        // Has to be set before a submission can happen, or the answer would have no dialog to
        // accept.
        caller->dialog = dialog;
        auto opened = open(openOver(dialog, true), "editSpreadsheetDialog");
        if (opened.dialog)
            opened.dialog->activateWindow();
        return opened;
    }

    // A configuration for update mode with known initial values. The tests vary only whether the
    // owner may be changed and the stored language.
    static EditSpreadsheetDialog::Config updating(bool canChangeOwner, QString language = QStringLiteral("en"))
    {
        EditSpreadsheetDialog::Config config;
        config.name = QStringLiteral("Budget");
        config.description = QStringLiteral("Household");
        config.language = language;
        config.ownerEmail = QStringLiteral("owner@example.com");
        config.isUpdate = true;
        config.canChangeOwner = canChangeOwner;
        return config;
    }

    // The cast holds because openEdit() is what creates the dialogs passed here.
    static EditSpreadsheetDialog &edit(QDialog &dialog) { return static_cast<EditSpreadsheetDialog &>(dialog); }
    static QLineEdit *field(QDialog &dialog, const char *name) { return find<QLineEdit>(dialog, QLatin1String(name)); }
    static bool shownIn(QDialog &dialog, const char *name)
    {
        auto *widget = dialog.findChild<QWidget *>(QLatin1String(name));
        // False for a missing widget as well as for a hidden one. isVisible() also requires the
        // dialog itself to be on screen.
        return widget && widget->isVisible();
    }

    std::shared_ptr<Caller> caller = std::make_shared<Caller>();
};

TEST_F(EditSpreadsheetDialogTest, ABlankNameIsRefusedAndNothingIsCalled)
{
    showWindow();
    for (const auto &[language, refusal, title, confirm] :
         {std::tuple{"en", "Please enter a name", "Create New Spreadsheet", "Create"},
          std::tuple{"fr", "Veuillez entrer un nom", "Créer un nouveau tableur", "Créer"}}) {
        useLanguage(language);
        // An empty configuration means creation, as the title and the button's text below confirm.
        auto opened = openEdit({});
        ASSERT_NE(opened.dialog, nullptr);
        QDialog &dialog = *opened.dialog;
        EXPECT_EQ(find<QLabel>(dialog, q("dialogTitle"))->text(), q(title));
        EXPECT_EQ(find<QPushButton>(dialog, q("confirmButton"))->text(), q(confirm));
        EXPECT_TRUE(field(dialog, "nameField")->hasFocus());
        // Blanks alone count as no name, since the name is trimmed before it is checked.
        typeInto(dialog, "nameField", q("   "));
        EXPECT_EQ(message(dialog, "nameError"), std::nullopt);
        QTest::keyClick(field(dialog, "nameField"), Qt::Key_Return);
        EXPECT_EQ(message(dialog, "nameError"), std::optional(q(refusal)));
        click(dialog, "confirmButton");
        EXPECT_EQ(message(dialog, "nameError"), std::optional(q(refusal)));
        // Neither Enter nor the button reached the callback. The list is not cleared between the
        // languages, so the second round covers the first too.
        EXPECT_TRUE(caller->calls.isEmpty());
        EXPECT_TRUE(dialog.isVisible());
        saveScreenshot(&dialog, q("edit-spreadsheet-refused-") + q(language));
        click(dialog, "cancelButton");
        ASSERT_TRUE(opened.closed());
        EXPECT_EQ(opened.answer(), int(QDialog::Rejected));
    }
}

TEST_F(EditSpreadsheetDialogTest, CreationSendsTrimmedValuesNoOwnerAndTheUserLocaleLanguage)
{
    showWindow();
    // Each pair is the user's locale and the language to expect. German is not offered, so "de"
    // falls back to "en".
    for (const auto &[locale, expected] : {std::pair{"fr", "fr"}, std::pair{"en", "en"}, std::pair{"de", "en"}}) {
        // In place before the dialog is opened, because the dialog takes its initial language from
        // the locale; the previous one returns at the end of each round.
        ScopedUserLocale userLocale(q(locale));
        // The recorder is shared by the rounds, and each expects exactly one call.
        caller->calls.clear();
        auto opened = openEdit({});
        ASSERT_NE(opened.dialog, nullptr);
        QDialog &dialog = *opened.dialog;
        // A new spreadsheet has no owner to change, so the field does not exist and the callback
        // gets no owner.
        EXPECT_EQ(dialog.findChild<QLineEdit *>(q("ownerField")), nullptr);
        EXPECT_EQ(edit(dialog).language(), q(expected));
        typeInto(dialog, "nameField", q("  Plan  "));
        auto *description = find<QPlainTextEdit>(dialog, q("descriptionField"));
        description->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(description, q("  line one "));
        // Enter in the name field submits.
        QTest::keyClick(field(dialog, "nameField"), Qt::Key_Return);
        ASSERT_TRUE(opened.closed());
        // ASSERT rather than EXPECT, as the next lines index the first call.
        ASSERT_EQ(caller->calls.size(), 1) << locale;
        // Both texts arrive trimmed: "  Plan  " as "Plan" and "  line one " as "line one".
        EXPECT_EQ(caller->calls[0].values, (QStringList{q("Plan"), q("line one"), q(expected)}));
        EXPECT_EQ(caller->calls[0].owner, std::nullopt);
    }
}

TEST_F(EditSpreadsheetDialogTest, TheDescriptionGrowsUpToThreeLines)
{
    showWindow();
    auto opened = openEdit({});
    ASSERT_NE(opened.dialog, nullptr);
    auto *description = find<QPlainTextEdit>(*opened.dialog, q("descriptionField"));
    // The height of the empty field, taken as that of one line.
    const int oneLine = description->height();
    description->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(description, q("a"));
    QTest::keyClick(description, Qt::Key_Return);
    QTest::keyClicks(description, q("b"));
    // Lets pending layout work run, so that the height read next is the final one.
    QCoreApplication::processEvents();
    const int twoLines = description->height();
    EXPECT_GT(twoLines, oneLine);
    // Two lines plus these four make six, well past the limit of three.
    for (int line = 0; line < 4; ++line) {
        QTest::keyClick(description, Qt::Key_Return);
        QTest::keyClicks(description, q("c"));
    }
    QCoreApplication::processEvents();
    const int capped = description->height();
    EXPECT_GT(capped, twoLines);
    // A seventh line must leave the height as it is, which shows that the limit was reached and
    // the field no longer grows.
    QTest::keyClick(description, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(description->height(), capped);
}

TEST_F(EditSpreadsheetDialogTest, UpdateModeShowsTheValuesAndKeepsOnlyEnglishOrFrench)
{
    showWindow();
    // Here the language comes from the spreadsheet, not from the user's locale. A stored "de" is
    // shown and sent as "en", while "fr" is kept.
    for (const auto &[language, expected] : {std::pair{"de", "en"}, std::pair{"fr", "fr"}}) {
        caller->calls.clear();
        auto opened = openEdit(updating(false, q(language)));
        ASSERT_NE(opened.dialog, nullptr);
        QDialog &dialog = *opened.dialog;
        EXPECT_EQ(find<QLabel>(dialog, q("dialogTitle"))->text(), q("Update Spreadsheet"));
        EXPECT_EQ(find<QPushButton>(dialog, q("confirmButton"))->text(), q("Update"));
        EXPECT_EQ(field(dialog, "nameField")->text(), q("Budget"));
        EXPECT_EQ(find<QPlainTextEdit>(dialog, q("descriptionField"))->toPlainText(), q("Household"));
        // Not the owner: the field is read-only, without button.
        QLineEdit *owner = field(dialog, "ownerField");
        EXPECT_EQ(owner->text(), q("owner@example.com"));
        EXPECT_TRUE(owner->isReadOnly());
        EXPECT_EQ(dialog.findChild<QToolButton *>(q("ownerEditButton")), nullptr);
        // Tries to type into the field in earnest; the text must not change even when it has the
        // focus.
        owner->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(owner, q("x"));
        EXPECT_EQ(owner->text(), q("owner@example.com"));
        click(dialog, "confirmButton");
        ASSERT_TRUE(opened.closed());
        ASSERT_EQ(caller->calls.size(), 1);
        EXPECT_EQ(caller->calls[0].values, (QStringList{q("Budget"), q("Household"), q(expected)}));
        // Unlike in creation, the owner is passed even when unchanged, so the caller has to
        // compare it if it wants to know of a change.
        EXPECT_EQ(caller->calls[0].owner, std::optional(q("owner@example.com")));
    }
}

TEST_F(EditSpreadsheetDialogTest, ThePencilUnlocksTheOwnerAndTheWarningFollowsTheTrimmedText)
{
    showWindow();
    useLanguage("fr");
    auto opened = openEdit(updating(true));
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;
    QLineEdit *owner = field(dialog, "ownerField");
    auto *button = find<QToolButton>(dialog, q("ownerEditButton"));
    EXPECT_TRUE(owner->isReadOnly());
    EXPECT_EQ(button->toolTip(), q("Modifier"));
    EXPECT_FALSE(shownIn(dialog, "ownerWarning"));

    // The same button locks and unlocks the field; its tooltip tells which of the two the next
    // press does.
    click(dialog, "ownerEditButton");
    EXPECT_FALSE(owner->isReadOnly());
    EXPECT_EQ(button->toolTip(), q("Enregistrer"));
    typeInto(dialog, "ownerField", q("next@example.com"));
    EXPECT_TRUE(shownIn(dialog, "ownerWarning"));
    EXPECT_EQ(find<QLabel>(dialog, q("ownerWarningText"))->text(),
              q("En changeant le propriétaire, vous risquez de perdre l'accès à ce tableur. Cela peut être évité en "
                "ajoutant d'abord une autorisation pour vous-même."));
    saveScreenshot(&dialog, q("edit-spreadsheet-owner-warning-fr"));
    // Trimmed, this is the initial owner again, so the warning goes. The next text differs after
    // trimming and brings it back.
    typeInto(dialog, "ownerField", q("  owner@example.com "));
    EXPECT_FALSE(shownIn(dialog, "ownerWarning"));
    typeInto(dialog, "ownerField", q(" next@example.com  "));
    EXPECT_TRUE(shownIn(dialog, "ownerWarning"));

    // The check mark only locks the field again: nothing is sent.
    click(dialog, "ownerEditButton");
    EXPECT_TRUE(owner->isReadOnly());
    EXPECT_EQ(button->toolTip(), q("Modifier"));
    EXPECT_TRUE(caller->calls.isEmpty());
    EXPECT_TRUE(dialog.isVisible());

    click(dialog, "confirmButton");
    ASSERT_TRUE(opened.closed());
    ASSERT_EQ(caller->calls.size(), 1);
    EXPECT_EQ(caller->calls[0].owner, std::optional(q("next@example.com")));
}

TEST_F(EditSpreadsheetDialogTest, WhileSavingEverythingIsDisabledAndAFailureShowsInTheBanner)
{
    showWindow();
    // Keeps the call pending, so the saving state lasts until letGo().
    caller->hold = true;
    auto opened = openEdit(updating(true));
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;
    typeInto(dialog, "nameField", q("Renamed"));
    click(dialog, "confirmButton");
    ASSERT_EQ(caller->calls.size(), 1);
    EXPECT_TRUE(edit(dialog).saving());
    for (const char *name : {"nameField", "descriptionField", "ownerField", "ownerEditButton", "cancelButton", "confirmButton"})
        EXPECT_FALSE(find<QWidget>(dialog, QLatin1String(name))->isEnabled()) << name;
    EXPECT_TRUE(shownIn(dialog, "confirmProgress"));
    // The progress indicator takes the place of the button's text.
    EXPECT_TRUE(find<QPushButton>(dialog, q("confirmButton"))->text().isEmpty());
    // Pressing again while saving sends nothing more.
    QTest::keyClick(field(dialog, "nameField"), Qt::Key_Return);
    EXPECT_EQ(caller->calls.size(), 1);

    // Set while the call is already waiting, which works because the recorder reads it only after
    // the release.
    caller->failure = std::make_exception_ptr(BackStoreHttpException(400, q(R"({"errorCode":"USER_NOT_FOUND"})")));
    caller->letGo();
    // The failure reaches the dialog through its awaiting task, so the end of saving is waited
    // for, not assumed on return from letGo().
    ASSERT_TRUE(runUntil([&] { return !edit(dialog).saving(); }));
    // Built from the same exception by the application's own function, so the test checks that the
    // banner uses that text without fixing the wording.
    const QString expected = UserError::getAndLogErrorMsg(caller->failure);
    EXPECT_TRUE(shownIn(dialog, "errorBanner"));
    EXPECT_EQ(find<QLabel>(dialog, q("errorBannerText"))->text(), expected);
    for (const char *name : {"nameField", "descriptionField", "ownerField", "ownerEditButton", "cancelButton", "confirmButton"})
        EXPECT_TRUE(find<QWidget>(dialog, QLatin1String(name))->isEnabled()) << name;
    EXPECT_FALSE(shownIn(dialog, "confirmProgress"));
    // The edited name is still there, so the user can try again without typing it anew.
    EXPECT_EQ(field(dialog, "nameField")->text(), q("Renamed"));
    EXPECT_TRUE(dialog.isVisible());
    saveScreenshot(&dialog, q("edit-spreadsheet-failure"));

    // A retry clears the banner first and closes once the caller succeeds.
    caller->failure = nullptr;
    click(dialog, "confirmButton");
    EXPECT_FALSE(shownIn(dialog, "errorBanner"));
    caller->letGo();
    ASSERT_TRUE(opened.closed());
    // The failed attempt and the retry; the Enter pressed while saving added none.
    EXPECT_EQ(caller->calls.size(), 2);
}

// Uses the same recorder as the edit tests. The deletion callback receives only the spreadsheet's
// identifier, so `values` has one entry and `owner` stays empty.
class DeleteSpreadsheetDialogTest : public DialogTest {
protected:
    OpenedDialog<int> openDelete(const QString &name)
    {
        std::shared_ptr<Caller> recorder = caller;
        // The identifier is fixed to "42", which the failure test expects back in the recorded
        // call; the name serves for the question shown.
        auto *dialog = new DeleteSpreadsheetDialog(
            q("42"), name,
            [recorder](QString id) {
                recorder->calls.append({{id}, std::nullopt});
                return Caller::answer(recorder);
            },
            window.get());
        caller->dialog = dialog;
        // Opened as not dismissible, unlike the edit dialog, yet Escape still cancels it, as the
        // first test checks.
        auto opened = open(openOver(dialog, false), "deleteSpreadsheetDialog");
        if (opened.dialog)
            opened.dialog->activateWindow();
        return opened;
    }

    // Expects the widget to exist; a missing one is not reported as disabled.
    static bool enabled(QDialog &dialog, const char *name) { return find<QWidget>(dialog, QLatin1String(name))->isEnabled(); }
    static bool shownIn(QDialog &dialog, const char *name)
    {
        auto *widget = dialog.findChild<QWidget *>(QLatin1String(name));
        return widget && widget->isVisible();
    }

    std::shared_ptr<Caller> caller = std::make_shared<Caller>();
};

TEST_F(DeleteSpreadsheetDialogTest, AsksWithTheQuotedNameAndCancelDeletesNothing)
{
    showWindow();
    for (const auto &[language, title, question, warning] :
         {std::tuple{"en", "Delete Spreadsheet", "Are you sure you want to delete \"Budget\"?", "This action cannot be undone."},
          std::tuple{"fr", "Supprimer le tableur", "Êtes-vous sûr de vouloir supprimer \"Budget\" ?",
                     "Cette action ne peut pas être annulée."}}) {
        useLanguage(language);
        auto opened = openDelete(q("Budget"));
        ASSERT_NE(opened.dialog, nullptr);
        QDialog &dialog = *opened.dialog;
        EXPECT_EQ(find<QLabel>(dialog, q("dialogTitle"))->text(), q(title));
        EXPECT_EQ(find<QLabel>(dialog, q("dialogText"))->text(), q(question));
        EXPECT_EQ(find<QLabel>(dialog, q("irreversibleText"))->text(), q(warning));
        EXPECT_FALSE(shownIn(dialog, "errorBanner"));
        saveScreenshot(&dialog, q("delete-spreadsheet-") + q(language));
        // Escape is its "Cancel", as in every dialog.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        ASSERT_TRUE(opened.closed());
        // Escape ends with the same result code as a cancelled edit, and the callback was not
        // reached.
        EXPECT_EQ(opened.answer(), int(QDialog::Rejected));
        EXPECT_TRUE(caller->calls.isEmpty());
    }
}

TEST_F(DeleteSpreadsheetDialogTest, AFailureShowsItsOwnTextAndARetryClearsItFirst)
{
    showWindow();
    // Holds both the first attempt and the retry, so that the disabled buttons can be checked each
    // time.
    caller->hold = true;
    auto opened = openDelete(q("Budget"));
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;
    click(dialog, "deleteButton");
    ASSERT_EQ(caller->calls.size(), 1);
    EXPECT_EQ(caller->calls[0].values, QStringList{q("42")});
    EXPECT_FALSE(enabled(dialog, "deleteButton"));
    EXPECT_FALSE(enabled(dialog, "cancelButton"));
    EXPECT_TRUE(shownIn(dialog, "deleteProgress"));

    caller->failure = std::make_exception_ptr(BackStoreHttpException(500));
    caller->letGo();
    // The delete button being enabled again marks the end of the attempt; the banner and the
    // progress indicator are checked after that.
    ASSERT_TRUE(runUntil([&] { return enabled(dialog, "deleteButton"); }));
    EXPECT_TRUE(enabled(dialog, "cancelButton"));
    EXPECT_FALSE(shownIn(dialog, "deleteProgress"));
    EXPECT_TRUE(shownIn(dialog, "errorBanner"));
    // In a test run the banner carries the exception's own text, here with the status 500 given
    // above.
    EXPECT_EQ(find<QLabel>(dialog, q("errorBannerText"))->text(), q("status code : 500"));
    saveScreenshot(&dialog, q("delete-spreadsheet-failure"));

    caller->failure = nullptr;
    click(dialog, "deleteButton");
    EXPECT_FALSE(shownIn(dialog, "errorBanner"));
    EXPECT_FALSE(enabled(dialog, "deleteButton"));
    caller->letGo();
    ASSERT_TRUE(opened.closed());
    // The accept() in Caller::answer() produces this code, so the dialog closed through the
    // caller's success and not by a cancel.
    EXPECT_EQ(opened.answer(), int(QDialog::Accepted));
    EXPECT_EQ(caller->calls.size(), 2);
}

// Outside test runs the banner shows the user's message in the user's language, never the
// failure's own text.
TEST_F(DeleteSpreadsheetDialogTest, AFailureShowsTheUsersMessageInTheUsersLanguage)
{
    showWindow();
    for (const auto &[language, expected] : {std::pair{"en", "Server error code: 500"},
                                             std::pair{"fr", "Code d'erreur du serveur : 500"}}) {
        useLanguage(language);
        // Switches off the test-run behaviour, under which the banner would show the raw failure
        // as in the test above.
        TestRun::setForTesting(false);
        auto opened = openDelete(q("Budget"));
        ASSERT_NE(opened.dialog, nullptr);
        QDialog &dialog = *opened.dialog;
        // `hold` is false here, so the answer fails without waiting for a release.
        caller->failure = std::make_exception_ptr(BackStoreHttpException(500));
        click(dialog, "deleteButton");
        // The result is kept and asserted only after the flag is restored, because a failing
        // ASSERT leaves the function at once and would skip the restoring line.
        const bool shown = runUntil([&] { return shownIn(dialog, "errorBanner"); });
        TestRun::setForTesting(true);
        ASSERT_TRUE(shown);
        EXPECT_EQ(find<QLabel>(dialog, q("errorBannerText"))->text(), q(expected));
        saveScreenshot(&dialog, q("delete-spreadsheet-failure-") + q(language));
        // After a failure the dialog is still open and its cancel button works, so each round ends
        // by closing it.
        click(dialog, "cancelButton");
        ASSERT_TRUE(opened.closed());
    }
}

} // namespace
