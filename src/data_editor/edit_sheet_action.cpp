/*
 * Carries one edit of a sheet's settings from the page to the store. onEditSheet gives the runner
 * an update that knows the sheet by name; editSheet reads the structure, waits for the editor's
 * answer, then hands editStructure a function that calls applyResult. The answer is merged by name
 * into the structure current at that moment, not into the one the dialog was opened on. The page
 * can disappear during each wait, so it is checked again before it is used.
 */
#include "data_editor/edit_sheet_action.h"

#include "data_editor/data_route.h"
#include "model/sheet.h"
#include "store/front/metadata_utils.h"
#include "data_editor/sheet_editor/sheet_editor.h"
#include "data_editor/viewer/sheet.h"
#include "model/store_exceptions.h"
#include "store/front/front_store.h"

#include <functional>

namespace tabulon {

QCoro::Task<> EditSheetAction::onEditSheet(DataRoute *page, std::shared_ptr<Sheet> sheet)
{
    const QPointer<DataRoute> self(page);
    DataRoute::Update update = [self, name = sheet->name] { return editSheet(self, name); };
    co_await page->executeUpdate(std::move(update));
}

QCoro::Task<std::optional<QString>> EditSheetAction::editSheet(QPointer<DataRoute> page, QString sheetName)
{
    // Needs a live page. The store is kept in its own pointer, so the later steps do not have to
    // reach it through the page.
    const std::shared_ptr<FrontStore> store = page->frontStore();
    const MetaDatas metadata = co_await store->getMetadatas();
    const auto found = metadata.sheets.find(sheetName);
    if (found == metadata.sheets.end())
        throw StoreSheetException(sheetName);
    // A page closed during the read ends the edit quietly, with the same outcome as a cancelled
    // dialog.
    if (!page)
        co_return std::nullopt;
    // Named before the co_await: g++ 12 destroys a temporary made inside the expression twice.
    QCoro::Task<std::optional<SheetEditorResult>> asked = SheetEditor::ask(page, found->second, sheetName, metadata);
    const std::optional<SheetEditorResult> result = co_await std::move(asked);
    if (!result || !page)
        co_return std::nullopt;
    page->setBusy(true);
    // The result is captured by copy, and `current` is the structure that editStructure passes in,
    // not the `metadata` read for the dialog.
    std::function<std::optional<MetaDatas>(MetaDatas)> change = [sheetName, result = *result](MetaDatas current) {
        return std::optional<MetaDatas>(applyResult(std::move(current), sheetName, result));
    };
    co_await MetadataUtils::editStructure(store, std::move(change));
    co_return std::nullopt;
}

MetaDatas EditSheetAction::applyResult(MetaDatas metadata, const QString &sheetName, const SheetEditorResult &result)
{
    auto found = metadata.sheets.find(sheetName);
    if (found == metadata.sheets.end())
        throw StoreSheetException(sheetName);
    const SheetDescriptor &now = found->second;

    // Another client may have removed a column meanwhile: nothing may name it.
    QStringList titleColumns;
    // The order chosen in the editor is kept: with A, B and C chosen and B deleted meanwhile, the
    // titles become A and C.
    for (const QString &name : result.titleColumns)
        if (now.columns.contains(name))
            titleColumns.append(name);
    QStringList formVirtualColumns;
    for (const QString &name : result.formVirtualColumns)
        if (now.virtualColumns.contains(name))
            formVirtualColumns.append(name);
    QList<ActionDescriptor> actions;
    for (const ActionDescriptor &action : result.actions)
        if (now.columns.contains(action.column) || now.virtualColumns.contains(action.column))
            actions.append(action);
    const QString doneColumn = now.columns.contains(result.doneColumn) ? result.doneColumn : QString();

    SheetReplacements replacements;
    replacements.newLabel = result.label;
    replacements.newRefDisplayName = titleColumns;
    replacements.newDoneColumn = doneColumn;
    replacements.newFormVirtualColumns = formVirtualColumns;
    replacements.newActions = actions;
    replacements.newReferenceConstraintExceptions = result.referenceConstraintExceptions;
    replacements.newUniqueConstraints = result.uniqueConstraints;
    if (result.columns) {
        // Only the flag moves over: columns another client added or changed stay as they now are.
        PersistentColumns columns;
        // The loop goes over the sheet's present columns, so a column deleted meanwhile is not
        // brought back by the result.
        for (const auto &[name, column] : now.columns) {
            const auto chosen = result.columns->find(name);
            if (column.type == column_type::reference() && chosen != result.columns->end())
                columns.insert({name, column.copyWith(chosen->second.preventLinkExisting)});
            else
                columns.insert({name, column.clone()});
        }
        replacements.newColumns = std::move(columns);
    }
    // `now` refers to the entry being assigned, so the new descriptor is built in full before it
    // replaces the old one.
    found.value() = now.clone(std::move(replacements));
    return metadata;
}

} // namespace tabulon
