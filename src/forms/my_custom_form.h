#pragma once

// The record form: the body of the form page (FormRoute). It loads one row of a sheet, or prepares
// a new one, and shows one field per stored column, with an editor chosen by the column's type, in
// view mode (values shown, selectable, not changeable) or edit mode (typed, picked, cleared). A
// header bar above the fields holds the page's buttons. Screens library.
//
// The row is loaded once, when the form first shows; until it answers a progress circle shows,
// and a load that fails shows its message in place of the fields (the back action leaves). The
// working values (`values`) start from the loaded row and are what the editors write into and a
// save reads; `initialTexts` keeps their entry texts as loaded, the reference of unsaved changes.
//
// Every step that ends after an await first checks that the form is still shown.

#include "widgets/form_route_factory.h"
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
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <any>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QScrollArea;
class QStackedLayout;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace tabulon {

class CancelRemoveController;
class FileFormField;
class LiveView;
class Page;
class FormTextController;
class ReferenceText;

class MyCustomForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 50;
    static constexpr int kButtonSize = 35;
    static constexpr int kIconSize = 20;
    static constexpr int kGap = 10;
    static constexpr int kPanelRadius = 12;
    static constexpr int kPanelMargin = 16;
    static constexpr int kFieldButtonSize = 28;

    // FrontStore::loadForm's signature.
    using LoadRequest = std::function<QCoro::Task<DatasRow>(QString sheetName, std::optional<QString> primaryKey,
                                                            Context context, LoadFormOptions options)>;

    // The form of the page's eight arguments. Reads the edit right once, here; makes its own
    // removal controller (after an undo it reloads the reference labels).
    explicit MyCustomForm(const FormRouteParams &params, QWidget *parent = nullptr);
    ~MyCustomForm() override;

    // The row's load; by default the store's loadForm. Tests wrap it to hold the answer back.
    LoadRequest loadRequest;
    // FrontStore::getReferenceLabel's signature.
    using LabelRequest = std::function<QCoro::Task<QString>(QString sheetName, QString key)>;
    // The label of a row created from a reference field; by default the store's. Tests wrap it to
    // make it fail.
    LabelRequest labelRequest;
    // After a failed label request for a row created from a reference field: how many more times
    // it is asked, and the wait before the first (doubled each time, at most a minute).
    static constexpr int kLabelRetries = 8;
    static constexpr std::chrono::milliseconds kLabelRetryDelay{1000};

    // ---- Arguments ------------------------------------------------------------------------

    const FormRouteParams &params() const { return m_params; }
    const std::shared_ptr<FrontStore> &store() const { return m_params.store; }
    const QString &sheetName() const { return m_params.sheetName; }
    const std::optional<QString> &itemId() const { return m_params.itemId; }
    // The form is for a new row (no key); so for its whole life.
    bool isNewRow() const { return !m_params.itemId; }

    // ---- State ----------------------------------------------------------------------------

    // The user's edit right on the spreadsheet when the form was made.
    bool canEdit() const { return m_canEdit; }
    // From the argument; set by the edit button, never unset.
    bool editMode() const { return m_editMode; }
    // The form's own removal controller, handed to the forms its reference links open.
    const std::shared_ptr<CancelRemoveController> &cancelRemove() const { return m_cancelRemove; }
    // The row has loaded (and the fields show), or its load failed (its message shows).
    bool loaded() const { return m_row != nullptr; }
    bool failed() const { return m_failed; }
    // The store's rows changed (another client's change reached it): a form in view mode reads its
    // row again and redraws; one being edited, saved or made for a new row keeps what it shows. A
    // form covered by another page reads its row when it shows.
    void storeChanged();

    // Taken from the loaded row at each build.
    const QString &primaryKey() const { return m_primaryKey; }
    const PersistentColumns &columns() const { return m_columns; }
    const QList<FormDescriptor> &forms() const { return m_forms; }
    const QString &doneColumn() const { return m_doneColumn; }
    const QStringList &formVirtualColumns() const { return m_formVirtualColumns; }
    const QList<ActionDescriptor> &actions() const { return m_actions; }
    const VirtualColumns &virtualColumns() const { return m_virtualColumns; }

