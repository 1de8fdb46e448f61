#pragma once

// Awaitable dialogs: open() and await the end, never exec(), so that tests drive every dialog
// headless through the event loop.

#include <qcoro/qcorotask.h>

class QDialog;

namespace tabulon {

// Opens the dialog (window-modal, open()) and completes with its result code when it finishes;
// QDialog::Rejected when it is destroyed before. The caller keeps ownership.
QCoro::Task<int> showDialog(QDialog *dialog);

} // namespace tabulon
