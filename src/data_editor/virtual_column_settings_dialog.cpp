/*
 * Builds the dialog's field rows, loads an existing column into them and turns the state back into
 * text settings. The constructor creates the widgets first, copies the column's values into
 * members and widgets, then connects the signals. From then on the checkboxes keep m_includeTime
 * and m_hideDate current, and the builder's callback does the same for m_expression. setType()
 * decides which date rows show, and setIncludeTime() goes through it. settings() reads the result
 * from these members and from the text fields.
 */
#include "data_editor/virtual_column_settings_dialog.h"

#include "widgets/expressions/value_expression_builder.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace tabulon {

VirtualColumnSettingsDialog::VirtualColumnSettingsDialog(std::optional<VirtualColumnDescriptor> column,
                                                         MetaDatas metadatas, QString sheetName, QWidget *parent)
    : ColumnDialogBase(QStringLiteral("virtualColumnSettingsDialog"),
                       column ? tr2("Edit Column", "Modifier la colonne")
                              : tr2("Add Virtual Column", "Ajouter une colonne virtuelle"),
                       column ? tr2("Update", "Mettre à jour") : tr2("Add", "Ajouter"), std::move(metadatas), parent)
{
    addLabelField();

    // The expression is taken before the builder is made, since the builder receives it as its
    // initial value; initFrom() runs too late for that.
    if (column)
        m_expression = column->expression;
    m_builder = new ValueExpressionBuilder({.initialValue = m_expression,
                                            .metadatas = m_metadatas,
                                            .sheetName = std::move(sheetName),
                                            .onChanged = [this](const QString &text) { m_expression = text; }});
    m_builder->setObjectName(QStringLiteral("valueExpressionBuilder"));
    addField("expressionRow", {}, m_builder);

    addTypeField(tr2("Display Type", "Type d'affichage"));

    addNumberFormatField();

    m_includeTimeBox = new QCheckBox(tr2("Include time", "Inclure l'heure"));
    m_includeTimeBox->setObjectName(QStringLiteral("includeTimeCheck"));
    m_includeTimeRow = addField("includeTimeRow", {}, m_includeTimeBox);
    m_hideDateBox = new QCheckBox(tr2("Hide date", "Masquer la date"));
    m_hideDateBox->setObjectName(QStringLiteral("hideDateCheck"));
    m_hideDateRow = addField("hideDateRow", {}, m_hideDateBox);

    addLinesField();

    addReferenceField(tr2("Select a sheet to reference", "Sélectionnez une feuille à référencer"));

    // Comes after every field exists: initFrom() may add an item to m_referenceBox.
    if (column)
        initFrom(*column);
    // The lookup is by item data, so a deleted sheet shown as "X (missing)" is still found under
    // X.
    if (m_reference)
        m_referenceBox->setCurrentIndex(m_referenceBox->findData(*m_reference));
    m_includeTimeBox->setChecked(m_includeTime);
    m_hideDateBox->setChecked(m_hideDate);
    setType(m_type);
    // Also normalizes what was loaded: a column stored with hideDate on but includeTime off opens
    // with both off.
    setIncludeTime(m_includeTime);

    connectCommonFields();
    // Connected only now, so the setChecked() calls above don't run these handlers on a
    // half-prepared dialog.
    connect(m_includeTimeBox, &QCheckBox::toggled, this, &VirtualColumnSettingsDialog::setIncludeTime);
    connect(m_hideDateBox, &QCheckBox::toggled, this, [this](bool on) { m_hideDate = on; });
}

QCoro::Task<std::optional<ColumnSettings>> VirtualColumnSettingsDialog::ask(
    QWidget *parent, std::optional<VirtualColumnDescriptor> column, MetaDatas metadatas, QString sheetName)
{
    // This function is not a coroutine itself: the dialog is built during the call, and the task
    // handed back is the one from awaitAnswer().
    return awaitAnswer(
        new VirtualColumnSettingsDialog(std::move(column), std::move(metadatas), std::move(sheetName), parent));
}

void VirtualColumnSettingsDialog::initFrom(const VirtualColumnDescriptor &column)
{
    fillCommonFields(column);
    if (m_type == column_type::date()) {
        // A date column whose typeSpecific holds another alternative keeps both flags at their
        // default, false.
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
    showType(type);
    m_includeTimeRow.row->setVisible(type == column_type::date());
    // Hiding the date is offered only for a date that includes its time. The test reads
    // m_includeTime, so that member must be up to date before this call.
    m_hideDateRow.row->setVisible(type == column_type::date() && m_includeTime);
    if (isVisible())
        fitToWindow();
}

void VirtualColumnSettingsDialog::setIncludeTime(bool on)
{
    m_includeTime = on;
    // Hiding the date means a time-only column: without the time there is nothing left to show.
    if (!on) {
        m_hideDate = false;
        // The member is already cleared above; the blocker keeps the toggled handler from running
        // for a change made by code. Ticking "Include time" again does not bring the old hideDate
        // back.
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
        // Combined with m_includeTime so that the two keys can't describe a date with neither part
        // shown.
        result.insert({QStringLiteral("hideDate"), flag(m_includeTime && m_hideDate)});
    }
    if (m_type == column_type::paragraph())
        result.insert({QStringLiteral("linesCount"), linesCountOf(m_lines->text())});
    // With no sheet picked the key is still present, holding an empty text.
    if (m_type == column_type::reference())
        result.insert({QStringLiteral("reference"), m_reference.value_or(QString())});
    return result;
}

} // namespace tabulon
