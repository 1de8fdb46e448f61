/*
 * Supplies the fields, checks and save step shared by dialogs that edit a column's settings. The
 * add methods create the widgets and rows, so they must run before the methods that fill, show or
 * connect them. The chosen type lives in m_type and the chosen sheet in m_reference; the type
 * decides which extra row is visible and which extra check applies on saving. Saving either shows
 * the errors and leaves the dialog unanswered, or finishes it with the result of settings().
 */
#include "data_editor/column_dialog_base.h"

#include "l10n/app_localizations.h"
#include "model/type_specific_descriptor.h"
#include "ui_kit/theme.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace tabulon {

// An unknown code comes back unchanged, so a column of another type still has a readable name.
QString ColumnDialogBase::_getColumnTypeDisplayName(const QString &code, const AppLocalizations *l)
{
    const auto name = [l](const char *english, const char *french) {
        return tr2(QString::fromUtf8(english), QString::fromUtf8(french), l);
    };
    if (code == column_type::string())
        return name("Text", "Texte");
    if (code == column_type::number())
        return name("Number", "Nombre");
    if (code == column_type::date())
        return name("Date", "Date");
    if (code == column_type::picture())
        return name("Picture", "Image");
    if (code == column_type::document())
        return name("Document", "Document");
    if (code == column_type::reference())
        return name("Reference", "Référence");
    if (code == column_type::paragraph())
        return name("Paragraph", "Paragraphe");
    return code;
}

std::optional<QString> ColumnDialogBase::checkLabel(const QString &text)
{
    if (text.isEmpty())
        return tr2("Please enter a column label", "Veuillez entrer un libellé de colonne");
    return std::nullopt;
}

// Empty text passes because linesCountOf turns it into a default. "0", "-2", "2.5" and a number
// too large for an int are refused.
std::optional<QString> ColumnDialogBase::checkLinesCount(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    bool whole = false;
    const int lines = text.toInt(&whole);
    if (!whole || lines < 1)
        return tr2("Please enter a valid number", "Veuillez entrer un nombre valide");
    return std::nullopt;
}

// Text that is not a whole number, including empty text, becomes "3", while "07" becomes "7". The
// lower limit of 1 is not applied here but in checkLinesCount.
QString ColumnDialogBase::linesCountOf(const QString &text)
{
    bool whole = false;
    const int lines = text.toInt(&whole);
    return QString::number(whole ? lines : 3);
}

// A dialog starts with the text type and no reference chosen. The metadata is kept because
// addReferenceField lists its sheets.
ColumnDialogBase::ColumnDialogBase(QString objectName, QString title, QString saveText, MetaDatas metadatas,
                                   QWidget *parent)
    : AnsweringDialog(std::move(objectName), std::move(title), std::move(saveText), QColor::fromRgba(appbarColor),
                      parent)
    , m_metadatas(std::move(metadatas))
    , m_type(column_type::string())
{
}

QString ColumnDialogBase::flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void ColumnDialogBase::addLabelField()
{
    m_label = new QLineEdit();
    m_label->setObjectName(QStringLiteral("columnLabelField"));
    m_label->setPlaceholderText(tr2("Enter column label", "Entrez le libellé de la colonne"));
    m_labelRow = addField("columnLabelRow", tr2("Column Label", "Libellé de la colonne"), m_label, {},
                          "columnLabelError");
    m_label->setFocus(Qt::OtherFocusReason);
}

void ColumnDialogBase::addTypeField(const QString &caption)
{
    m_typeBox = new QComboBox();
    m_typeBox->setObjectName(QStringLiteral("columnTypeCombo"));
    // Each item shows the translated name but carries the code as its data. Selection and lookup
    // go through that data, so they do not depend on the language.
    for (const QString &code : column_type::pickerOrder())
        m_typeBox->addItem(_getColumnTypeDisplayName(code, AppLocalizations::of()), code);
    addField("columnTypeRow", caption, m_typeBox);
}

void ColumnDialogBase::addNumberFormatField()
{
    m_numberFormat = new QLineEdit();
    m_numberFormat->setObjectName(QStringLiteral("numberFormatField"));
    m_numberFormat->setPlaceholderText(QStringLiteral("e.g., #,##0.00"));
    m_numberRow = addField("numberFormatRow", tr2("Number Format", "Format de nombre"), m_numberFormat,
                           tr2("Use # for optional digits, 0 for required digits",
                             "Utilisez # pour les chiffres optionnels, 0 pour les chiffres requis"));
}

