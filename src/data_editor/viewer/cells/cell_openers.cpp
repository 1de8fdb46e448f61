/*
 * Turns a click target in the grid into the dialog for its kind of column, and supplies the parts
 * that box dialogs share. The factory is called per cell and returns an opener, which checks its
 * grid and cell again each time it runs. boxDialog() builds an empty frame with a close icon, the
 * caller fills it through the layout it receives, and showRefusal() later lays a message over its
 * foot.
 */
#include "data_editor/viewer/cells/cell_openers.h"

#include "data_editor/viewer/cells/file_cell.h"
#include "data_editor/viewer/cells/paragraph_cell.h"
#include "data_editor/viewer/cells/reference_cell.h"
#include "data_editor/viewer/sheet.h"
#include "data_editor/viewer/sheet_grid_state.h"
#include "l10n/app_localizations.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

CellOpenerFactory CellOpeners::factory(std::shared_ptr<FrontStore> store)
{
    // The opener copies the kind, row and column, so it stays tied to that position, not to the
    // data shown there. It shares the store and thereby keeps it alive.
    return [store](SheetGridState &state, ColumnType kind, int row, int column) -> CellOpener {
        return [grid = QPointer<SheetGridState>(&state), store, kind, row, column] {
            // Tested when the opener runs, since the grid may have scrolled or been destroyed
            // after it was made. The null test must come first, as inWindow() needs a live grid.
            if (!grid || !inWindow(*grid, row, column))
                return;
            switch (kind) {
            case ColumnType::paragraph:
                ParagraphCell::showEditDialog(*grid, row, column);
                break;
            case ColumnType::image:
                FileCell::showDialog(*grid, row, column, store, FileCell::Kind::picture);
                break;
            case ColumnType::document:
                FileCell::showDialog(*grid, row, column, store, FileCell::Kind::document);
                break;
            case ColumnType::reference:
                ReferenceCell::showReferenceDialog(*grid, row, column, store);
                break;
            // Other kinds still get an opener, which does nothing.
            default:
                break;
            }
        };
    };
}

bool CellOpeners::inWindow(const SheetGridState &grid, int row, int column)
{
    const VisibleWindow window = grid.visibleWindow();
    // The window's last indexes are inclusive but the counts are not: with 50 rows and lastRow at
    // 60, row 49 passes and row 50 fails.
    return row >= window.firstRow && row <= window.lastRow && row < grid.sheet()->rowCount
        && column >= window.firstColumn && column <= window.lastColumn && column < grid.columnCount();
}

// The host is the dialog's parent, so the dialog cannot outlive it. `body` is written without a
// test and must not be null.
QDialog *CellOpeners::boxDialog(SheetGridState &grid, const QString &objectName, QVBoxLayout **body)
{
    auto *dialog = new QDialog(grid.host());
    dialog->setObjectName(objectName);
    dialog->setFixedSize(kBoxWidth, kBoxHeight);
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    // The box comes first, so that the close icon, made after it, stays above what it holds.
    auto *box = new QWidget(dialog);
    box->setObjectName(QStringLiteral("cellDialogBox"));
    outer->addWidget(box);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    *body = layout;

    QToolButton *close = closeButton(dialog);
    // The icon is outside the layout and is placed by hand. Its size is fixed, so width() is
    // already right before the dialog is shown: 300 - 4 - 32 gives x = 264.
    close->move(kBoxWidth - kCloseInset - close->width(), kCloseInset);
    return dialog;
}

void CellOpeners::showRefusal(QDialog *dialog, const QString &message)
{
    // The label is made at the first refusal and found by name afterwards, so repeated messages
    // reuse it.
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("cellDialogRefusal"));
    if (!label) {
        if (message.isEmpty())
            return;
        label = new QLabel(dialog);
        label->setObjectName(QStringLiteral("cellDialogRefusal"));
        label->setWordWrap(true);
        setLook(label, Look::CellErrorTip);
        label->setContentsMargins(6, 4, 6, 4);
    }
    label->setText(message);
    // The width must be set before adjustSize(), which then finds the height of the wrapped text
    // at 284 pixels. The position comes last, as it depends on that height: a label 40 high goes
    // to y = 250 - 8 - 40 = 202, and longer messages grow upwards.
    label->setFixedWidth(kBoxWidth - 2 * kRefusalInset);
    label->adjustSize();
    label->move(kRefusalInset, kBoxHeight - kRefusalInset - label->height());
    // Keeps the message above widgets that were added to the dialog after the label was made.
    label->raise();
    label->setVisible(!message.isEmpty());
}

QToolButton *CellOpeners::closeButton(QDialog *dialog)
{
    auto *close = new QToolButton(dialog);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoRaise(true);
    // Keeps the focus on the dialog's content when the icon is clicked or the user tabs through.
    close->setFocusPolicy(Qt::NoFocus);
    close->setToolTip(tr2(QStringLiteral("Close"), QStringLiteral("Fermer")));
    close->setIcon(QIcon(lineIcon(line_icons::close, QColor::fromRgba(material::grey700), 20)));
    close->setIconSize(QSize(20, 20));
    close->setFixedSize(32, 32);
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    return close;
}

} // namespace tabulon
