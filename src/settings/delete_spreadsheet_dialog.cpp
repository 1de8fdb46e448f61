/*
 * Builds the confirmation once in the constructor and shows later changes through refresh(), which
 * writes m_deleting and m_errorMessage to the buttons and the banner. handleDelete() sets these
 * two fields around its wait for the caller's callback. After a success nothing here closes the
 * dialog: the callback has to.
 */
#include "settings/delete_spreadsheet_dialog.h"

#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/theme_styles.h"
#include "widgets/settings_widgets.h"
#include "utils/async.h"
#include "utils/logger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tabulon {

DeleteSpreadsheetDialog::DeleteSpreadsheetDialog(QString spreadsheetId, QString spreadsheetName, OnDelete onDelete,
                                                 QWidget *parent)
    : QDialog(parent)
    , m_spreadsheetId(std::move(spreadsheetId))
    , m_onDelete(std::move(onDelete))
{
    setObjectName(QStringLiteral("deleteSpreadsheetDialog"));
    const QString title = tr2("Delete Spreadsheet", "Supprimer le tableur");
    setWindowTitle(title);
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);

    QLabel *titleLabel = makeDialogTitle(title, this);
    layout->addWidget(titleLabel);

    const QString quoted = QLatin1Char('"') + spreadsheetName + QLatin1Char('"');
    auto *question = new QLabel(tr2(QStringLiteral("Are you sure you want to delete ") + quoted + QLatin1Char('?'),
                                    QStringLiteral("Êtes-vous sûr de vouloir supprimer ") + quoted
                                        + QStringLiteral(" ?")),
                                this);
    question->setObjectName(QStringLiteral("dialogText"));
    // Shows a name that contains markup as typed; by default a label guesses the format and could
    // render it as rich text.
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    layout->addWidget(question);

    auto *irreversible = new QLabel(tr2("This action cannot be undone.", "Cette action ne peut pas être annulée."), this);
    irreversible->setObjectName(QStringLiteral("irreversibleText"));
    setTextStyle(irreversible, labelStyles::danger);
    layout->addWidget(irreversible);

    m_banner = new ErrorBanner(this);
    layout->addWidget(m_banner);

    m_buttons = std::make_unique<BusyButtons>(this, "deleteButton", "deleteProgress", Qt::white);
    setLook(m_buttons->confirm, Look::DangerButton);
    connect(m_buttons->confirm, &QPushButton::clicked, this, [this] { spawn(handleDelete()); });
    layout->addLayout(m_buttons->row);
    // Needs m_banner and m_buttons, so it comes after both are built.
    refresh();
}

// Defined here because the header only forward-declares BusyButtons, and the unique_ptr needs the
// complete type to delete it.
DeleteSpreadsheetDialog::~DeleteSpreadsheetDialog() = default;

void DeleteSpreadsheetDialog::refresh()
{
    m_banner->setMessage(m_errorMessage);
    m_buttons->show(m_deleting, tr2("Delete", "Supprimer"));
}

QCoro::Task<> DeleteSpreadsheetDialog::handleDelete()
{
    // A second click or call during the deletion ends here, so the callback runs once at a time.
    if (m_deleting)
        co_return;
    m_deleting = true;
    m_errorMessage.reset();
    refresh();
    QCoro::Task<> work = m_onDelete(m_spreadsheetId);
    const CallbackFailure outcome = co_await callbackFailure(this, std::move(work));
    const std::exception_ptr failure = outcome.error;
    // After a success the callback has closed the dialog, so no member is touched from here on and
    // m_deleting stays true.
    if (!failure)
        co_return;
    // What the user reads; the failure's own text goes to the log.
    m_errorMessage = UserError::getAndLogErrorMsg(failure);
    m_deleting = false;
    refresh();
}

} // namespace tabulon
