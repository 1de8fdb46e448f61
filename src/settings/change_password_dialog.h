#pragma once

// The signed-in user's change of password: the current password, the new one (8 UTF-16 units at
// least) and its confirmation, checked only when "Change password" is pressed; the change goes
// through the account gateway, and the dialog closes itself with a green snack bar once the
// service has accepted it. A failure shows its message in the dialog, which keeps what was typed.
// Dismissible: Escape and the window's close button close it (a change under way still completes
// at the service and shows nothing). Screens library.

#include <QDialog>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tabulon {

class CloudAccount;

class ChangePasswordDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMinimumLength = 8;

    // Object names: "currentPasswordField", "newPasswordField", "confirmPasswordField", each with
    // its eye button ("…Eye") and its message ("…Error"); "errorText"; "cancelButton" and
    // "changePasswordButton" (with "changePasswordProgress" while sending).
    explicit ChangePasswordDialog(std::shared_ptr<CloudAccount> account, QWidget *parent = nullptr);

    // Opens the dialog over `parent` and completes once it has closed, in whatever way.
    static QCoro::Task<> open(QWidget *parent, std::shared_ptr<CloudAccount> account);

    bool loading() const { return m_loading; }

private:
    struct Field {
        QLineEdit *edit = nullptr;
        QToolButton *eye = nullptr;
        QLabel *error = nullptr;
    };

    // The field's row (the field and its eye), its help text when given and its message.
    Field addField(QVBoxLayout *layout, const char *name, const QString &label, const char *icon,
                   const QString &help = {});
    // Shows each field's message; true when all three pass.
    bool validate();
    void setLoading(bool loading);
    void setErrorText(const QString &text);
    static QCoro::Task<> _handleChangePassword(QPointer<ChangePasswordDialog> self);

    std::shared_ptr<CloudAccount> m_account;
    Field m_current;
    Field m_new;
    Field m_confirm;
    QLabel *m_errorText = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_change = nullptr;
    QProgressBar *m_progress = nullptr;
    bool m_loading = false;
};

} // namespace tabulon