    // Column name → working value (every column of the sheet once loaded).
    const OrderedMap<QString, UIValue> &values() const { return m_values; }
    // Column name → the entry text of the value as loaded.
    const OrderedMap<QString, QString> &initialTexts() const { return m_initialTexts; }
    // Picture and document states by column position (CustomFileState::keyOf), filled by a save.
    const CustomFileStates &files() const { return m_files; }
    // Reference column → the referenced row's label.
    const OrderedMap<QString, QString> &referenceLabels() const { return m_referenceLabels; }
    // Reference columns the user may not change.
    const QStringList &fixedColumns() const { return m_fixedColumns; }
    // Column name → its text controller, made on first use; empty again after the edit button.
    FormTextController *textController(const QString &column) const;
    bool hasTextController(const QString &column) const { return m_textControllers.contains(column); }
    // Column name → the key of its picture or document field, made on first use.
    const QHash<QString, QString> &fileFieldKeys() const { return m_fileFieldKeys; }
    // The picture or document field of the column as shown; nullptr when none shows.
    FileFormField *fileField(const QString &column) const;

    // The widget holding the column's field ("formField"); nullptr when the column shows none.
    QWidget *fieldOf(const QString &column) const;
    // The header's slots: the views menu (left), the done toggle, the row actions and the delete
    // button (right), and the computed values' box (after the fields of an existing row).
    QHBoxLayout *viewsMenuSlot() const { return m_viewsSlot; }
    QHBoxLayout *doneToggleSlot() const { return m_doneSlot; }
    QHBoxLayout *actionsSlot() const { return m_actionsSlot; }
    QHBoxLayout *deleteSlot() const { return m_deleteSlot; }
    QVBoxLayout *computedValuesSlot() const { return m_computedSlot; }
    QToolButton *saveButton() const { return m_saveButton; }
    QToolButton *editButton() const { return m_editButton; }

    // ---- Operations -----------------------------------------------------------------------

    // Draws the header and the fields again from the state (a state change).
    void redraw();
    // redraw() once the event loop is back: for changes made from inside a field (its button, its
    // link's callback), which the redraw replaces.
    void scheduleRedraw();
    // The edit button: every text controller released, then drawn in edit mode; the working
    // values, initialTexts and the field keys stay.
    void switchToEditMode();
    // Called by every text controller at each change of its text: the row's actions and done
    // toggle are refreshed kFieldRefreshDelay after the last change (header block below).
    void scheduleFieldRefresh();
    // A candidate of the reference dialog chosen for the column: its label in the controller and
    // referenceLabels, its key in the working value.
    void applySelection(const QString &column, const FormSuggestionItem &item);
    // The reference field's clear button: controller, working value and label emptied.
    void clearReference(const QString &column);
    // The reference field's search button: the reference dialog, and its create entry's form. A
    // row created there goes into the field at once; its label follows when the store gives it.
    QCoro::Task<> searchReference(QString column);
    // The date field's calendar button: the date picker, then the time picker for a column with
    // time; the choice becomes the working value and the editor's text.
    QCoro::Task<> pickDateFor(QString column);
    // After the form opened by a reference's "Go to" link closed: the column's label fetched again.
    QCoro::Task<> reloadReferenceLabel(QString column);
    // After an undo through the form's own controller: every non-empty reference's label fetched
    // again, in column order.
    QCoro::Task<> reloadReferenceLabels();

    // What a picture or document field's validator answers for its value; none while valid.
    std::optional<QString> validateFileField(const QString &column, const CustomFileState &value) const;

    // The editor gained the focus: without a caret yet, the caret goes to the end; a caret at the
    // end of a non-empty text goes one back, then to the end again; a caret inside stays.
    static void placeCaret(QWidget *editor);

    // ---- Validation and saving ----------------------------------------------------------
    // Fields are validated only together, by validateForm (the save button, the save before a
    // new row's action); typing validates nothing. The messages stay under their fields until
    // the next validation.

