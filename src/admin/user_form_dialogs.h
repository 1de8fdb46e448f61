#pragma once

// The user list's create and modify dialogs. Neither closes by Escape or its window's close
// button; each checks its values when its confirm button is pressed, then hands them to the page,
// whose call answers with an error text (shown in the dialog's error box, the dialog staying open
// with what was typed) or with success (the dialog closes, accepted). While that call runs the
// fields and both buttons are disabled. Screens library.

#include "store/back/impl/cloud/helper/user_model.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tabulon {

// The shared frame: title, error box, fields, progress indicator and the two buttons.
class UserFormDialog : public QDialog {
    Q_OBJECT
public:
    bool submitting() const { return m_submitting; }
    QString errorText() const;

    // The user dialogs' check of an e-mail, trimmed: the message for an empty or malformed one,
    // else the empty text.
    static QString emailMessage(const QString &email);

protected:
    // Object names: "errorBox" with "errorText", "submitProgress", "cancelButton", `confirmName`.
    UserFormDialog(const char *objectName, const char *titleIcon, const QString &title, const char *confirmName,
                   const QString &confirmText, QWidget *parent);

    // A field named `name` with a leading icon, added above the progress indicator.
    QLineEdit *addField(const char *name, const QString &label, const char *icon, bool hidden);
    QVBoxLayout *fieldsLayout() const { return m_fields; }
    void setErrorText(const QString &text);
    void setSubmitting(bool submitting);

    // The values' check when the confirm button is pressed: the message of the first failure,
    // or the empty text.
    virtual QString check() const = 0;
    // Sends the values; an error text, or the empty text on success.
    virtual QCoro::Task<QString> send() = 0;

private:
    static QCoro::Task<> confirm(QPointer<UserFormDialog> self);

    QVBoxLayout *m_fields = nullptr;
    QWidget *m_errorBox = nullptr;
    QLabel *m_errorText = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_confirm = nullptr;
    QList<QWidget *> m_inputs;
    bool m_submitting = false;
};

class CreateUserDialog : public UserFormDialog {
    Q_OBJECT
public:
    struct Values {
        QString username;
        QString email;
        QString password;
    };
    // Gives an error text, or the empty text once the user is created.
    using Send = std::function<QCoro::Task<QString>(Values)>;

    // Fields "usernameField", "emailField", "passwordField", "confirmPasswordField"; "createButton".
    CreateUserDialog(Send send, QWidget *parent = nullptr);

    // The checks of a creation in their order: an empty e-mail, a malformed one, an empty
    // password, a confirmation that differs; the first failure's message or the empty text.
    static QString checkCreation(const QString &email, const QString &password, const QString &confirmation);

protected:
    QString check() const override;
    QCoro::Task<QString> send() override;

private:
    Send m_send;
    QLineEdit *m_username;
    QLineEdit *m_email;
    QLineEdit *m_password;
    QLineEdit *m_confirmation;
};

class ModifyUserDialog : public UserFormDialog {
    Q_OBJECT
public:
    // What changed: each value only when it differs from the user's (the password when typed).
    struct Changes {
        std::optional<QString> username;
        std::optional<QString> email;
        std::optional<QString> password;
        std::optional<QString> role;
    };
    // Gives an error text, or the empty text once the user is modified.
    using Send = std::function<QCoro::Task<QString>(Changes)>;

    // Fields "usernameField", "emailField", "passwordField", the drop-down "roleField" ("USER",
    // "ADMIN"); "saveButton".
    ModifyUserDialog(User user, Send send, QWidget *parent = nullptr);

    // The role without its first "ROLE_".
    static QString bareRole(const QString &role);

protected:
    QString check() const override;
    QCoro::Task<QString> send() override;

private:
    Changes changes() const;

    User m_user;
    Send m_send;
    QLineEdit *m_username;
    QLineEdit *m_email;
    QLineEdit *m_password;
    QComboBox *m_role;
};

} // namespace tabulon
