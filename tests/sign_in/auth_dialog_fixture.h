#pragma once

// Drives the sign-in dialog headless against the local service: widgets found by object name,
// typed into and clicked with Qt Test, the language chosen through the home screen's hooks.

#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"
#include "sign_in/auth_dialog.h"
#include "store/back/impl/cloud/cloud_user_service.h"
#include "store/back/impl/cloud/helper/cloud_fixture.h"
#include "support/fake_shell_hooks.h"
#include "support/widget_lookup.h"
#include "utils/secure_store.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <memory>
#include <utility>
#include <vector>

namespace tabulon::test {

// What the dialog's onLogin received; `fail` makes the next calls fail as a refused log-in.
struct LoginCalls {
    std::vector<std::pair<QString, QString>> calls;
    bool fail = false;
};

inline QCoro::Task<> recordLogin(std::shared_ptr<LoginCalls> record, QString login, QString password)
{
    record->calls.emplace_back(login, password);
    if (record->fail)
        throw LoginFailedException();
    co_return;
}

class AuthDialogTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        store = std::make_shared<MemorySecureStore>();
        CloudUserService::setDefaultStoreForTesting(store);
        useLanguage("en");
    }

    void TearDown() override
    {
        CloudUserService::setDefaultStoreForTesting(nullptr);
        CloudServiceTest::TearDown();
    }

    void useLanguage(const std::string &language)
    {
        hooks->activeLocalizations = language == "fr" ? static_cast<const AppLocalizations *>(&french) : &english;
    }

    // A config whose onLogin records into `logins`.
    AuthDialog::Config config(AuthMode mode = AuthMode::signIn)
    {
        AuthDialog::Config c;
        c.initialMode = mode;
        c.onLogin = [record = logins](QString login, QString password) { return recordLogin(record, login, password); };
        return c;
    }

    // The dialog opened as its openers do, after its first frame.
    static std::unique_ptr<AuthDialog> open(AuthDialog::Config c)
    {
        auto dialog = std::make_unique<AuthDialog>(std::move(c));
        dialog->open();
        QCoreApplication::processEvents();
        return dialog;
    }

    static QString textOf(const QWidget &root, const char *name)
    {
        const auto *widget = findWidget(root, name);
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            return label->text();
        if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
            return button->text();
        if (const auto *field = qobject_cast<const QLineEdit *>(widget))
            return field->text();
        return {};
    }

    // Every text the dialog shows (labels, buttons, field hints), sorted.
    static QStringList visibleTexts(const QWidget &root)
    {
        QStringList texts;
        for (const auto *label : root.findChildren<QLabel *>())
            if (label->isVisibleTo(&root) && !label->text().isEmpty())
                texts.append(label->text());
        for (const auto *button : root.findChildren<QAbstractButton *>())
            if (button->isVisibleTo(&root) && !button->text().isEmpty())
                texts.append(button->text());
        for (const auto *field : root.findChildren<QLineEdit *>())
            if (field->isVisibleTo(&root) && !field->placeholderText().isEmpty())
                texts.append(field->placeholderText());
        texts.sort();
        return texts;
    }

    static void type(const QWidget &root, const char *field, const QString &text)
    {
        auto *edit = findWidget<QLineEdit>(root, field);
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    static void click(const QWidget &root, const char *name)
    {
        QTest::mouseClick(findWidget(root, name), Qt::LeftButton);
    }

    static bool waitIdle(const AuthDialog &dialog)
    {
        return runUntil([&] { return !dialog.isBusy(); });
    }

    // A sign-up started at the service for a fresh address; its verification token.
    static std::pair<QString, QString> pendingSignUp()
    {
        static int count = 0;
        const auto address = "pending" + std::to_string(++count) + "@example.com";
        const auto email = QString::fromStdString(address);
        runTask(AuthService().signup(email, QStringLiteral("en")));
        return {email, QString::fromStdString(LocalService::linkToken(service().outboxLinks(address).back()))};
    }

    // A password-reset link for the user; its token.
    static QString resetToken(const LocalService::User &user)
    {
        runTask(AuthService().forgotPassword(QString::fromStdString(user.email), QStringLiteral("en")));
        return QString::fromStdString(LocalService::linkToken(service().outboxLinks(user.email).back()));
    }

    ScopedFakeShellHooks hooks;
    AppLocalizationsEn english;
    AppLocalizationsFr french;
    std::shared_ptr<MemorySecureStore> store;
    std::shared_ptr<LoginCalls> logins = std::make_shared<LoginCalls>();
};

} // namespace tabulon::test
