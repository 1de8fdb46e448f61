/*
 * Builds the confirmation and the notice on one shared frame and awaits them through showDialog().
 * Buttons end a dialog with accept() or reject(), and only the Accepted code becomes true. The
 * dialog can be destroyed during the wait, so both functions hold it in a QPointer and schedule
 * its deletion only if it still exists.
 */
#include "ui_kit/confirm_dialog.h"

#include "l10n/app_localizations.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/theme_styles.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

constexpr int kDialogWidth = 420;

// Title and text of both dialogs, over the row of buttons that the caller fills.
QHBoxLayout *buildFrame(QDialog *dialog, const QString &title, const QString &text)
{
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(kDialogWidth);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);

    QLabel *titleLabel = makeDialogTitle(title, dialog);
    titleLabel->setWordWrap(true);
    layout->addWidget(titleLabel);

    auto *textLabel = new QLabel(text, dialog);
    textLabel->setObjectName(QStringLiteral("dialogText"));
    // Shows markup characters in the text, such as "<b>", as they are instead of letting the label
    // interpret them.
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setWordWrap(true);
    layout->addWidget(textLabel);

    auto *buttons = new QHBoxLayout();
    // The stretch is added before any button, so it takes the spare width and pushes them to the
    // right.
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return buttons;
}

QPushButton *addButton(QDialog *dialog, QHBoxLayout *row, const char *name, const QString &text)
{
    auto *button = new QPushButton(text, dialog);
    button->setObjectName(QLatin1String(name));
    // Buttons in a QDialog are auto-default otherwise, and Enter could then press one. With this
    // off, Enter confirms nothing in ConfirmDialog, while the notice makes its button the default
    // explicitly.
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

} // namespace

ConfirmDialog::ConfirmDialog(Config config, QWidget *parent)
    : QDialog(parent)
    , m_config(std::move(config))
{
    setObjectName(QStringLiteral("confirmDialog"));
    QHBoxLayout *row = buildFrame(this, m_config.title, m_config.text);
    QPushButton *cancel = addButton(this, row, "cancelButton", tr2(QStringLiteral("Cancel"), QStringLiteral("Annuler")));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    QPushButton *confirm = addButton(this, row, "confirmButton", m_config.confirmText);
    styleFilledButton(confirm, m_config.confirmColor);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
}

QCoro::Task<bool> ConfirmDialog::ask(QWidget *parent, Config config)
{
    // Read before the next line moves config into the dialog.
    const bool dismissible = config.dismissible;
    QPointer<ConfirmDialog> dialog = new ConfirmDialog(std::move(config), parent);
    // Destruction during the wait arrives here as Rejected, so it gives false like "Cancel".
    const int result = co_await showDialog(dialog, dismissible);
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

namespace {

// Escape closes a notice: a dismissible one as dismissed, one that must be answered as its one
// button does.
class NoticeDialog : public QDialog {
public:
    NoticeDialog(QWidget *parent, bool dismissible)
        : QDialog(parent)
        , m_dismissible(dismissible)
    {
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Returning after accept() keeps the key from QDialog, whose own Escape handling rejects.
        // A dismissible notice takes that path and so gives false.
        if (!m_dismissible && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }

private:
    bool m_dismissible;
};

} // namespace

QCoro::Task<bool> showNotice(QWidget *parent, QString title, QString text, bool dismissible)
{
    // The flag is needed in two places: here it decides what Escape answers, and in showDialog()
    // it decides whether the window's close button is ignored.
    QPointer<QDialog> dialog = new NoticeDialog(parent, dismissible);
    dialog->setObjectName(QStringLiteral("noticeDialog"));
    QHBoxLayout *row = buildFrame(dialog, title, text);
    QPushButton *ok = addButton(dialog, row, "okButton", QStringLiteral("OK"));
    // Its one answer: Enter gives it too.
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    const int result = co_await showDialog(dialog, dismissible);
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

} // namespace tabulon
