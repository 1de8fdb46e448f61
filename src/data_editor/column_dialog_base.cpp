#include "data_editor/column_dialog_base.h"

#include "l10n/app_localizations.h"
#include "model/type_specific_descriptor.h"
#include "utils/theme.h"

#include <QComboBox>
#include <QLineEdit>

namespace tabulon {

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

QString ColumnDialogBase::linesCountOf(const QString &text)
{
    bool whole = false;
    const int lines = text.toInt(&whole);
    return QString::number(whole ? lines : 3);
}

ColumnDialogBase::ColumnDialogBase(QString objectName, QString title, QString saveText, QWidget *parent)
    : AnsweringDialog(std::move(objectName), std::move(title), std::move(saveText), QColor::fromRgba(appbarColor),
                      parent)
{
}

QLineEdit *ColumnDialogBase::addLabelField(FieldRow &row)
{
    auto *field = new QLineEdit();
    field->setObjectName(QStringLiteral("columnLabelField"));
    field->setPlaceholderText(tr2("Enter column label", "Entrez le libellé de la colonne"));
    row = addField("columnLabelRow", tr2("Column Label", "Libellé de la colonne"), field, {}, "columnLabelError");
    field->setFocus(Qt::OtherFocusReason);
    return field;
}

QComboBox *ColumnDialogBase::addTypeField(const QString &caption)
{
    auto *types = new QComboBox();
    types->setObjectName(QStringLiteral("columnTypeCombo"));
    for (const QString &code : column_type::pickerOrder())
        types->addItem(_getColumnTypeDisplayName(code, AppLocalizations::of()), code);
    addField("columnTypeRow", caption, types);
    return types;
}

QLineEdit *ColumnDialogBase::addNumberFormatField(FieldRow &row)
{
    auto *field = new QLineEdit();
    field->setObjectName(QStringLiteral("numberFormatField"));
    field->setPlaceholderText(QStringLiteral("e.g., #,##0.00"));
    row = addField("numberFormatRow", tr2("Number Format", "Format de nombre"), field,
                   tr2("Use # for optional digits, 0 for required digits",
                     "Utilisez # pour les chiffres optionnels, 0 pour les chiffres requis"));
    return field;
}

QLineEdit *ColumnDialogBase::addLinesField(FieldRow &row)
{
    auto *field = new QLineEdit();
    field->setObjectName(QStringLiteral("linesCountField"));
    field->setPlaceholderText(QStringLiteral("3"));
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    row = addField("linesCountRow", tr2("Number of lines", "Nombre de lignes"), field,
                   tr2("Number of lines to display when editing", "Nombre de lignes à afficher lors de l'édition"),
                   "linesCountError");
    return field;
}

void ColumnDialogBase::fillCommonFields(const AbstractColumnDescriptor &column, QLineEdit *label,
                                        QLineEdit *numberFormat, QLineEdit *lines)
{
    label->setText(column.label);
    if (column.type == column_type::number()) {
        if (const auto *number = std::get_if<NumberFormatDescriptor>(&column.typeSpecific))
            numberFormat->setText(number->numberFormat);
    } else if (column.type == column_type::paragraph()) {
        if (const auto *paragraph = std::get_if<ParagraphDescriptor>(&column.typeSpecific))
            lines->setText(QString::number(paragraph->linesCount));
    }
}

} // namespace tabulon
