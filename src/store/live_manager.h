#pragma once

// Lets the data store refresh the open data management page shortly after the store's data
// changed, and the open lists and record forms as soon as another client's change reached it. The
// page registers itself when it opens and clears the key when it closes; the manager holds it
// weakly, so a page that is gone is simply not refreshed.

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace tabulon {

// What the manager needs of the data management page. The page owns the object it registers (its
// key) and drops it when it goes away.
class LiveDataPage {
public:
    virtual ~LiveDataPage() = default;

    // True while the page is mounted and on screen.
    virtual bool isShown() const = 0;
    // Reloads the page's sheets into its grids (or explains why it cannot). Its failures reach
    // the application's error handler.
    virtual QCoro::Task<> updateSpreadsheet() = 0;
};

// A list or a record form that shows a store's rows and follows their changes (another client's
// edit that reached the store). The screen owns the object it registers and drops it when it goes
// away; the manager holds it weakly.
class LiveView {
public:
    virtual ~LiveView() = default;

    // The store whose rows it shows: only that store's changes reach it.
    virtual const void *source() const = 0;
    // The store's rows changed: the screen shows them again, keeping its place. Never fails.
    virtual void storeChanged() = 0;
};

// A screen's LiveView: tells the screen (anything with a storeChanged()) while it lives.
template <typename Screen>
class ScreenLiveView : public LiveView {
public:
    ScreenLiveView(Screen *screen, const void *source) : m_screen(screen), m_source(source) {}

    const void *source() const override { return m_source; }
    void storeChanged() override
    {
        if (m_screen)
            m_screen->storeChanged();
    }

private:
    QPointer<Screen> m_screen;
    const void *m_source;
};

class LiveManager {
public:
    // The process-wide manager, created on first use; never replaced, so a task may keep the
    // reference across a suspension.
    static LiveManager &instance();

    // Registers the page that opened last; it replaces any earlier one. Held weakly.
    void setKey(const std::shared_ptr<LiveDataPage> &page) { m_key = page; }
    // The registered page while it exists; nullptr otherwise.
    std::shared_ptr<LiveDataPage> key() const { return m_key.lock(); }
    // Forgets the registered page (the page closes).
    void reset() { m_key.reset(); }

    // Waits 200 ms (scaled), then starts the refresh of the page registered at that moment when
    // it is still shown, without waiting for it. Nothing without a page; never fails.
    QCoro::Task<> updateLiveEditors();

    // Registers a list or form; held weakly until it goes away.
    void addView(const std::shared_ptr<LiveView> &view);
    // The rows of the store `source` changed: every registered view of that store hears it now.
    void viewsChanged(const void *source);
    // The views registered and alive.
    int viewCount() const;

    // Back to the state at creation: no key, no views (tests).
    static void resetForTesting();

private:
    LiveManager() = default;

    std::weak_ptr<LiveDataPage> m_key;
    std::vector<std::weak_ptr<LiveView>> m_views;
};

} // namespace tabulon
