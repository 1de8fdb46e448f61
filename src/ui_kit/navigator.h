#pragma once

// The page stack of the main window, with the home screen at its root. A screen pushes a page and
// awaits what it closes with; the back action (Alt+Left, the page's back button; never Escape) closes the
// top page without a value unless the page's back hook refuses; popToHome closes every page and
// every dialog over the window at once. Screens library.
//
//     auto *page = new Page(tr2("Versions", "Versions"));
//     page->setBody(new VersionsView(...));
//     const std::optional<std::any> result = co_await Navigator::of(this)->push(page);
//     // inside the page: page->finish(QStringLiteral("deconnect"));

#include <QObject>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <qcoro/qcorotask.h>

#include <any>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QHBoxLayout;
class QVBoxLayout;

namespace tabulon {

class Navigator;

// A page of the stack: a themed app bar (back button "backButton", title "pageTitle", room for
// actions on the right) over its body.
class Page : public QWidget {
    Q_OBJECT
public:
    explicit Page(const QString &title = {}, QWidget *parent = nullptr);
    ~Page() override;

    void setTitle(const QString &title);
    QString title() const;
    // The body below the app bar; the page takes ownership and deletes the previous one.
    void setBody(QWidget *body);
    QWidget *body() const { return m_body; }
    // The app bar, and its right-hand group where a screen adds its actions.
    QWidget *appBar() const { return m_appBar; }
    QHBoxLayout *actions() const { return m_actions; }
    QToolButton *backButton() const { return m_backButton; }

    // Asked before the back action closes the page; closes only when it gives true. Not asked by
    // finish() nor by popToHome.
    std::function<QCoro::Task<bool>()> backHook;

    // Closes this page with the value: its pusher's task completes with it. Nothing when the page
    // is not on a stack (any more).
    void finish(std::any value);
    // Closes this page without a value.
    void finishWithoutValue();

    // The navigator that holds the page; nullptr when none.
    Navigator *navigator() const;

private:
    QWidget *m_appBar = nullptr;
    QToolButton *m_backButton = nullptr;
    QLabel *m_title = nullptr;
    QHBoxLayout *m_actions = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_body = nullptr;
};

// Told of every page pushed and closed, for screens that must know when they are covered or
// shown again (the record form).
class RouteObserver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // `page` went on top of `previous` (the home screen when the stack was empty).
    void pushed(QWidget *page, QWidget *previous);
    // `page` left the stack; `revealed` is on top now.
    void popped(QWidget *page, QWidget *revealed);
};

class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    // `home` becomes the root; the navigator takes ownership of it.
    explicit Navigator(QWidget *home, QWidget *parent = nullptr);
    ~Navigator() override;

    // The navigator of the window that holds `widget` (a page's, a dialog's parent's); nullptr
    // when there is none.
    static Navigator *of(const QWidget *widget);

    QWidget *home() const { return m_home; }
    // The pages above home, bottom first.
    QList<Page *> pages() const;
    // The top page; nullptr when the home screen shows.
    Page *topPage() const;
    RouteObserver *routeObserver() const { return m_observer; }

    // Shows the page on top (the navigator owns it from now on) and completes when it closes: with
    // the value it finished with, or nullopt when it closed otherwise (back action, replace,
    // popToHome, destroyed). The page is deleted once it has closed.
    QCoro::Task<std::optional<std::any>> push(Page *page);
    // The same, with the value taken as T; a value of another type counts as none.
    template <typename T>
    QCoro::Task<std::optional<T>> pushFor(Page *page);
    // Swaps the top page for `page` (pushes it when only the home screen shows): the top page's
    // pusher gets nullopt; completes as push does for `page`.
    QCoro::Task<std::optional<std::any>> replace(Page *page);

    // Closes the top page with the value (nullopt: without one), asking no hook. Nothing without a
    // page.
    void pop(std::optional<std::any> value = std::nullopt);
    // The back action: asks the top page's back hook (awaited) and closes the page without a value
    // unless it refuses. True when a page closed.
    QCoro::Task<bool> maybePop();

    // Closes every dialog over the window (the topmost first, each rejected) and then every page
    // (the top first), asking no hook; each caller gets no result.
    void popToHome();

    // The dialogs shown over this navigator's window, the topmost first.
    QList<QWidget *> dialogsOver() const;

private:
    friend class Page;
    struct Entry;
    void closePage(Page *page, std::optional<std::any> value);
    QCoro::Task<std::optional<std::any>> awaitPage(std::shared_ptr<Entry> entry);
    std::shared_ptr<Entry> add(Page *page);

    QWidget *m_home;
    QList<std::shared_ptr<Entry>> m_entries;
    RouteObserver *m_observer;
};

template <typename T>
QCoro::Task<std::optional<T>> Navigator::pushFor(Page *page)
{
    const std::optional<std::any> result = co_await push(page);
    if (!result)
        co_return std::nullopt;
    if (const T *value = std::any_cast<T>(&*result))
        co_return *value;
    co_return std::nullopt;
}

} // namespace tabulon
