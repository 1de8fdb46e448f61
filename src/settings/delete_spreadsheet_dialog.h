#pragma once

// Asks the user to confirm the deletion of a spreadsheet and runs it through its caller's callback,
// showing the progress and, when the deletion fails, the failure itself.

#include <QDialog>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tabulon {

class ErrorBanner;
struct BusyButtons;

class DeleteSpreadsheetDialog : public QDialog {
    Q_OBJECT
public:
    // Deletes the spreadsheet with that identifier and closes the dialog; fails with the failure
    // of the deletion. A plain function that returns the task: the dialog may be gone before the
    // task ends.
    using OnDelete = std::function<QCoro::Task<>(QString spreadsheetId)>;

    // Object name "deleteSpreadsheetDialog": "dialogTitle", "dialogText", "irreversibleText",
    // "errorBanner", "cancelButton" and "deleteButton" (with "deleteProgress" while deleting).
    DeleteSpreadsheetDialog(QString spreadsheetId, QString spreadsheetName, OnDelete onDelete,
                            QWidget *parent = nullptr);
    ~DeleteSpreadsheetDialog() override;

    // The "Delete" button: runs onDelete; a failure shows as its text form while the dialog is
    // open, and the buttons come back.
    QCoro::Task<> handleDelete();

    bool deleting() const { return m_deleting; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

private:
    void refresh();

    QString m_spreadsheetId;
    OnDelete m_onDelete;
    bool m_deleting = false;
    std::optional<QString> m_errorMessage;
    ErrorBanner *m_banner = nullptr;
    std::unique_ptr<BusyButtons> m_buttons;
};

} // namespace tabulon
