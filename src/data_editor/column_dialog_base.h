#pragma once

// What the stored and the virtual column dialogs share beyond the structure dialogs' frame (the
// save button in the app bar's colour, the settings as answer): the label, type, number format,
// lines and referenced-sheet fields, their checks on save, and the type names.

#include "store/front/column_settings.h"
#include "widgets/structure_dialog.h"
#include "model/column_descriptor.h"
#include "model/sheet.h"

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

    // The state, as the fields show it.
    const QString &type() const { return m_type; }
    const std::optional<QString> &referencedSheet() const { return m_reference; }

    // The settings of the fields now, whatever the checks say.
    virtual ColumnSettings settings() const = 0;

protected:
    // `metadatas`: its sheets are the ones a reference may point to.
    ColumnDialogBase(QString objectName, QString title, QString saveText, MetaDatas metadatas, QWidget *parent);

    // The rows both dialogs show, each added as the next row: the label field (with its message),
    // the type drop-down over the seven types by display name, the number format field, the
    // number-of-lines field (with its message) and the referenced-sheet drop-down (one item per
    // sheet, by its label or else its name, none chosen, `placeholder` shown; with its message).
    void addLabelField();
    void addTypeField(const QString &caption);
    void addNumberFormatField();
    void addLinesField();
    void addReferenceField(const QString &placeholder);
    // The edited column's label and type, and its pattern or lines when its type has them.
    void fillCommonFields(const AbstractColumnDescriptor &column);
    // The type chosen: set, shown in the drop-down, and the shared rows that it has shown.
    void showType(const QString &type);
    // The drop-downs' choices and the save button: once every row is made.
    void connectCommonFields();
    // A choice in the type drop-down.
    virtual void setType(const QString &type) = 0;
    static QString flag(bool value);

    MetaDatas m_metadatas;
    QString m_type;
    std::optional<QString> m_reference;

    QLineEdit *m_label = nullptr;
    QComboBox *m_typeBox = nullptr;
    QLineEdit *m_numberFormat = nullptr;
    QLineEdit *m_lines = nullptr;
    QComboBox *m_referenceBox = nullptr;
    FieldRow m_labelRow;
    FieldRow m_numberRow;
    FieldRow m_linesRow;
    FieldRow m_referenceRow;

private:
    // The label, lines and reference checks, their messages shown; the settings when all pass.
    void save();
};

} // namespace tabulon
