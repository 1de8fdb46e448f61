/*
 * Draws a picture cell's icon and opens its dialog. The opener takes the shown text as the field's
 * starting value, then shows either a view-only picture or an editing field, depending on whether
 * the column is disabled. Changes made in the field go back through the grid's commitFile.
 */
#include "data_editor/image_cell.h"

#include "data_editor/cell_openers.h"
#include "widgets/files/custom_image_form_field.h"
#include "widgets/files/view_image_widget.h"
#include "utils/async.h"
#include "utils/dialogs.h"

#include <QDialog>
#include <QVBoxLayout>

namespace tabulon {

// DocumentCell::face builds on this result and looks at its icon, so the icon must stay tied to a
// non-empty text.
CellFace ImageCell::face(const QWidget *context, const CellFlags &flags, const QString &text)
{
    CellFace face = CellFace::framed(context, flags);
    if (!text.isEmpty()) {
        face.icon = CellIcon::picture;
        face.iconSize = kIconSize;
        face.iconColor = iconColor();
    }
    return face;
}

void ImageCell::showDialog(SheetGridState &grid, int row, int column, std::shared_ptr<FrontStore> store)
{
    const QString text = grid.shownText(row, column);
    const CustomFileState initial{false, text};
    QVBoxLayout *body = nullptr;
    if (grid.isCellDisabled(column)) {
        // Tested before the dialog is created, so a disabled cell without a picture leaves no
        // empty dialog behind.
        if (text.isEmpty())
            return;
        QDialog *dialog = CellOpeners::boxDialog(grid, QStringLiteral("cellPictureViewDialog"), &body);
        auto *view = new ViewImageWidget(std::move(store), kViewHeight, initial, true);
        view->setObjectName(QStringLiteral("cellPictureView"));
        body->addStretch(1);
        body->addWidget(view, 0, Qt::AlignHCenter);
        body->addStretch(1);
        spawn(showDialogThenDelete(dialog));
        return;
    }
    QDialog *dialog = CellOpeners::boxDialog(grid, QStringLiteral("cellPictureDialog"), &body);
    FileFieldOptions options;
    options.autoSubmit = true;
    options.autovalidateMode = AutovalidateMode::onUserInteraction;
    options.hideDecoration = true;
    // The callback may outlive the grid, so it holds a guarded pointer and a copy of the target,
    // and commits only while the grid exists.
    const QPointer<SheetGridState> state(&grid);
    // The cell's record and column, wherever a refresh moves them while the dialog is open.
    const CellTarget target = grid.targetOf(row, column);
    auto *field = new CustomImageFormField(
        grid.host(),
        [state, target](const CustomFileState &value) {
            if (state)
                spawn(state->commitFile(target, QString(), value));
        },
        std::move(store), initial, QString(), text, options);
    field->setObjectName(QStringLiteral("cellPictureField"));
    body->addStretch(1);
    body->addWidget(field, 0, Qt::AlignHCenter);
    spawn(showDialogThenDelete(dialog));
}

} // namespace tabulon
