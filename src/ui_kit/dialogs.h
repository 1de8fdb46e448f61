#pragma once

// Awaitable dialogs: open() and await the end, never exec(), so that tests drive every dialog
// headless through the event loop.

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <qcoro/qcorotask.h>

class QDialog;
class QLabel;
class QMenu;
class QWidget;

namespace tabulon {

// A dialog title's type: size 20 in medium weight unless the dialog asks for another.
struct DialogTitleFont {
    int pixelSize = 20;
    QFont::Weight weight = QFont::Medium;
};

// The title of a dialog ("dialogTitle"), shown as plain text; every dialog's title is made here.
QLabel *makeDialogTitle(const QString &text, QWidget *parent, DialogTitleFont font = {});

// Opens the dialog (window-modal, open()) and completes with its result code when it finishes;
// QDialog::Rejected when it is destroyed before. The caller keeps ownership.
// The dialog opens with the keyboard in its first field (unless it gave it to a field itself).
// `dismissible` stands for a tap outside the dialog, which a window-modal dialog never gets on the
// desktop: a dismissible dialog closes without a result by its window's close button; one that is
// not ignores it (and close()). Escape closes every dialog without a result.
QCoro::Task<int> showDialog(QDialog *dialog, bool dismissible = true);
// The same for a dialog made for one showing: deleted (later) once it finished.
QCoro::Task<int> showDialogThenDelete(QDialog *dialog, bool dismissible = true);

// Pops the menu up under `anchor` (its left edge, below it), kept inside the anchor's window
// (menuPlaceUnder), without the nested event loop of exec(); the menu's actions report through
// their signals.
void popUpMenuUnder(QMenu *menu, QWidget *anchor);
// Where a menu of that size goes under the anchor, all in the same coordinates: at the anchor's
// left edge, moved left as far as it must to end inside the window (never past its left edge);
// below the anchor, or above it when the window has no room below.
QPoint menuPlaceUnder(const QRect &anchor, QSize menu, const QRect &window);

} // namespace tabulon