    // The text of a message under fields and in snack bars, in the active language.
    static QString requiredMessage();
    static QString invalidFormMessage();
    static QString createdMessage();

    // The checks against the store, then every field; false when a field is not valid or the
    // form went away meanwhile. Writes the typed texts into the working values.
    QCoro::Task<bool> validateForm();
    // Reference column → its key found in the referenced sheet; no entry for an empty key; any
    // failure counts as missing.
    QCoro::Task<> refreshAllReferenceExists();
    // Reference column → its key meets the pairing rules with the other references; no entry for
    // an empty key; any failure counts as compatible.
    QCoro::Task<> refreshAllReferenceConstraints();
    // The columns of the unique constraints another row already holds; a failure finds none.
    QCoro::Task<> refreshUniqueConstraints();
    // Column → stored text: the primary-key column first, then the columns in order.
    RawRow collectFormValues() const;
    // "Already used — must be unique" for a column of the last unique check's conflicts.
    std::optional<QString> uniqueError(const QString &column) const;
    // The message under the column's field since the last validation; none while valid.
    std::optional<QString> fieldError(const QString &column) const;
    const QHash<QString, bool> &referenceExists() const { return m_referenceExists; }
    const QHash<QString, bool> &referenceCompatible() const { return m_referenceCompatible; }
    const QSet<QString> &uniqueViolations() const { return m_uniqueViolations; }

    // The save button: validated, then created or changed in the store (journal only) and the
    // page closed with the new key (returnCreatedId) or true; a refusal shows on red and the
    // page stays as it is.
    QCoro::Task<> saveForm();
    // A save is running, whichever path started it (the save button, the save asked before a new
    // row's view, action or done toggle, the done toggle's own write): every other path that saves
    // refuses to start, and the controls that would save again and the fields are disabled
    // meanwhile, so that nothing typed then is left out of what is written.
    bool saving() const { return m_saving; }

    // Edit mode only: a field's text differs from the one loaded (pictures and documents by
    // their state, references by key).
    bool hasUnsavedChanges() const;
    // "Unsaved changes": true only for "Discard".
    QCoro::Task<bool> showUnsavedChangesDialog();
    // The page's back action: asks first when there are unsaved changes; true lets it close.
    QCoro::Task<bool> confirmLeave();

    // A new row asked to save before an action that needs a stored row: the question with the
    // message, then validated and created; the new key, none when declined or refused.
    QCoro::Task<std::optional<QString>> confirmSaveAndCreate(QString message);
    // confirmSaveAndCreate, then the page replaced by the new row's form in edit mode (its
    // opener receives nothing).
    QCoro::Task<void> saveThenReopenForm(QString message);

Q_SIGNALS:
    // The fields were drawn (after the load, a mode switch, a state change).
    void redrawn();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // ---- Validation and saving (private) ----
    // Validates every field that shows, in column order, and shows the messages; true when none
    // gave one.
    bool validateFields();
    // The message of the column's validator; writes the typed text of a text field.
    std::optional<QString> validateField(const PersistentColumnDescriptor &column);
    // The messages of fieldErrors under the fields as drawn.
    void showFieldErrors();
    // A message label under a text or reference field, showing its message.
    QLabel *makeErrorLabel(const QString &column, QWidget *parent) const;
    // The looks of every field's parts, set once on the fields' area: a sheet per editor would be
    // parsed and matched again for each of them at every redraw.
    static QString fieldsStyleSheet();
    // The current state of the column's picture or document field; none when it cannot be read.
    std::optional<CustomFileState> currentFileState(const QString &column) const;
    // Every picture and document field hands its state to `files`.
    void saveFileFields();
    // The enclosing page's back action asks confirmLeave.
    void installBackHook();
    // Closes the enclosing page with the value, asking no hook.
    void closePage(std::any value);
    // Ends the save it began on destruction, while the form lives, unless kept.
    class SaveGuard {
    public:
        explicit SaveGuard(MyCustomForm *form);
        ~SaveGuard();
        SaveGuard(const SaveGuard &) = delete;
        SaveGuard &operator=(const SaveGuard &) = delete;
        // The save stays begun for the form's life: what it wrote must not be written again.
        void keep() { m_kept = true; }

