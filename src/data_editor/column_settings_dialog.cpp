/*
 * Shows one stored column as a form and turns the form back into text settings. The constructor
 * makes the rows once, copies the edited column into the member flags, pushes those flags into the
 * check boxes, shows the rows of the current type and connects the signals last. From then on the
 * toggle handlers keep the flags up to date, and settings() reads the flags and the text fields,
 * not the boxes. Changing the type hides rows but leaves their flags alone.
 */
#include "data_editor/column_settings_dialog.h"

#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace tabulon {

namespace {

// The box is made without a parent, so the caller has to hand it on to a row, as the constructor
// does through addField.
QCheckBox *makeCheck(const char *name, const QString &text)
{
    auto *box = new QCheckBox(text);
    box->setObjectName(QLatin1String(name));
    return box;
}

} // namespace

// An empty `column` means a new one: it picks the title and the save text here and skips initFrom
// below.
ColumnSettingsDialog::ColumnSettingsDialog(std::optional<PersistentColumnDescriptor> column, MetaDatas metadatas,
                                           QWidget *parent)
    : ColumnDialogBase(QStringLiteral("columnSettingsDialog"),
                       column ? tr2("Edit Column", "Modifier la colonne")
                              : tr2("Add New Column", "Ajouter une nouvelle colonne"),
                       column ? tr2("Update", "Mettre à jour") : tr2("Add", "Ajouter"), std::move(metadatas), parent)
{
    addLabelField();

    addTypeField(tr2("Column Type", "Type de colonne"));

    addNumberFormatField();

    m_includeTimeBox = makeCheck("includeTimeCheck", tr2("Include time", "Inclure l'heure"));
    m_dateRow = addField("includeTimeRow", {}, m_includeTimeBox);

    addLinesField();

    addReferenceField(tr2("Reference Sheet", "Feuille de référence"));
    m_cascadeBox = makeCheck("cascadeDeleteCheck", tr2("Cascade delete", "Suppression en cascade"));
    m_cascadeRow = addField("cascadeDeleteRow", {}, m_cascadeBox,
                            tr2("Delete current item if target is deleted",
                              "Supprimer l'élément actuel si la cible est supprimée"));
    m_preventBox = makeCheck("preventRemoveCheck", tr2("Prevent removal if referenced",
                                                     "Empêcher la suppression si référencé"));
    m_preventRow = addField("preventRemoveRow", {}, m_preventBox,
                            tr2("Target cannot be deleted while rows still reference it",
                              "La cible ne peut pas être supprimée tant que des lignes la référencent"));

    m_offlineBox = makeCheck("offlineCheck", tr2("Offline", "Hors ligne"));
    m_offlineRow = addField("offlineRow", {}, m_offlineBox, tr2("Set offline access", "Définir l'accès hors ligne"));

    m_requiredBox = makeCheck("requiredCheck", tr2("Required", "Obligatoire"));
    // This row is not kept in a member because "required" applies whatever the type: setType never
    // hides it.
    addField("requiredRow", {}, m_requiredBox, tr2("Field must be filled", "Le champ doit être rempli"));

    // The order matters: initFrom sets the flags and the type, syncChecks copies the flags into
    // the boxes, and setType then shows the rows of that type.
    if (column)
        initFrom(*column);
    syncChecks();
    setType(m_type);

    // Connected after the form is filled, so that filling it does not run the handlers meant for
    // the user's choices.
    connectCommonFields();
    connect(m_includeTimeBox, &QCheckBox::toggled, this, [this](bool on) { m_includeTime = on; });
    connect(m_offlineBox, &QCheckBox::toggled, this, [this](bool on) { m_synchronized = on; });
    connect(m_requiredBox, &QCheckBox::toggled, this, [this](bool on) { m_mandatory = on; });
    // The two ways of guarding a reference exclude each other; both may be off.
    connect(m_cascadeBox, &QCheckBox::toggled, this, [this](bool on) {
        // With "prevent" on, ticking "cascade" sets m_cascadeDelete, clears m_preventRemove, and
        // syncChecks unticks the other box without running its handler. Unticking clears just its
        // own flag, which leaves both off.
        m_cascadeDelete = on;
        if (on)
            m_preventRemove = false;
        syncChecks();
    });
    connect(m_preventBox, &QCheckBox::toggled, this, [this](bool on) {
        m_preventRemove = on;
        if (on)
            m_cascadeDelete = false;
        syncChecks();
    });
}

