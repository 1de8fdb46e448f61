/*
 * Keeps a stack of pages above a home widget and gives each pusher a task that completes when its
 * page closes. add() records an Entry, shared by m_entries and the waiting awaitPage();
 * closePage() takes it off the list, stores the result, reveals what is beneath and only then
 * fires the entry's event. Finishing, popping, replacing, going back and returning home all end in
 * closePage(), while a page destroyed from elsewhere and the destructor fire the event themselves,
 * leaving the result empty.
 */
#include "ui_kit/navigator.h"

#include "l10n/app_localizations.h"
#include "utils/async.h"
#include "ui_kit/theme.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

// Whether `widget` lies in `owner` or in a window opened from it, through its chain of parents.
bool standsOver(const QWidget *widget, const QWidget *owner)
{
    // parentWidget() crosses window borders: a dialog's parent is the widget it was opened from,
    // so nested dialogs lead down to `owner` as well.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w == owner)
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Page

Page::Page(const QString &title, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("page"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    m_appBar = new QWidget(this);
    QHBoxLayout *bar = setUpAppBar(m_appBar, QStringLiteral("appBar"), QStringLiteral("pageTitle"), title);
    bar->setContentsMargins(8, 0, 8, 0);
    // setUpAppBar() made the label, so it is fetched by name; the two names must match, or
    // setTitle() and title() would use a null pointer.
    m_title = m_appBar->findChild<QLabel *>(QStringLiteral("pageTitle"));

    m_backButton = new QToolButton(m_appBar);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    m_backButton->setAutoRaise(true);
    m_backButton->setText(QStringLiteral("\u2190"));
    m_backButton->setToolTip(tr2(QStringLiteral("Back"), QStringLiteral("Retour")));
    setLook(m_backButton, Look::AppBarArrow);
    connect(m_backButton, &QToolButton::clicked, this, [this] {
        if (Navigator *navigator = this->navigator(); navigator && navigator->topPage() == this)
            spawn(navigator->maybePop());
    });
    bar->insertWidget(0, m_backButton);

    m_actions = new QHBoxLayout();
    bar->addLayout(m_actions);

    m_layout->addWidget(m_appBar);
    setBody(new QWidget(this));
}

Page::~Page() = default;

void Page::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString Page::title() const
{
    return m_title->text();
}

void Page::setBody(QWidget *body)
{
    if (m_body == body)
        return;
    // The old body dies at once, which also takes it out of the layout; the test above keeps a
    // body set twice from being destroyed and then shown.
    delete m_body;
    m_body = body;
    if (m_body) {
        m_body->setParent(this);
        m_layout->addWidget(m_body, 1);
    }
}

void Page::finish(std::any value)
{
    if (Navigator *navigator = this->navigator())
        navigator->closePage(this, std::move(value));
}

void Page::finishWithoutValue()
{
    if (Navigator *navigator = this->navigator())
        navigator->closePage(this, std::nullopt);
}

// addWidget() makes the navigator the page's direct parent, and removeWidget() leaves it so: a
// closed page awaiting deletion still finds its navigator, and closePage() then ignores it.
Navigator *Page::navigator() const
{
    return qobject_cast<Navigator *>(parentWidget());
}

// ---------------------------------------------------------------------------------------------
// Navigator

struct Navigator::Entry {
    QPointer<Page> page;
    std::optional<std::any> result;
    OneShotEvent closed;
    bool backAsked = false;
};

Navigator::Navigator(QWidget *home, QWidget *parent)
    : QStackedWidget(parent)
    , m_home(home)
    , m_observer(new RouteObserver(this))
{
    setObjectName(QStringLiteral("navigator"));
    addWidget(m_home);
    // Alt+Left is the back key. Escape never leaves a page: it ends an edit or closes a dialog, and a
    // second press would otherwise take away what the page holds.
    auto *shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        // A dialog over the window takes the keys, even when the window kept the focus.
        if (topPage() && dialogsOver().isEmpty())
            spawn(maybePop());
    });
}

Navigator::~Navigator()
{
    // The pushers learn that their pages are gone. The pages die later, with the widget's
    // children, when this object's members are gone already: their destruction must not reach it.
    for (const auto &entry : std::exchange(m_entries, {})) {
        if (entry->page)
            disconnect(entry->page, nullptr, this, nullptr);
        entry->closed.fire();
    }
}

Navigator *Navigator::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *navigator = qobject_cast<Navigator *>(const_cast<QWidget *>(w)))
            return navigator;
        // A window is searched downwards too, for a widget that stands beside the stack; failing
        // that, the walk goes on to the window's parent.
        if (w->isWindow()) {
            if (auto *navigator = w->findChild<Navigator *>())
                return navigator;
        }
    }
    return nullptr;
}

