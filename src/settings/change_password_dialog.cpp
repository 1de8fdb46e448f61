/*
 * Collects the current password, a new one and its confirmation, and sends the change through the
 * cloud account's user service. open creates the dialog and waits for it to close. A press of the
 * change button starts _handleChangePassword, which runs validate, locks the form with setLoading,
 * awaits the request, then shows the failure or closes the dialog. The dialog can be destroyed
 * while either coroutine waits, so both hold it through a QPointer and test it before touching it
 * again. m_loading is raised before the request and lowered only after a failure, which keeps a
 * second request from starting.
 */
#include "settings/change_password_dialog.h"

#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "store/back/impl/cloud/cloud_stub.h"
#include "store/back/impl/cloud/helper/user_service.h"
#include "utils/async.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/snack_bar.h"
#include "ui_kit/theme.h"
#include "ui_kit/theme_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

QIcon iconOf(const char *shapes, const QColor &color = QColor(material::grey700))
{
    return QIcon(lineIcon(shapes, color, 20, 2.0));
}

// Taking the parameters by value lets the coroutine frame own them across the wait. An exception
// from the service leaves through the co_await and reaches the caller's try block.
QCoro::Task<> changePassword(CloudStub stub, QString current, QString next)
{
    // Named before the co_await: g++ 12 may destroy a lambda temporary there twice.
    auto operation = [stub, current, next] { return stub.getUserService().changePassword(current, next); };
    co_await stub.callService(std::move(operation));
}

} // namespace

ChangePasswordDialog::ChangePasswordDialog(std::shared_ptr<CloudAccount> account, QWidget *parent)
    : QDialog(parent)
    , m_account(std::move(account))
{
    setObjectName(QStringLiteral("changePasswordDialog"));
    const QString title = tr2(QStringLiteral("Change Password"), QStringLiteral("Modifier le mot de passe"));
    setWindowTitle(title);
    setMaximumSize(450, 600);
    setMinimumWidth(400);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The dialog's height is capped at 600, so the form scrolls once wrapped messages make it
    // taller than that.
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    scroll->setWidget(content);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(8);

    QLabel *titleLabel = makeDialogTitle(title, content, {.weight = QFont::Bold});
    layout->addWidget(titleLabel);
    layout->addSpacing(8);

    m_current = addField(layout, "currentPassword", tr2(QStringLiteral("Current Password"), QStringLiteral("Mot de passe actuel")),
                         line_icons::lockOpen);
    m_new = addField(layout, "newPassword", tr2(QStringLiteral("New Password"), QStringLiteral("Nouveau mot de passe")),
                     line_icons::lock, tr2(QStringLiteral("8 characters minimum"), QStringLiteral("8 caractères minimum")));
    m_confirm = addField(layout, "confirmPassword",
                         tr2(QStringLiteral("Confirm New Password"), QStringLiteral("Confirmer le nouveau mot de passe")),
                         line_icons::lock);

    m_errorText = new QLabel(content);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    m_errorText->setWordWrap(true);
    setTextStyle(m_errorText, labelStyles::error);
    m_errorText->hide();
    layout->addWidget(m_errorText);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr2(QStringLiteral("Cancel"), QStringLiteral("Annuler")), content);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a dialog are autoDefault unless told otherwise. With it off on both buttons,
    // Enter in a field presses neither of them.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    m_change = new QPushButton(tr2(QStringLiteral("Change password"), QStringLiteral("Modifier")), content);
    m_change->setObjectName(QStringLiteral("changePasswordButton"));
    m_change->setAutoDefault(false);
    // The width is fixed while the label is still there: setLoading empties the text, and without
    // this minimum the button could shrink around the progress bar and move its neighbour.
    m_change->setMinimumWidth(m_change->sizeHint().width());
    auto *inButton = new QHBoxLayout(m_change);
    inButton->setContentsMargins(0, 0, 0, 0);
    m_progress = new QProgressBar(m_change);
    m_progress->setObjectName(QStringLiteral("changePasswordProgress"));
    // An equal minimum and maximum turn the bar into a busy indicator, as no amount of progress is
    // known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(40, 6);
    m_progress->hide();
    inButton->addWidget(m_progress, 0, Qt::AlignCenter);
    // `this` becomes the QPointer parameter, which lives in the coroutine frame and so can report
    // later that the dialog has gone.
    connect(m_change, &QPushButton::clicked, this, [this] { spawn(_handleChangePassword(this)); });
    buttons->addWidget(m_change);
    layout->addLayout(buttons);

    m_current.edit->setFocus();
}

