#pragma once

// The real main window over a local service, signed in from a stored sign-in, with the helpers
// that the account pages' tests share: the home screen's buttons, the page on top, the dialogs
// over the window and the service's log.

#include "main/shell_fixture.h"

#include "support/widget_lookup.h"

#include <QAbstractButton>
#include <QLineEdit>

namespace tabulon::test {

class AccountPagesTest : public ShellTest {
protected:
    // The service's first administrator, as a user to sign in.
    LocalService::User administrator() const
    {
        LocalService::User user;
        user.email = service->adminEmail();
        user.password = service->adminPassword();
        return user;
    }

    // The window, started signed in as `user` (the back-store type stored, no spreadsheet).
    void startSignedIn(const LocalService::User &user)
    {
        storeSpreadsheets();
        storeSignIn(user);
        start();
        ASSERT_TRUE(waitInitialised());
        ASSERT_TRUE(runUntil([&] { return state().account && state().backStoreReady && state().globalState->available(); }));
    }

    QWidget *homeWidget(const char *name) const { return window->home()->findChild<QWidget *>(QLatin1String(name)); }

    // The page on top of the stack, of that type; nullptr when another shows.
    template <typename T>
    T *top() const
    {
        return qobject_cast<T *>(window->navigator()->topPage());
    }

    // Clicks the named button of `root`; false when there is none or it is not enabled.
    static bool click(const QWidget &root, const char *name)
    {
        auto *button = root.findChild<QAbstractButton *>(QLatin1String(name));
        if (!button || !button->isEnabled() || !button->isVisibleTo(root.window()))
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    // Types the text into the named field of `root`, after emptying it.
    static void type(const QWidget &root, const char *name, const QString &text)
    {
        auto *field = findWidget<QLineEdit>(root, name);
        ASSERT_TRUE(field);
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }

    // The visible dialog of this object name, once it shows, made the active window as a person's
    // click would (keys then go to it, not to the page's shortcuts).
    QDialog *waitForDialog(const char *name)
    {
        EXPECT_TRUE(runUntil([&] { return shownDialog(name) != nullptr; })) << name;
        QDialog *dialog = shownDialog(name);
        if (dialog) {
            // The offscreen platform leaves the window below active (and its focus), which a
            // window manager would not.
            QApplication::setActiveWindow(dialog);
            EXPECT_EQ(QApplication::activeWindow(), dialog);
        }
        return dialog;
    }
    bool waitDialogGone(const char *name)
    {
        return runUntil([&] { return shownDialog(name) == nullptr; });
    }

    // The text of the window's snack bar; empty when none shows.
    QString snackText() const
    {
        SnackBar *bar = SnackBar::of(window.get());
        return bar && bar->isShowing() ? bar->text() : QString();
    }
    SnackBar::Kind snackKind() const { return SnackBar::of(window.get())->kind(); }
};

} // namespace tabulon::test