QList<Page *> Navigator::pages() const
{
    QList<Page *> result;
    for (const auto &entry : m_entries) {
        if (entry->page)
            result.append(entry->page);
    }
    return result;
}

Page *Navigator::topPage() const
{
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        if ((*it)->page)
            return (*it)->page;
    }
    return nullptr;
}

// `previous` is read before the stack changes, for the observer. The entry goes into the list
// first, so the page already counts as topPage() when it receives the focus.
std::shared_ptr<Navigator::Entry> Navigator::add(Page *page)
{
    QWidget *previous = currentWidget();
    auto entry = std::make_shared<Entry>();
    entry->page = page;
    m_entries.append(entry);
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    // A page deleted by someone else closes without a value.
    connect(page, &QObject::destroyed, this, [this, entry] {
        if (m_entries.removeOne(entry)) {
            setCurrentWidget(topPage() ? static_cast<QWidget *>(topPage()) : m_home);
            entry->closed.fire();
        }
    });
    Q_EMIT m_observer->pushed(page, previous);
    return entry;
}

// Holds its own reference to the entry and uses no member, so it can still finish after the list
// has dropped the entry or the navigator is gone.
QCoro::Task<std::optional<std::any>> Navigator::awaitPage(std::shared_ptr<Entry> entry)
{
    co_await entry->closed.wait();
    co_return entry->result;
}

QCoro::Task<std::optional<std::any>> Navigator::push(Page *page)
{
    return awaitPage(add(page));
}

QCoro::Task<std::optional<std::any>> Navigator::replace(Page *page)
{
    Page *top = topPage();
    // Pushed before the old top closes, so nothing beneath flashes up: [A, B] becomes [A, B, C],
    // then [A, C] with C still showing.
    auto task = push(page);
    if (top)
        closePage(top, std::nullopt);
    return task;
}

void Navigator::closePage(Page *page, std::optional<std::any> value)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [page](const auto &entry) { return entry->page == page; });
    if (it == m_entries.end())
        return;
    std::shared_ptr<Entry> entry = *it;
    m_entries.erase(it);
    // Set before fire(), since awaitPage() reads it on waking.
    entry->result = std::move(value);
    disconnect(page, &QObject::destroyed, this, nullptr);
    removeWidget(page);
    page->hide();
    // Deleted later because the close may come from one of the page's own signals, such as a click
    // inside it.
    page->deleteLater();
    QWidget *revealed = topPage() ? static_cast<QWidget *>(topPage()) : m_home;
    setCurrentWidget(revealed);
    Q_EMIT m_observer->popped(page, revealed);
    // Fired last, so a pusher that goes on to push another page meets a settled stack.
    entry->closed.fire();
}

void Navigator::pop(std::optional<std::any> value)
{
    if (Page *top = topPage())
        closePage(top, std::move(value));
}

QCoro::Task<bool> Navigator::maybePop()
{
    QPointer<Navigator> self(this);
    if (m_entries.isEmpty())
        co_return false;
    // The shared entry outlives the await, so backAsked can be reset even if the page or the
    // navigator has gone meanwhile.
    std::shared_ptr<Entry> entry = m_entries.last();
    if (!entry->page || entry->backAsked)
        co_return false;
    if (entry->page->backHook) {
        entry->backAsked = true;
        // A copy, because destroying the page during the await would destroy backHook and what it
        // captured.
        const std::function<QCoro::Task<bool>()> hook = entry->page->backHook;
        const bool allowed = co_await hook();
        entry->backAsked = false;
        if (!allowed || !self || !entry->page)
            co_return false;
    }
    closePage(entry->page, std::nullopt);
    co_return true;
}

QList<QWidget *> Navigator::dialogsOver() const
{
    const QWidget *owner = window();
    QList<QWidget *> result;
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal != owner && modal->isVisible() && standsOver(modal, owner))
        result.append(modal);
    // The modal one may be any widget, but the others count only when they are QDialogs, which
    // leaves out menus and tool tips.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget == owner || widget == modal || !widget->isVisible() || !qobject_cast<QDialog *>(widget))
            continue;
        if (standsOver(widget, owner))
            result.append(widget);
    }
    return result;
}

void Navigator::popToHome()
{
    // One at a time: closing the topmost dialog makes the one below it the active modal one.
    for (int left = 1000; left > 0; --left) {
        // The loop's bound ends it even if a dialog stays visible after reject().
        const QList<QWidget *> dialogs = dialogsOver();
        if (dialogs.isEmpty())
            break;
        if (auto *dialog = qobject_cast<QDialog *>(dialogs.first()))
            dialog->reject();
        else
            dialogs.first()->hide();
    }
    while (Page *top = topPage())
        closePage(top, std::nullopt);
}

} // namespace tabulon