    private:
        QPointer<MyCustomForm> m_form;
        bool m_kept = false;
    };
    // Begins a save: none while another one runs.
    std::optional<SaveGuard> beginSave();
    // The controls that would save, and the fields, follow `saving`.
    void showSaving(bool saving);

    QHash<QString, QString> m_fieldErrors;
    // The picture and document states by field key, so that a redraw keeps what the user picked.
    QHash<QString, CustomFileState> m_fileStates;
    QPointer<Page> m_page;
    bool m_saving = false;

    QCoro::Task<> firstLoad();
    QCoro::Task<> followStore();
    // Registered with LiveManager for the store's changes.
    std::shared_ptr<LiveView> m_live;
    bool m_liveMissed = false;
    bool m_following = false;
    bool m_followAgain = false;
    void showLoadError(std::exception_ptr error);
    // Takes the row's descriptors; on the first build also its values, files, labels and fixed
    // columns.
    void take(const DatasRow &row);
    void buildContent();
    void buildHeader();
    void buildFields();

    // The column's field, by its type; nullptr for a column that shows none.
    QWidget *compEdit(int position);
    QWidget *readOnlySelectable(const PersistentColumnDescriptor &column);
    QWidget *textEditor(const PersistentColumnDescriptor &column);
    QWidget *referenceField(const PersistentColumnDescriptor &column);
    QWidget *fileFieldOf(int position, const PersistentColumnDescriptor &column);
    // The column's text controller, made from the working value's entry text on first use.
    FormTextController *getTextController(const QString &column);
    FormTextController *makeTextController(const QString &column, const QString &text);
    // The column's focus node, made on first use: applies the caret rule to the editors it watches.
    QObject *fieldFocusNode(const QString &column);
    void setWorkingText(const QString &column, const QString &text);
    // Asks the label of the row created for the column again, after waits, until it comes, the
    // field holds another row, or the form is gone.
    static QCoro::Task<> labelWhenItComes(QPointer<MyCustomForm> self, QString column, QString target, QString key);
    // The other reference columns' non-empty keys.
    QHash<QString, QString> otherReferenceValues(const QString &column) const;

    FormRouteParams m_params;
    bool m_canEdit = false;
    bool m_editMode = false;
    std::shared_ptr<CancelRemoveController> m_cancelRemove;
    bool m_loadStarted = false;
    bool m_redrawScheduled = false;
    bool m_failed = false;
    std::shared_ptr<const DatasRow> m_row;

    QString m_primaryKey;
    PersistentColumns m_columns;
    QList<FormDescriptor> m_forms;
    QString m_doneColumn;
    QStringList m_formVirtualColumns;
    QList<ActionDescriptor> m_actions;
    VirtualColumns m_virtualColumns;

    OrderedMap<QString, UIValue> m_values;
    OrderedMap<QString, QString> m_initialTexts;
    CustomFileStates m_files;
    OrderedMap<QString, QString> m_referenceLabels;
    QStringList m_fixedColumns;
    QHash<QString, FormTextController *> m_textControllers;
    QHash<QString, QObject *> m_focusNodes;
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

    // ---- Header: views menu, row actions, done toggle, computed values, deletion ---------------
public:
    // How long after the last change of a field's text the actions and the done toggle follow it
    // (scaled by the time factor).
    static constexpr std::chrono::milliseconds kFieldRefreshDelay{250};

    // The text an action acts on; by default resolveActionRawValue. Tests wrap it to hold answers.
    using ActionResolver = std::function<QCoro::Task<QString>(ActionDescriptor action)>;
    ActionResolver actionResolver;

    // Virtual column → the row's computed value, as last loaded (nothing before).
    const OrderedMap<QString, TypedValue> &virtualValues() const { return m_virtualValues; }
    // REFERENCE virtual column → the label of the row its computed key names.
    const OrderedMap<QString, QString> &virtualReferenceLabels() const { return m_virtualReferenceLabels; }
    // The key the computed values were loaded for; none before the first load.
    const std::optional<QString> &virtualValuesRowId() const { return m_virtualValuesRowId; }
    // Action column → the text last resolved for it, and the key it was resolved for.
    const OrderedMap<QString, QString> &actionValues() const { return m_actionValues; }
    const std::optional<QString> &actionValuesRowId() const { return m_actionValuesRowId; }

