#include "ui_kit/dialogs.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QAbstractSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <memory>

namespace tabulon {

QLabel *makeDialogTitle(const QString &text, QWidget *parent, DialogTitleFont font)
{
    auto *title = new QLabel(text, parent);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont type = title->font();
    type.setPixelSize(font.pixelSize);
    type.setWeight(font.weight);
    title->setFont(type);
    return title;
}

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
    DialogWait *wait;
    bool await_ready() const noexcept { return wait->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { wait->waiter = h; }
    int await_resume() const noexcept { return wait->result; }
};

// Swallows the window's close button, the desktop's tap outside. Escape still closes the dialog,
// as it closes any dialog: a keyboard user must never be held in one.
class NotDismissible : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// A field that takes typed text.
bool isTextField(const QWidget *widget)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(widget))
        return !line->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget))
        return !plain->isReadOnly();
    if (const auto *rich = qobject_cast<const QTextEdit *>(widget))
        return !rich->isReadOnly();
    return qobject_cast<const QAbstractSpinBox *>(widget) != nullptr;
}

// The keyboard goes to the dialog's first field as it opens, unless the dialog gave it to a field
// itself: the first keys typed must not be lost to a button, nor to the window under it.
void focusFirstField(QDialog *dialog)
{
    if (isTextField(dialog->focusWidget()))
        return;
    for (QWidget *widget = dialog->nextInFocusChain(); widget && widget != dialog; widget = widget->nextInFocusChain()) {
        if (widget->window() == dialog && isTextField(widget) && widget->isVisibleTo(dialog) && widget->isEnabled()
            && (widget->focusPolicy() & Qt::TabFocus)) {
            widget->setFocus(Qt::ActiveWindowFocusReason);
            return;
        }
    }
}

} // namespace

QCoro::Task<int> showDialog(QDialog *dialog, bool dismissible)
{
    auto wait = std::make_shared<DialogWait>();
    // Owned by the dialog and removed when it finishes, so a dialog shown again is not stuck.
    QPointer<NotDismissible> guard;
    if (!dismissible) {
        guard = new NotDismissible(dialog);
        dialog->installEventFilter(guard);
    }
    wait->finished = QObject::connect(dialog, &QDialog::finished, [wait](int code) { wait->complete(code); });
    // Resumed from the event loop, once the dialog is wholly gone: a caller resumed inside its
    // destruction would still find it through its guarded pointers, half destroyed.
    wait->destroyed = QObject::connect(dialog, &QObject::destroyed, [wait] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [wait] { wait->complete(QDialog::Rejected); }, Qt::QueuedConnection);
    });
    dialog->open();
    focusFirstField(dialog);
    dialog->activateWindow();
    const int result = co_await DialogAwaiter{wait.get()};
    delete guard.data();
    co_return result;
}

QCoro::Task<int> showDialogThenDelete(QDialog *dialog, bool dismissible)
{
    const QPointer<QDialog> shown(dialog);
    const int result = co_await showDialog(dialog, dismissible);
    if (shown)
        shown->deleteLater();
    co_return result;
}

QPoint menuPlaceUnder(const QRect &anchor, QSize menu, const QRect &window)
{
    int x = std::min(anchor.left(), window.right() + 1 - menu.width());
    x = std::max(x, window.left());
    int y = anchor.bottom() + 1;
    if (y + menu.height() > window.bottom() + 1)
        y = std::max(window.top(), anchor.top() - menu.height());
    return {x, y};
}

void popUpMenuUnder(QMenu *menu, QWidget *anchor)
{
    // Inside the anchor's window, whatever room the screen leaves around it.
    const QWidget *window = anchor->window();
    menu->ensurePolished();
    const QRect anchorRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QRect windowRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    menu->popup(menuPlaceUnder(anchorRect, menu->sizeHint(), windowRect));
}

} // namespace tabulon
