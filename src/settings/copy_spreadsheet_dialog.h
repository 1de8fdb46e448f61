#pragma once

// Asks for the name of a spreadsheet about to be made as a copy and, when the user may share the
// original, whether its permissions are copied too. Calls nothing itself: its caller makes the copy.

#include <QDialog>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace tabulon {

struct CopySpreadsheetResult {
    // Never empty, without surrounding white space.
    QString name;
    bool copyPermissions = false;
};

class CopySpreadsheetDialog : public QDialog {
    Q_OBJECT
public:
    // The name field ("copyNameField") holds "Copy of <spreadsheetName>" in the active language;
    // the check box ("copyPermissionsCheck") exists only with `canCopyPermissions`.
    CopySpreadsheetDialog(const QString &spreadsheetName, bool canCopyPermissions, QWidget *parent = nullptr);

    // Opens the dialog over `context` and completes with the answer, or none when it was
    // cancelled or dismissed (Escape, the window's close button). The dialog is deleted after.
    static QCoro::Task<std::optional<CopySpreadsheetResult>> show(QWidget *context, QString spreadsheetName,
                                                                  bool canCopyPermissions);

    // Validates the name and closes with the answer when it passes. "Copy" and Enter call it.
    void submit();

    const std::optional<CopySpreadsheetResult> &result() const { return m_result; }

private:
    QLineEdit *m_name = nullptr;
    QLabel *m_nameError = nullptr;
    QCheckBox *m_copyPermissions = nullptr;
    std::optional<CopySpreadsheetResult> m_result;
};

} // namespace tabulon
