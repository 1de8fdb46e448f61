/*
 * Draws the cells that hold a file reference and opens the dialog behind them. The cell's text
 * decides whether there is an icon, and the column's disabled state decides between a viewer and
 * an editing field. In the editing case each value the field reports goes through a small callback
 * into a coroutine, which commits it to the grid and then routes the outcome to the dialog or to
 * the grid. The dialog and the grid may both go away during that wait, so they are held through
 * QPointer and tested again afterwards.
 */
#include "data_editor/viewer/cells/file_cell.h"

#include "data_editor/viewer/cells/cell_openers.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "utils/async.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/theme.h"
#include "widgets/files/custom_file_form_field.h"
#include "widgets/files/custom_file_viewer_state.h"
#include "widgets/files/custom_image_form_field.h"
#include "widgets/files/view_image_widget.h"

#include <QDialog>
#include <QVBoxLayout>

namespace tabulon {

namespace {

// Every parameter is taken by value, because the coroutine frame outlives the callback that starts
// it and a reference would dangle after the first suspension.
QCoro::Task<> commitPicked(QPointer<QDialog> dialog, QPointer<SheetGridState> grid, CellTarget target,
    CustomFileState picked)
{
    if (!grid)
        co_return;
    const CommitOutcome outcome = co_await grid->commitFile(std::move(target), QString(), std::move(picked));
    // Tested after the wait, since the user may have closed the dialog meanwhile. An open dialog
    // gets the reason for a refusal, or an empty message for any other outcome; without one the
    // grid is told, if it still exists.
    if (dialog && dialog->isVisible()) {
        CellOpeners::showRefusal(dialog, outcome.end == CommitOutcome::End::refused
                                             ? SheetGridState::notSavedMessage(outcome.reason)
                                             : QString());
    } else if (grid) {
        grid->tellNotWritten(outcome);
    }
}

} // namespace

QColor FileCell::iconColor()
{
    return QColor::fromRgba(material::grey);
}

CellFace FileCell::face(const QWidget *context, const CellFlags &flags, const QString &text, Kind kind)
{
    CellFace face = CellFace::framed(context, flags);
    // A cell without a file keeps the plain frame, so the icon fields stay as CellFace::framed
    // left them.
    if (!text.isEmpty()) {
        face.icon = kind == Kind::picture ? CellIcon::picture : CellIcon::document;
        face.iconSize = kIconSize;
        face.iconColor = iconColor();
    }
    return face;
}

void FileCell::showDialog(SheetGridState &grid, int row, int column, std::shared_ptr<FrontStore> store, Kind kind)
{
    const bool picture = kind == Kind::picture;
    const QString text = grid.shownText(row, column);
    const CustomFileState initial{false, text};
    QVBoxLayout *body = nullptr;
    // The whole branch returns before the editing dialog is built, so a disabled column never
    // reaches the commit callback. `store` is moved once on whichever path is taken.
    if (grid.isCellDisabled(column)) {
        if (text.isEmpty())
            return;
        if (!picture) {
            spawn(CustomFileViewerState::loadPage(grid.host(), initial, std::move(store)));
            return;
        }
        QDialog *dialog = CellOpeners::boxDialog(grid, QStringLiteral("cellPictureViewDialog"), &body);
        auto *view = new ViewImageWidget(std::move(store), kViewHeight, initial, true);
        view->setObjectName(QStringLiteral("cellPictureView"));
        // Equal stretches above and below keep the picture vertically centred in the box.
        body->addStretch(1);
        body->addWidget(view, 0, Qt::AlignHCenter);
        body->addStretch(1);
        spawn(showDialogThenDelete(dialog));
        return;
    }
    QDialog *dialog = CellOpeners::boxDialog(
        grid, picture ? QStringLiteral("cellPictureDialog") : QStringLiteral("cellDocumentDialog"), &body);
    FileFieldOptions options;
    options.autoSubmit = true;
    options.autovalidateMode = AutovalidateMode::onUserInteraction;
    options.hideDecoration = true;
    const QPointer<SheetGridState> state(&grid);
    const QPointer<QDialog> shown(dialog);
    // The cell's record and column, wherever a refresh moves them while the dialog is open.
    const CellTarget target = grid.targetOf(row, column);
    // Captures copies only: this function returns without awaiting the dialog, so its locals are
    // gone when a pick arrives. Each pick spawns its own commitPicked, all aimed at the same
    // target.
    const auto commit = [state, shown, target](const CustomFileState &value) {
        spawn(commitPicked(shown, state, target, value));
    };
    QWidget *field = nullptr;
    if (picture) {
        field = new CustomImageFormField(grid.host(), commit, std::move(store), initial, QString(), text, options);
        field->setObjectName(QStringLiteral("cellPictureField"));
    } else {
        field = new CustomFileFormField(commit, std::move(store), initial, QString(), grid.host(), text, options);
        field->setObjectName(QStringLiteral("cellDocumentField"));
    }
    body->addStretch(1);
    body->addWidget(field, 0, Qt::AlignHCenter);
    // The picture field stands at the foot of the box, the document field in its middle.
    if (!picture)
        body->addStretch(1);
    spawn(showDialogThenDelete(dialog));
}

} // namespace tabulon
