// The facade's reads for record forms: the row, reference labels, the candidates of a reference
// field, and the checks a form runs while the user types.

#include "store/front/front_store.h"

#include "model/context.h"
#include "model/sheet.h"
#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "model/typed_value.h"
#include "store/async/async_store.h"
#include "store/async/store_state.h"
#include "store/back/spreadsheet_infos.h"
#include "store/front/datas_row.h"
#include "store/async/file_item.h"
#include "store/front/form_suggestion_item.h"
#include "store/front/front_store_meta_source.h"
#include "store/front/front_store_parts.h"
#include "store/front/list_datas.h"
#include "store/front/reference_labels.h"
#include "store/metrics.h"
#include "store/reference_constraint_engine.h"
#include "utils/async.h"
#include "utils/shell_hooks.h"
#include "utils/transfer_progress.h"

#include <exception>

namespace tabulon {

namespace {

using front_parts::describedSheet;
using front_parts::requireStore;

// A new engine over a new source: nothing survives the call.
std::shared_ptr<ReferenceConstraintEngine> engineOver(const std::shared_ptr<AsyncStore> &store)
{
    return std::make_shared<ReferenceConstraintEngine>(std::make_shared<FrontStoreMetaSource>(store));
}

// A row without a key cell reads as an empty key, the same value the callers use for a record that
// has no key yet.
QString keyOf(const RowValues &row, const QString &keyColumn)
{
    const auto key = row.text(keyColumn);
    return key ? *key : QString();
}

// True when the row's stored texts equal the values in every one of the columns.
template <typename Values>
bool holdsValues(const RowValues &row, const QStringList &columns, const Values &values)
{
    // An empty column list matches each row. A unique constraint on the source column alone relies
    // on this: no other columns are left to compare, so each other row counts.
    for (const QString &column : columns) {
        const auto text = row.text(column);
        // An absent cell never matches, not even an empty expected value.
        if (!text || *text != values.value(column))
            return false;
    }
    return true;
}

// True for an empty list too, so a constraint without further columns counts as filled.
template <typename Values>
bool allNonEmpty(const QStringList &columns, const Values &values)
{
    for (const QString &column : columns) {
        if (values.value(column).isEmpty())
            return false;
    }
    return true;
}

// Builds the form in three passes: the values (a stored row or a prefilled new one), then labels
// and fixed columns, then the structure from the descriptor. Parameters are taken by value because
// the coroutine suspends while it waits for the metadata and must own what it reads afterwards.
QCoro::Task<DatasRow> formOf(std::shared_ptr<AsyncStore> store, QString sheetName, std::optional<QString> primaryKey,
                             Context context, LoadFormOptions options)
{
    requireStore(store);
    const std::shared_ptr<SheetDatas> datas = store->getSheetDatas(sheetName);
    const std::shared_ptr<const MetaDatasCache> metadata = co_await store->waitForMetadatas();
    // This points into the metadata held just above, so that shared pointer has to live as long as
    // the descriptor is used. It can be null, in which case the form keeps its default views,
    // actions and done column.
    const SheetDescriptor *descriptor = describedSheet(metadata->metaDatas, sheetName);
    const UIValue::StoreRef storeRef = std::static_pointer_cast<StoreApi>(store);

    DatasRow form;
    if (primaryKey) {
        // The form gets its own clone of the row rather than the stored one. A key without a row
        // throws only under mustExist; otherwise the values stay empty and no prefill takes place,
        // since that belongs to the branch without a key.
        if (const RowValues *row = datas->getDataByPrimaryKey(*primaryKey))
            form.values = row->clone();
        else if (options.mustExist)
            throw StoreRecordException(sheetName, *primaryKey);
    } else {
        // A new record is prefilled from two sources: each reference to the context's sheet gets
        // the context item's key, then a non-empty initial value for the column is inserted.
        // Opened from item C7 of a Customers sheet, an order form starts with its Customers
        // reference set to C7.
        for (const auto &[name, column] : datas->columns()) {
            if (column.type == column_type::reference() && context.sheetName && column.reference == *context.sheetName
                && context.sheetItemId) {
                form.values.insert(name, UIValue(*context.sheetItemId, storeRef));
            }
            const auto initial = options.initialValues.find(name);
            if (initial != options.initialValues.end() && !initial->second.isEmpty())
                form.values.insert(name, UIValue(initial->second, storeRef));
        }
    }

    ReferenceLabels labels(store, metadata);
    QStringList parentReferences;
    // Labels are made only for references that hold a value, so a missing entry in referenceLabels
    // means the field is unset. The same pass collects the references to the context's sheet,
    // whether or not they are filled.
    for (const auto &[name, column] : datas->columns()) {
        if (column.type != column_type::reference())
            continue;
        if (const auto value = std::as_const(form.values).value(name))
            form.referenceLabels.insert({name, labels.labelOf(column.reference, value->text())});
        if (context.sheetName && column.reference == *context.sheetName)
            parentReferences.append(name);
    }

    // With two references to the parent sheet, neither is the parent's own: none is fixed.
    if (parentReferences.size() == 1)
        form.fixedColumns.append(parentReferences.first());
    // Columns given a non-empty initial value are fixed as well, for stored rows as for new ones.
    // The contains test keeps a column from being listed twice when it is also the single parent
    // reference.
    for (const auto &[name, text] : options.initialValues) {
        if (!text.isEmpty() && !form.fixedColumns.contains(name))
            form.fixedColumns.append(name);
    }

    form.primaryKey = datas->primaryKey();
    form.columns = datas->columns();
    if (descriptor) {
        form.views = descriptor->formDescriptors;
        form.doneColumn = descriptor->doneColumn;
        form.formVirtualColumns = descriptor->formVirtualColumns;
        form.actions = descriptor->actions;
    }
    form.virtualColumns = datas->virtualColumns();
    co_return form;
}

QCoro::Task<QString> labelOf(std::shared_ptr<AsyncStore> store, QString sheetName, QString key)
{
    requireStore(store);
    // An empty key has an empty label, and no sheet is read for it.
    if (key.isEmpty())
        co_return QString();
    // The rows first: a sheet not loaded reads "-" at once, even before the structure is.
    try {
        // The returned rows are not needed; the call is made for its exception, which tells that
        // the sheet is not loaded.
        store->getSheetDatas(sheetName);
    } catch (const UnavailableSheetsException &) {
        co_return QStringLiteral("-");
    }
    const std::shared_ptr<const MetaDatasCache> metadata = co_await store->waitForMetadatas();
    ReferenceLabels labels(store, metadata);
    co_return labels.labelOf(sheetName, key);
}

// The keys that another row of the source sheet already holds in the source column under a
// unique constraint whose other columns the source row has filled.
QSet<QString> takenKeys(AsyncStore &store, const MetaDatas &metadata, const SuggestionSource &source)
{
    // Example: with a unique constraint on student and course, source column course and student S1
    // filled in, another row holding S1 and C3 makes C3 taken. The result is the union over the
    // constraints.
    QSet<QString> taken;
    if (!source.sourceSheet || !source.sourceColumn)
        return taken;
    const SheetDescriptor *descriptor = describedSheet(metadata, *source.sourceSheet);
    if (!descriptor || descriptor->uniqueConstraints.isEmpty())
        return taken;
    const QString &column = *source.sourceColumn;
    const OtherReferenceValues otherValues = source.otherValues.value_or(OtherReferenceValues());
    const QString ownKey = source.sourceRowKey.value_or(QString());
    std::shared_ptr<SheetDatas> datas;
    for (const UniqueConstraint &constraint : descriptor->uniqueConstraints) {
        // A constraint that leaves out the source column cannot be broken by the choice being
        // made.
        if (!constraint.columns.contains(column))
            continue;
        QStringList others = constraint.columns;
        others.removeAll(column);
        // While one of the other columns is still empty the combination is incomplete, so this
        // constraint rules out no key yet.
        if (!allNonEmpty(others, otherValues))
            continue;
        // The rows are asked for once, and only when a constraint really needs them. A sheet that
        // is not loaded therefore causes no exception when no constraint applies.
        if (!datas)
            datas = store.getSheetDatas(*source.sourceSheet);
        for (const RowValues &row : datas->rows()) {
            // The row being edited is passed over; otherwise its own current key would be missing
            // from the choices. For a new record the own key is empty, so only rows without a key
            // are skipped.
            if (keyOf(row, datas->primaryKey()) == ownKey || !holdsValues(row, others, otherValues))
                continue;
            const auto held = row.text(column);
            if (held && !held->isEmpty())
                taken.insert(*held);
        }
    }
    return taken;
}

// The candidate's own non-empty references, but the link column and the key column: what the
// pairing of the link column depends on.
OtherReferenceValues candidateReferences(const SheetDescriptor &target, const FilteredLine &line,
                                         const QString &linkColumn)
{
    OtherReferenceValues values;
    for (const auto &[name, column] : target.columns) {
        // The link column is left out because it is the field whose pairing is being asked for;
        // its value must not take part in its own constraints.
        if (column.type != column_type::reference() || column.reference.isEmpty() || name == linkColumn
            || name == target.primaryKey)
            continue;
        const auto value = line.values.value(name);
        if (value && !value->text().isEmpty())
            values.insert(name, value->text());
    }
    return values;
}

// The same text for the same values, whatever their order.
QString signatureOf(const OtherReferenceValues &values)
{
    // Sorting makes the text independent of the order of the keys. The two control characters mark
    // the end of a name and of a value, so that a name "ab" with value "c" differs from a name "a"
    // with value "bc".
    QStringList names = values.keys();
    names.sort();
    QString signature;
    for (const QString &name : std::as_const(names))
        signature += name + QChar(0x1F) + values.value(name) + QChar(0x1E);
    return signature;
}

// Done means that the sheet has a done column, and that the candidate's value there is non-empty
// and passes its check.
bool isDone(const SheetDescriptor &target, const FilteredLine &line)
{
    if (target.doneColumn.isEmpty())
        return false;
    const auto value = line.values.value(target.doneColumn);
    if (!value || value->text().isEmpty())
        return false;
    // check() reports a bad value by throwing. Catching it here turns one unreadable cell into
    // "not done" instead of failing the whole list.
    try {
        value->check();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Narrows the candidates in stages: first by key alone while the list is loaded, then by the link
// column of each built line. Both stages use the constraints of the engine and test them through
// the same meta source.
QCoro::Task<QList<FormSuggestionItem>> suggestionsOf(std::shared_ptr<AsyncStore> store, QString targetSheet,
                                                     SuggestionSource source)
{
    requireStore(store);
    QList<FormSuggestionItem> items;
    const std::shared_ptr<const MetaDatasCache> metadata = co_await store->waitForMetadatas();
    const SheetDescriptor *target = describedSheet(metadata->metaDatas, targetSheet);
    // An unknown target sheet gives an empty list, not an error.
    if (!target)
        co_return items;

    // Candidates are many: their checks read the source at once, and the pairing of the link
    // column, which depends only on a candidate's other references, is asked once per distinct set.
    const auto meta = std::make_shared<FrontStoreMetaSource>(store);
    const auto engine = std::make_shared<ReferenceConstraintEngine>(meta);
    QList<ReferenceConstraint> pairing;
    if (source.sourceSheet && source.sourceColumn) {
        // The constraints the source record's other references put on this field. An empty list
        // means that each key is acceptable.
        pairing = co_await engine->constraintsFor(*source.sourceSheet, *source.sourceColumn,
                                                  source.otherValues.value_or(OtherReferenceValues()));
    }
    const QSet<QString> taken = takenKeys(*store, metadata->metaDatas, source);

    // Falling back to the key column guarantees at least one label column, which the two calls to
    // first() below depend on.
    QStringList labelColumns = target->refDisplayName;
    if (labelColumns.isEmpty())
        labelColumns.append(target->primaryKey);
    FormDescriptor picker;
    picker.sheet = targetSheet;
    picker.label = QStringLiteral("picker");
    picker.columns = labelColumns;
    picker.sortColumn = labelColumns.first();
    picker.sortAscending = true;
    front_parts::ListRequest request;
    request.sheetName = targetSheet;
    request.index = -1;
    request.options.applyParentFilter = false;
    request.options.overrideForm = picker;
    request.options.sort = true;
    request.options.sortAscending = true;
    request.options.sortColumnName = labelColumns.first();
    // The checks that need only the key run before the candidate's line is built.
    request.keepsKey = [&taken, &pairing, meta](const QString &key) {
        return !key.isEmpty() && !taken.contains(key) && (pairing.isEmpty() || meta->matchesNow(pairing, key));
    };
    const auto labels = std::make_shared<ReferenceLabels>(store, metadata);
    const ListDatas list = co_await front_parts::loadList(store, std::move(request), labels);

    const QString linkColumn = source.linkColumn.value_or(QString());
    const QString parentKey = source.parentKey.value_or(QString());
    QHash<QString, bool> parentAccepted;
    for (const FilteredLine &line : list.lines) {
        const QString &key = line.primaryKey;
        // A candidate whose link column is already filled is dropped, whichever record it points
        // to, including the current parent. A free one goes on to the pairing test.
        if (!linkColumn.isEmpty()) {
            const auto linked = line.values.value(linkColumn);
            if (linked && !linked->text().isEmpty())
                continue;
        }
        // Without a parent key there is nothing to match the link column against, so the candidate
        // is kept untested.
        if (!linkColumn.isEmpty() && !parentKey.isEmpty()) {
            OtherReferenceValues references = candidateReferences(*target, line, linkColumn);
            // Computed before the references are moved into constraintsFor below, since they
            // cannot be read after that.
            const QString signature = signatureOf(references);
            // Remembers the verdict per set of references: 200 candidates sharing 3 distinct sets
            // ask the engine 3 times. This holds because the sheet, the link column and the parent
            // key stay the same throughout the loop.
            auto accepted = parentAccepted.constFind(signature);
            if (accepted == parentAccepted.cend()) {
                const QList<ReferenceConstraint> linkPairing =
                    co_await engine->constraintsFor(targetSheet, linkColumn, std::move(references));
                // No constraints on the link column means that the parent is accepted. insert
                // returns the new entry, so the test below reads found and fresh verdicts alike.
                accepted = parentAccepted.insert(signature, linkPairing.isEmpty() || meta->matchesNow(linkPairing, parentKey));
            }
            if (!*accepted)
                continue;
        }
        items.append(FormSuggestionItem{key, labels->labelOf(targetSheet, key), isDone(*target, line)});
    }
    co_return items;
}

// Returns the union of the columns of each broken constraint. If email is unique and first plus
// last name is unique, a clash on the name pair alone marks those two columns and leaves email
// unmarked.
QCoro::Task<QSet<QString>> uniqueViolationsOf(std::shared_ptr<AsyncStore> store, QString sheetName,
                                             QHash<QString, QString> values, std::optional<QString> primaryKey)
{
    requireStore(store);
    QSet<QString> violated;
    const std::shared_ptr<const MetaDatasCache> metadata = co_await store->waitForMetadatas();
    const SheetDescriptor *descriptor = describedSheet(metadata->metaDatas, sheetName);
    if (!descriptor || descriptor->uniqueConstraints.isEmpty())
        co_return violated;
    const QString ownKey = primaryKey.value_or(QString());
    std::shared_ptr<SheetDatas> datas;
    for (const UniqueConstraint &constraint : descriptor->uniqueConstraints) {
        // A constraint with an empty column is not judged, so a half-filled form shows no
        // violation for it.
        if (!allNonEmpty(constraint.columns, values))
            continue;
        // Loaded at the first filled constraint and reused for the later ones.
        if (!datas)
            datas = store->getSheetDatas(sheetName);
        for (const RowValues &row : datas->rows()) {
            // The record's own stored row is excluded, or saving it unchanged would count as a
            // clash with itself.
            if (keyOf(row, datas->primaryKey()) != ownKey && holdsValues(row, constraint.columns, values)) {
                for (const QString &column : constraint.columns)
                    violated.insert(column);
                // One clashing row is enough to mark the columns. This leaves only the row loop;
                // the remaining constraints are still checked.
                break;
            }
        }
    }
    co_return violated;
}

// Answers for one candidate what getSuggestions filters for many. An empty candidate and a field
// without constraints both count as compatible, so clearing a reference never conflicts.
QCoro::Task<bool> compatibilityOf(std::shared_ptr<AsyncStore> store, QString sheetName, QString column,
                                  QString candidateKey, OtherReferenceValues otherValues)
{
    requireStore(store);
    if (candidateKey.isEmpty())
        co_return true;
    const std::shared_ptr<ReferenceConstraintEngine> engine = engineOver(store);
    const QList<ReferenceConstraint> constraints =
        co_await engine->constraintsFor(std::move(sheetName), std::move(column), std::move(otherValues));
    if (constraints.isEmpty())
        co_return true;
    const bool compatible = co_await engine->matches(constraints, candidateKey);
    co_return compatible;
}

// Turns the constraints on a reference field into starting values for a record created from that
// field, so that the new record already satisfies them where one of its own columns decides.
QCoro::Task<OrderedMap<QString, QString>> seedsOf(std::shared_ptr<AsyncStore> store, QString sheetName,
                                                  QString column, OtherReferenceValues otherValues)
{
    requireStore(store);
    const std::shared_ptr<ReferenceConstraintEngine> engine = engineOver(store);
    const QList<ReferenceConstraint> constraints =
        co_await engine->constraintsFor(std::move(sheetName), std::move(column), std::move(otherValues));
    OrderedMap<QString, QString> seeds;
    for (const ReferenceConstraint &constraint : constraints) {
        // A path of one step names a column of the new record itself, so the expected key can be
        // written there. With path [customer] and expected key C7 the seed is customer = C7; a
        // path [project, customer] has a further step and gives no seed. If two constraints name
        // the same column, the later one wins.
        if (constraint.path.size() == 1)
            seeds.insert_or_assign(constraint.path.first().column, constraint.expectedKey);
    }
    co_return seeds;
}

// Unlike the other reads here, this one accepts a missing store and answers with no file rather
// than an error.
QCoro::Task<std::optional<QByteArray>> fileOf(std::shared_ptr<AsyncStore> store, std::optional<QString> reference,
                                              bool externalContent, std::optional<PictureFormat> format)
{
    using namespace std::chrono_literals;
    if (!reference || reference->isEmpty())
        co_return std::nullopt;
    // At most two attempts. If the first finds nothing while the shell is loading, it waits five
    // seconds and tries again; the second result is returned whatever it is.
    for (int attempt = 1;; ++attempt) {
        // Counted per attempt and before the store is tested, so a retried file counts as two
        // requests.
        Metrics::instance().countFrontFileRequest();
        std::optional<QByteArray> bytes;
        if (store)
            bytes = co_await store->getMedia(*reference, externalContent, format);
        // While the home screen switches spreadsheets, the media may not be ready yet.
        if (bytes || attempt > 1 || !ShellHooks::instance()->loading())
            co_return bytes;
        co_await delay(5s);
    }
}

} // namespace

// Like the other methods below, this is a plain function that passes a copy of m_store to a
// coroutine. The coroutine then has its own share of the store and does not touch the facade after
// suspending, so it goes on with the same store even if m_store changes meanwhile.
QCoro::Task<DatasRow> FrontStore::loadForm(QString sheetName, std::optional<QString> primaryKey, Context context,
                                           LoadFormOptions options)
{
    return formOf(m_store, std::move(sheetName), std::move(primaryKey), std::move(context), std::move(options));
}

QCoro::Task<QString> FrontStore::getReferenceLabel(QString sheetName, QString key)
{
    return labelOf(m_store, std::move(sheetName), std::move(key));
}

QCoro::Task<QList<FormSuggestionItem>> FrontStore::getSuggestions(QString targetSheet, SuggestionSource source)
{
    return suggestionsOf(m_store, std::move(targetSheet), std::move(source));
}

// Pass the record's key when it is already stored; without one, its own row would be compared like
// any other.
QCoro::Task<QSet<QString>> FrontStore::uniqueViolationColumns(QString sheetName, QHash<QString, QString> values,
                                                             std::optional<QString> primaryKey)
{
    return uniqueViolationsOf(m_store, std::move(sheetName), std::move(values), std::move(primaryKey));
}

QCoro::Task<bool> FrontStore::isReferenceCompatible(QString sheetName, QString column, QString candidateKey,
                                                    OtherReferenceValues otherValues)
{
    return compatibilityOf(m_store, std::move(sheetName), std::move(column), std::move(candidateKey),
                           std::move(otherValues));
}

QCoro::Task<std::optional<QByteArray>> FrontStore::loadFile(std::optional<QString> reference, bool externalContent,
                                                             std::optional<PictureFormat> format)
{
    return fileOf(m_store, std::move(reference), externalContent, format);
}

// Uses the same constraints that getSuggestions applies to existing candidates, here read the
// other way round to fill in a new one.
QCoro::Task<OrderedMap<QString, QString>> FrontStore::seedValuesForNewReference(QString sheetName, QString column,
                                                                                 OtherReferenceValues otherValues)
{
    return seedsOf(m_store, std::move(sheetName), std::move(column), std::move(otherValues));
}

} // namespace tabulon
