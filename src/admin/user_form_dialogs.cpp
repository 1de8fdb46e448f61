/*
 * Builds the forms that create and modify a user, on a shared frame that owns the error box, the
 * progress bar and the submit sequence. A subclass constructor fills the frame through addField; a
 * press of the confirm button then runs confirm, which calls the subclass's check and, if that
 * finds nothing wrong, its send. Both answer with a text, and an empty text means success. While
 * send is awaited m_submitting is set and the inputs are disabled; the dialog may be destroyed in
 * that time, so confirm holds it only through a QPointer.
 */
#include "admin/user_form_dialogs.h"

#include "l10n/app_localizations.h"
#include "sign_in/auth_dialog.h"
#include "utils/async.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"
#include "ui_kit/theme_styles.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

QIcon iconOf(const char *shapes, const QColor &color = QColor(material::grey700))
{
    return QIcon(lineIcon(shapes, color, 20, 2.0));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The frame

UserFormDialog::UserFormDialog(const char *objectName, const char *titleIcon, const QString &title,
                               const char *confirmName, const QString &confirmText, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QLatin1String(objectName));
    setWindowTitle(title);
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);

    auto *titleRow = new QHBoxLayout();
    auto *icon = new QLabel(this);
    icon->setPixmap(lineIcon(titleIcon, QColor::fromRgba(material::deepPurple), 24, 2.0));
    titleRow->addWidget(icon);
    QLabel *titleLabel = makeDialogTitle(title, this);
    titleRow->addWidget(titleLabel, 1);
    layout->addLayout(titleRow);

    // The error box sits above the fields and starts hidden; setErrorText shows and hides it
    // together with its text.
    m_errorBox = new QFrame(this);
    m_errorBox->setObjectName(QStringLiteral("errorBox"));
    setLook(m_errorBox, Look::SoftErrorBox);
    auto *errorRow = new QHBoxLayout(m_errorBox);
    auto *errorIcon = new QLabel(m_errorBox);
    errorIcon->setPixmap(lineIcon(line_icons::error, QColor::fromRgba(material::red700), 20, 2.0));
    setLook(errorIcon, Look::Bare);
    errorRow->addWidget(errorIcon, 0, Qt::AlignTop);
    m_errorText = new QLabel(m_errorBox);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    m_errorText->setWordWrap(true);
    setTextStyle(m_errorText, labelStyles::error);
    errorRow->addWidget(m_errorText, 1);
    m_errorBox->hide();
    layout->addWidget(m_errorBox);

    // Still empty here: the subclass constructors fill this layout later, and its place in the
    // outer layout keeps their fields between the error box and the progress bar.
    m_fields = new QVBoxLayout();
    m_fields->setSpacing(10);
    layout->addLayout(m_fields);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("submitProgress"));
    // An empty range turns the bar into a busy indicator, since the length of the call is not
    // known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->hide();
    layout->addWidget(m_progress);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr2(QStringLiteral("Cancel"), QStringLiteral("Annuler")), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a QDialog are auto-default, so Enter in a field would press one of them.
    // Both buttons switch that off.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    m_confirm = new QPushButton(confirmText, this);
    m_confirm->setObjectName(QLatin1String(confirmName));
    m_confirm->setAutoDefault(false);
    // confirm reaches the virtual check and send only at a click, when the subclass is fully
    // constructed.
    connect(m_confirm, &QPushButton::clicked, this, [this] { spawn(confirm(this)); });
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);
}

// Fields appear in the order of the calls. Each is also kept in m_inputs, which is how
// setSubmitting finds it; a line edit added some other way would stay editable during a
// submission. The label doubles as tool tip and accessible name because a placeholder disappears
// once something is typed.
QLineEdit *UserFormDialog::addField(const char *name, const QString &label, const char *icon, bool hidden)
{
    auto *field = new QLineEdit(this);
    field->setObjectName(QLatin1String(name));
    field->setPlaceholderText(label);
    field->setAccessibleName(label);
    field->setToolTip(label);
    field->setMinimumHeight(36);
    field->addAction(iconOf(icon), QLineEdit::LeadingPosition);
    if (hidden)
        field->setEchoMode(QLineEdit::Password);
    m_fields->addWidget(field);
    m_inputs.append(field);
    return field;
}

