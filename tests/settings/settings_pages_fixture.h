#pragma once

// The spreadsheet settings pages as the options menu opens them: the real main window over a local
// service, a spreadsheet loaded and current, the page pushed on the window's navigator and driven
// with Qt Test clicks and keys.

#include "main/shell_fixture.h"
#include "support/utf8.h"
#include "support/widget_lookup.h"
#include "ui_kit/confirm_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>

#include <string>

namespace tabulon::test {


class SettingsPageTest : public ShellTest {
protected:
    // Signs `user` in, as a previous run left it, with `record` current and loaded.
    void openAs(const LocalService::User &user, const SpreadsheetStore &record)
    {
        storeSpreadsheets({record}, record.spreadSheetId);
        storeSignIn(user);
        start();
        ASSERT_TRUE(waitInitialised());
        ASSERT_TRUE(runUntil([&] { return state().currentStore != nullptr && state().account != nullptr; }, 30s));
        ASSERT_TRUE(runUntil([&] { return state().account->email() == QString::fromStdString(user.email); }, 30s));
    }

    // The service's first administrator as a user of the helpers.
    LocalService::User administrator()
    {
        LocalService::User admin;
        admin.email = service->adminEmail();
        admin.password = service->adminPassword();
        admin.token = service->adminToken();
        return admin;
    }

    // Pushes the page on the window's navigator, as the options menu does, and shows it.
    template <typename P>
    P *push(P *page)
    {
        spawn(window->navigator()->push(page));
        QPointer<P> shown(page);
        EXPECT_TRUE(runUntil([&] { return shown && shown->isVisible(); }));
        return page;
    }

    static void clickOn(QWidget *widget) { clickInView(widget); }

    static void typeInto(QLineEdit *field, const QString &text)
    {
        ASSERT_NE(field, nullptr);
        field->setFocus(Qt::MouseFocusReason);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    // The confirmation open over the window; nullptr when none opens in time.
    ConfirmDialog *waitConfirmation() const
    {
        ConfirmDialog *dialog = nullptr;
        runUntil([&] { return (dialog = shownDialog<ConfirmDialog>("confirmDialog")) != nullptr; });
        if (dialog)
            dialog->activateWindow();
        return dialog;
    }

    // Answers the confirmation open over the window and gives its text (empty when none opened).
    QString answerConfirmation(bool confirm) const
    {
        ConfirmDialog *dialog = waitConfirmation();
        if (!dialog)
            return {};
        const QString text = findWidget<QLabel>(*dialog, "dialogText")->text();
        QTest::mouseClick(findWidget<QPushButton>(*dialog, confirm ? "confirmButton" : "cancelButton"), Qt::LeftButton);
        QCoreApplication::processEvents();
        return text;
    }

    // The window's snack bar text when it shows, else an empty text.
    QString snackText() const
    {
        SnackBar *bar = SnackBar::of(window.get());
        return bar->isShowing() ? bar->text() : QString();
    }

    static std::string id(const SpreadsheetStore &record) { return record.spreadSheetId.toStdString(); }
};

} // namespace tabulon::test
