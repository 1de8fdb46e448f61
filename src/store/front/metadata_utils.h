#pragma once

// The structure edits of one sheet that the data store has no operation of its own for: moving a
// sheet, creating an empty sheet from a label, storing a column's width, adding, editing, moving
// and deleting virtual columns, and editing stored columns. Each brings the store up to date with
// the service, reads the structure, builds a changed copy and saves it whole with an undo entry.
//
// Edits of one spreadsheet run one after the other: each holds the facade's structureLock from its
// refresh to the end of its save, and saves with the "_METADATAS" revision of the structure it
// read as its base, so that a structure changed meanwhile (by another client) is never written
// over: the save fails with StaleDataException and nothing is saved.
//
// Columns are named, never placed by position: each edit finds them in the structure it read,
// wherever columns that other clients inserted or removed have moved them.
//
// The operations show nothing and catch nothing: a failed refresh or save, a sheet the structure
// lacks (StoreSheetException; updateColumnWidth then does nothing), a column it no longer has
// (StoreColumnException with the column's name; updateColumnWidth then does nothing), settings
// without "label" (or "expression" for a virtual column; std::invalid_argument) end them with
// nothing saved. While the
// back store is unavailable the refresh does nothing and the save fails or does nothing, as the
// store decides. NoSpreadsheetException for the account-wide facade.

#include "store/front/column_settings.h"
#include "model/sheet.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tabulon {

class FrontStore;

class MetadataUtils {
public:
    // Swaps the sheet with its neighbour on the "left" (any other text: the right); nothing at
    // either end.
    static QCoro::Task<> moveSheet(QString sheetName, QString direction, std::shared_ptr<FrontStore> frontStore);
    // A new sheet named from the label among the sheets' names, with a key column (named from the
    // label followed by "_id", labelled as named, primary key) and a mandatory "LABEL" column, the
    // title column; and a main view of it labelled `label` showing "LABEL". Created on the service
    // with the structure.
    static QCoro::Task<> createSheetFromLabel(QString label, std::shared_ptr<FrontStore> frontStore);
    // The width of the stored or virtual column of that name.
    static QCoro::Task<> updateColumnWidth(QString sheetName, QString columnName,
                                           std::shared_ptr<FrontStore> frontStore, double width);
    // Swaps the virtual column with its neighbour on the "left" (any other text: the right);
    // nothing at either end.
    static QCoro::Task<> moveVirtualColumn(QString sheetName, QString columnName, QString direction,
                                           std::shared_ptr<FrontStore> frontStore);
    // Inserts a virtual column made from the settings right before or right after its neighbour,
    // a virtual column; beside a stored column, first among the virtual columns, which all follow
    // the stored ones. Named from its label among the sheet's stored and virtual columns.
    static QCoro::Task<> addVirtualColumn(ColumnPlace place, QString sheetName, ColumnSettings settings,
                                          std::shared_ptr<FrontStore> frontStore);
    // Replaces the virtual column of that name, in its place, by one made from the settings, with
    // the same name and width.
    static QCoro::Task<> editVirtualColumn(ColumnSettings settings, QString columnName, QString sheetName,
                                           std::shared_ptr<FrontStore> frontStore);
    // Replaces the stored column of that name, in its place and under its name, by
    // editedPersistentColumn.
    static QCoro::Task<> editPersistentColumn(ColumnSettings settings, QString columnName, QString sheetName,
                                              std::shared_ptr<FrontStore> frontStore);
    // Removes the virtual column of that name, its first place among the form virtual columns
    // and, when actions apply to it, those actions. Title columns, the done column, unique
    // constraints and views that name it stay.
    static QCoro::Task<> deleteVirtualColumn(QString sheetName, QString columnName,
                                             std::shared_ptr<FrontStore> frontStore);

    // The frame of every edit above, for other edits of the structure (the sheet editor's save):
    // under the facade's structureLock, refreshes, reads the structure, gives `change` a copy and
    // saves what it returns on the revision read; none saves nothing. Fails as the edits fail.
    static QCoro::Task<> editStructure(std::shared_ptr<FrontStore> frontStore,
                                       std::function<std::optional<MetaDatas>(MetaDatas metadata)> change);

    // The type-specific settings of a new column, or of a column whose type changes: "DATE" with
    // "includeTime" (and, for a virtual column, "hideDate"); "NUMBER" with "numberFormat" ("" when
    // absent); "PARAGRAPH" with "linesCount" ("3" when absent, 3 when not a whole number); plain
    // settings for any other type.
    static TypeSpecificSettings typeSpecificOf(const ColumnSettings &settings, bool virtualColumn);
    // The stored column edited by the settings: type, label and the type's settings and flags from
    // them, name, primary key, prevent-link-existing and width kept. std::invalid_argument
    // without "label".
    static PersistentColumnDescriptor editedPersistentColumn(const PersistentColumnDescriptor &column,
                                                             const ColumnSettings &settings);
};

} // namespace tabulon
