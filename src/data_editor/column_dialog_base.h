#pragma once

// What the stored and the virtual column dialogs share: the title, the form rows in a
// ClippedScrollable with 16 units on the right, "Cancel" and the save button, a width of 90 % of
// the window's and a height that fits the rows up to the window's; the field rows with their
// caption, help text and message; the checks and type names both dialogs use.

#include "data_editor/column_settings.h"
#include "store/front/column_descriptor.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tabulon {

class AppLocalizations;
class ClippedScrollable;

class ColumnDialogBase : public QDialog {
    Q_OBJECT
public:
    // The answer once the save button closed the dialog; none before and after "Cancel".
    const std::optional<ColumnSettings> &answer() const { return m_answer; }

    // The display name of a type code ("Text" / "Texte"…); any other code shows itself.
    static QString _getColumnTypeDisplayName(const QString &code, const AppLocalizations *localizations);
    // The label check: an empty text → "Please enter a column label" (blanks pass).
    static std::optional<QString> checkLabel(const QString &text);
    // The number-of-lines check: empty passes; a text that is not a whole number of at least 1 →
    // "Please enter a valid number".
    static std::optional<QString> checkLinesCount(const QString &text);
    // The lines to store for the field's text: its whole number, 3 when empty or not a number.
    static QString linesCountOf(const QString &text);

protected:
    // One row of the form: caption over the input, then the help text and the message.
    struct FieldRow {
        QWidget *row = nullptr;
        QLabel *error = nullptr;
    };

    ColumnDialogBase(QString objectName, QString title, QString saveText, QWidget *parent);

    // Opens the dialog over its parent, completes with its answer (none when cancelled, dismissed
    // or destroyed) and deletes it.
    static QCoro::Task<std::optional<ColumnSettings>> awaitAnswer(QPointer<ColumnDialogBase> dialog);

    ClippedScrollable *form() const { return m_form; }
    QPushButton *saveButton() const { return m_save; }
    // A row named `name` holding `input` under `caption` (none without), with `help` under it
    // (none without) and a hidden message label named `errorName` (none without).
    FieldRow addField(const char *name, const QString &caption, QWidget *input, const QString &help = {},
                      const char *errorName = nullptr);
    // The rows both dialogs show, each added as the next row: the label field (with its message),
    // the type drop-down over the seven types by display name, the number format field and the
    // number-of-lines field (with its message).
    QLineEdit *addLabelField(FieldRow &row);
    QComboBox *addTypeField(const QString &caption);
    QLineEdit *addNumberFormatField(FieldRow &row);
    QLineEdit *addLinesField(FieldRow &row);
    // The edited column's label, and its pattern or lines when its type has them, into those fields.
    static void fillCommonFields(const AbstractColumnDescriptor &column, QLineEdit *label, QLineEdit *numberFormat,
                                 QLineEdit *lines);

    // Shows the message under the row, or hides it.
    static void setError(const FieldRow &field, const std::optional<QString> &message);

    // Closes with the answer.
    void finishWith(ColumnSettings answer);
    // Sizes the dialog from its window: 90 % of its width, the rows' height up to its height. Call
    // again when rows show or hide.
    void fitToWindow();

    void showEvent(QShowEvent *event) override;

private:
    ClippedScrollable *m_form = nullptr;
    QPushButton *m_save = nullptr;
    std::optional<ColumnSettings> m_answer;
};

} // namespace tabulon
