/*
 * Edits the structure of an open spreadsheet: the order of sheets, new sheets, and the settings,
 * width, order and removal of columns. Most edits are a function that takes the structure and
 * returns it changed, or nothing when there is nothing to save. A shared routine runs that
 * function between a refresh and a save, holding the facade's structure lock throughout, so these
 * edits do not overlap. Creating a sheet follows the same steps but has its own save. Names are
 * looked up inside the function because the refreshed structure may differ from what the caller
 * saw.
 */
#include "store/front/metadata_utils.h"

#include "store/async/meta_datas_cache.h"
#include "store/front/column_name_utils.h"
#include "model/store_exceptions.h"
#include "store/front/front_store.h"
#include "utils/async.h"

#include <stdexcept>

namespace tabulon {

namespace {

// The structure an edit starts from, and the revision to save it on.
struct Structure {
    MetaDatas metadata;
    std::optional<QString> baseRevision;
};

// None means that the key is missing; a setting that is present but empty comes back as an empty
// text, and so replaces a default.
std::optional<QString> valueOf(const ColumnSettings &settings, const char *key)
{
    const auto found = settings.find(QLatin1String(key));
    if (found == settings.end())
        return std::nullopt;
    return found->second;
}

// Only the exact text "true" counts: "True", "1", an empty text and a missing setting all give
// false.
bool isSet(const std::optional<QString> &value)
{
    return value == QStringLiteral("true");
}

// Only a missing key throws; an empty text passes. Thrown from an edit's function, the exception
// ends the edit before its save.
QString required(const ColumnSettings &settings, const char *key)
{
    std::optional<QString> value = valueOf(settings, key);
    if (!value)
        throw std::invalid_argument(std::string("column settings without \"") + key + "\"");
    return *value;
}

// Text that is not a whole number gives the default count: "5" gives 5, while "5 lines" and an
// empty text give the default.
int linesOf(const QString &text)
{
    bool whole = false;
    const int lines = text.toInt(&whole);
    return whole ? lines : ParagraphDescriptor::defaultLinesCount;
}

// Brings the store up to date and reads its structure; the caller holds the structure lock.
QCoro::Task<Structure> refreshAndRead(std::shared_ptr<FrontStore> front)
{
    // The refresh has to come first: the structure and the revision read after it belong together,
    // and the save is made on that revision.
    co_await front->checkAndRefresh();
    const std::shared_ptr<const MetaDatasCache> cache = co_await front->getMetadatasWithRevision();
    // A structure that never came from the service (no revision) leaves the base to the store.
    Structure read{cache->metaDatas, cache->revision.isEmpty() ? std::nullopt : std::optional(cache->revision)};
    co_return read;
}

// The result refers into `metadata`, so it is valid only while that structure and its sheet are in
// place.
SheetDescriptor &sheetIn(MetaDatas &metadata, const QString &sheetName)
{
    auto found = metadata.sheets.find(sheetName);
    if (found == metadata.sheets.end())
        throw StoreSheetException(sheetName);
    return found.value();
}

using Change = std::function<std::optional<MetaDatas>(MetaDatas metadata)>;

// The sheet becomes a copy of itself with these virtual columns.
void setVirtualColumns(SheetDescriptor &sheet, VirtualColumns columns)
{
    SheetReplacements replacements;
    replacements.newVirtualColumns = std::move(columns);
    sheet = sheet.clone(std::move(replacements));
}

// The virtual columns with the one at `index` and the one at `target` swapped.
VirtualColumns swapped(const VirtualColumns &columns, int index, int target)
{
    // The new order comes from inserting again in the wanted order: swapping 0 and 1 in a, b, c
    // inserts b, a, c. Both indexes must lie within the list, which the caller tests first.
    QList<std::pair<QString, VirtualColumnDescriptor>> list(columns.begin(), columns.end());
    list.swapItemsAt(index, target);
    VirtualColumns result;
    for (auto &[name, column] : list)
        result.insert({name, std::move(column)});
    return result;
}

// The label and the expression must be given; a missing type becomes string and a missing
// reference becomes empty. The width is passed apart because it is not read from the settings: an
// edit hands over the old one, an addition none.
VirtualColumnDescriptor virtualColumnOf(const QString &name, const ColumnSettings &settings,
                                        std::optional<double> width)
{
    return VirtualColumnDescriptor(name, valueOf(settings, "type").value_or(column_type::string()),
                                   MetadataUtils::typeSpecificOf(settings, true), required(settings, "label"),
                                   valueOf(settings, "reference").value_or(QString()), width,
                                   required(settings, "expression"));
}

// Every direction other than "left" means right. The result may lie outside the list (index 0
// moved left gives -1), so callers test it before swapping.
int target(int index, const QString &direction)
{
    return direction == QStringLiteral("left") ? index - 1 : index + 1;
}

// The place of the named column among `columns`; StoreColumnException once the structure read no
// longer has it.
template <typename Columns>
int placeOf(const Columns &columns, const QString &sheetName, const QString &columnName)
{
    const auto found = columns.find(columnName);
    if (found == columns.end())
        throw StoreColumnException(sheetName, columnName);
    return int(std::distance(columns.begin(), found));
}

} // namespace

QCoro::Task<> MetadataUtils::editStructure(std::shared_ptr<FrontStore> frontStore,
                                           std::function<std::optional<MetaDatas>(MetaDatas metadata)> change)
{
    // Declared before the guard, so it is destroyed after it: the mutex is still there when the
    // guard lets it go.
    const std::shared_ptr<AsyncMutex> lock = frontStore->structureLock();
    // The guard lives in the coroutine, so the lock is held across every wait below, until the
    // save has ended or something throws.
    const AsyncMutex::Guard guard = co_await lock->lock();
    Structure read = co_await refreshAndRead(frontStore);
    // Works on the structure just read, never on one the caller had. If it throws, the save is
    // skipped and the lock released.
    std::optional<MetaDatas> changed = change(std::move(read.metadata));
    // No result means that the edit changes nothing, such as moving the first sheet left, so no
    // write is made.
    if (!changed)
        co_return;
    co_await frontStore->updateMetadatas(std::move(*changed), read.baseRevision);
}

TypeSpecificSettings MetadataUtils::typeSpecificOf(const ColumnSettings &settings, bool virtualColumn)
{
    const QString type = valueOf(settings, "type").value_or(column_type::string());
    // The date format starts empty. hideDate is taken for virtual columns only: a stored column
    // that asks for it still gets false.
    if (type == column_type::date())
        return DateSpecificDescriptor{{}, isSet(valueOf(settings, "includeTime")),
                                      virtualColumn && isSet(valueOf(settings, "hideDate"))};
    if (type == column_type::number())
        return NumberFormatDescriptor{valueOf(settings, "numberFormat").value_or(QString())};
    // There are two fallbacks: a missing count is read as "3", while one that is no number gives
    // the descriptor's default.
    if (type == column_type::paragraph())
        return ParagraphDescriptor{linesOf(valueOf(settings, "linesCount").value_or(QStringLiteral("3")))};
    // Every other type, such as string, reference or picture, has no settings of its own.
    return TypeSpecificDescriptor{};
}

// Starts from the existing column, so what the settings leave out mostly stays as it was. The
// exceptions are the label, which must be given, and includeTime and cascadeDelete, which become
// false when missing. What does not fit the resulting type is cleared.
PersistentColumnDescriptor MetadataUtils::editedPersistentColumn(const PersistentColumnDescriptor &column,
                                                                 const ColumnSettings &settings)
{
    PersistentColumnDescriptor edited = column;
    edited.type = valueOf(settings, "type").value_or(column.type);
    edited.label = required(settings, "label");
    const QString &type = edited.type;
    const bool reference = type == column_type::reference();
    const bool media = type == column_type::picture() || type == column_type::document();

    // Settings of the old type mean nothing to the new one, so they are made afresh: a paragraph
    // turned into a number without a numberFormat gets an empty format. With the type unchanged,
    // only a setting that is given replaces the old one, dates apart.
    if (type != column.type) {
        edited.typeSpecific = typeSpecificOf(settings, false);
    } else if (type == column_type::number()) {
        if (const auto format = valueOf(settings, "numberFormat"))
            edited.typeSpecific = NumberFormatDescriptor{*format};
    } else if (type == column_type::paragraph()) {
        if (const auto lines = valueOf(settings, "linesCount"))
            edited.typeSpecific = ParagraphDescriptor{linesOf(*lines)};
    } else if (type == column_type::date()) {
        // Null when the column holds another kind of settings despite its type; the format is then
        // empty. Otherwise the old format is carried over, since the settings are not asked for
        // one.
        const auto *old = std::get_if<DateSpecificDescriptor>(&column.typeSpecific);
        edited.typeSpecific =
            DateSpecificDescriptor{old ? old->dateFormat : QString(), isSet(valueOf(settings, "includeTime")), false};
    }

    if (reference) {
        if (const auto sheet = valueOf(settings, "reference"))
            edited.reference = *sheet;
    } else {
        // Cleared so that a later change back to a reference cannot pick up the former sheet.
        edited.reference.clear();
    }
    // A column without a referenced sheet takes no part in cascades: every type but a reference
    // clears the flag, documents included.
    const auto cascade = valueOf(settings, "cascadeDelete");
    edited.cascadeDelete = reference && cascade && isSet(cascade);
    // Pictures and documents share this flag, so changing one into the other keeps it unless the
    // settings say otherwise.
    if (media) {
        if (const auto synchronized = valueOf(settings, "synchronized"))
            edited.synchronized = isSet(synchronized);
    } else {
        edited.synchronized = false;
    }
    // Applies to every type, hence outside the branches; a missing setting keeps the old value.
    if (const auto mandatory = valueOf(settings, "mandatory"))
        edited.mandatory = isSet(mandatory);
    if (reference) {
        if (const auto prevent = valueOf(settings, "preventRemoveIfReferenced"))
            edited.preventRemoveIfReferenced = isSet(prevent);
    } else {
        edited.preventRemoveIfReferenced = false;
    }
    return edited;
}

QCoro::Task<> MetadataUtils::moveSheet(QString sheetName, QString direction, std::shared_ptr<FrontStore> frontStore)
{
    Change change = [sheetName, direction](MetaDatas metadata) -> std::optional<MetaDatas> {
        QList<std::pair<QString, SheetDescriptor>> sheets(metadata.sheets.begin(), metadata.sheets.end());
        const auto at = std::find_if(sheets.cbegin(), sheets.cend(),
                                     [&](const auto &sheet) { return sheet.first == sheetName; });
        if (at == sheets.cend())
            throw StoreSheetException(sheetName);
        const int index = int(at - sheets.cbegin());
        const int to = target(index, direction);
        // The sheet is already at that end: with three sheets, index 2 moved right gives 3, and
        // nothing is saved.
        if (to < 0 || to >= sheets.size())
            return std::nullopt;
        sheets.swapItemsAt(index, to);
        MetaDatas moved;
        for (auto &[name, sheet] : sheets)
            moved.sheets.insert({name, std::move(sheet)});
        // The result starts as an empty structure, so the views must be carried over by hand or
        // the save would lose them. Another member added to MetaDatas would need the same.
        moved.views = std::move(metadata.views);
        return moved;
    };
    co_await editStructure(std::move(frontStore), std::move(change));
}

QCoro::Task<> MetadataUtils::createSheetFromLabel(QString label, std::shared_ptr<FrontStore> frontStore)
{
    // Takes the lock and refreshes as editStructure does, but by itself, because the save goes
    // through createSheet, which also needs the new sheet's name.
    const std::shared_ptr<AsyncMutex> lock = frontStore->structureLock();
    const AsyncMutex::Guard guard = co_await lock->lock();
    Structure read = co_await refreshAndRead(frontStore);

    // Collected after the refresh and under the lock, so sheets that arrived with the refresh
    // count as taken too.
    QStringList sheetNames;
    for (const auto &[name, sheet] : read.metadata.sheets)
        sheetNames.append(name);
    const QString sheetName = ColumnNameUtils::generateColumnName(label, sheetNames, ColumnNameUtils::NameKind::sheet);
    // Made from the label, whatever suffix the sheet's name took.
    const QString keyName = ColumnNameUtils::generateColumnName(label + QStringLiteral("_id"), {});
    const QString labelName = ColumnNameUtils::generateColumnName(QStringLiteral("label"), {});
    PersistentColumns columns;
    columns.insert({keyName, PersistentColumnDescriptor(keyName, column_type::string(), TypeSpecificDescriptor{},
                                                        keyName, {}, true, false, false, false)});
    columns.insert({labelName, PersistentColumnDescriptor(labelName, column_type::string(), TypeSpecificDescriptor{},
                                                          QStringLiteral("label"), {}, false, false, false, true)});
    SheetDescriptor sheet = SheetDescriptor::fromUserValues(label, std::move(columns), {}, {}, QString(), {labelName});

    // The structure is moved out here, so the names had to be collected before; of `read`, only
    // the revision is used from now on.
    MetaDatas metadata = std::move(read.metadata);
    metadata.sheets.insert({sheetName, std::move(sheet)});
    // The new sheet comes with one view, which shows the label column and leaves out the generated
    // key.
    FormDescriptor view;
    view.sheet = sheetName;
    view.label = label;
    view.columns = {labelName};
    view.sortAscending = true;
    metadata.views.append(std::move(view));
    co_await frontStore->createSheet(sheetName, std::move(metadata), read.baseRevision);
}

QCoro::Task<> MetadataUtils::updateColumnWidth(QString sheetName, QString columnName,
                                               std::shared_ptr<FrontStore> frontStore, double width)
{
    Change change = [sheetName, columnName, width](MetaDatas metadata) -> std::optional<MetaDatas> {
        // A missing sheet or column is no error here, unlike in the other edits: the width is
        // dropped and nothing is saved.
        auto found = metadata.sheets.find(sheetName);
        if (found == metadata.sheets.end())
            return std::nullopt;
        SheetDescriptor &sheet = found.value();
        // Stored columns are searched first, so a virtual column is changed only when no stored
        // one has the name.
        if (auto stored = sheet.columns.find(columnName); stored != sheet.columns.end())
            stored.value().width = width;
        else if (auto computed = sheet.virtualColumns.find(columnName); computed != sheet.virtualColumns.end())
            computed.value().width = width;
        else
            return std::nullopt;
        return metadata;
    };
    co_await editStructure(std::move(frontStore), std::move(change));
}

QCoro::Task<> MetadataUtils::moveVirtualColumn(QString sheetName, QString columnName, QString direction,
                                               std::shared_ptr<FrontStore> frontStore)
{
    Change change = [sheetName, columnName, direction](MetaDatas metadata) -> std::optional<MetaDatas> {
        SheetDescriptor &sheet = sheetIn(metadata, sheetName);
        // The place counts among the virtual columns only, so a move never takes one in among the
        // stored columns.
        const int index = placeOf(sheet.virtualColumns, sheetName, columnName);
        const int to = target(index, direction);
        const int count = int(sheet.virtualColumns.size());
        // With two virtual columns, index 1 moved right gives 2, which is the count and so past
        // the end: nothing is saved.
        if (to < 0 || to >= count)
            return std::nullopt;
        setVirtualColumns(sheet, swapped(sheet.virtualColumns, index, to));
        return metadata;
    };
    co_await editStructure(std::move(frontStore), std::move(change));
}

QCoro::Task<> MetadataUtils::addVirtualColumn(ColumnPlace place, QString sheetName, ColumnSettings settings,
                                              std::shared_ptr<FrontStore> frontStore)
{
    Change change = [sheetName, place, settings](MetaDatas metadata) -> std::optional<MetaDatas> {
        SheetDescriptor &sheet = sheetIn(metadata, sheetName);
        // A stored neighbour puts the new column first among the virtual ones, whichever side was
        // asked for. Beside a virtual neighbour at place 1 the index is 1 before it and 2 after
        // it; a neighbour of neither kind throws.
        int index = 0;
        if (sheet.columns.find(place.neighbour) == sheet.columns.end())
            index = placeOf(sheet.virtualColumns, sheetName, place.neighbour) + (place.afterNeighbour ? 1 : 0);
        // Stored and virtual names both count as taken, since a column's name is looked up among
        // both kinds.
        QStringList taken;
        for (const auto &[name, column] : sheet.columns)
            taken.append(name);
        for (const auto &[name, column] : sheet.virtualColumns)
            taken.append(name);
        const QString name = ColumnNameUtils::generateColumnName(required(settings, "label"), taken);
        const VirtualColumnDescriptor added = virtualColumnOf(name, settings, std::nullopt);
        VirtualColumns columns;
        // With index 1 among a and b, a is copied first, then the new column goes in ahead of b.
        int at = 0;
        for (const auto &[existing, column] : sheet.virtualColumns) {
            if (at++ == index)
                columns.insert({name, added});
            columns.insert({existing, column});
        }
        // The loop inserts only ahead of an existing column. This covers the place after the last
        // one, and a sheet without virtual columns, where index and size are both 0.
        if (index == int(sheet.virtualColumns.size()))
            columns.insert({name, added});
        setVirtualColumns(sheet, std::move(columns));
        return metadata;
    };
    co_await editStructure(std::move(frontStore), std::move(change));
}

QCoro::Task<> MetadataUtils::editVirtualColumn(ColumnSettings settings, QString columnName, QString sheetName,
                                               std::shared_ptr<FrontStore> frontStore)
{
    Change change = [sheetName, columnName, settings](MetaDatas metadata) -> std::optional<MetaDatas> {
        SheetDescriptor &sheet = sheetIn(metadata, sheetName);
        auto found = sheet.virtualColumns.find(columnName);
        if (found == sheet.virtualColumns.end())
            throw StoreColumnException(sheetName, columnName);
        // The column is replaced, not merged: a type or reference left out falls back to its
        // default. Only the name and the width survive from the old column.
        found.value() = virtualColumnOf(columnName, settings, found->second.width);
        return metadata;
    };
    co_await editStructure(std::move(frontStore), std::move(change));
}

QCoro::Task<> MetadataUtils::editPersistentColumn(ColumnSettings settings, QString columnName, QString sheetName,
                                                  std::shared_ptr<FrontStore> frontStore)
{
    Change change = [sheetName, columnName, settings](MetaDatas metadata) -> std::optional<MetaDatas> {
        SheetDescriptor &sheet = sheetIn(metadata, sheetName);
        auto column = sheet.columns.find(columnName);
        if (column == sheet.columns.end())
            throw StoreColumnException(sheetName, columnName);
        // Merged with the old column, unlike a virtual one. The name stays the same even when the
        // label changes, so the entry keeps its key and its place.
        column.value() = editedPersistentColumn(column->second, settings);
        return metadata;
    };
    co_await editStructure(std::move(frontStore), std::move(change));
}

QCoro::Task<> MetadataUtils::deleteVirtualColumn(QString sheetName, QString columnName,
                                                 std::shared_ptr<FrontStore> frontStore)
{
    Change change = [sheetName, columnName](MetaDatas metadata) -> std::optional<MetaDatas> {
        SheetDescriptor &sheet = sheetIn(metadata, sheetName);
        if (sheet.virtualColumns.find(columnName) == sheet.virtualColumns.end())
            throw StoreColumnException(sheetName, columnName);
        VirtualColumns columns;
        for (const auto &[name, column] : sheet.virtualColumns) {
            if (name != columnName)
                columns.insert({name, column});
        }
        SheetReplacements replacements;
        replacements.newVirtualColumns = std::move(columns);
        QStringList formVirtualColumns = sheet.formVirtualColumns;
        // Does nothing when the form does not show the column.
        formVirtualColumns.removeOne(columnName);
        const bool used = std::any_of(sheet.actions.cbegin(), sheet.actions.cend(),
                                      [&](const ActionDescriptor &action) { return action.column == columnName; });
        // Actions that name the removed column go with it. When there are none, newActions stays
        // unset and the list is not rebuilt.
        if (used) {
            QList<ActionDescriptor> actions;
            for (const ActionDescriptor &action : sheet.actions)
                if (action.column != columnName)
                    actions.append(action.clone());
            replacements.newActions = std::move(actions);
        }
        replacements.newFormVirtualColumns = std::move(formVirtualColumns);
        // Columns, form list and actions are replaced in one step, so the sheet that is saved has
        // no form entry or action left over for the removed column.
        sheet = sheet.clone(std::move(replacements));
        return metadata;
    };
    co_await editStructure(std::move(frontStore), std::move(change));
}

} // namespace tabulon
