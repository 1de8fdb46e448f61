/*
 * Ties one snack bar and one flag to the store's undo window. show() raises the flag and registers
 * an expiry callback; expiry, finalize() and undo() each lower it again. The snack bar action and
 * the store's callback hold the controller weakly, so neither keeps it alive. A host has to be
 * attached before show(), which otherwise returns without announcing anything or registering for
 * expiry.
 */
#include "widgets/cancel_remove_controller.h"

#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "store/front/front_store.h"
#include "utils/async.h"
#include "ui_kit/snack_bar.h"

namespace tabulon {

namespace {

// Runs the undo of a controller that may be gone by the time the action is pressed.
QCoro::Task<> undoOf(std::weak_ptr<CancelRemoveController> weak)
{
    // The weak pointer is a by-value parameter, so it lives in the coroutine frame; the locked
    // pointer then holds the controller until the undo ends.
    if (const std::shared_ptr<CancelRemoveController> controller = weak.lock())
        co_await controller->undo();
}

} // namespace

CancelRemoveController::CancelRemoveController(std::shared_ptr<FrontStore> store, AfterUndo afterUndo)
    : m_store(std::move(store))
    , m_afterUndo(std::move(afterUndo))
{
}

std::shared_ptr<CancelRemoveController> CancelRemoveController::create(std::shared_ptr<FrontStore> store,
                                                                       AfterUndo afterUndo)
{
    return std::shared_ptr<CancelRemoveController>(new CancelRemoveController(std::move(store), std::move(afterUndo)));
}

void CancelRemoveController::attach(QWidget *page)
{
    m_host = page;
}

void CancelRemoveController::hideHostSnackBar()
{
    if (m_host) {
        if (SnackBar *bar = SnackBar::of(m_host))
            bar->dismiss();
    }
}

void CancelRemoveController::show()
{
    if (!m_host)
        return;
    m_shown = true;
    hideHostSnackBar();
    const std::weak_ptr<CancelRemoveController> weak = weak_from_this();
    SnackBar::Action action;
    action.label = tr2(QStringLiteral("Undo"), QStringLiteral("Annuler"));
    action.onPressed = [weak] { spawn(undoOf(weak)); };
    SnackBar::show(m_host, tr2(QStringLiteral("Element deleted"), QStringLiteral("Élément supprimé")),
                   SnackBar::Kind::neutral, kAnnounceDuration, std::move(action));
    m_store->setCancelRemoveExpiredCallback([weak] {
        const std::shared_ptr<CancelRemoveController> controller = weak.lock();
        if (!controller)
            return;
        // After undo() or finalize() the flag is already down, and the bar on the host may be
        // another message, such as a failed undo's, so it is left alone.
        if (controller->m_shown)
            controller->hideHostSnackBar();
        controller->m_shown = false;
    });
}

std::function<void()> CancelRemoveController::onCancelable()
{
    const std::weak_ptr<CancelRemoveController> weak = weak_from_this();
    return [weak] {
        if (const std::shared_ptr<CancelRemoveController> controller = weak.lock())
            controller->show();
    };
}

void CancelRemoveController::finalize()
{
    if (!m_shown)
        return;
    m_store->resetCancelRemoveState();
    hideHostSnackBar();
    m_shown = false;
}

QCoro::Task<> CancelRemoveController::undo()
{
    // Keeps the controller alive across the awaits, since members are read after them even if the
    // page has released it.
    const std::shared_ptr<CancelRemoveController> self = shared_from_this();
    // The announcement ends with the action that answers it; the store closes its window.
    m_shown = false;
    const std::shared_ptr<FrontStore> store = m_store;
    const AfterUndo afterUndo = m_afterUndo;
    std::exception_ptr failure;
    try {
        co_await store->cancelLastRemove();
        // Skipped when the withdrawal throws, so the page's task runs only once the store has
        // taken the removal back.
        if (afterUndo)
            co_await afterUndo();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    const QString message = UserError::getAndLogErrorMsg(failure);
    // The page may be destroyed during the awaits; the QPointer is then null and no bar is shown.
    if (m_host)
        SnackBar::show(m_host, message, SnackBar::Kind::failure, kFailureDuration);
}

} // namespace tabulon
