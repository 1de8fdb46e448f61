// The record form's write side: the fields' validators and the store's checks behind them, the
// save of a new or changed row (journal only; the sync loop sends it), the save asked before a
// new row's action, and the question before leaving with unsaved changes.

#include "forms/my_custom_form.h"
#include "forms/my_custom_form_p.h"
#include "store/reference_constraint_engine.h"

#include "widgets/files/file_form_field.h"
#include "forms/my_custom_form_text_controller.h"
#include "l10n/app_localizations.h"
#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "model/user_error.h"
#include "utils/async.h"
#include "ui_kit/confirm_dialog.h"
#include "utils/logger.h"
#include "ui_kit/navigator.h"
#include "ui_kit/snack_bar.h"
#include "ui_kit/theme.h"

#include <QLabel>
#include <QToolButton>

#include <chrono>

namespace tabulon {

namespace {

// How long the green "created" message stays unless closed.
constexpr std::chrono::milliseconds kCreatedDuration{4000};

// Columns of these types are edited through a text controller. The validators and fieldChanged
// read the controller's text first, because the working value in m_values can lag behind what is
// typed.
bool isTextType(const QString &type)
{
    return type == column_type::string() || type == column_type::paragraph() || type == column_type::number()
           || type == column_type::date();
}

// A picture or document keeps its state in a CustomFileState, so the checks on these columns go
// through currentFileState and not through the text in m_values.
bool isFileType(const QString &type)
{
    return type == column_type::picture() || type == column_type::document();
}

// The message of a number or date field whose text does not read as one.
QString formatMessage(const QString &type)
{
    if (type == column_type::number())
        return tr2(QStringLiteral("Incorrect number format"), QStringLiteral("Format de nombre incorrect"));
    // Both callers come here for a number or a date, so what is not a number is a date.
    return tr2(QStringLiteral("Incorrect date format"), QStringLiteral("Format de date incorrect"));
}

// The guarded pointer is taken by value, so the coroutine holds its own copy while the question is
// open. A form already gone has nothing to lose and lets its page leave.
QCoro::Task<bool> leaveOf(QPointer<MyCustomForm> form)
{
    if (!form)
        co_return true;
    co_return co_await form->confirmLeave();
}

} // namespace

QString MyCustomForm::requiredMessage()
{
    return tr2(QStringLiteral("This field is required"), QStringLiteral("Ce champ est obligatoire"));
}

QString MyCustomForm::invalidFormMessage()
{
    return tr2(QStringLiteral("Some fields are not valid"), QStringLiteral("Certains champs ne sont pas valides"));
}

QString MyCustomForm::createdMessage()
{
    return tr2(QStringLiteral("The item has been created"), QStringLiteral("L'élément a été créé"));
}

// Answers from the conflicts last found by refreshUniqueConstraints, without asking the store.
// Before that check has run, or after mendFieldError has dropped the column, there is no message.
std::optional<QString> MyCustomForm::uniqueError(const QString &column) const
{
    if (!d->m_uniqueViolations.contains(column))
        return std::nullopt;
    return tr2(QStringLiteral("Already used \u2014 must be unique"), QStringLiteral("Déjà utilisé \u2014 doit être unique"));
}

std::optional<QString> MyCustomForm::fieldError(const QString &column) const
{
    const auto found = d->m_fieldErrors.find(column);
    if (found == d->m_fieldErrors.end())
        return std::nullopt;
    return *found;
}

// ---------------------------------------------------------------------------------------------
// Validators

std::optional<QString> MyCustomForm::validateField(const PersistentColumnDescriptor &column)
{
    const QString &name = column.name;
    const QString &type = column.type;
    // A column without a working value has nothing to check and counts as valid.
    auto value = d->m_values.find(name);
    if (value == d->m_values.end())
        return std::nullopt;
    if (isTextType(type)) {
        const QString typed = getTextController(name)->text();
        // Validation is what moves the typed text into the working value. collectFormValues and
        // collectChangedValues read m_values, so they must run after it, or they would send the
        // text from before the edit.
        value.value().setUserEnteredValue(typed);
        // Emptiness of the text as typed: blanks are a value.
        if (column.mandatory && typed.isEmpty())
            return requiredMessage();
        // An empty number or date skips the format check: when optional it is valid, and when
        // mandatory it has already been refused above.
        if ((type == column_type::number() || type == column_type::date()) && !typed.isEmpty()) {
            try {
                // check() reports a text that does not read as the column's type by throwing; the
                // exception itself is dropped and replaced by the type's format message.
                value->second.check();
            } catch (...) {
                getTextController(name)->setText(value->second.getUserEnteredValue());
                return formatMessage(type);
            }
        }
        // Uniqueness comes last, so a field that breaks one of its own rules reports that rule
        // first.
        return uniqueError(name);
    }
    if (type == column_type::reference()) {
        const QString key = value->second.text();
        if (key.isEmpty()) {
            if (column.mandatory)
                return requiredMessage();
            return uniqueError(name);
        }
        // A reference without a recorded answer counts as existing, and likewise as compatible
        // below. The message therefore appears only once refreshAllReferenceExists has recorded a
        // negative answer.
        if (!d->m_referenceExists.value(name, true))
            return tr2(QStringLiteral("Referenced item does not exist"), QStringLiteral("L'élément référencé n'existe pas"));
        if (!d->m_referenceCompatible.value(name, true))
            return tr2(QStringLiteral("Incompatible with the other selection"),
                       QStringLiteral("Incompatible avec l'autre sélection"));
        return uniqueError(name);
    }
    if (isFileType(type)) {
        const std::optional<CustomFileState> state = currentFileState(name);
        return validateFileField(name, state.value_or(CustomFileState{}));
    }
    return std::nullopt;
}

// Takes the state as an argument instead of looking it up, so the rule can be applied to a state
// that the caller holds. A column missing from m_columns is treated as optional.
std::optional<QString> MyCustomForm::validateFileField(const QString &column, const CustomFileState &value) const
{
    const auto descriptor = d->m_columns.find(column);
    const bool mandatory = descriptor != d->m_columns.end() && descriptor->second.mandatory;
    // Either newly picked content or a non-empty reference fills the field. A reference that is
    // present but empty, with no bytes, leaves it unfilled.
    const bool filled = value.bytes.has_value() || (value.reference && !value.reference->isEmpty());
    if (mandatory && !filled)
        return requiredMessage();
    return uniqueError(column);
}

// Rebuilds m_fieldErrors from scratch without waiting on the store: the reference and uniqueness
// answers must already be in place, which is why validateForm refreshes them around this call.
bool MyCustomForm::validateFields()
{
    bool valid = true;
    d->m_fieldErrors.clear();
    for (const auto &[name, column] : d->m_columns) {
        if (name == d->m_primaryKey)
            continue;
        // Text fields have a validator only while an editor shows them.
        if (isTextType(column.type) && !d->m_editMode)
            continue;
        // Columns of other types have no validator here.
        if (!isTextType(column.type) && column.type != column_type::reference() && !isFileType(column.type))
            continue;
        // The loop goes on after a failure, so that one pass marks each invalid field and not just
        // the first.
        if (const std::optional<QString> message = validateField(column)) {
            d->m_fieldErrors.insert(name, *message);
            valid = false;
        }
    }
    // Called on success too, so that messages left by an earlier attempt disappear.
    showFieldErrors();
    return valid;
}

// Builds the label with the column's current error already in it, so a field redrawn after a
// failed validation still shows its message.
QLabel *MyCustomForm::makeErrorLabel(const QString &column, QWidget *parent) const
{
    auto *label = new QLabel(parent);
    // showFieldError finds the label again by this object name; the two must stay the same.
    label->setObjectName(QStringLiteral("fieldError"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    const std::optional<QString> message = fieldError(column);
    label->setText(message.value_or(QString()));
    label->setVisible(message.has_value());
    return label;
}

void MyCustomForm::showFieldErrors()
{
    for (auto field = d->m_fields.cbegin(); field != d->m_fields.cend(); ++field)
        showFieldError(field.key(), field.value());
}

void MyCustomForm::showFieldError(const QString &column, QWidget *field)
{
    // The widgets are held by guarded pointers, so a field destroyed by a redraw arrives here as
    // null, as does a column that has no widget.
    if (!field)
        return;
    // A file field draws its own message, so it is asked to validate itself instead of having a
    // label filled in.
    if (auto *file = qobject_cast<FileFormField *>(field)) {
        file->validate();
        return;
    }
    if (auto *label = field->findChild<QLabel *>(QStringLiteral("fieldError"))) {
        const std::optional<QString> message = fieldError(column);
        label->setText(message.value_or(QString()));
        label->setVisible(message.has_value());
    }
}

// The rules a field can check at once, without a store request and without changing the working
// value. Whether a reference exists or is compatible is left to the next validateForm. A file
// column also goes through uniqueError, but mendFieldError has dropped the column's conflict
// before calling.
std::optional<QString> MyCustomForm::ownRulesError(const PersistentColumnDescriptor &column) const
{
    const QString &name = column.name;
    const QString &type = column.type;
    if (isTextType(type)) {
        // Looks the controller up without creating one; a column without an editor reads as empty
        // text.
        const FormTextController *controller = d->m_textControllers.value(name);
        const QString typed = controller ? controller->text() : QString();
        if (column.mandatory && typed.isEmpty())
            return requiredMessage();
        const auto value = d->m_values.find(name);
        if ((type == column_type::number() || type == column_type::date()) && !typed.isEmpty()
            && value != d->m_values.end()) {
            // Read on a copy: the working value takes the text only when the form is validated.
            UIValue probe = value->second.clone();
            probe.setUserEnteredValue(typed);
            try {
                probe.check();
            } catch (...) {
                return formatMessage(type);
            }
        }
        return std::nullopt;
    }
    if (type == column_type::reference()) {
        const auto value = d->m_values.find(name);
        if (column.mandatory && (value == d->m_values.end() || value->second.text().isEmpty()))
            return requiredMessage();
        return std::nullopt;
    }
    if (isFileType(type)) {
        const std::optional<CustomFileState> state = currentFileState(name);
        return validateFileField(name, state.value_or(CustomFileState{}));
    }
    return std::nullopt;
}

// Rechecks one field after the user changed it, and only if it already shows an error, so a field
// being filled for the first time gets no message before a validation. For example, a mandatory
// text that was refused as empty loses its message once a character is in it, and gets it back if
// emptied again.
void MyCustomForm::mendFieldError(const QString &column)
{
    if (!d->m_fieldErrors.contains(column))
        return;
    const auto descriptor = d->m_columns.find(column);
    if (descriptor == d->m_columns.end())
        return;
    // The value found in use elsewhere is no longer the one held.
    d->m_uniqueViolations.remove(column);
    if (const std::optional<QString> message = ownRulesError(descriptor->second))
        d->m_fieldErrors.insert(column, *message);
    else
        d->m_fieldErrors.remove(column);
    showFieldError(column, d->m_fields.value(column));
}

// ---------------------------------------------------------------------------------------------
// The store's checks

QCoro::Task<bool> MyCustomForm::validateForm()
{
    // The form can be destroyed while a coroutine waits. After each wait the guarded pointer is
    // tested before any member is touched; the same pattern holds in the coroutines below.
    const QPointer<MyCustomForm> self(this);
    // Both reference refreshes come before validateFields, which reads their answers from
    // m_referenceExists and m_referenceCompatible.
    co_await refreshAllReferenceExists();
    if (!self)
        co_return false;
    co_await refreshAllReferenceConstraints();
    if (!self)
        co_return false;
    // Conflicts of an earlier attempt are dropped, so that the first pass judges the fields
    // without them.
    d->m_uniqueViolations.clear();
    // This pass also writes the typed texts into m_values, from which the uniqueness check then
    // builds its record; asked earlier, that check would compare the old texts.
    const bool valid = validateFields();
    // Asked even when the first pass failed, so the user sees conflicts and other errors together.
    co_await refreshUniqueConstraints();
    if (!self)
        co_return false;
    if (d->m_uniqueViolations.isEmpty())
        co_return valid;
    // Again, so that the fields in conflict say so.
    validateFields();
    co_return false;
}

QCoro::Task<> MyCustomForm::refreshAllReferenceExists()
{
    const QPointer<MyCustomForm> self(this);
    const std::shared_ptr<FrontStore> store = d->m_params.store;
    const RawRow record = co_await recordAsSaved();
    if (!self)
        co_return;
    // The targets are gathered into a local list first. The second loop waits on the store, and
    // m_columns may be rebuilt meanwhile, which would break an iteration over it.
    QList<std::pair<QString, std::pair<QString, QString>>> references;
    for (const auto &[name, column] : d->m_columns) {
        if (column.type != column_type::reference())
            continue;
        const auto value = record.find(name);
        const QString key = value == record.end() ? QString() : value->second;
        // An emptied reference forgets its old answer, so that a negative one cannot outlive the
        // key it was about.
        if (key.isEmpty())
            d->m_referenceExists.remove(name);
        else
            references.append({name, {column.reference, key}});
    }
    for (const auto &[name, target] : references) {
        bool exists = false;
        try {
            const std::shared_ptr<SheetDatas> rows = co_await store->getDatas(target.first);
            exists = rows && rows->getIndiceByPrimaryKey(target.second).has_value();
        } catch (...) {
            UserError::getAndLogErrorMsg(std::current_exception());
            // A target sheet that cannot be read counts as a missing row, so the field is refused.
            // The compatibility and uniqueness checks choose the opposite and let the value pass
            // when their request fails.
            exists = false;
        }
        if (!self)
            co_return;
        d->m_referenceExists.insert(name, exists);
    }
}

QCoro::Task<> MyCustomForm::refreshAllReferenceConstraints()
{
    const QPointer<MyCustomForm> self(this);
    const std::shared_ptr<FrontStore> store = d->m_params.store;
    const QString sheet = d->m_params.sheetName;
    const RawRow record = co_await recordAsSaved();
    if (!self)
        co_return;
    QList<std::pair<QString, QString>> references;
    for (const auto &[name, column] : d->m_columns) {
        if (column.type != column_type::reference())
            continue;
        const auto value = record.find(name);
        const QString key = value == record.end() ? QString() : value->second;
        if (key.isEmpty())
            d->m_referenceCompatible.remove(name);
        else
            references.append({name, key});
    }
    for (const auto &[name, key] : references) {
        OtherReferenceValues others;
        // Each reference is judged against the other filled ones. With A=1, B=2 and C empty, A is
        // checked against {B: 2} and B against {A: 1}; a lone reference is checked against an
        // empty set.
        for (const auto &[other, otherKey] : references)
            if (other != name)
                others.insert(other, otherKey);
        bool compatible = true;
        try {
            compatible = co_await store->isReferenceCompatible(sheet, name, key, others);
        } catch (...) {
            UserError::getAndLogErrorMsg(std::current_exception());
            compatible = true;
        }
        if (!self)
            co_return;
        d->m_referenceCompatible.insert(name, compatible);
    }
}

QCoro::Task<> MyCustomForm::refreshUniqueConstraints()
{
    const QPointer<MyCustomForm> self(this);
    d->m_uniqueViolations.clear();
    const std::shared_ptr<FrontStore> store = d->m_params.store;
    QHash<QString, QString> values;
    // The loop body touches local variables only, so the test of the form's life can wait until
    // after it.
    for (const auto &[name, text] : co_await recordAsSaved())
        values.insert(name, text);
    if (!self)
        co_return;
    QSet<QString> conflicts;
    try {
        conflicts = co_await store->uniqueViolationColumns(d->m_params.sheetName, values, d->m_params.itemId);
    } catch (...) {
        UserError::getAndLogErrorMsg(std::current_exception());
        conflicts.clear();
    }
    if (self)
        d->m_uniqueViolations = conflicts;
}

// Gathers the working value of each column, the primary key included. Columns without a working
// value are left out, not sent as empty. Text still in an editor is not read here: a validation
// must have stored it first.
RawRow MyCustomForm::collectFormValues() const
{
    RawRow row;
    const auto key = d->m_values.find(d->m_primaryKey);
    if (key != d->m_values.end())
        row.insert_or_assign(d->m_primaryKey, key->second.text());
    for (const auto &[name, column] : d->m_columns) {
        if (name == d->m_primaryKey)
            continue;
        const auto value = d->m_values.find(name);
        if (value != d->m_values.end())
            row.insert_or_assign(name, value->second.text());
    }
    return row;
}

// The primary key, which says which row to modify, plus the fields that differ from the loaded
// row. If only the name of row k1 was edited, the result is k1 and the new name. File columns are
// left out; their states travel separately in m_files.
RawRow MyCustomForm::collectChangedValues() const
{
    RawRow row;
    for (const auto &[name, text] : collectFormValues()) {
        const auto column = d->m_columns.find(name);
        const bool file = column != d->m_columns.end() && isFileType(column->second.type);
        if (name == d->m_primaryKey || (!file && fieldChanged(name).value_or(false)))
            row.insert_or_assign(name, text);
    }
    return row;
}

// The record the checks judge: the row as the store holds it now, overlaid with the user's
// changes. If the form loaded city=A and the store has since received city=B, an untouched city is
// checked as B, while an edited one keeps the user's text.
QCoro::Task<RawRow> MyCustomForm::recordAsSaved()
{
    if (isNewRow())
        co_return collectFormValues();
    const QPointer<MyCustomForm> self(this);
    const std::shared_ptr<FrontStore> store = d->m_params.store;
    const QString sheet = d->m_params.sheetName;
    std::shared_ptr<SheetDatas> rows;
    try {
        rows = co_await store->getDatas(sheet);
    } catch (...) {
        UserError::getAndLogErrorMsg(std::current_exception());
    }
    if (!self)
        co_return RawRow();
    const RowValues *stored = rows ? rows->getDataByPrimaryKey(*d->m_params.itemId) : nullptr;
    // With no stored row, or after a failed read, the form's own values are the best record
    // available.
    if (!stored)
        co_return collectFormValues();
    RawRow record;
    const auto storedText = [stored](const QString &name) {
        const RowValues::TextRef text = stored->text(name);
        return text ? *text : QString();
    };
    record.insert_or_assign(d->m_primaryKey, storedText(d->m_primaryKey));
    for (const auto &[name, column] : d->m_columns)
        if (name != d->m_primaryKey)
            record.insert_or_assign(name, storedText(name));
    // Applied last, so that the user's changes replace the stored texts.
    for (const auto &[name, text] : collectChangedValues())
        record.insert_or_assign(name, text);
    co_return record;
}

// ---------------------------------------------------------------------------------------------
// Picture and document states

std::optional<CustomFileState> MyCustomForm::currentFileState(const QString &column) const
{
    // The field on screen has the latest state. Without one, the state kept under the field's key
    // is used, and nullopt means that neither is known.
    if (FileFormField *field = fileField(column))
        return field->value();
    const auto key = d->m_fileFieldKeys.find(column);
    if (key == d->m_fileFieldKeys.end())
        return std::nullopt;
    const auto kept = d->m_fileStates.find(*key);
    if (kept == d->m_fileStates.end())
        return std::nullopt;
    return *kept;
}

void MyCustomForm::saveFileFields()
{
    for (auto field = d->m_fileFields.cbegin(); field != d->m_fileFields.cend(); ++field)
        if (field.value())
            field.value()->save();
}

// ---------------------------------------------------------------------------------------------
// Saving

MyCustomForm::SaveGuard::SaveGuard(MyCustomForm *form)
    : m_form(form)
{
    // The guard locks the form for as long as it lives: each early return of a save unlocks it
    // through the destructor, unless keep() was called because the row has been written.
    form->d->m_saving = true;
    form->showSaving(true);
}

MyCustomForm::SaveGuard::~SaveGuard()
{
    if (!m_form || m_kept)
        return;
    m_form->d->m_saving = false;
    m_form->showSaving(false);
}

std::optional<MyCustomForm::SaveGuard> MyCustomForm::beginSave()
{
    if (d->m_saving)
        return std::nullopt;
    // Built in place: a temporary guard would run its destructor on the way and could unlock the
    // form at once.
    return std::optional<SaveGuard>(std::in_place, this);
}

void MyCustomForm::showSaving(bool saving)
{
    // The header's own buttons keep their states underneath: only their group is disabled.
    if (d->m_rightGroup)
        d->m_rightGroup->setEnabled(!saving);
    // The views button sits in the left slot, outside the right group, so it is disabled on its
    // own.
    if (d->m_viewsButton)
        d->m_viewsButton->setEnabled(!saving);
    if (d->m_fieldsHolder)
        d->m_fieldsHolder->setEnabled(!saving);
}

QCoro::Task<> MyCustomForm::saveForm()
{
    // Taken before the first wait, so a second tap on Save during the validation finds the form
    // locked and returns.
    std::optional<SaveGuard> saving = beginSave();
    if (!saving)
        co_return;
    const QPointer<MyCustomForm> self(this);
    const bool valid = co_await validateForm();
    if (!self)
        co_return;
    if (!valid) {
        saving.reset();
        SnackBar::showError(this, invalidFormMessage());
        co_return;
    }
    // Must come after the validation and before m_files is copied below, since the picture and
    // document states reach m_files through a save of their fields.
    saveFileFields();
    const bool created = isNewRow();
    // A new row sends all its working values. An existing row sends its key and changed fields
    // only, so that values changed elsewhere in the meantime are not sent back in their old form.
    const RawRow values = created ? collectFormValues() : collectChangedValues();
    // From here the write works on local copies, so it can finish even if the form is destroyed
    // while the store is busy.
    const CustomFileStates files = d->m_files;
    const std::shared_ptr<FrontStore> store = d->m_params.store;
    const QString sheet = d->m_params.sheetName;
    const bool returnKey = d->m_params.returnCreatedId;
    // A row removed elsewhere since the form loaded it: its changed fields alone would come back
    // as a row of their own.
    const auto loadedKey = d->m_initialTexts.find(d->m_primaryKey);
    // True when the loaded row carried the key the form was opened with: itemId k7 and loaded key
    // k7. If the loaded key is missing or different, the row was not found stored at load time, so
    // its absence now is no sign of a removal and the check below is skipped.
    const bool wasStored = !created && loadedKey != d->m_initialTexts.end() && loadedKey->second == *d->m_params.itemId;
    QString key;
    // Kept until after the try block, because its handling depends on whether the form still
    // exists: shown to the user if so, otherwise only logged.
    std::exception_ptr failure;
    try {
        if (created) {
            key = co_await store->createDatas(sheet, values, files);
        } else {
            if (wasStored) {
                const std::shared_ptr<SheetDatas> rows = co_await store->getDatas(sheet);
                // Thrown inside the try block, so a removed row is reported through the same path
                // as a failed write.
                if (!rows || !rows->getDataByPrimaryKey(*d->m_params.itemId))
                    throw StoreRecordException(sheet, *d->m_params.itemId);
            }
            co_await store->modifyDatas(sheet, values, files);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure)
            UserError::getAndLogErrorMsg(failure);
        co_return;
    }
    if (failure) {
        // Unlocks the form, so that the user can correct the values and save again.
        saving.reset();
        SnackBar::showError(this, UserError::getAndLogErrorMsg(failure));
        co_return;
    }
    // Saved: what an earlier attempt reported is mended.
    SnackBar::dismissFailureOf(this);
    // Written: the page goes, and nothing on it saves again meanwhile.
    saving->keep();
    // An opener that asked for the new row's key gets it; otherwise the result is just true.
    if (created && returnKey)
        closePage(std::any(key));
    else
        closePage(std::any(true));
}

void MyCustomForm::closePage(std::any value)
{
    if (d->m_page)
        d->m_page->finish(std::move(value));
}

// ---------------------------------------------------------------------------------------------
// Unsaved changes

std::optional<bool> MyCustomForm::fieldChanged(const QString &column) const
{
    // Compares what the field holds now with the entry text at load. nullopt means that the
    // question does not apply, because the column has no working value or no editor; callers treat
    // that as unchanged.
    const auto value = d->m_values.find(column);
    if (value == d->m_values.end())
        return std::nullopt;
    const auto descriptor = d->m_columns.find(column);
    const QString type = descriptor == d->m_columns.end() ? QString() : descriptor->second.type;
    std::optional<QString> current;
    if (isFileType(type)) {
        if (const std::optional<CustomFileState> state = currentFileState(column)) {
            const bool hasReference = state->reference && !state->reference->isEmpty();
            // A picked file without a reference is given the marker text "modified", which differs
            // from a loaded reference such as a.png. A removed file gives an empty text: a change
            // if a.png was loaded, none if the field was empty from the start.
            if (state->changed)
                current = hasReference ? *state->reference : (state->bytes ? QStringLiteral("modified") : QString());
            else
                current = state->reference.value_or(QString());
        }
    } else if (type == column_type::reference()) {
        current = value->second.text();
    } else if (isTextType(type)) {
        if (FormTextController *controller = d->m_textControllers.value(column))
            current = controller->text();
    } else {
        // No editor shows such a column: the user cannot change it.
        return std::nullopt;
    }
    const auto initial = d->m_initialTexts.find(column);
    // A column without a loaded text compares as empty, so a field left blank counts as unchanged.
    const QString loaded = initial == d->m_initialTexts.end() ? QString() : initial->second;
    // When no current text could be read, the field counts as changed.
    return !current || *current != loaded;
}

bool MyCustomForm::hasUnsavedChanges() const
{
    if (!d->m_editMode)
        return false;
    for (const auto &[name, value] : d->m_values) {
        if (name != d->m_primaryKey && fieldChanged(name).value_or(false))
            return true;
    }
    return false;
}

QCoro::Task<bool> MyCustomForm::showUnsavedChangesDialog()
{
    const ConfirmDialog::Config config{
        tr2(QStringLiteral("Unsaved changes"), QStringLiteral("Modifications non enregistrées")),
        tr2(QStringLiteral("You have unsaved changes. Are you sure you want to discard them?"),
            QStringLiteral("Vous avez des modifications non enregistrées. Êtes-vous sûr de vouloir les abandonner ?")),
        tr2(QStringLiteral("Discard"), QStringLiteral("Abandonner"))};
    co_return co_await ConfirmDialog::ask(this, config);
}

QCoro::Task<bool> MyCustomForm::confirmLeave()
{
    if (!hasUnsavedChanges())
        co_return true;
    const QPointer<MyCustomForm> self(this);
    const bool discard = co_await showUnsavedChangesDialog();
    // Leaving needs both the user's consent and a form that is still there.
    co_return discard && self;
}

void MyCustomForm::installBackHook()
{
    Page *page = nullptr;
    // Climbs to the nearest enclosing page. A repeated call under the same page changes nothing,
    // while a form moved to another page installs its hook there.
    for (QWidget *widget = parentWidget(); widget && !page; widget = widget->parentWidget())
        page = qobject_cast<Page *>(widget);
    if (!page || page == d->m_page)
        return;
    d->m_page = page;
    // The page may outlive the form, so the hook keeps a guarded pointer and not this.
    page->backHook = [form = QPointer<MyCustomForm>(this)] { return leaveOf(form); };
}

// ---------------------------------------------------------------------------------------------
// Save first, then reopen

QCoro::Task<std::optional<QString>> MyCustomForm::confirmSaveAndCreate(QString message)
{
    const QPointer<MyCustomForm> self(this);
    const ConfirmDialog::Config config{tr2(QStringLiteral("Save"), QStringLiteral("Enregistrer")), message,
                                       tr2(QStringLiteral("Save"), QStringLiteral("Enregistrer")),
                                       QColor::fromRgba(primaryColor)};
    // Avoids asking the question while a save is running. beginSave tests again after the dialog,
    // since a save may have started while it was open.
    if (d->m_saving)
        co_return std::nullopt;
    const bool confirmed = co_await ConfirmDialog::ask(this, config);
    if (!self || !confirmed)
        co_return std::nullopt;
    // A tap on Save while this one validates would create the row a second time (a new row draws
    // its key at random).
    std::optional<SaveGuard> saving = beginSave();
    if (!saving)
        co_return std::nullopt;
    const bool valid = co_await validateForm();
    if (!self)
        co_return std::nullopt;
    if (!valid) {
        // The guard is released on return, so the form can be corrected and the action tried
        // again.
        SnackBar::showError(this, invalidFormMessage());
        co_return std::nullopt;
    }
    saveFileFields();
    const RawRow values = collectFormValues();
    const CustomFileStates files = d->m_files;
    const std::shared_ptr<FrontStore> store = d->m_params.store;
    const QString sheet = d->m_params.sheetName;
    QString key;
    try {
        key = co_await store->createDatas(sheet, values, files);
    } catch (...) {
        const QString text = UserError::getAndLogErrorMsg(std::current_exception());
        // The failure is logged in any case, but the message needs a living form.
        if (self)
            SnackBar::showError(this, text);
        co_return std::nullopt;
    }
    // The row exists: this new row's form never saves again (it would make another one).
    saving->keep();
    if (self)
        SnackBar::show(this, createdMessage(), SnackBar::Kind::success, kCreatedDuration, std::nullopt, true);
    // The key is returned even if the form has gone, since the row was created; saveThenReopenForm
    // makes its own test before using it.
    co_return key;
}

QCoro::Task<void> MyCustomForm::saveThenReopenForm(QString message)
{
    const QPointer<MyCustomForm> self(this);
    const std::optional<QString> key = co_await confirmSaveAndCreate(message);
    // No key covers a refusal, an invalid form, a save already running and a failed write; the
    // current form then stays as it is.
    if (!self || !key)
        co_return;
    FormRouteParams params;
    params.store = d->m_params.store;
    params.context = Context(d->m_params.sheetName, *key);
    params.sheetName = d->m_params.sheetName;
    params.itemId = *key;
    params.editMode = true;
    params.cancelRemove = d->m_params.cancelRemove;
    // The row now exists in the store, so the reopened form is given its key and no starting
    // values.
    params.initialValues = std::nullopt;
    params.returnCreatedId = false;
    Navigator *navigator = Navigator::of(this);
    // The page is made only when there is a navigator to take it, so none is left without an
    // owner.
    Page *page = navigator ? makeFormRoute(params) : nullptr;
    if (!page) {
        Logger::error(QStringLiteral("No form page to reopen the new record of the sheet ") + params.sheetName);
        co_return;
    }
    // The replaced page's opener receives nothing; this form goes with its page.
    spawn(navigator->replace(page));
}

} // namespace tabulon
