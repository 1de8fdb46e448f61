/*
 * Drives the dialog that asks for a sheet label and runs a creation callback. Each test opens it
 * through openDialogWith with a shared Creation record, types into the field, and submits by
 * Enter, by the button or by submit(). The record holds the callback at its gate, so a test can
 * look at the busy dialog before firing the gate and reading the answer. The same record tells
 * which labels reached the callback and whether the creation ended, even after the dialog is gone.
 */
#include "data_editor/create_empty_sheet_dialog.h"

#include "column_dialogs_fixture.h"
#include "support/screenshot.h"

#include <stdexcept>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// What the page's creation saw and how it ends: it waits for `gate`, then fails with `failure`
// when one is set.
struct Creation {
    QStringList labels;
    OneShotEvent gate;
    std::exception_ptr failure;
    int finished = 0;
};

// The record is taken by value so the coroutine's frame keeps it alive after the dialog closes.
// The label is noted before the first wait, so a test can read it right after Enter. `finished`
// goes up before the rethrow and so counts failed creations too.
QCoro::Task<> create(std::shared_ptr<Creation> creation, QString label)
{
    creation->labels.append(label);
    co_await creation->gate.wait();
    ++creation->finished;
    if (creation->failure)
        std::rethrow_exception(creation->failure);
}

class CreateEmptySheetDialogTest : public DialogTest {
protected:
    OpenedDialog<std::optional<QString>> openDialogWith(std::shared_ptr<Creation> creation)
    {
        return open(CreateEmptySheetDialog::ask(window.get(),
                                                [creation](QString label) { return create(creation, label); }),
                    "createEmptySheetDialog");
    }

    static void pressEnter(QDialog &dialog)
    {
        QTest::keyClick(find<QLineEdit>(dialog, q("sheetLabelField")), Qt::Key_Return);
        QCoreApplication::processEvents();
    }

    static bool idle(QDialog &dialog)
    {
        // idle and busy are not opposites: each wants the three controls and the progress mark to
        // agree, so a dialog caught half way between the two fails both.
        return find<QLineEdit>(dialog, q("sheetLabelField"))->isEnabled() &&
               find<QPushButton>(dialog, q("createButton"))->isEnabled() &&
               find<QPushButton>(dialog, q("cancelButton"))->isEnabled() && !widgetShown(dialog, "createProgress");
    }

    static bool busy(QDialog &dialog)
    {
        return !find<QLineEdit>(dialog, q("sheetLabelField"))->isEnabled() &&
               !find<QPushButton>(dialog, q("createButton"))->isEnabled() &&
               !find<QPushButton>(dialog, q("cancelButton"))->isEnabled() && widgetShown(dialog, "createProgress");
    }
};

TEST_F(CreateEmptySheetDialogTest, ALabelOfBlanksIsRefused)
{
    showWindow();
    auto creation = std::make_shared<Creation>();
    auto opened = openDialogWith(creation);
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;
    EXPECT_EQ(find<QLabel>(dialog, q("dialogTitle"))->text(), q("New sheet"));
    EXPECT_TRUE(find<QLineEdit>(dialog, q("sheetLabelField"))->hasFocus());
    // Three blanks trim to nothing. Enter and the button are both tried, and neither may reach the
    // callback.
    QTest::keyClicks(find<QLineEdit>(dialog, q("sheetLabelField")), q("   "));
    pressEnter(dialog);
    EXPECT_EQ(message(dialog, "sheetLabelError"), q("The sheet label must be set"));
    click(dialog, "createButton");
    EXPECT_TRUE(creation->labels.isEmpty());
    EXPECT_TRUE(idle(dialog));
    EXPECT_FALSE(opened.outcome->finished);
}

TEST_F(CreateEmptySheetDialogTest, CreatesFromTheTrimmedLabelAndIgnoresASecondEnter)
{
    showWindow();
    auto creation = std::make_shared<Creation>();
    auto opened = openDialogWith(creation);
    ASSERT_NE(opened.dialog, nullptr);
    auto &dialog = *qobject_cast<CreateEmptySheetDialog *>(opened.dialog);
    QTest::keyClicks(find<QLineEdit>(dialog, q("sheetLabelField")), q(" x "));
    pressEnter(dialog);
    EXPECT_EQ(creation->labels, QStringList{q("x")});
    EXPECT_TRUE(busy(dialog));
    EXPECT_TRUE(find<QPushButton>(dialog, q("createButton"))->text().isEmpty());
    pressEnter(dialog);
    // submit() is called directly because it does not pass through the disabled field or button.
    // The list of labels still holds one "x", so the dialog itself ignores a second submission
    // while busy.
    dialog.submit();
    EXPECT_EQ(creation->labels, QStringList{q("x")});
    EXPECT_FALSE(opened.outcome->finished);

    creation->gate.fire();
    ASSERT_TRUE(opened.closed());
    EXPECT_EQ(opened.answer(), std::optional(q("x")));
}

