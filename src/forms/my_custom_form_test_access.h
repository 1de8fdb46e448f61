#pragma once

// What tests read of a record form's state, and the requests they wrap to hold or fail answers.
// Not for the application: a screen reaches the form through its behaviour.

#include "forms/my_custom_form.h"
#include "forms/my_custom_form_p.h"

namespace tabulon {

class MyCustomFormTestAccess {
public:
    explicit MyCustomFormTestAccess(MyCustomForm *form)
        : m_form(form)
    {
    }

    // The form's arguments.
    const FormRouteParams &params() const { return d().m_params; }
    const std::optional<QString> &itemId() const { return d().m_params.itemId; }
    // The form's own removal controller, handed to the forms its reference links open.
    const std::shared_ptr<CancelRemoveController> &cancelRemove() const { return d().m_cancelRemove; }

    // Taken from the loaded row at each build.
    const PersistentColumns &columns() const { return d().m_columns; }
    const QString &doneColumn() const { return d().m_doneColumn; }
    const QStringList &formVirtualColumns() const { return d().m_formVirtualColumns; }
    const QList<ActionDescriptor> &actions() const { return d().m_actions; }

    // Column name → working value; → the entry text as loaded; picture and document states by
    // column position; reference column → label; the reference columns the user may not change;
    // column name → the key of its picture or document field.
    const OrderedMap<QString, UIValue> &values() const { return d().m_values; }
    const OrderedMap<QString, QString> &initialTexts() const { return d().m_initialTexts; }
    const CustomFileStates &files() const { return d().m_files; }
    const OrderedMap<QString, QString> &referenceLabels() const { return d().m_referenceLabels; }
    const QStringList &fixedColumns() const { return d().m_fixedColumns; }
    const QHash<QString, QString> &fileFieldKeys() const { return d().m_fileFieldKeys; }

    // The computed values and the action texts, with the keys they were loaded for.
    const OrderedMap<QString, TypedValue> &virtualValues() const { return d().m_virtualValues; }
    const OrderedMap<QString, QString> &virtualReferenceLabels() const { return d().m_virtualReferenceLabels; }
    const std::optional<QString> &virtualValuesRowId() const { return d().m_virtualValuesRowId; }
    const OrderedMap<QString, QString> &actionValues() const { return d().m_actionValues; }
    const std::optional<QString> &actionValuesRowId() const { return d().m_actionValuesRowId; }

    // The header's controls as drawn; nullptr (empty) where the form shows none.
    QToolButton *saveButton() const { return d().m_saveButton; }
    QToolButton *editButton() const { return d().m_editButton; }
    QToolButton *viewsButton() const { return d().m_viewsButton; }
    QMenu *viewsMenu() const { return d().m_viewsMenu; }
    QToolButton *doneButton() const { return d().m_doneButton; }
    const QList<QToolButton *> &actionButtons() const { return d().m_actionButtons; }
    QToolButton *deleteButton() const { return d().m_deleteButton; }
    QWidget *computedValuesBox() const { return d().m_computedBox; }

    // The requests the form makes: the row's load, a created row's label, an action's text.
    MyCustomForm::LoadRequest loadRequest() const { return d().loadRequest; }
    void setLoadRequest(MyCustomForm::LoadRequest request) const { d().loadRequest = std::move(request); }
    MyCustomForm::LabelRequest labelRequest() const { return d().labelRequest; }
    void setLabelRequest(MyCustomForm::LabelRequest request) const { d().labelRequest = std::move(request); }
    MyCustomForm::ActionResolver actionResolver() const { return d().actionResolver; }
    void setActionResolver(MyCustomForm::ActionResolver resolver) const { d().actionResolver = std::move(resolver); }

private:
    MyCustomForm::Private &d() const { return *m_form->d; }

    MyCustomForm *m_form;
};

// The test access of the form (not null).
inline MyCustomFormTestAccess inspectForm(MyCustomForm *form)
{
    return MyCustomFormTestAccess(form);
}

} // namespace tabulon
