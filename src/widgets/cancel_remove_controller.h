#pragma once

// The page's side of the store's 10-second window in which a removal can be withdrawn: the
// "Element deleted" snack bar with its "Undo" action, the withdrawal, and the early end of the
// window when the user moves on. Each list page and each record form owns one, attaches it to
// itself, and hands it to the forms it opens (FormRouteParams::cancelRemove), so that a removal
// made in such a form is announced, and undone, on the page that opened it. Screens library.
//
//     m_cancelRemove = CancelRemoveController::create(store, [list = QPointer(this)] { return reloadAfterUndo(list); });
//     m_cancelRemove->attach(this);                         // whenever the page is shown
//     RemoveDataOptions options;
//     options.onCancelable = m_cancelRemove->onCancelable();
//     co_await store->removeData(sheet, key, options);
//     m_cancelRemove->finalize();                           // before moving on, and on closing
//
// Held as a std::shared_ptr; the callbacks it gives out hold it weakly.

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tabulon {

class FrontStore;

class CancelRemoveController : public std::enable_shared_from_this<CancelRemoveController> {
public:
    // Run after a successful undo and awaited (a list reloads); its failure is shown as the undo's.
    using AfterUndo = std::function<QCoro::Task<>()>;

    // How long the undo snack bar is set to show (the store's window ends it after 10 s) and how
    // long a failed undo's message shows; both scaled by the time factor.
    static constexpr std::chrono::seconds kAnnounceDuration{20};
    static constexpr std::chrono::seconds kFailureDuration{3};

    // A controller of the store's removals; `afterUndo` may be empty.
    static std::shared_ptr<CancelRemoveController> create(std::shared_ptr<FrontStore> store, AfterUndo afterUndo = {});

    // Makes the snack bar of `page`'s window the host of the announcements. The owner calls it
    // whenever the page is shown or moves to another window.
    void attach(QWidget *page);
    // Announces the removal just journaled: the host's snack bar hidden, then "Element deleted" /
    // "Élément supprimé" with "Undo" / "Annuler" for 20 s, and the store told to hide it when its
    // window expires. Nothing without a host (the store's window still runs). The texts follow
    // the application's language.
    void show();
    // show(), as a callback that holds the controller weakly: RemoveDataOptions::onCancelable.
    std::function<void()> onCancelable();
    // Makes an announced removal final at once: the store's window closed (the removal will be
    // sent), the host's snack bar hidden. Nothing when nothing is announced.
    void finalize();
    // The "Undo" action: withdraws the last removal (FrontStore::cancelLastRemove), then runs the
    // after-undo task. A failure of either shows its message (UserError::getAndLogErrorMsg) in a
    // red snack bar for 3 s on the host. Never fails.
    QCoro::Task<> undo();

    // An announcement shows and the store's window is open.
    bool isShown() const { return m_shown; }
    // The page attached last; nullptr once it is gone or before the first attach.
    QWidget *host() const { return m_host.data(); }

private:
    CancelRemoveController(std::shared_ptr<FrontStore> store, AfterUndo afterUndo);
    void hideHostSnackBar();

    std::shared_ptr<FrontStore> m_store;
    AfterUndo m_afterUndo;
    QPointer<QWidget> m_host;
    bool m_shown = false;
};

} // namespace tabulon
