/*
 * Asks for the name of a spreadsheet's copy and, where allowed, whether its permissions are copied
 * too. show is the way in: it opens the dialog, waits for it to close and returns the result to
 * its caller. submit is what fills m_result, and only with a valid name. The copying itself is
 * left to the caller.
 */
#include "settings/copy_spreadsheet_dialog.h"

#include "l10n/app_localizations.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/theme_styles.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tabulon {

// The name field starts with a proposal: "Budget" becomes "Copy of Budget", or "Copie de Budget"
// in French.
CopySpreadsheetDialog::CopySpreadsheetDialog(const QString &spreadsheetName, bool canCopyPermissions, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("copySpreadsheetDialog"));
    const QString title = tr2("Copy Spreadsheet", "Copier la feuille de calcul");
    setWindowTitle(title);
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);

    QLabel *titleLabel = makeDialogTitle(title, this);
    layout->addWidget(titleLabel);

    auto *caption = new QLabel(tr2("New spreadsheet name", "Nom de la nouvelle feuille"), this);
    layout->addWidget(caption);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("copyNameField"));
    m_name->setPlaceholderText(tr2("Enter the name for the new spreadsheet", "Entrez le nom du nouveau tableur"));
    caption->setBuddy(m_name);
    layout->addWidget(m_name);
    m_nameError = new QLabel(this);
    m_nameError->setObjectName(QStringLiteral("copyNameError"));
    setTextStyle(m_nameError, labelStyles::fieldError);
    m_nameError->hide();
    layout->addWidget(m_nameError);

    // The language cannot change while the dialog is open, so the name is proposed once.
    if (m_name->text().isEmpty())
        m_name->setText(tr2("Copy of", "Copie de") + QLatin1Char(' ') + spreadsheetName);

    // The check box is created only in this case, so other methods must test m_copyPermissions
    // before using it.
    if (canCopyPermissions) {
        auto *row = new QHBoxLayout();
        m_copyPermissions = new QCheckBox(this);
        m_copyPermissions->setObjectName(QStringLiteral("copyPermissionsCheck"));
        row->addWidget(m_copyPermissions, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto *optionTitle = new QLabel(tr2("Copy sharing options", "Copier les options de partage"), this);
        optionTitle->setBuddy(m_copyPermissions);
        texts->addWidget(optionTitle);
        auto *subtitle = new QLabel(tr2("Copy the permissions from the original spreadsheet",
                                      "Copier les autorisations du tableur d'origine"),
                                    this);
        setTextStyle(subtitle, labelStyles::caption);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        layout->addLayout(row);
    }

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(tr2("Cancel", "Annuler"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto *copy = new QPushButton(tr2("Copy", "Copier"), this);
    copy->setObjectName(QStringLiteral("copyButton"));
    // Enter reaches submit through the field alone, never twice through a default button.
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, this, &CopySpreadsheetDialog::submit);
    buttons->addWidget(copy);
    layout->addLayout(buttons);

    // Enter in the field takes the same path as the copy button, so both get the same check of the
    // name.
    connect(m_name, &QLineEdit::returnPressed, this, &CopySpreadsheetDialog::submit);
    m_name->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<std::optional<CopySpreadsheetResult>> CopySpreadsheetDialog::show(QWidget *context, QString spreadsheetName,
                                                                              bool canCopyPermissions)
{
    // The dialog may be destroyed together with its parent during the wait. The pointer is then
    // null, and the caller gets nullopt.
    QPointer<CopySpreadsheetDialog> dialog = new CopySpreadsheetDialog(spreadsheetName, canCopyPermissions, context);
    co_await showDialog(dialog, true);
    if (!dialog)
        co_return std::nullopt;
    // The result is copied out before the dialog is handed over for deletion.
    std::optional<CopySpreadsheetResult> result = dialog->result();
    dialog->deleteLater();
    co_return result;
}

void CopySpreadsheetDialog::submit()
{
    // Outer spaces are dropped before the check: "  Budget " is accepted as "Budget", while a name
    // of spaces alone shows the error and leaves the dialog open.
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) {
        m_nameError->setText(tr2("Please enter a name", "Veuillez entrer un nom"));
        m_nameError->show();
        return;
    }
    m_nameError->hide();
    // Stored before accept, because closing lets show resume and read it. Without the check box,
    // the choice is false.
    m_result = CopySpreadsheetResult{name, m_copyPermissions && m_copyPermissions->isChecked()};
    accept();
}

} // namespace tabulon
