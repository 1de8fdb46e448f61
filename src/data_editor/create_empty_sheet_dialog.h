#pragma once

// Asks for the label of a new, empty sheet and has it created while it stays open: a failure
// shows in the dialog, which keeps the label for another try. Closes with the label once created.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tabulon {

class CreateEmptySheetDialog : public QDialog {
    Q_OBJECT
public:
    // Creates the sheet from the label (blanks around it removed); fails with an exception when it
    // cannot. Called inside the dialog and awaited; it may outlive the dialog.
    using OnCreate = std::function<QCoro::Task<>(QString label)>;

    explicit CreateEmptySheetDialog(OnCreate onCreate, QWidget *parent = nullptr);

    // Opens the dialog over `parent` and completes with the created sheet's label, or none when it
    // was cancelled or dismissed (a creation under way then runs on). The dialog is deleted after.
    static QCoro::Task<std::optional<QString>> ask(QWidget *parent, OnCreate onCreate);

    bool busy() const { return m_busy; }
    // The message of the last failure; none before one and while a new try runs.
    const std::optional<QString> &errorText() const { return m_errorText; }
    // The label the dialog closed with after a creation.
    const std::optional<QString> &createdLabel() const { return m_created; }

    // Validates the label and, when it passes and nothing runs, creates the sheet. Enter in the
    // field and "Create" call it.
    void submit();

private:
    static QCoro::Task<> create(QPointer<CreateEmptySheetDialog> dialog, OnCreate onCreate, QString label);
    void setBusy(bool busy);
    void setErrorText(std::optional<QString> text);

    OnCreate m_onCreate;
    bool m_busy = false;
    std::optional<QString> m_errorText;
    std::optional<QString> m_created;

    QLineEdit *m_label = nullptr;
    QLabel *m_labelError = nullptr;
    QFrame *m_errorBox = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_create = nullptr;
    QWidget *m_progress = nullptr;
};

} // namespace tabulon