void ColumnDialogBase::addLinesField()
{
    m_lines = new QLineEdit();
    m_lines->setObjectName(QStringLiteral("linesCountField"));
    m_lines->setPlaceholderText(QStringLiteral("3"));
    // The hint only influences on-screen keyboards; other characters can still be typed, so the
    // check on saving remains necessary.
    m_lines->setInputMethodHints(Qt::ImhDigitsOnly);
    m_linesRow = addField("linesCountRow", tr2("Number of lines", "Nombre de lignes"), m_lines,
                          tr2("Number of lines to display when editing",
                            "Nombre de lignes à afficher lors de l'édition"),
                          "linesCountError");
}

// A sheet whose label is empty or only spaces is listed under its name, so no entry appears blank.
void ColumnDialogBase::addReferenceField(const QString &placeholder)
{
    m_referenceBox = new QComboBox();
    m_referenceBox->setObjectName(QStringLiteral("referenceSheetCombo"));
    // Shown by their labels, chosen by their names.
    for (const auto &[name, sheet] : m_metadatas.sheets)
        m_referenceBox->addItem(sheet.label.trimmed().isEmpty() ? name : sheet.label, name);
    // A combo box selects the first item added to it. Without this reset the first sheet would
    // look chosen while m_reference is still empty, and the placeholder, shown only at index -1,
    // would not appear.
    m_referenceBox->setCurrentIndex(-1);
    m_referenceBox->setPlaceholderText(placeholder);
    m_referenceRow = addField("referenceSheetRow", tr2("Reference Sheet", "Feuille de référence"), m_referenceBox,
                              tr2("Creates a link to another sheet", "Crée un lien vers une autre feuille"),
                              "referenceSheetError");
}

// Copies the column's values into the fields and m_type but changes neither the type box nor the
// visible rows; showType does that. The number and lines fields must exist when the column has the
// matching type. If typeSpecific holds another alternative than the type suggests, the field is
// left as it was. The reference is not filled here.
void ColumnDialogBase::fillCommonFields(const AbstractColumnDescriptor &column)
{
    m_label->setText(column.label);
    m_type = column.type;
    if (column.type == column_type::number()) {
        if (const auto *number = std::get_if<NumberFormatDescriptor>(&column.typeSpecific))
            m_numberFormat->setText(number->numberFormat);
    } else if (column.type == column_type::paragraph()) {
        if (const auto *paragraph = std::get_if<ParagraphDescriptor>(&column.typeSpecific))
            m_lines->setText(QString::number(paragraph->linesCount));
    }
}

// Needs the type box and the number, lines and reference rows. Rows are only hidden, so what was
// typed for one type is still there when the user returns to it.
void ColumnDialogBase::showType(const QString &type)
{
    m_type = type;
    {
        // Keeps the box's change signals from reaching listeners while its choice is only being
        // brought in line with m_type.
        const QSignalBlocker blocker(m_typeBox);
        // A type outside the seven (a grid edited by other means) shows no choice.
        m_typeBox->setCurrentIndex(m_typeBox->findData(type));
    }
    m_numberRow.row->setVisible(type == column_type::number());
    m_linesRow.row->setVisible(type == column_type::paragraph());
    m_referenceRow.row->setVisible(type == column_type::reference());
}

// Call once, after both combo boxes exist; a second call would connect the save button twice.
void ColumnDialogBase::connectCommonFields()
{
    // The activated signal comes only from a choice by the user, so setting the index in code, as
    // showType does, does not lead back into setType.
    connect(m_typeBox, &QComboBox::activated, this,
            [this](int index) { setType(m_typeBox->itemData(index).toString()); });
    connect(m_referenceBox, &QComboBox::activated, this,
            [this](int index) { m_reference = m_referenceBox->itemData(index).toString(); });
    connect(saveButton(), &QPushButton::clicked, this, &ColumnDialogBase::save);
}

// All checks run before any error is shown, so the user sees every problem at once. With the label
// "Notes", the paragraph type and "0" lines, only the lines row gets an error and the dialog stays
// open.
void ColumnDialogBase::save()
{
    const std::optional<QString> labelError = checkLabel(m_label->text());
    // Lines and reference are checked only for their own type. Otherwise bad text left in a hidden
    // row would block saving with an error the user cannot see.
    const std::optional<QString> linesError =
        m_type == column_type::paragraph() ? checkLinesCount(m_lines->text()) : std::nullopt;
    const std::optional<QString> referenceError =
        m_type == column_type::reference() && !m_reference
            ? std::optional(tr2("Select a sheet to reference", "Sélectionnez une feuille à référencer"))
            : std::nullopt;
    // Each row is given its result even when it is nullopt, so a row that now passes is updated
    // along with the failing ones.
    setError(m_labelRow, labelError);
    setError(m_linesRow, linesError);
    setError(m_referenceRow, referenceError);
    if (labelError || linesError || referenceError) {
        fitToWindow();
        return;
    }
    // Reached only when every check has passed, so settings() can count on a label that is not
    // empty and, for a reference column, on a chosen sheet.
    finishWith(settings());
}

} // namespace tabulon
