#pragma once

// The data management page's callbacks that change a sheet's structure (columns added, edited,
// deleted and moved; sheets added, deleted and moved) and those that open a sheet's export, PDF
// and import pages. The structure changes ask the user first where they must, then run through
// the page's runner (DataRoute::executeUpdate): refused in the page's error state before anything
// is asked, a failure in a red snack bar, the grids reloaded afterwards, a cancelled dialog
// included. The pages are opened outside the runner, so they open in the error state too.
// Screens library.
//
// Columns are named by the menu that was opened on them (HeaderTarget), never by a position: a
// refresh while the menu, the question or a dialog is open moves the columns, and another
// client's change must never turn a deletion, an edit, a move or an addition onto a neighbour of
// the column whose header the user picked. A column gone meanwhile gets nothing written, and the
// user is told so.

#include "data_editor/viewer/sheet_grid_types.h"
#include "store/front/column_settings.h"
#include "model/sheet.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tabulon {

class DataRoute;
class Sheet;
struct SheetTabsEditorCallbacks;

class DataRouteStructure {
public:
    // Fills the structure and page callbacks of `callbacks` with the page's.
    static void install(DataRoute *page, SheetTabsEditorCallbacks &callbacks);

    // The stored column that the column settings give, named from its label among `takenNames`.
    static PersistentColumnDescriptor newColumnOf(const ColumnSettings &settings, const QStringList &takenNames);
    // The views deleted with the sheet, as the delete question lists them: the sheet's main
    // views, its form views, then the other sheets' form views that list its rows.
    static QStringList viewsGoingWith(const MetaDatas &metadata, const QString &sheetName);
private:
    using Outcome = std::optional<QString>;

    // The update through the page's runner; AlreadyShownFailure unless it ran and succeeded, so
    // that the grid changes nothing of its own.
    static QCoro::Task<> runGuarded(QPointer<DataRoute> page, std::function<QCoro::Task<Outcome>()> update);

    // runGuarded for a column operation: a column that the store or the structure edits no
    // longer find (StoreColumnException) fails it with the page's message (tellingGone).
    static QCoro::Task<> runOnColumn(QPointer<DataRoute> page, std::function<QCoro::Task<Outcome>()> update);
    static QCoro::Task<Outcome> tellingGone(std::function<QCoro::Task<Outcome>()> update);

    static QCoro::Task<Outcome> addColumn(QPointer<DataRoute> page, QString sheetName, HeaderTarget place);
    static QCoro::Task<Outcome> deleteColumn(QPointer<DataRoute> page, QString sheetName, HeaderTarget column);
    static QCoro::Task<Outcome> editColumn(QPointer<DataRoute> page, QString sheetName, HeaderTarget column);
    static QCoro::Task<Outcome> addVirtualColumn(QPointer<DataRoute> page, QString sheetName, HeaderTarget place);
    static QCoro::Task<Outcome> moveColumn(QPointer<DataRoute> page, QString sheetName, HeaderTarget column,
                                           QString direction, bool virtualColumn);
    static QCoro::Task<Outcome> addSheet(QPointer<DataRoute> page, int sheetCount);
    static QCoro::Task<> createEmptySheet(QPointer<DataRoute> page, QString label, int sheetCount);
    static QCoro::Task<Outcome> deleteSheet(QPointer<DataRoute> page, std::shared_ptr<Sheet> sheet, int index);
    static QCoro::Task<Outcome> moveSheet(QPointer<DataRoute> page, std::shared_ptr<Sheet> sheet, int index,
                                          QString direction);

    static QCoro::Task<> exportSheetData(QPointer<DataRoute> page, std::shared_ptr<Sheet> sheet);
    static QCoro::Task<> generatePdf(QPointer<DataRoute> page, std::shared_ptr<Sheet> sheet);
    static QCoro::Task<> importData(QPointer<DataRoute> page, std::shared_ptr<Sheet> sheet, int index);
};

} // namespace tabulon