QCoro::Task<std::optional<ColumnSettings>> ColumnSettingsDialog::ask(QWidget *parent,
                                                                     std::optional<PersistentColumnDescriptor> column,
                                                                     MetaDatas metadatas)
{
    // Not a coroutine itself: the dialog is built at the call, before the returned task is
    // awaited.
    return awaitAnswer(new ColumnSettingsDialog(std::move(column), std::move(metadatas), parent));
}

// Reads just the flags that belong to the column's type; the others keep their false defaults.
// fillCommonFields goes first because the branches below test m_type.
void ColumnSettingsDialog::initFrom(const PersistentColumnDescriptor &column)
{
    fillCommonFields(column);
    if (m_type == column_type::date()) {
        // get_if gives null when the variant holds another alternative; the time then stays off.
        if (const auto *date = std::get_if<DateSpecificDescriptor>(&column.typeSpecific))
            m_includeTime = date->includeTime;
    } else if (m_type == column_type::reference()) {
        // A sheet deleted since opens unselected: saving then asks for one.
        if (!column.reference.isEmpty() && m_metadatas.sheets.contains(column.reference))
            m_reference = column.reference;
        m_cascadeDelete = column.cascadeDelete;
        m_preventRemove = column.preventRemoveIfReferenced;
    } else if (m_type == column_type::picture() || m_type == column_type::document()) {
        m_synchronized = column.synchronized;
    }
    m_mandatory = column.mandatory;
    // m_reference is the state and the drop-down follows it here, since nothing is connected yet.
    if (m_reference)
        m_referenceBox->setCurrentIndex(m_referenceBox->findData(*m_reference));
}

void ColumnSettingsDialog::syncChecks()
{
    const auto set = [](QCheckBox *box, bool on) {
        // setChecked emits toggled, and the handlers of the two reference guards call syncChecks
        // again; blocking the signals keeps this a plain copy from state to boxes.
        const QSignalBlocker blocker(box);
        box->setChecked(on);
    };
    set(m_includeTimeBox, m_includeTime);
    set(m_offlineBox, m_synchronized);
    set(m_requiredBox, m_mandatory);
    set(m_cascadeBox, m_cascadeDelete);
    set(m_preventBox, m_preventRemove);
}

// showType deals with the shared rows, the lines after it with this dialog's own. Going from date
// to another type and back keeps the "include time" choice, as its flag is not touched.
void ColumnSettingsDialog::setType(const QString &type)
{
    showType(type);
    m_dateRow.row->setVisible(type == column_type::date());
    const bool reference = type == column_type::reference();
    m_cascadeRow.row->setVisible(reference);
    m_preventRow.row->setVisible(reference);
    m_offlineRow.row->setVisible(type == column_type::picture() || type == column_type::document());
    // The constructor calls this before the dialog is shown, when there is no size to correct yet.
    if (isVisible())
        fitToWindow();
}

// Flags of hidden rows are left out by testing the type again: a date column gives label, type,
// includeTime and mandatory, even if a reference guard was ticked earlier under another type.
ColumnSettings ColumnSettingsDialog::settings() const
{
    ColumnSettings result;
    result.insert({QStringLiteral("label"), m_label->text()});
    result.insert({QStringLiteral("type"), m_type});
    if (m_type == column_type::number())
        result.insert({QStringLiteral("numberFormat"), m_numberFormat->text()});
    if (m_type == column_type::paragraph())
        result.insert({QStringLiteral("linesCount"), linesCountOf(m_lines->text())});
    if (m_type == column_type::date())
        result.insert({QStringLiteral("includeTime"), flag(m_includeTime)});
    if (m_type == column_type::reference()) {
        // With no sheet chosen the key is still there, with an empty text.
        result.insert({QStringLiteral("reference"), m_reference.value_or(QString())});
        result.insert({QStringLiteral("cascadeDelete"), flag(m_cascadeDelete)});
        result.insert({QStringLiteral("preventRemoveIfReferenced"), flag(m_preventRemove)});
    }
    // Off is written as an empty text here, while the other flags go through flag().
    if (m_type == column_type::picture() || m_type == column_type::document())
        result.insert({QStringLiteral("synchronized"), m_synchronized ? QStringLiteral("true") : QString()});
    result.insert({QStringLiteral("mandatory"), flag(m_mandatory)});
    return result;
}

} // namespace tabulon
