#pragma once

// The properties of a spreadsheet: name, description and, for an existing one, its owner. Serves
// the creation of a spreadsheet and the update of the current one; calls nothing itself but hands
// the values to its caller's callback, and shows that callback's failure.

#include <QDialog>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace tabulon {

class ErrorBanner;
struct BusyButtons;

class EditSpreadsheetDialog : public QDialog {
    Q_OBJECT
public:
    // Creates or updates the spreadsheet and closes the dialog; fails with the service's error.
    // The owner is the owner field's trimmed text in update mode, none in creation mode. A plain
    // function that returns the task: the dialog may be gone before the task ends.
    using OnSubmit = std::function<QCoro::Task<>(QString name, QString description, QString language,
                                                 std::optional<QString> ownerEmail)>;

    struct Config {
        OnSubmit onSubmit;
        // The initial values; none in creation mode. The owner field shows only with ownerEmail.
        std::optional<QString> name;
        std::optional<QString> description;
        // None: the user locale's language. Anything but "fr" or "en" becomes "en".
        std::optional<QString> language;
        std::optional<QString> ownerEmail;
        bool isUpdate = false;
        // The pencil button of the owner field.
        bool canChangeOwner = false;
    };

    // Object name "editSpreadsheetDialog": "dialogTitle", "nameField" with "nameError",
    // "descriptionField", "ownerField" with "ownerEditButton" and "ownerWarning", "errorBanner",
    // "cancelButton" and "confirmButton" (with "confirmProgress" while saving).
    explicit EditSpreadsheetDialog(Config config, QWidget *parent = nullptr);
    ~EditSpreadsheetDialog() override;

    // The confirm button and Enter in the name field: validates, then waits for onSubmit with the
    // trimmed values. A failure shows in the banner while the dialog is open.
    QCoro::Task<> handleCreate();

    // "en" or "fr", fixed at the opening.
    const QString &language() const { return m_language; }
    bool saving() const { return m_saving; }
    bool ownerEditable() const { return m_ownerEditable; }
    bool ownerChanged() const { return m_ownerChanged; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

private:
    void onOwnerChanged();
    void toggleOwnerEditable();
    void refresh();
    // The description field grows with its text up to three lines.
    void fitDescription();
    void fitHeight();

    Config m_config;
    QString m_language;
    bool m_saving = false;
    bool m_ownerEditable = false;
    bool m_ownerChanged = false;
    std::optional<QString> m_errorMessage;

    QScrollArea *m_scroll = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_nameError = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QLineEdit *m_owner = nullptr;
    QToolButton *m_ownerButton = nullptr;
    QWidget *m_ownerWarning = nullptr;
    ErrorBanner *m_banner = nullptr;
    std::unique_ptr<BusyButtons> m_buttons;
};

} // namespace tabulon
