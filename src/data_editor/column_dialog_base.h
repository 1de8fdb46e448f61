#pragma once

// What the stored and the virtual column dialogs share beyond the structure dialogs' frame (the
// save button in the app bar's colour, the settings as answer): the label, type, number format and
// lines fields, and the checks and type names both dialogs use.

#include "widgets/column_settings.h"
#include "widgets/structure_dialog.h"
#include "model/column_descriptor.h"

#include <QString>

#include <optional>

class QComboBox;
class QLineEdit;

namespace tabulon {

class AppLocalizations;

class ColumnDialogBase : public AnsweringDialog<ColumnSettings> {
    Q_OBJECT
public:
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
    ColumnDialogBase(QString objectName, QString title, QString saveText, QWidget *parent);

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
};

} // namespace tabulon
