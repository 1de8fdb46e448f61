#pragma once

// MyCustomForm's state and widgets, for its own source files and its test access only.

#include "forms/my_custom_form.h"
#include "model/action_descriptor.h"
#include "model/column_descriptor.h"
#include "model/form_descriptor.h"
#include "model/row.h"
#include "model/typed_value.h"
#include "store/custom_file_state.h"
#include "store/front/form_suggestion_item.h"
#include "store/front/front_store.h"
#include "utils/ordered_map.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QHBoxLayout;
class QMenu;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace tabulon {

class LiveView;

struct MyCustomForm::Private {
    explicit Private(const FormRouteParams &params)
        : m_params(params)
    {
    }

    // The row's load; by default the store's loadForm.
    LoadRequest loadRequest;
    // The label of a row created from a reference field; by default the store's.
    LabelRequest labelRequest;
    // The text an action acts on; by default resolveActionRawValue.
    ActionResolver actionResolver;

    QHash<QString, QString> m_fieldErrors;
    // The picture and document states by field key, so that a redraw keeps what the user picked.
    QHash<QString, CustomFileState> m_fileStates;
    QPointer<Page> m_page;
    bool m_saving = false;

    // Registered with LiveManager for the store's changes.
    std::shared_ptr<LiveView> m_live;
    bool m_liveMissed = false;
    bool m_following = false;
    bool m_followAgain = false;

    FormRouteParams m_params;
    // The user's edit right on the spreadsheet when the form was made.
    bool m_canEdit = false;
    bool m_editMode = false;
    // The form's own removal controller, handed to the forms its reference links open.
    std::shared_ptr<CancelRemoveController> m_cancelRemove;
    bool m_loadStarted = false;
    bool m_redrawScheduled = false;
    bool m_failed = false;
    std::shared_ptr<const DatasRow> m_row;

    // Taken from the loaded row at each build.
    QString m_primaryKey;
    PersistentColumns m_columns;
    QList<FormDescriptor> m_forms;
    QString m_doneColumn;
    QStringList m_formVirtualColumns;
    QList<ActionDescriptor> m_actions;
    VirtualColumns m_virtualColumns;

    // Column name → working value (every column of the sheet once loaded).
    OrderedMap<QString, UIValue> m_values;
    // Column name → the entry text of the value as loaded.
    OrderedMap<QString, QString> m_initialTexts;
    // Picture and document states by column position (CustomFileState::keyOf), filled by a save.
    CustomFileStates m_files;
    // Reference column → the referenced row's label.
    OrderedMap<QString, QString> m_referenceLabels;
    // Reference columns the user may not change.
    QStringList m_fixedColumns;
    QHash<QString, FormTextController *> m_textControllers;
    QHash<QString, QObject *> m_focusNodes;
    // Column name → the key of its picture or document field, made on first use.
    QHash<QString, QString> m_fileFieldKeys;
    QHash<QString, QPointer<FileFormField>> m_fileFields;

    // The state of the validation, the row actions and the computed values.
    QHash<QString, bool> m_referenceExists;
    QHash<QString, bool> m_referenceCompatible;
    QSet<QString> m_uniqueViolations;

    QStackedLayout *m_stack = nullptr;
    QWidget *m_progress = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_header = nullptr;
    // The header's slots: the views menu (left), the done toggle, the row actions and the delete
    // button (right), and the computed values' box (after the fields of an existing row).
    QHBoxLayout *m_viewsSlot = nullptr;
    QWidget *m_rightGroup = nullptr;
    QHBoxLayout *m_doneSlot = nullptr;
    QHBoxLayout *m_actionsSlot = nullptr;
    QHBoxLayout *m_deleteSlot = nullptr;
    QToolButton *m_saveButton = nullptr;
    QToolButton *m_editButton = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_fieldsHolder = nullptr;
    QVBoxLayout *m_computedSlot = nullptr;
    QHash<QString, QPointer<QWidget>> m_fields;

    // Virtual column → the row's computed value, as last loaded (nothing before).
    OrderedMap<QString, TypedValue> m_virtualValues;
    // REFERENCE virtual column → the label of the row its computed key names.
    OrderedMap<QString, QString> m_virtualReferenceLabels;
    // The key the computed values were loaded for; none before the first load.
    std::optional<QString> m_virtualValuesRowId;
    // Action column → the text last resolved for it, and the key it was resolved for.
    OrderedMap<QString, QString> m_actionValues;
    std::optional<QString> m_actionValuesRowId;
    // Each scheduled refresh and each action refresh takes the next number; only the newest acts.
    quint64 m_fieldRefresh = 0;
    quint64 m_actionRefresh = 0;
    bool m_virtualLoadRunning = false;
    bool m_actionRefreshRunning = false;
    bool m_headerBuilt = false;
    // The header's controls as drawn; nullptr (empty) where the form shows none.
    QToolButton *m_viewsButton = nullptr;
    QMenu *m_viewsMenu = nullptr;
    QToolButton *m_doneButton = nullptr;
    QList<QToolButton *> m_actionButtons;
    QToolButton *m_deleteButton = nullptr;
    // The box of computed values under the fields; nullptr when none shows.
    QWidget *m_computedBox = nullptr;
};

} // namespace tabulon
