#pragma once

// The data management page's "Edit" of a sheet tab: the sheet editor opened over the structure
// as it stands, and its result saved onto the sheet as it stands at the save. Screens library.

#include "data_editor/sheet_editor/sheet_editor_state.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tabulon {

class DataRoute;
class Sheet;

class EditSheetAction {
public:
    EditSheetAction() = delete;

    // The page's onEditSheet: through the page's runner (refused in its error state before the
    // dialog opens; a failure in a red snack bar; the grid reloaded after, also when cancelled),
    // reads the structure, opens the sheet editor and, with a result, saves it.
    static QCoro::Task<> onEditSheet(DataRoute *page, std::shared_ptr<Sheet> sheet);

    // The structure with the result put onto the sheet as `metadata` holds it: label, title
    // columns, done column, form virtual columns, actions, exemptions and unique constraints,
    // leaving out title columns, form virtual columns and actions on columns the sheet now lacks
    // (a missing done column becomes none); the link-off choices go by name onto the sheet's
    // "REFERENCE" columns, every other part of the sheet as it is. StoreSheetException when the
    // structure lacks the sheet.
    static MetaDatas applyResult(MetaDatas metadata, const QString &sheetName, const SheetEditorResult &result);

    // Opens the editor over the structure read now and saves its result (MetadataUtils::
    // editStructure, on the structure refreshed at the save); none is the result of the runner's
    // update.
    static QCoro::Task<std::optional<QString>> editSheet(QPointer<DataRoute> page, QString sheetName);
};

} // namespace tabulon