TEST_F(CreateEmptySheetDialogTest, AFailureShowsInTheDialogWhichStaysOpenForAnotherTry)
{
    showWindow();
    auto creation = std::make_shared<Creation>();
    creation->failure = std::make_exception_ptr(std::runtime_error("the service refused the sheet"));
    // Fired before the dialog opens: the creation finds its gate already open and fails without a
    // further step from the test.
    creation->gate.fire();
    auto opened = openDialogWith(creation);
    ASSERT_NE(opened.dialog, nullptr);
    auto &dialog = *qobject_cast<CreateEmptySheetDialog *>(opened.dialog);
    QTest::keyClicks(find<QLineEdit>(dialog, q("sheetLabelField")), q("Clients"));
    click(dialog, "createButton");
    ASSERT_TRUE(runUntil([&] { return dialog.errorText().has_value(); }));
    EXPECT_TRUE(widgetShown(dialog, "errorBox"));
    EXPECT_TRUE(find<QLabel>(dialog, q("errorText"))->text().contains(q("the service refused the sheet")));
    EXPECT_EQ(find<QLineEdit>(dialog, q("sheetLabelField"))->text(), q("Clients"));
    EXPECT_TRUE(idle(dialog));
    saveScreenshot(&dialog, q("new-sheet-dialog-error"));

    // A new try clears the message at once and, this time, succeeds.
    creation->failure = nullptr;
    // A fired gate stays open, so the second try needs a new one, set before Enter. With the old
    // gate the creation could end before busy() is checked.
    creation->gate = OneShotEvent();
    pressEnter(dialog);
    EXPECT_FALSE(widgetShown(dialog, "errorBox"));
    EXPECT_EQ(dialog.errorText(), std::nullopt);
    EXPECT_TRUE(busy(dialog));
    creation->gate.fire();
    ASSERT_TRUE(opened.closed());
    EXPECT_EQ(opened.answer(), std::optional(q("Clients")));
    EXPECT_EQ(creation->labels, (QStringList{q("Clients"), q("Clients")}));
}

TEST_F(CreateEmptySheetDialogTest, ClosedWhileBusyTheCreationRunsOnAndChangesNothing)
{
    showWindow();
    for (const bool fails : {false, true}) {
        auto creation = std::make_shared<Creation>();
        if (fails)
            creation->failure = std::make_exception_ptr(std::runtime_error("late failure"));
        auto opened = openDialogWith(creation);
        ASSERT_NE(opened.dialog, nullptr);
        // A QPointer turns null when its object is deleted, which is how the end of the test knows
        // the dialog is gone.
        QPointer<QDialog> dialog = opened.dialog;
        QTest::keyClicks(find<QLineEdit>(*dialog, q("sheetLabelField")), q("Late"));
        pressEnter(*dialog);
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(opened.closed());
        EXPECT_EQ(opened.answer(), std::nullopt);
        creation->gate.fire();
        // Both rounds can wait on the same count, since it is raised before the failure is thrown.
        ASSERT_TRUE(runUntil([&] { return creation->finished == 1; }));
        // deleteLater posts a DeferredDelete event that processEvents alone may leave waiting, so
        // it is sent explicitly before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog.isNull()) << fails;
    }
}

TEST_F(CreateEmptySheetDialogTest, FrenchTexts)
{
    useLanguage("fr");
    showWindow();
    // The gate is never fired: the empty label is refused and Cancel closes the dialog, so no
    // creation is needed.
    auto opened = openDialogWith(std::make_shared<Creation>());
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;
    EXPECT_EQ(find<QLabel>(dialog, q("dialogTitle"))->text(), q("Nouvelle feuille"));
    EXPECT_EQ(find<QPushButton>(dialog, q("createButton"))->text(), q("Créer"));
    pressEnter(dialog);
    EXPECT_EQ(message(dialog, "sheetLabelError"), q("Le libellé de la feuille doit être défini"));
    click(dialog, "cancelButton");
    ASSERT_TRUE(opened.closed());
    EXPECT_EQ(opened.answer(), std::nullopt);
}

} // namespace
