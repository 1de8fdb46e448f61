#include "data_editor/virtual_column_settings_dialog.h"

#include "widgets/expressions/value_expression_builder.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace tabulon {

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

VirtualColumnSettingsDialog::VirtualColumnSettingsDialog(std::optional<VirtualColumnDescriptor> column,
                                                         MetaDatas metadatas, QString sheetName, QWidget *parent)
    : ColumnDialogBase(QStringLiteral("virtualColumnSettingsDialog"),
                       column ? tr2("Edit Column", "Modifier la colonne")
                              : tr2("Add Virtual Column", "Ajouter une colonne virtuelle"),
                       column ? tr2("Update", "Mettre à jour") : tr2("Add", "Ajouter"), parent)
    , m_metadatas(std::move(metadatas))
    , m_type(column_type::string())
{
    m_label = addLabelField(m_labelRow);

    if (column)
        m_expression = column->expression;
    m_builder = new ValueExpressionBuilder({.initialValue = m_expression,
                                            .metadatas = m_metadatas,
                                            .sheetName = std::move(sheetName),
                                            .onChanged = [this](const QString &text) { m_expression = text; }});
    m_builder->setObjectName(QStringLiteral("valueExpressionBuilder"));
    addField("expressionRow", {}, m_builder);

    m_typeBox = addTypeField(tr2("Display Type", "Type d'affichage"));

    m_numberFormat = addNumberFormatField(m_numberRow);

    m_includeTimeBox = new QCheckBox(tr2("Include time", "Inclure l'heure"));
    m_includeTimeBox->setObjectName(QStringLiteral("includeTimeCheck"));
    m_includeTimeRow = addField("includeTimeRow", {}, m_includeTimeBox);
    m_hideDateBox = new QCheckBox(tr2("Hide date", "Masquer la date"));
    m_hideDateBox->setObjectName(QStringLiteral("hideDateCheck"));
    m_hideDateRow = addField("hideDateRow", {}, m_hideDateBox);

    m_lines = addLinesField(m_linesRow);

    m_referenceBox = new QComboBox();
    m_referenceBox->setObjectName(QStringLiteral("referenceSheetCombo"));
    // Shown by their labels, chosen by their names.
    for (const auto &[name, sheet] : m_metadatas.sheets)
        m_referenceBox->addItem(sheet.label.trimmed().isEmpty() ? name : sheet.label, name);
    m_referenceBox->setPlaceholderText(tr2("Select a sheet to reference", "Sélectionnez une feuille à référencer"));
    m_referenceRow = addField("referenceSheetRow", tr2("Reference Sheet", "Feuille de référence"), m_referenceBox,
                              tr2("Creates a link to another sheet", "Crée un lien vers une autre feuille"),
                              "referenceSheetError");

    if (column)
        initFrom(*column);
    m_referenceBox->setCurrentIndex(m_reference ? m_referenceBox->findData(*m_reference) : -1);
    m_includeTimeBox->setChecked(m_includeTime);
    m_hideDateBox->setChecked(m_hideDate);
    setType(m_type);
    setIncludeTime(m_includeTime);

    connect(m_typeBox, &QComboBox::activated, this, [this](int index) { setType(m_typeBox->itemData(index).toString()); });
    connect(m_referenceBox, &QComboBox::activated, this,
            [this](int index) { m_reference = m_referenceBox->itemData(index).toString(); });
    connect(m_includeTimeBox, &QCheckBox::toggled, this, &VirtualColumnSettingsDialog::setIncludeTime);
    connect(m_hideDateBox, &QCheckBox::toggled, this, [this](bool on) { m_hideDate = on; });
    connect(saveButton(), &QPushButton::clicked, this, &VirtualColumnSettingsDialog::save);

}

QCoro::Task<std::optional<ColumnSettings>> VirtualColumnSettingsDialog::ask(
    QWidget *parent, std::optional<VirtualColumnDescriptor> column, MetaDatas metadatas, QString sheetName)
{
    return awaitAnswer(
        new VirtualColumnSettingsDialog(std::move(column), std::move(metadatas), std::move(sheetName), parent));
}

void VirtualColumnSettingsDialog::initFrom(const VirtualColumnDescriptor &column)
{
    fillCommonFields(column, m_label, m_numberFormat, m_lines);
    m_type = column.type;
    if (m_type == column_type::date()) {
        if (const auto *date = std::get_if<DateSpecificDescriptor>(&column.typeSpecific)) {
            m_includeTime = date->includeTime;
            m_hideDate = date->hideDate;
        }
    } else if (m_type == column_type::reference() && !column.reference.isEmpty()) {
        m_reference = column.reference;
        // A drop-down selects only its items: a sheet deleted since gets one, marked, so the
        // column keeps pointing where it did until the user picks another.
        if (!m_metadatas.sheets.contains(column.reference))
            m_referenceBox->addItem(tr2(QStringLiteral("%1 (missing)"), QStringLiteral("%1 (introuvable)"))
                                        .arg(column.reference),
                                    column.reference);
    }
}

void VirtualColumnSettingsDialog::setType(const QString &type)
{
    m_type = type;
    {
        const QSignalBlocker blocker(m_typeBox);
        m_typeBox->setCurrentIndex(m_typeBox->findData(type));
    }
    m_numberRow.row->setVisible(type == column_type::number());
    m_includeTimeRow.row->setVisible(type == column_type::date());
    m_hideDateRow.row->setVisible(type == column_type::date() && m_includeTime);
    m_linesRow.row->setVisible(type == column_type::paragraph());
    m_referenceRow.row->setVisible(type == column_type::reference());
    if (isVisible())
        fitToWindow();
}

void VirtualColumnSettingsDialog::setIncludeTime(bool on)
{
    m_includeTime = on;
    // Hiding the date means a time-only column: without the time there is nothing left to show.
    if (!on) {
        m_hideDate = false;
        const QSignalBlocker blocker(m_hideDateBox);
        m_hideDateBox->setChecked(false);
    }
    setType(m_type);
}

ColumnSettings VirtualColumnSettingsDialog::settings() const
{
    ColumnSettings result;
    result.insert({QStringLiteral("label"), m_label->text()});
    result.insert({QStringLiteral("expression"), m_expression});
    result.insert({QStringLiteral("type"), m_type});
    if (m_type == column_type::number())
        result.insert({QStringLiteral("numberFormat"), m_numberFormat->text()});
    if (m_type == column_type::date()) {
        result.insert({QStringLiteral("includeTime"), flag(m_includeTime)});
        result.insert({QStringLiteral("hideDate"), flag(m_includeTime && m_hideDate)});
    }
    if (m_type == column_type::paragraph())
        result.insert({QStringLiteral("linesCount"), linesCountOf(m_lines->text())});
    if (m_type == column_type::reference())
        result.insert({QStringLiteral("reference"), m_reference.value_or(QString())});
    return result;
}

void VirtualColumnSettingsDialog::save()
{
    const std::optional<QString> labelError = checkLabel(m_label->text());
    const std::optional<QString> linesError =
        m_type == column_type::paragraph() ? checkLinesCount(m_lines->text()) : std::nullopt;
    const std::optional<QString> referenceError =
        m_type == column_type::reference() && !m_reference
            ? std::optional(tr2("Select a sheet to reference", "Sélectionnez une feuille à référencer"))
            : std::nullopt;
    setError(m_labelRow, labelError);
    setError(m_linesRow, linesError);
    setError(m_referenceRow, referenceError);
    if (labelError || linesError || referenceError) {
        fitToWindow();
        return;
    }
    finishWith(settings());
}

} // namespace tabulon
