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

#include <QHash>
#include <QPointer>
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

class QLabel;

namespace tabulon {

class FileFormField;
class FormTextController;
class PersistentColumnDescriptor;
struct ActionDescriptor;
struct CustomFileState;
struct DatasRow;
struct FormSuggestionItem;
struct LoadFormOptions;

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

    // FrontStore::loadForm's signature: the row's load (MyCustomFormTestAccess wraps it).
    using LoadRequest = std::function<QCoro::Task<DatasRow>(QString sheetName, std::optional<QString> primaryKey,
                                                            Context context, LoadFormOptions options)>;
    // FrontStore::getReferenceLabel's signature: the label of a row created from a reference field.
    using LabelRequest = std::function<QCoro::Task<QString>(QString sheetName, QString key)>;
    // The text an action acts on; by default resolveActionRawValue.
    using ActionResolver = std::function<QCoro::Task<QString>(ActionDescriptor action)>;

    // The form of the page's eight arguments. Reads the edit right once, here; makes its own
    // removal controller (after an undo it reloads the reference labels).
    explicit MyCustomForm(const FormRouteParams &params, QWidget *parent = nullptr);
    ~MyCustomForm() override;

    // After a failed label request for a row created from a reference field: how many more times
    // it is asked, and the wait before the first (doubled each time, at most a minute).
    static constexpr int kLabelRetries = 8;
    static constexpr std::chrono::milliseconds kLabelRetryDelay{1000};

    // ---- State ----------------------------------------------------------------------------
    // What a test reads beyond these goes through MyCustomFormTestAccess.

    // The form is for a new row (no key); so for its whole life.
    bool isNewRow() const;
    // From the argument; set by the edit button, never unset.
    bool editMode() const;
    // The row has loaded (and the fields show), or its load failed (its message shows).
    bool loaded() const;
    bool failed() const;
    // The store's rows changed (another client's change reached it): a form in view mode reads its
    // row again and redraws; one being edited, saved or made for a new row keeps what it shows. A
    // form covered by another page reads its row when it shows.
    void storeChanged();

    // Column name → its text controller, made on first use; empty again after the edit button.
    FormTextController *textController(const QString &column) const;
    // The picture or document field of the column as shown; nullptr when none shows.
    FileFormField *fileField(const QString &column) const;
    // The widget holding the column's field ("formField"); nullptr when the column shows none.
    QWidget *fieldOf(const QString &column) const;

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
    OrderedMap<QString, QString> collectFormValues() const;
    // What the save of an existing row writes: the primary key, then the stored text of every
    // field the user changed, in column order (pictures and documents go by their states). The
    // store puts them over the row as it stands when the save runs, and over the service's row
    // when it sends them, so the other fields keep what other clients wrote meanwhile.
    OrderedMap<QString, QString> collectChangedValues() const;
    // "Already used — must be unique" for a column of the last unique check's conflicts.
    std::optional<QString> uniqueError(const QString &column) const;
    // The message under the column's field since the last validation; none while valid.
    std::optional<QString> fieldError(const QString &column) const;

    // The save button: validated, then created or changed in the store (journal only) and the
    // page closed with the new key (returnCreatedId) or true; a refusal shows on red and the
    // page stays as it is.
    QCoro::Task<> saveForm();
    // A save is running, whichever path started it (the save button, the save asked before a new
    // row's view, action or done toggle, the done toggle's own write): every other path that saves
    // refuses to start, and the controls that would save again and the fields are disabled
    // meanwhile, so that nothing typed then is left out of what is written.
    bool saving() const;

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

    // ---- Header: views menu, row actions, done toggle, computed values, deletion ---------------

    // How long after the last change of a field's text the actions and the done toggle follow it
    // (scaled by the time factor).
    static constexpr std::chrono::milliseconds kFieldRefreshDelay{250};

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
    // Resolves every action's text, in order, through the action resolver; the results become
    // the action values unless a later refresh has started meanwhile (the newest wins). Never fails.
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

Q_SIGNALS:
    // The fields were drawn (after the load, a mode switch, a state change).
    void redrawn();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    friend class MyCustomFormTestAccess;
    // The form's state and widgets (my_custom_form_p.h).
    struct Private;
    std::unique_ptr<Private> d;

    // ---- Validation and saving (private) ----
    // Validates every field that shows, in column order, and shows the messages; true when none
    // gave one.
    bool validateFields();
    // The message of the column's validator; writes the typed text of a text field.
    std::optional<QString> validateField(const PersistentColumnDescriptor &column);
    // The messages of fieldErrors under the fields as drawn.
    void showFieldErrors();
    // The column's message of fieldErrors under its field (a file field checks itself again).
    void showFieldError(const QString &column, QWidget *field);
    // The column's value changed under an error shown for it: the error goes, or becomes what its
    // field's own rules find now (required, format); the store's checks wait for the save.
    void mendFieldError(const QString &column);
    // What the column's field's own rules find in its value, without the store's checks.
    std::optional<QString> ownRulesError(const PersistentColumnDescriptor &column) const;
    // A message label under a text or reference field, showing its message.
    QLabel *makeErrorLabel(const QString &column, QWidget *parent) const;
    // The looks of every field's parts, set once on the fields' area: a sheet per editor would be
    // parsed and matched again for each of them at every redraw.
    static QString fieldsStyleSheet();
    // The user changed the column's field since it was loaded (a field that cannot be read counts
    // as changed); none for a column that no field edits.
    std::optional<bool> fieldChanged(const QString &column) const;
    // The row as a save would leave it: an existing row as the store holds it now with the changed
    // fields over it (the form values when the store has no such row), a new row's form values.
    // The checks before a save run on it.
    QCoro::Task<OrderedMap<QString, QString>> recordAsSaved();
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

    QCoro::Task<> firstLoad();
    QCoro::Task<> followStore();
    void showLoadError(std::exception_ptr error);
    // Takes the row's descriptors; on the first build also its values, files, labels and fixed
    // columns.
    void take(const DatasRow &row);
    void buildContent();
    void buildHeader();
    void buildFields();
    // The column whose field holds the keyboard; empty when none does.
    QString focusedColumn() const;
    // Gives the keyboard to the column's text editor; false when it has none.
    bool focusColumnEditor(const QString &column);
    // Gives the keyboard to the first field that takes typed text, in column order.
    void focusFirstEditor();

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
};

} // namespace tabulon