QString UserFormDialog::errorText() const
{
    // isHidden tells whether the box itself was hidden, whereas isVisible would also be false
    // while the dialog is not on screen and would lose the message.
    return m_errorBox->isHidden() ? QString() : m_errorText->text();
}

QString UserFormDialog::emailMessage(const QString &email)
{
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty())
        return tr2(QStringLiteral("Email is required"), QStringLiteral("L'email est requis"));
    if (!AuthDialog::isValidEmail(trimmed))
        return tr2(QStringLiteral("Invalid email format"), QStringLiteral("Format d'email invalide"));
    return {};
}

void UserFormDialog::setErrorText(const QString &text)
{
    m_errorText->setText(text);
    m_errorBox->setVisible(!text.isEmpty());
}

void UserFormDialog::setSubmitting(bool submitting)
{
    m_submitting = submitting;
    for (QWidget *input : std::as_const(m_inputs))
        input->setEnabled(!submitting);
    // Combo boxes do not come through addField, so they are looked up among the children; this
    // covers the role box of ModifyUserDialog.
    for (QComboBox *box : findChildren<QComboBox *>())
        box->setEnabled(!submitting);
    m_cancel->setEnabled(!submitting);
    m_confirm->setEnabled(!submitting);
    m_progress->setVisible(submitting);
}

// Static and given a QPointer, so that nothing after the co_await relies on a this that may be
// gone.
QCoro::Task<> UserFormDialog::confirm(QPointer<UserFormDialog> self)
{
    if (!self || self->m_submitting)
        co_return;
    // The message of an earlier attempt goes first, so it is not left beside the progress bar of a
    // new one.
    self->setErrorText(QString());
    if (const QString problem = self->check(); !problem.isEmpty()) {
        self->setErrorText(problem);
        co_return;
    }
    self->setSubmitting(true);
    // Failures have to come back as text: an exception here would leave the coroutine before the
    // inputs are enabled again.
    const QString failure = co_await self->send();
    // A dialog whose page has gone shows nothing.
    if (!self)
        co_return;
    // On success the inputs stay disabled, so the closing dialog cannot submit twice.
    if (failure.isEmpty()) {
        self->accept();
        co_return;
    }
    self->setSubmitting(false);
    self->setErrorText(failure);
}

// ---------------------------------------------------------------------------------------------
// Create

CreateUserDialog::CreateUserDialog(Send send, QWidget *parent)
    : UserFormDialog("createUserDialog", line_icons::personAdd,
                     tr2(QStringLiteral("Create New User"), QStringLiteral("Créer un nouvel utilisateur")), "createButton",
                     tr2(QStringLiteral("Create"), QStringLiteral("Créer")), parent)
    , m_send(std::move(send))
{
    m_username = addField("usernameField", tr2(QStringLiteral("Username"), QStringLiteral("Nom d'utilisateur")),
                          line_icons::person, false);
    m_email = addField("emailField", QStringLiteral("Email"), line_icons::mail, false);
    // Only a hint to input methods such as on-screen keyboards; the format is checked by
    // emailMessage.
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_password = addField("passwordField", tr2(QStringLiteral("Password"), QStringLiteral("Mot de passe")),
                          line_icons::lock, true);
    m_confirmation = addField("confirmPasswordField",
                              tr2(QStringLiteral("Confirm Password"), QStringLiteral("Confirmer le mot de passe")),
                              line_icons::lockOpen, true);
}

// The passwords are compared exactly as typed, so "abc" and "abc " do not match. The username is
// not among the arguments, so an empty one raises no message here.
QString CreateUserDialog::checkCreation(const QString &email, const QString &password, const QString &confirmation)
{
    if (QString message = emailMessage(email); !message.isEmpty())
        return message;
    if (password.isEmpty())
        return tr2(QStringLiteral("Password is required"), QStringLiteral("Le mot de passe est requis"));
    if (password != confirmation)
        return tr2(QStringLiteral("Passwords do not match"), QStringLiteral("Les mots de passe ne correspondent pas"));
    return {};
}

QString CreateUserDialog::check() const
{
    return checkCreation(m_email->text(), m_password->text(), m_confirmation->text());
}