// The object names are built from `name`: "newPassword" gives "newPasswordField",
// "newPasswordEye", "newPasswordHelp" and "newPasswordError". The widgets belong to their Qt
// parent; the returned Field only points at them.
ChangePasswordDialog::Field ChangePasswordDialog::addField(QVBoxLayout *layout, const char *name, const QString &label,
                                                           const char *icon, const QString &help)
{
    Field field;
    const QString base = QString::fromLatin1(name);
    field.edit = new QLineEdit(this);
    field.edit->setObjectName(base + QStringLiteral("Field"));
    field.edit->setPlaceholderText(label);
    field.edit->setAccessibleName(label);
    field.edit->setEchoMode(QLineEdit::Password);
    field.edit->addAction(iconOf(icon), QLineEdit::LeadingPosition);
    field.edit->setMinimumHeight(36);

    field.eye = new QToolButton(this);
    field.eye->setObjectName(base + QStringLiteral("Eye"));
    field.eye->setAutoRaise(true);
    field.eye->setIcon(iconOf(line_icons::eyeOff));
    // The lambda outlives `field`, which is local to this call, so it captures copies of the two
    // pointers.
    QLineEdit *edit = field.edit;
    QToolButton *eye = field.eye;
    connect(field.eye, &QToolButton::clicked, this, [edit, eye] {
        // `hidden` is the state to switch to, not the present one. A field in Password mode gives
        // false, so the text becomes readable and the icon `eye`; the next click gives true and
        // restores both.
        const bool hidden = edit->echoMode() != QLineEdit::Password;
        edit->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
        eye->setIcon(iconOf(hidden ? line_icons::eyeOff : line_icons::eye));
    });

    auto *row = new QHBoxLayout();
    row->addWidget(field.edit, 1);
    row->addWidget(field.eye);
    layout->addLayout(row);

    if (!help.isEmpty()) {
        auto *helpLabel = new QLabel(help, this);
        helpLabel->setObjectName(base + QStringLiteral("Help"));
        setTextStyle(helpLabel, labelStyles::caption);
        layout->addWidget(helpLabel);
    }

    field.error = new QLabel(this);
    field.error->setObjectName(base + QStringLiteral("Error"));
    field.error->setWordWrap(true);
    setTextStyle(field.error, labelStyles::fieldError);
    field.error->hide();
    layout->addWidget(field.error);
    return field;
}

bool ChangePasswordDialog::validate()
{
    // An empty message hides the label, so a complaint from an earlier press goes away once its
    // field passes.
    const auto show = [](const Field &field, const QString &message) {
        field.error->setText(message);
        field.error->setVisible(!message.isEmpty());
        return message.isEmpty();
    };
    const QString current = m_current.edit->text();
    const QString next = m_new.edit->text();
    const QString confirm = m_confirm.edit->text();
    // The results are joined with `&=`, which does not short-circuit, so one press updates the
    // three messages together. An empty current password with "abc" and "abd" shows all three and
    // returns false. For the length, 7 units fail and 8 pass.
    bool valid = show(m_current, current.isEmpty() ? tr2(QStringLiteral("Please enter your current password"),
                                                         QStringLiteral("Veuillez entrer votre mot de passe actuel"))
                                                   : QString());
    // QString::size counts UTF-16 code units, as the rule does.
    valid &= show(m_new, next.size() < kMinimumLength
                             ? tr2(QStringLiteral("Password must be at least 8 characters"),
                                   QStringLiteral("Le mot de passe doit contenir au moins 8 caractères"))
                             : QString());
    // An empty confirmation is reported as missing, even when the new password is empty too.
    // Otherwise the comparison is exact: case counts and nothing is trimmed.
    QString confirmMessage;
    if (confirm.isEmpty())
        confirmMessage = tr2(QStringLiteral("Please confirm your new password"),
                             QStringLiteral("Veuillez confirmer votre nouveau mot de passe"));
    else if (confirm != next)
        confirmMessage = tr2(QStringLiteral("Passwords do not match"), QStringLiteral("Les mots de passe ne correspondent pas"));
    valid &= show(m_confirm, confirmMessage);
    return valid;
}

// Locks or unlocks the form as a whole. The fields keep their text while disabled, so a failed
// attempt can be corrected and sent again.
void ChangePasswordDialog::setLoading(bool loading)
{
    m_loading = loading;
    for (const Field *field : {&m_current, &m_new, &m_confirm}) {
        field->edit->setEnabled(!loading);
        field->eye->setEnabled(!loading);
    }
    m_cancel->setEnabled(!loading);
    m_change->setEnabled(!loading);
    m_change->setText(loading ? QString() : tr2(QStringLiteral("Change password"), QStringLiteral("Modifier")));
    m_progress->setVisible(loading);
}

void ChangePasswordDialog::setErrorText(const QString &text)
{
    m_errorText->setText(text);
    m_errorText->setVisible(!text.isEmpty());
}

QCoro::Task<> ChangePasswordDialog::_handleChangePassword(QPointer<ChangePasswordDialog> self)
{
    // The order matters: the pointer is tested before it is used, and a request under way returns
    // before validate can touch the messages.
    if (!self || self->m_loading || !self->validate())
        co_return;
    self->setLoading(true);
    self->setErrorText(QString());
    // What the request needs is copied out before the wait, because the fields may no longer exist
    // when it ends.
    const CloudStub stub(self->m_account);
    const QString current = self->m_current.edit->text();
    const QString next = self->m_new.edit->text();
    // The exception is kept and dealt with after the try block, so that one test of `self` guards
    // both outcomes.
    std::exception_ptr failure;
    try {
        co_await changePassword(stub, current, next);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        self->setErrorText(UserError::getAndLogErrorMsg(failure));
        self->setLoading(false);
        co_return;
    }
    // The message goes on the parent when there is one, because the dialog itself closes in the
    // next statement.
    SnackBar::show(self->parentWidget() ? self->parentWidget() : self.data(),
                   tr2(QStringLiteral("Password changed successfully"), QStringLiteral("Mot de passe modifié avec succès")),
                   SnackBar::Kind::success);
    self->accept();
}

QCoro::Task<> ChangePasswordDialog::open(QWidget *parent, std::shared_ptr<CloudAccount> account)
{
    // The parent owns the dialog and may destroy it during the wait; the QPointer then turns null
    // and the deletion below is skipped. deleteLater leaves the dialog intact until control is
    // back in the event loop, since this coroutine may resume from inside the dialog's own
    // closing.
    QPointer<ChangePasswordDialog> dialog = new ChangePasswordDialog(std::move(account), parent);
    co_await showDialog(dialog, true);
    if (dialog)
        dialog->deleteLater();
}

} // namespace tabulon
