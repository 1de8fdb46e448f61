/*
 * Turns the end of a dialog into a coroutine result: showDialog connects both signals that can end
 * the wait, opens the dialog and suspends. The first signal stores its code in the shared
 * DialogWait and resumes the coroutine; a later one changes nothing.
 */
#include "utils/dialogs.h"

#include <QDialog>
#include <QPointer>

#include <coroutine>
#include <memory>

namespace tabulon {

namespace {

struct DialogWait {
    bool done = false;
    int result = QDialog::Rejected;
    std::coroutine_handle<> waiter;
    QMetaObject::Connection finished;
    QMetaObject::Connection destroyed;

    void complete(int code)
    {
        if (done)
            return;
        done = true;
        result = code;
        QObject::disconnect(finished);
        QObject::disconnect(destroyed);
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }
};

// A raw pointer: g++ 12 may destroy a co_await temporary twice (see async.h).
struct DialogAwaiter {
    // Stays valid because showDialog's frame holds a shared_ptr to it during the wait.
    DialogWait *wait;
    bool await_ready() const noexcept { return wait->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { wait->waiter = h; }
    int await_resume() const noexcept { return wait->result; }
};

} // namespace

QCoro::Task<int> showDialog(QDialog *dialog)
{
    auto wait = std::make_shared<DialogWait>();
    wait->finished = QObject::connect(dialog, &QDialog::finished, [wait](int code) { wait->complete(code); });
    wait->destroyed = QObject::connect(dialog, &QObject::destroyed, [wait] { wait->complete(QDialog::Rejected); });
    // Connected first, so an end during open() is caught and await_ready() skips the suspension.
    dialog->open();
    co_return co_await DialogAwaiter{wait.get()};
}

} // namespace tabulon