QCoro::Task<QString> CreateUserDialog::send()
{
    // Username and e-mail lose their outer blanks, the password keeps them.
    return m_send(Values{m_username->text().trimmed(), m_email->text().trimmed(), m_password->text()});
}

// ---------------------------------------------------------------------------------------------
// Modify

ModifyUserDialog::ModifyUserDialog(User user, Send send, QWidget *parent)
    : UserFormDialog("modifyUserDialog", line_icons::pencil,
                     tr2(QStringLiteral("Modify User"), QStringLiteral("Modifier l'utilisateur")), "saveButton",
                     tr2(QStringLiteral("Save"), QStringLiteral("Enregistrer")), parent)
    , m_user(std::move(user))
    , m_send(std::move(send))
{
    m_username = addField("usernameField", tr2(QStringLiteral("Username"), QStringLiteral("Nom d'utilisateur")),
                          line_icons::person, false);
    m_username->setText(m_user.username);
    m_email = addField("emailField", QStringLiteral("Email"), line_icons::mail, false);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_email->setText(m_user.email);
    // Starts empty, and empty means unchanged: changes() then leaves the password unset.
    m_password = addField("passwordField",
                          tr2(QStringLiteral("New Password (leave empty to keep current)"),
                              QStringLiteral("Nouveau mot de passe (laisser vide pour conserver l'actuel)")),
                          line_icons::lock, true);

    auto *roleRow = new QHBoxLayout();
    auto *roleIcon = new QLabel(this);
    roleIcon->setPixmap(lineIcon(line_icons::shield, QColor(material::grey700), 20, 2.0));
    roleRow->addWidget(roleIcon);
    auto *roleLabel = new QLabel(tr2(QStringLiteral("Role"), QStringLiteral("Rôle")), this);
    roleRow->addWidget(roleLabel);
    m_role = new QComboBox(this);
    m_role->setObjectName(QStringLiteral("roleField"));
    m_role->addItem(tr2(QStringLiteral("User"), QStringLiteral("Utilisateur")), QStringLiteral("USER"));
    m_role->addItem(tr2(QStringLiteral("Admin"), QStringLiteral("Administrateur")), QStringLiteral("ADMIN"));
    // The combo box stores bare roles as item data. "ROLE_ADMIN" is looked up as "ADMIN" and gives
    // index 1; "ROLE_GUEST" gives -1, so "GUEST" is added and selected at index 2.
    const QString role = bareRole(m_user.role);
    int index = m_role->findData(role);
    if (index < 0) {
        // A role this dialog does not offer stays selected, so that saving leaves it alone.
        m_role->addItem(role, role);
        index = m_role->count() - 1;
    }
    m_role->setCurrentIndex(index);
    roleRow->addWidget(m_role, 1);
    fieldsLayout()->addLayout(roleRow);
}

QString ModifyUserDialog::bareRole(const QString &role)
{
    QString bare = role;
    // The 5 is the length of "ROLE_". "ROLE_ADMIN" becomes "ADMIN", "ADMIN" stays as it is, and
    // the prefix is removed wherever it first occurs, so "X_ROLE_Y" becomes "X_Y".
    if (const qsizetype at = bare.indexOf(QLatin1String("ROLE_")); at >= 0)
        bare.remove(at, 5);
    return bare;
}

QString ModifyUserDialog::check() const
{
    return emailMessage(m_email->text());
}

ModifyUserDialog::Changes ModifyUserDialog::changes() const
{
    // An unset optional means unchanged, which differs from a set but empty one: clearing the
    // username of "ann" yields a username holding "".
    Changes changes;
    if (const QString username = m_username->text().trimmed(); username != m_user.username)
        changes.username = username;
    if (const QString email = m_email->text().trimmed(); email != m_user.email)
        changes.email = email;
    if (!m_password->text().isEmpty())
        changes.password = m_password->text();
    // Both sides are compared without the prefix, so an untouched "ROLE_ADMIN" is no change. A
    // role that did change is passed on in its bare form.
    if (const QString role = m_role->currentData().toString(); role != bareRole(m_user.role))
        changes.role = role;
    return changes;
}

QCoro::Task<QString> ModifyUserDialog::send()
{
    // Called even when nothing was changed, with all four values unset.
    return m_send(changes());
}

} // namespace tabulon
