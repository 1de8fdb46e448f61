/*
 * Drives the copy dialog over a shown window and checks the result it completes with. Each test
 * opens it through openFor(), acts on the fields and buttons, waits for closed() and only then
 * reads answer(). That answer is empty when the dialog was cancelled, and otherwise holds the
 * trimmed name and the choice about permissions.
 */
#include "settings/copy_spreadsheet_dialog.h"

#include "data_editor/column_dialogs_fixture.h"
#include "support/screenshot.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

class CopySpreadsheetDialogTest : public DialogTest {
protected:
    // Starts the dialog and finds it by its object name. The `dialog` of the result is null when
    // it did not show, so tests assert it before use. Activating the window lets its fields hold
    // the keyboard focus, which the focus check and the key presses rely on.
    OpenedDialog<std::optional<CopySpreadsheetResult>> openFor(const QString &name, bool canCopyPermissions)
    {
        auto opened = open(CopySpreadsheetDialog::show(window.get(), name, canCopyPermissions), "copySpreadsheetDialog");
        if (opened.dialog)
            opened.dialog->activateWindow();
        return opened;
    }

    // Looked up afresh for each use, so no pointer outlives the dialog it came from.
    static QLineEdit *nameField(QDialog &dialog) { return find<QLineEdit>(dialog, q("copyNameField")); }
};

TEST_F(CopySpreadsheetDialogTest, ProposesTheNameInTheActiveLanguage)
{
    showWindow();
    for (const auto &[language, proposed, title] :
         {std::tuple{"en", "Copy of Budget", "Copy Spreadsheet"}, std::tuple{"fr", "Copie de Budget", "Copier la feuille de calcul"}}) {
        useLanguage(language);
        auto opened = openFor(q("Budget"), true);
        ASSERT_NE(opened.dialog, nullptr);
        EXPECT_EQ(nameField(*opened.dialog)->text(), q(proposed));
        EXPECT_TRUE(nameField(*opened.dialog)->hasFocus());
        EXPECT_EQ(find<QLabel>(*opened.dialog, q("dialogTitle"))->text(), q(title));
        saveScreenshot(opened.dialog, q("copy-dialog-") + q(language));
        click(*opened.dialog, "cancelButton");
        ASSERT_TRUE(opened.closed());
        // Cancelling gives no result at all, rather than one with an empty name.
        EXPECT_EQ(opened.answer(), std::nullopt);
    }
}

TEST_F(CopySpreadsheetDialogTest, AnEmptyOrBlankNameIsRefusedOnlyOnSubmit)
{
    showWindow();
    auto opened = openFor(q("Budget"), false);
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;
    // The second round runs in the same dialog, where the message of the first is already showing;
    // that is why the check before the press is limited to the empty text.
    for (const char *text : {"", "   "}) {
        typeInto(dialog, "copyNameField", q(text));
        // Typing validates nothing: the message comes with the first submit.
        if (*text == 0) {
            EXPECT_EQ(message(dialog, "copyNameError"), std::nullopt);
        }
        click(dialog, "copyButton");
        EXPECT_EQ(message(dialog, "copyNameError"), std::optional(q("Please enter a name"))) << text;
        EXPECT_TRUE(dialog.isVisible());
        // The refusal leaves the operation pending, so the caller has not been given an answer.
        EXPECT_FALSE(opened.outcome->finished);
    }
    saveScreenshot(&dialog, q("copy-dialog-refused"));
}

TEST_F(CopySpreadsheetDialogTest, EnterCopiesWithTheTrimmedNameAndTheOptionAsTicked)
{
    showWindow();
    for (const bool tick : {false, true}) {
        auto opened = openFor(q("Budget"), true);
        ASSERT_NE(opened.dialog, nullptr);
        // The option starts unticked in each new dialog, so the choice of an earlier round does
        // not carry over.
        EXPECT_FALSE(checked(*opened.dialog, "copyPermissionsCheck"));
        if (tick)
            click(*opened.dialog, "copyPermissionsCheck");
        // The blanks around the name are there to be removed: "  Plan  " must come back as "Plan".
        typeInto(*opened.dialog, "copyNameField", q("  Plan  "));
        QTest::keyClick(nameField(*opened.dialog), Qt::Key_Return);
        ASSERT_TRUE(opened.closed());
        const std::optional<CopySpreadsheetResult> result = opened.answer();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->name, q("Plan"));
        EXPECT_EQ(result->copyPermissions, tick);
    }
}

TEST_F(CopySpreadsheetDialogTest, WithoutTheRightNoOptionShowsAndNothingIsCopied)
{
    showWindow();
    auto opened = openFor(q("Budget"), false);
    ASSERT_NE(opened.dialog, nullptr);
    // The check box is not created at all, as opposed to hidden or disabled.
    EXPECT_EQ(opened.dialog->findChild<QCheckBox *>(q("copyPermissionsCheck")), nullptr);
    click(*opened.dialog, "copyButton");
    ASSERT_TRUE(opened.closed());
    const std::optional<CopySpreadsheetResult> result = opened.answer();
    ASSERT_TRUE(result.has_value());
    // The proposed name was left untouched, so it is accepted as it stands.
    EXPECT_EQ(result->name, q("Copy of Budget"));
    EXPECT_FALSE(result->copyPermissions);
}

TEST_F(CopySpreadsheetDialogTest, EscapeAndTheCloseButtonGiveNoResult)
{
    showWindow();
    {
        auto opened = openFor(q("Budget"), true);
        ASSERT_NE(opened.dialog, nullptr);
        QTest::keyClick(nameField(*opened.dialog), Qt::Key_Escape);
        ASSERT_TRUE(opened.closed());
        EXPECT_EQ(opened.answer(), std::nullopt);
    }
    {
        auto opened = openFor(q("Budget"), true);
        ASSERT_NE(opened.dialog, nullptr);
        // Closes the dialog through QWidget::close(), another path than the Escape key above, with
        // the same empty answer.
        opened.dialog->close();
        ASSERT_TRUE(opened.closed());
        EXPECT_EQ(opened.answer(), std::nullopt);
    }
}

} // namespace
