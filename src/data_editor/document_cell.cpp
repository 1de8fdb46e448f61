/*
 * Turns a stored file text into a cell face and, on opening, into a viewer or an editing dialog.
 * The face reuses the picture cell's and swaps the icon. The opener splits on whether the column
 * is disabled, and the editing field sends each change back through the grid.
 */
#include "data_editor/document_cell.h"

#include "data_editor/cell_openers.h"
#include "widgets/files/custom_file_form_field.h"
#include "widgets/files/custom_file_viewer_state.h"
#include "utils/async.h"
#include "utils/dialogs.h"

#include <QDialog>
#include <QVBoxLayout>

#include "data_editor/image_cell.h"

namespace tabulon {

CellFace DocumentCell::face(const QWidget *context, const CellFlags &flags, const QString &text)
{
    CellFace face = ImageCell::face(context, flags, text);
    // Only a face that already carries an icon is changed, so a cell without text is not given a
    // document icon.
    if (face.icon != CellIcon::none)
        face.icon = CellIcon::document;
    return face;
}

void DocumentCell::showDialog(SheetGridState &grid, int row, int column, std::shared_ptr<FrontStore> store)
{
    const QString text = grid.shownText(row, column);
    const CustomFileState initial{false, text};
    if (grid.isCellDisabled(column)) {
        if (!text.isEmpty())
            spawn(CustomFileViewerState::loadPage(grid.host(), initial, std::move(store)));
        return;
    }
    QVBoxLayout *body = nullptr;
    QDialog *dialog = CellOpeners::boxDialog(grid, QStringLiteral("cellDocumentDialog"), &body);
    FileFieldOptions options;
    options.autoSubmit = true;
    options.autovalidateMode = AutovalidateMode::onUserInteraction;
    options.hideDecoration = true;
    // The field's callback may run after the grid is destroyed; the pointer is then null and
    // nothing is committed. A plain reference would dangle there.
    const QPointer<SheetGridState> state(&grid);
    // The cell's record and column, wherever a refresh moves them while the dialog is open.
    const CellTarget target = grid.targetOf(row, column);
    auto *field = new CustomFileFormField(
        [state, target](const CustomFileState &value) {
            if (state)
                spawn(state->commitFile(target, QString(), value));
        },
        std::move(store), initial, QString(), grid.host(), text, options);
    field->setObjectName(QStringLiteral("cellDocumentField"));
    body->addStretch(1);
    body->addWidget(field, 0, Qt::AlignHCenter);
    body->addStretch(1);
    spawn(showDialogThenDelete(dialog));
}

} // namespace tabulon
