#pragma once

// The two plain dialogs every screen uses: the confirmation that guards a destructive action and
// the notice with one "OK". Both open window-modal over their parent and are awaited (utils/
// dialogs.h). Screens library.
//
//     ConfirmDialog::Config question{tr2("Delete", "Supprimer"), text, tr2("Delete", "Supprimer")};
//     if (!co_await ConfirmDialog::ask(this, std::move(question)))
//         co_return;
//     co_await showNotice(this, tr2("Done", "Terminé"), text);

#include <QColor>
#include <QDialog>
#include <QString>
#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;

namespace tabulon {

class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    struct Config {
        QString title;
        QString text;
        // The confirm button's text and colour (red by default).
        QString confirmText;
        QColor confirmColor = QColor::fromRgba(0xFFF44336);
        // The window's close button counts as "Cancel"; off, it is ignored. Escape is always
        // "Cancel".
        bool dismissible = true;
    };

    // Title "dialogTitle", text "dialogText", "Cancel" / "Annuler" ("cancelButton") and the confirm
    // button ("confirmButton"), in the active language.
    explicit ConfirmDialog(Config config, QWidget *parent = nullptr);

    // Opens the dialog over `parent` and completes with true only when its confirm button was
    // pressed; "Cancel", dismissing it or its destruction give false. The dialog is deleted after.
    static QCoro::Task<bool> ask(QWidget *parent, Config config);

    bool dismissible() const { return m_config.dismissible; }

private:
    Config m_config;
};

// A notice ("noticeDialog"): title "dialogTitle", text "dialogText" and one "OK" ("okButton").
// Completes when it has closed, in whatever way, with true when its "OK", Enter or Escape (the
// only answer it has) closed it; the dialog is deleted after. Not dismissible: the window's close button
// does nothing (popToHome closes it, which gives false).
QCoro::Task<bool> showNotice(QWidget *parent, QString title, QString text, bool dismissible = false);

} // namespace tabulon
