/*
 * Drives the confirm and notice dialogs through real clicks and key presses and checks the answer
 * each one completes with. A dialog is already showing when ask() or showNotice() returns its
 * task, so a test finds it among the window's children, answers it, and only then runs the task
 * for the result. A dialog that was answered can remain a child of the window for a while, which
 * is why lookups in a window used more than once go by visibility.
 */
#include "ui_kit/confirm_dialog.h"

#include "l10n/app_localizations_fr.h"
#include "support/fake_shell_hooks.h"
#include "support/run_task.h"
#include "support/screenshot.h"
#include "utils/async.h"

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace tabulon;
using tabulon::test::runTask;
using tabulon::test::runUntil;

namespace {

// The ways a user can end the dialog; only the first may give true.
enum class Answer { confirm, cancel, escape, windowClose };

// Opens the dialog, answers it as `answer` once it shows, and gives what ask() completed with.
bool answerConfirm(QWidget *parent, Answer answer, bool dismissible = true)
{
    auto task = ConfirmDialog::ask(parent, {QStringLiteral("Delete spreadsheet"), QStringLiteral("It goes for good."),
                                            QStringLiteral("Delete"), QColor(Qt::red), dismissible});
    ConfirmDialog *dialog = nullptr;
    // Earlier calls on the same window may have left hidden dialogs behind, so the visible one is
    // the one just opened.
    for (auto *candidate : parent->window()->findChildren<ConfirmDialog *>())
        if (candidate->isVisible())
            dialog = candidate;
    // An ASSERT can't be used in a function that returns a value, so the failure is recorded here
    // and the function leaves by hand.
    EXPECT_NE(dialog, nullptr);
    if (!dialog)
        return false;
    switch (answer) {
    case Answer::confirm:
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        break;
    case Answer::cancel:
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        break;
    case Answer::escape:
        QTest::keyClick(dialog, Qt::Key_Escape);
        break;
    case Answer::windowClose:
        dialog->close();
        break;
    }
    // The answer is already given by now; this only lets the task finish and hands over its
    // result.
    return runTask(std::move(task));
}

} // namespace

TEST(ConfirmDialogTest, TrueOnlyForItsConfirmButton)
{
    QMainWindow window;
    window.resize(1024, 720);
    window.show();
    EXPECT_TRUE(answerConfirm(&window, Answer::confirm));
    for (const Answer answer : {Answer::cancel, Answer::escape, Answer::windowClose})
        EXPECT_FALSE(answerConfirm(&window, answer)) << int(answer);
    // Answered dialogs must also go away, not just hide. Their removal may take some turns of the
    // event loop, so this waits for it.
    ASSERT_TRUE(runUntil([&] { return window.findChildren<ConfirmDialog *>().isEmpty(); }));
}

TEST(ConfirmDialogTest, NotDismissibleIgnoresTheWindowCloseAndEscapeIsItsCancel)
{
    QMainWindow window;
    window.show();
    auto task = ConfirmDialog::ask(&window, {QStringLiteral("Title"), QStringLiteral("Text"), QStringLiteral("Go"),
                                             QColor(Qt::red), false});
    // A QPointer turns null when the dialog is destroyed, so the last check can be made whether
    // the dialog is hidden or already gone.
    QPointer<ConfirmDialog> dialog = window.findChild<ConfirmDialog *>();
    ASSERT_NE(dialog, nullptr);
    // The close request must leave the dialog open and its task unanswered, so that the Escape
    // below is what completes it with false.
    dialog->close();
    EXPECT_TRUE(dialog->isVisible());
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(runTask(std::move(task)));
    EXPECT_FALSE(dialog && dialog->isVisible());
}

TEST(ConfirmDialogTest, CancelTextFollowsTheLanguage)
{
    test::ScopedFakeShellHooks hooks;
    AppLocalizationsFr french;
    hooks->activeLocalizations = &french;
    QMainWindow window;
    window.show();
    // The colour and the dismissible flag are left out and take their defaults.
    auto task = ConfirmDialog::ask(&window, {QStringLiteral("Supprimer"), QStringLiteral("Sûr ?"),
                                             QStringLiteral("Supprimer")});
    auto *dialog = window.findChild<ConfirmDialog *>();
    ASSERT_NE(dialog, nullptr);
    // The caller never passes this text: it comes from the active localizations, unlike the
    // dialog's own text checked next.
    EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->text(), QStringLiteral("Annuler"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("dialogText"))->text(), QStringLiteral("Sûr ?"));
    // Taken before reject(), while the dialog is still on screen.
    test::saveScreenshot(dialog, QStringLiteral("french"));
    dialog->reject();
    EXPECT_FALSE(runTask(std::move(task)));
}

// Escape closes every notice: a dismissible one as dismissed, one that must be answered as its
// "OK" does.
TEST(NoticeDialogTest, OkClosesItWithTrueAndEscapeClosesItAsDismissedOrAsOk)
{
    QMainWindow window;
    window.show();
    for (const bool dismissible : {false, true}) {
        auto task = showNotice(&window, QStringLiteral("Create your first sheet"), QStringLiteral("Text"), dismissible);
        QDialog *dialog = nullptr;
        for (auto *candidate : window.findChildren<QDialog *>(QStringLiteral("noticeDialog")))
            if (candidate->isVisible())
                dialog = candidate;
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(),
                  QStringLiteral("Create your first sheet"));
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Escape gives true for the notice that must be answered, as its OK would, and false for
        // the dismissible one.
        EXPECT_EQ(runTask(std::move(task)), !dismissible);
        EXPECT_FALSE(dialog->isVisible());
    }
    // Dismissible on purpose: here Escape gives false, so a true result can only be the button's
    // doing.
    auto task = showNotice(&window, QStringLiteral("Create your first sheet"), QStringLiteral("Text"), true);
    QDialog *dialog = nullptr;
    for (auto *candidate : window.findChildren<QDialog *>(QStringLiteral("noticeDialog")))
        if (candidate->isVisible())
            dialog = candidate;
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
    EXPECT_TRUE(runTask(std::move(task)));
    EXPECT_FALSE(dialog->isVisible());
}