    // The header's controls as drawn; nullptr (empty) where the form shows none.
    QToolButton *viewsButton() const { return m_viewsButton; }
    QMenu *viewsMenu() const { return m_viewsMenu; }
    QToolButton *doneButton() const { return m_doneButton; }
    const QList<QToolButton *> &actionButtons() const { return m_actionButtons; }
    QToolButton *deleteButton() const { return m_deleteButton; }
    // The box of computed values under the fields; nullptr when none shows.
    QWidget *computedValuesBox() const { return m_computedBox; }

    // A form view chosen in the views menu: for a new row the save-first question; for an
    // existing row a list page of the view under this row, pushed without waiting.
    void navigateToView(int index);
    // The virtual columns whose values the form needs: those shown in forms, then those of the
    // actions, without repeats.
    QStringList virtualColumnsToLoad() const;
    // Loads the row's computed values (an existing row, columns to load, not yet loaded for this
    // key unless `force`). A failure is logged and leaves the values; the next state change tries
    // again. Never fails.
    QCoro::Task<> loadVirtualValues(bool force = false);
    // Resolves every action's text, in order, through actionResolver; the results become
    // actionValues unless a later refresh has started meanwhile (the newest wins). Never fails.
    QCoro::Task<> refreshActionStates();
    // The text the action acts on: a virtual column evaluated on the stored row with the editors'
    // texts in place (edit mode; none in view mode; "" for a new row); a stored column's editor
    // text in edit mode, else its stored text. Never fails; touches nothing after suspending.
    QCoro::Task<QString> resolveActionRawValue(ActionDescriptor action);
    // The text the action's button shows as its value (its enabled state).
    QString actionDisplayValue(const ActionDescriptor &action) const;
    // The row counts as done: the done column's current text is not blank and a valid value.
    bool rowIsDone() const;
    // The done toggle's tap.
    QCoro::Task<> toggleDone();
    // The tap of the action button at that position.
    QCoro::Task<> runAction(int index);
    // The delete button's tap.
    QCoro::Task<> deleteRow();

private:
    // resolveActionRawValue while the form lives.
    ActionResolver defaultActionResolver();
    // The save-first question of a form view, an action or the done toggle on a new row.
    void askToSaveFirst(const QString &message);
    // The header's controls, made once the row is known (they depend on it only).
    void buildHeaderControls();
    // Their states (enabled actions, the done look) and the computed values' box from the state.
    void updateHeader();
    void buildComputedValues();
    // After a state change of an existing row: the loads not yet done for its key.
    void afterStateChange();
    QCoro::Task<> refreshAfterDelay(quint64 generation);
    QCoro::Task<> loadVirtualValuesOnce();
    QCoro::Task<> refreshActionStatesOnce();
    // The done column's text as the toggle reads it.
    QString doneText() const;

    OrderedMap<QString, TypedValue> m_virtualValues;
    OrderedMap<QString, QString> m_virtualReferenceLabels;
    std::optional<QString> m_virtualValuesRowId;
    OrderedMap<QString, QString> m_actionValues;
    std::optional<QString> m_actionValuesRowId;
    // Each scheduled refresh and each action refresh takes the next number; only the newest acts.
    quint64 m_fieldRefresh = 0;
    quint64 m_actionRefresh = 0;
    bool m_virtualLoadRunning = false;
    bool m_actionRefreshRunning = false;
    bool m_headerBuilt = false;
    QToolButton *m_viewsButton = nullptr;
    QMenu *m_viewsMenu = nullptr;
    QToolButton *m_doneButton = nullptr;
    QList<QToolButton *> m_actionButtons;
    QToolButton *m_deleteButton = nullptr;
    QWidget *m_computedBox = nullptr;
};

} // namespace tabulon
