#pragma once

// What opens the dialogs of the grid's picture, document, reference and paragraph cells: the
// factory that the data page installs on its grids, and what the cells' openers share. Screens
// library.
//
//     editor->setCellOpenerFactory(CellOpeners::factory(store));

#include "data_editor/viewer/sheet_grid_types.h"

#include <memory>

class QDialog;
class QToolButton;
class QVBoxLayout;

namespace tabulon {

class FrontStore;

class CellOpeners {
public:
    CellOpeners() = delete;

    // The openers of every grid it is installed on. An opener holds its grid weakly: it does
    // nothing once the grid is gone or its cell has left the grid's window.
    static CellOpenerFactory factory(std::shared_ptr<FrontStore> store);

    // The cell lies in the rows and columns whose cells the grid builds.
    static bool inWindow(const SheetGridState &grid, int row, int column);

    // The box of the picture and document dialogs.
    static constexpr int kBoxWidth = 300;
    static constexpr int kBoxHeight = 250;
    static constexpr int kCloseInset = 4;
    static constexpr int kRefusalInset = 8;
    // A 300 by 250 dialog over the grid, a close icon 4 from its top and right edges; `body`
    // receives the box's layout. The caller shows it (showDialogThenDelete).
    static QDialog *boxDialog(SheetGridState &grid, const QString &objectName, QVBoxLayout **body);
    // The dialogs' close icon ("closeButton"), which rejects the dialog.
    static QToolButton *closeButton(QDialog *dialog);
    // Why a value picked in a box dialog was not saved, across the foot of its box
    // ("cellDialogRefusal"); "" hides it.
    static void showRefusal(QDialog *dialog, const QString &message);
};

} // namespace tabulon
