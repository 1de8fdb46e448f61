/*
 * Runs the dialog that adds or edits one view and answers with a FormDescriptor. The constructor
 * copies the given view into members, builds the rows from them, and lets rebuildSheetParts() fill
 * whatever depends on the chosen sheet. User input goes straight into those members, and
 * chooseSheet() drops the choices that do not fit a new sheet before the parts are rebuilt. save()
 * checks the members, not the widgets, and finishes the dialog only when every check passes.
 */
#include "views/editor/view_editor.h"

#include "ui_kit/theme_styles.h"
#include "widgets/clipped_scrollable.h"
#include "widgets/columns_editor.h"
#include "widgets/expressions/condition_expression_builder.h"
#include "widgets/expressions/expression_validation.h"
#include "l10n/app_localizations.h"
#include "model/sheet.h"
#include "ui_kit/theme.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

QString labelOrName(const QString &label, const QString &name)
{
    return label.isEmpty() ? name : label;
}

QLabel *makeHeadingOfViewEditor(const QString &text, QWidget *parent)
{
    auto *heading = new QLabel(text, parent);
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    return heading;
}

QVBoxLayout *makeColumn(QWidget *widget, int spacing)
{
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Takes the widget out of its row at once and deletes it once the event under way is over.
void discard(QWidget *widget)
{
    // The first build has no earlier editor to discard, so null is accepted.
    if (!widget)
        return;
    // Hidden first, because a widget without a parent is a window of its own.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace

// Without a view the dialog adds one, with a view it edits it. The members must be set before the
// rows are made, because the rows take their starting values from them.
ViewEditor::ViewEditor(std::optional<FormDescriptor> view, std::shared_ptr<const MetaDatas> metadata,
                       std::optional<QString> parentSheet, QWidget *parent)
    : AnsweringDialog(QStringLiteral("viewEditor"), view ? tr2("Edit view", "Modifier la vue") : tr2("Add view", "Ajouter une vue"),
                      view ? tr2("Modify", "Modifier") : tr2("Add", "Ajouter"), QColor::fromRgba(primaryColor), parent)
    , m_metadata(std::move(metadata))
    , m_parentSheet(std::move(parentSheet))
{
    addTitleDivider();
    if (view) {
        m_label = view->label;
        // A view whose sheet is gone opens with no sheet chosen, so the user must pick one before
        // saving.
        if (m_metadata->sheets.contains(view->sheet))
            m_sheet = view->sheet;
        if (!view->refCol.isEmpty())
            m_referenceColumn = view->refCol;
        m_condition = view->condition;
        m_columns = view->columns;
        // A sort column the sheet no longer offers is dropped here, and the sort box then shows
        // "None".
        if (!view->sortColumn.isEmpty() && availableColumns(*m_metadata, m_sheet).contains(view->sortColumn))
            m_sortColumn = view->sortColumn;
        m_ascending = view->sortAscending;
    }

    addLabelRow(m_label);
    addSheetRow();
    // The reference row and its box exist only in this case, so their other uses sit behind the
    // same test.
    if (isFormViewDialog())
        addReferenceRow();
    addConditionRow();
    addColumnsRow();
    addSortRows();
    // Comes after all the rows, because it fills slots and boxes that each of them creates.
    rebuildSheetParts();
    connect(saveButton(), &QPushButton::clicked, this, &ViewEditor::save);
}

ViewEditor::~ViewEditor() = default;

QCoro::Task<std::optional<FormDescriptor>> ViewEditor::ask(QWidget *parent, std::optional<FormDescriptor> view,
                                                           std::shared_ptr<const MetaDatas> metadata,
                                                           std::optional<QString> parentSheet)
{
    return awaitAnswer(new ViewEditor(std::move(view), std::move(metadata), std::move(parentSheet), parent));
}

// Maps each column's name to the text shown for it. The primary key is left out, and virtual
// columns follow the stored ones. With a primary key id, a column title labelled "Title" and a
// virtual column total without a label, the result is title: "Title", total: "total". No sheet, or
// an unknown one, gives an empty map.
OrderedMap<QString, QString> ViewEditor::availableColumns(const MetaDatas &metadata, const std::optional<QString> &sheet)
{
    OrderedMap<QString, QString> columns;
    if (!sheet)
        return columns;
    const auto found = metadata.sheets.find(*sheet);
    if (found == metadata.sheets.end())
        return columns;
    const SheetDescriptor &descriptor = found->second;
    for (const auto &[name, column] : descriptor.columns)
        if (name != descriptor.primaryKey)
            columns.insert({name, labelOrName(column.label, name)});
    for (const auto &[name, column] : descriptor.virtualColumns)
        columns.insert({name, labelOrName(column.label, name)});
    return columns;
}

// Lists the columns of `sheet` that point to the parent sheet. If Orders has a column client of
// reference type to Clients, the parent Clients gives "client"; a reference to another sheet is
// skipped.
QStringList ViewEditor::referenceColumns(const MetaDatas &metadata, const std::optional<QString> &sheet,
                                         const QString &parentSheet)
{
    QStringList names;
    if (!sheet)
        return names;
    const auto found = metadata.sheets.find(*sheet);
    if (found == metadata.sheets.end())
        return names;
    for (const auto &[name, column] : found->second.columns)
        if (column.type == column_type::reference() && column.reference == parentSheet)
            names.append(name);
    return names;
}

void ViewEditor::addLabelRow(const QString &label)
{
    m_labelField = new QLineEdit(label);
    m_labelField->setObjectName(QStringLiteral("viewLabelField"));
    // Connected after the field has its text, so m_label changes only with later edits.
    connect(m_labelField, &QLineEdit::textChanged, this, [this](const QString &text) { m_label = text; });
    m_labelRow = addField("viewLabelRow", tr2("View label", "Libellé de la vue"), m_labelField, {}, "viewLabelError");
    m_labelField->setFocus(Qt::OtherFocusReason);
}

void ViewEditor::addSheetRow()
{
    m_sheetBox = new QComboBox();
    m_sheetBox->setObjectName(QStringLiteral("viewSheetCombo"));
    // The item shows the label while its data holds the sheet's name, which is what the view
    // stores. Labels may repeat; the name identifies the sheet.
    for (const auto &[name, sheet] : m_metadata->sheets)
        m_sheetBox->addItem(labelOrName(sheet.label, name), name);
    m_sheetBox->setPlaceholderText(tr2("View sheet name", "Nom de la feuille de vue"));
    // Index -1 selects nothing, and the box then shows its placeholder.
    m_sheetBox->setCurrentIndex(m_sheet ? m_sheetBox->findData(*m_sheet) : -1);
    // QComboBox emits activated only for the user's choice, not for setCurrentIndex(), so filling
    // the box does not run chooseSheet().
    connect(m_sheetBox, &QComboBox::activated, this,
            [this](int index) { chooseSheet(m_sheetBox->itemData(index).toString()); });
    m_sheetRow = addField("viewSheetRow", tr2("View sheet name", "Nom de la feuille de vue"), m_sheetBox, {},
                          "viewSheetError");
}

void ViewEditor::addReferenceRow()
{
    // The parent sheet may be absent from the structure; its name then stands in for the label.
    const auto parent = m_metadata->sheets.find(*m_parentSheet);
    const QString parentLabel = parent == m_metadata->sheets.end() ? *m_parentSheet
                                                                     : labelOrName(parent->second.label, *m_parentSheet);
    m_referenceBox = new QComboBox();
    m_referenceBox->setObjectName(QStringLiteral("viewRefColumnCombo"));
    m_referenceBox->setPlaceholderText(tr2("Reference column", "Colonne de référence"));
    connect(m_referenceBox, &QComboBox::activated, this,
            [this](int index) { m_referenceColumn = m_referenceBox->itemData(index).toString(); });
    m_referenceRow = addField("viewRefColumnRow", tr2("Reference column", "Colonne de référence"), m_referenceBox,
                              tr2(QStringLiteral("Column in this sheet that references ") + parentLabel,
                                  QStringLiteral("Colonne dans cette feuille qui référence la feuille ") + parentLabel),
                              "viewRefColumnError");
}

void ViewEditor::addConditionRow()
{
    m_conditionRow = new QWidget();
    m_conditionRow->setObjectName(QStringLiteral("viewConditionRow"));
    QVBoxLayout *layout = makeColumn(m_conditionRow, 4);
    // The slot keeps the condition editor's place above the error label while the editor is
    // replaced for each new sheet.
    auto *slot = new QWidget(m_conditionRow);
    m_conditionSlot = makeColumn(slot, 0);
    layout->addWidget(slot);
    // This row is not made by addField(), so its FieldRow is put together by hand for setError()
    // to use.
    m_conditionError.row = m_conditionRow;
    m_conditionError.error = makeErrorLabel("viewConditionError", m_conditionRow);
    layout->addWidget(m_conditionError.error);
    form()->addChild(m_conditionRow);
}

void ViewEditor::addColumnsRow()
{
    auto *row = new QWidget();
    row->setObjectName(QStringLiteral("viewColumnsRow"));
    QVBoxLayout *layout = makeColumn(row, 4);
    layout->addWidget(makeHeadingOfViewEditor(tr2("Columns to display", "Colonnes à afficher"), row));
    auto *hint = new QLabel(tr2("Select which columns should be displayed in this view",
                              "Sélectionnez les colonnes qui doivent être affichées dans cette vue"),
                            row);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    setTextStyle(hint, labelStyles::caption);
    layout->addWidget(hint);
    auto *slot = new QWidget(row);
    m_columnsSlot = makeColumn(slot, 0);
    layout->addWidget(slot);

    // The placeholder shares the slot with the columns editor; rebuildSheetParts() shows one or
    // the other, depending on whether a sheet is chosen.
    auto *placeholder = new QFrame(slot);
    placeholder->setObjectName(QStringLiteral("viewColumnsPlaceholder"));
    setLook(placeholder, Look::Placeholder);
    auto *inside = makeColumn(placeholder, 0);
    inside->setContentsMargins(16, 16, 16, 16);
    auto *text = new QLabel(tr2("Please select a view sheet first", "Veuillez d'abord sélectionner une feuille de vue"),
                            placeholder);
    text->setObjectName(QStringLiteral("viewColumnsPlaceholderText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    setTextStyle(text, labelStyles::note);
    inside->addWidget(text);
    m_columnsSlot->addWidget(placeholder);
    m_columnsPlaceholder = placeholder;
    form()->addChild(row);
}

void ViewEditor::addSortRows()
{
    m_sortRow = new QWidget();
    m_sortRow->setObjectName(QStringLiteral("viewSortRow"));
    QVBoxLayout *layout = makeColumn(m_sortRow, 4);
    layout->addWidget(makeHeadingOfViewEditor(tr2("Sort", "Tri"), m_sortRow));
    auto *caption = new QLabel(tr2("Default sort column", "Colonne de tri par défaut"), m_sortRow);
    layout->addWidget(caption);
    m_sortBox = new QComboBox(m_sortRow);
    m_sortBox->setObjectName(QStringLiteral("viewSortColumnCombo"));
    caption->setBuddy(m_sortBox);
    connect(m_sortBox, &QComboBox::activated, this, [this](int index) {
        const QString name = m_sortBox->itemData(index).toString();
        // The "None" entry carries no column name, so picking it clears the sort column.
        m_sortColumn = name.isEmpty() ? std::nullopt : std::optional(name);
        showSortOrder();
    });
    layout->addWidget(m_sortBox);
    form()->addChild(m_sortRow);

    m_sortOrderBox = new QComboBox();
    m_sortOrderBox->setObjectName(QStringLiteral("viewSortOrderCombo"));
    m_sortOrderBox->addItem(tr2("Ascending", "Croissant"), true);
    m_sortOrderBox->addItem(tr2("Descending", "Décroissant"), false);
    // The index follows the order in which the items were added: 0 is ascending, 1 is descending.
    m_sortOrderBox->setCurrentIndex(m_ascending ? 0 : 1);
    connect(m_sortOrderBox, &QComboBox::activated, this,
            [this](int index) { m_ascending = m_sortOrderBox->itemData(index).toBool(); });
    m_sortOrderRow = addField("viewSortOrderRow", tr2("Default sort order", "Ordre de tri par défaut"), m_sortOrderBox).row;
}

// Picking the current sheet again also emits activated; the early return then keeps the columns
// and the sorting already chosen.
void ViewEditor::chooseSheet(const QString &sheet)
{
    if (m_sheet == sheet)
        return;
    m_sheet = sheet;
    m_columns.clear();
    m_sortColumn.reset();
    // The reference column survives a change of sheet when the new sheet has a column of that name
    // that also refers to the parent. Otherwise it is cleared and must be picked again.
    if (isFormViewDialog() && m_referenceColumn &&
        !referenceColumns(*m_metadata, m_sheet, *m_parentSheet).contains(*m_referenceColumn))
        m_referenceColumn.reset();
    // The condition stays: the new condition editor checks it against the new sheet's columns.
    rebuildSheetParts();
    setError(m_sheetRow, std::nullopt);
    if (isVisible())
        fitToWindow();
}

// Replaces the two editors and refills the boxes for the current sheet. It runs once from the
// constructor and again after each change of sheet, so it must work both with no earlier editor
// and with no sheet.
void ViewEditor::rebuildSheetParts()
{
    const OrderedMap<QString, QString> available = availableColumns(*m_metadata, m_sheet);

    discard(m_conditionBuilder);
    m_conditionBuilder = nullptr;
    // The old editor's verdict does not apply to the new one, which has not run its check yet;
    // conditionIsWrong() covers the time until it has.
    m_conditionHasErrors = false;
    setError(m_conditionError, std::nullopt);
    if (m_sheet) {
        ConditionExpressionBuilder::Arguments condition;
        condition.initialValue = m_condition;
        condition.columns = available;
        condition.metadatas = *m_metadata;
        condition.sheetName = *m_sheet;
        // A replaced editor may still report its first check before it is deleted: only the
        // current one counts.
        const int generation = ++m_conditionGeneration;
        condition.onChanged = [this, generation](const QString &text) {
            // If an editor was made with generation 4 and its successor with 5, a late report from
            // the first finds 4 unequal to 5 and changes nothing.
            if (generation == m_conditionGeneration)
                m_condition = text;
        };
        condition.onValidationChanged = [this, generation](bool hasErrors) {
            if (generation != m_conditionGeneration)
                return;
            m_conditionHasErrors = hasErrors;
            // The editor's report only takes the message away once the errors are gone; save() is
            // what puts it up.
            if (!hasErrors)
                setError(m_conditionError, std::nullopt);
        };
        m_conditionBuilder = new ConditionExpressionBuilder(std::move(condition));
        m_conditionSlot->addWidget(m_conditionBuilder);
    }
    m_conditionRow->setVisible(m_sheet.has_value());

    discard(m_columnsEditor);
    m_columnsEditor = nullptr;
    if (m_sheet) {
        ColumnsEditor::Arguments columns;
        columns.chosenColumns = m_columns;
        columns.availableColumns = available;
        columns.onChanged = [this](const QStringList &chosen) { m_columns = chosen; };
        // Equal limits give the list a fixed height, whatever the number of columns.
        columns.minHeight = 200;
        columns.maxHeight = 200;
        columns.requireAtLeastOne = true;
        m_columnsEditor = new ColumnsEditor(std::move(columns));
        m_columnsSlot->addWidget(m_columnsEditor);
    }
    m_columnsPlaceholder->setVisible(!m_sheet);

    fillSortChoice();
    m_sortRow->setVisible(m_sheet.has_value());
    showSortOrder();
    if (isFormViewDialog())
        fillReferenceChoice();
}

void ViewEditor::fillReferenceChoice()
{
    m_referenceBox->clear();
    for (const QString &name : referenceColumns(*m_metadata, m_sheet, *m_parentSheet)) {
        // at() finds both entries, because referenceColumns() returns names only for a chosen
        // sheet that exists, and takes them from its columns.
        const PersistentColumnDescriptor &column = m_metadata->sheets.at(*m_sheet).columns.at(name);
        m_referenceBox->addItem(labelOrName(column.label, name), name);
    }
    // A column kept from the edited view that no longer refers to the parent: by its name, last,
    // so that it is saved back unless another is picked.
    if (m_referenceColumn && m_referenceBox->findData(*m_referenceColumn) < 0)
        m_referenceBox->addItem(*m_referenceColumn, *m_referenceColumn);
    // Nothing is preselected, even when a single column fits: the placeholder stays until the user
    // picks one.
    m_referenceBox->setCurrentIndex(m_referenceColumn ? m_referenceBox->findData(*m_referenceColumn) : -1);
}

void ViewEditor::fillSortChoice()
{
    m_sortBox->clear();
    m_sortBox->addItem(tr2("None", "Aucun"), QString());
    for (const auto &[name, label] : availableColumns(*m_metadata, m_sheet))
        m_sortBox->addItem(label, name);
    // findData() returns -1 for a column that is not in the list, and max() turns that into 0, the
    // "None" entry.
    m_sortBox->setCurrentIndex(m_sortColumn ? std::max(0, m_sortBox->findData(*m_sortColumn)) : 0);
}

void ViewEditor::showSortOrder()
{
    // The order means nothing without a sort column, so its row is hidden then. m_ascending keeps
    // its value and is back in force when a column is chosen.
    m_sortOrderRow->setVisible(m_sheet.has_value() && m_sortColumn.has_value());
    // While the constructor runs, the dialog is not visible yet and there is nothing to refit.
    if (isVisible())
        fitToWindow();
}

bool ViewEditor::conditionIsWrong() const
{
    // No condition editor means that no sheet is chosen, which save() reports on the sheet's own
    // row.
    if (!m_conditionBuilder)
        return false;
    // The editor's last report can be used only once its check has run.
    if (m_conditionBuilder->isValidated())
        return m_conditionHasErrors;
    // Saved before the new editor's first check ran: the same check, now.
    Variables variables = buildSampleVariables(*m_metadata, *m_sheet);
    // An empty result means that no errors were found. m_sheet has a value here, since a condition
    // editor is made only for a chosen sheet.
    return !validateExpression(m_condition, variables, AppLocalizations::of()).isEmpty();
}

void ViewEditor::save()
{
    bool valid = true;
    // Each check sets or clears its own message and does not stop the next one, so one press of
    // the button shows all the fields that need attention.
    const auto check = [&valid](const FieldRow &row, bool failed, const QString &message) {
        setError(row, failed ? std::optional(message) : std::nullopt);
        valid = valid && !failed;
    };
    // A label made only of spaces counts as empty, and "  Open  " is saved as "Open".
    const QString label = m_label.trimmed();
    check(m_labelRow, label.isEmpty(), tr2("Please enter a view label", "Veuillez entrer un libellé de vue"));
    check(m_sheetRow, !m_sheet, tr2("Please select a view sheet", "Veuillez sélectionner une feuille de vue"));
    if (isFormViewDialog())
        check(m_referenceRow, !m_referenceColumn,
              tr2("Please select a reference column", "Veuillez sélectionner une colonne de référence"));
    // The columns editor shows its own message while its choice is empty.
    valid = valid && !m_columns.isEmpty();
    // A view whose condition does not parse would list every row: such a condition is not saved.
    check(m_conditionError, conditionIsWrong(), tr2("The condition has errors", "La condition contient des erreurs"));
    if (!valid) {
        // The messages just shown make the form taller.
        fitToWindow();
        return;
    }

    // Past the checks m_sheet has a value, so it can be dereferenced.
    FormDescriptor view;
    view.sheet = *m_sheet;
    view.label = label;
    // In a dialog without a reference row, this is the column the edited view came with, or empty.
    view.refCol = m_referenceColumn.value_or(QString());
    view.condition = m_condition.trimmed();
    view.columns = m_columns;
    view.sortColumn = m_sortColumn.value_or(QString());
    // The order is stored even when there is no sort column.
    view.sortAscending = m_ascending;
    finishWith(std::move(view));
}

} // namespace tabulon
