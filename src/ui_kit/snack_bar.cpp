/*
 * Shows one short message at a time in a frame at the bottom of a main window, created once for
 * each window and reused. show() finds the window of the context, fills the bar through
 * showMessage() and ties a failure to the context's page; the action, the close button, a time-out
 * and the page's leaving all end in dismiss(). m_generation, raised by each message and each
 * dismissal, tells a timer that its message is gone. The bar filters the events of its window to
 * stay in place, and those of a failure's page to see it go.
 */
#include "ui_kit/snack_bar.h"

#include "utils/async.h"
#include "ui_kit/navigator.h"
#include "ui_kit/theme.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace tabulon {

namespace {

constexpr int kMargin = 16;
constexpr int kMaxWidth = 640;

// The main window of `context`: dialogs lead to the window they were opened from.
QWidget *mainWindowOf(QWidget *context)
{
    QWidget *window = context ? context->window() : nullptr;
    // A dialog without a parent ends the walk and carries the bar itself.
    while (window && qobject_cast<QDialog *>(window) && window->parentWidget())
        window = window->parentWidget()->window();
    return window;
}

} // namespace

QCoro::Task<> SnackBar::expire(QPointer<SnackBar> bar, quint64 generation, std::chrono::milliseconds duration)
{
    // Example: message 1 runs for 2000 ms and message 2 replaces it after 1000. When the first
    // delay ends the counter stands at 2, not 1, and message 2 stays. The QPointer covers a window
    // closed meanwhile.
    co_await delay(duration);
    if (bar && bar->m_generation == generation)
        bar->dismiss();
}

SnackBar::SnackBar(QWidget *window)
    : QFrame(window)
{
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 8, 10);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("snackBarText"));
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    layout->addWidget(m_text, 1);
    m_action = new QPushButton(this);
    m_action->setObjectName(QStringLiteral("snackBarAction"));
    m_action->setFlat(true);
    connect(m_action, &QPushButton::clicked, this, [this] {
        // Copied because dismiss() clears m_onAction; run last so that a message shown by the
        // action is not hidden again.
        const std::function<void()> run = m_onAction;
        dismiss();
        if (run)
            run();
    });
    layout->addWidget(m_action);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("snackBarClose"));
    m_close->setText(QStringLiteral("\u2715"));
    m_close->setAutoRaise(true);
    connect(m_close, &QToolButton::clicked, this, &SnackBar::dismiss);
    layout->addWidget(m_close);
    window->installEventFilter(this);
    hide();
}

SnackBar *SnackBar::of(QWidget *context)
{
    QWidget *window = mainWindowOf(context);
    if (!window)
        return nullptr;
    // Direct children only: another window opened from inside this one may have a bar of its own.
    if (auto *bar = window->findChild<SnackBar *>(QStringLiteral("snackBar"), Qt::FindDirectChildrenOnly))
        return bar;
    return new SnackBar(window);
}

void SnackBar::show(QWidget *context, const QString &text, Kind kind, std::chrono::milliseconds duration,
                    std::optional<Action> action, bool closeButton)
{
    if (SnackBar *bar = of(context)) {
        // Comes before belongTo(), as showMessage() lets go of the former page.
        bar->showMessage(text, kind, duration, std::move(action), closeButton);
        // A failure is its page's: an undo offer or a confirmation may follow the user elsewhere.
        if (kind == Kind::failure)
            bar->belongTo(pageOf(context));
    }
}

void SnackBar::showError(QWidget *context, const QString &text)
{
    show(context, text, Kind::failure, kUntilClosed, std::nullopt, true);
}

void SnackBar::dismissFailureOf(QWidget *context)
{
    QWidget *window = mainWindowOf(context);
    auto *bar = window ? window->findChild<SnackBar *>(QStringLiteral("snackBar"), Qt::FindDirectChildrenOnly) : nullptr;
    if (bar && bar->m_showing && bar->m_kind == Kind::failure && bar->m_page == pageOf(context))
        bar->dismiss();
}

QWidget *SnackBar::pageOf(QWidget *context)
{
    // A navigator's direct children are its pages and the home screen, so home counts as a page
    // here.
    for (QWidget *widget = context; widget; widget = widget->parentWidget()) {
        if (qobject_cast<Navigator *>(widget->parentWidget()))
            return widget;
    }
    return nullptr;
}

void SnackBar::belongTo(QWidget *page)
{
    if (m_page == page)
        return;
    if (m_page) {
        m_page->removeEventFilter(this);
        disconnect(m_page, &QObject::destroyed, this, nullptr);
    }
    m_page = page;
    if (page) {
        page->installEventFilter(this);
        // m_page is already null when this runs, so the kind and m_showing alone tell whether a
        // failure is up.
        connect(page, &QObject::destroyed, this, [this] {
            if (m_showing && m_kind == Kind::failure)
                dismiss();
        });
    }
}

QColor SnackBar::colorOf(Kind kind)
{
    switch (kind) {
    case Kind::success:
        return QColor::fromRgba(material::green);
    case Kind::failure:
        return QColor::fromRgba(material::red);
    case Kind::warning:
        return QColor::fromRgba(material::orange);
    case Kind::neutral:
        break;
    }
    return QColor::fromRgba(material::black);
}

namespace {

// The theme's look in colorOf(kind).
Look lookOf(SnackBar::Kind kind)
{
    switch (kind) {
    case SnackBar::Kind::success:
        return Look::SuccessSnackBar;
    case SnackBar::Kind::failure:
        return Look::FailureSnackBar;
    case SnackBar::Kind::warning:
        return Look::WarningSnackBar;
    case SnackBar::Kind::neutral:
        break;
    }
    return Look::NeutralSnackBar;
}

} // namespace

void SnackBar::showMessage(const QString &text, Kind kind, std::chrono::milliseconds duration,
                           std::optional<Action> action, bool closeButton)
{
    const quint64 generation = ++m_generation;
    belongTo(nullptr);
    m_kind = kind;
    m_text->setText(text);
    setLook(this, lookOf(kind));
    m_action->setVisible(action.has_value());
    m_action->setText(action ? action->label.toUpper() : QString());
    m_onAction = action ? action->onPressed : std::function<void()>();
    m_close->setVisible(closeButton);
    m_showing = true;
    place();
    // Qualified because the static SnackBar::show() hides the inherited one.
    QFrame::show();
    raise();
    if (duration != kUntilClosed)
        spawn(expire(this, generation, duration));
}

void SnackBar::dismiss()
{
    // Makes a time-out still pending void, as a new message does.
    ++m_generation;
    m_showing = false;
    m_onAction = nullptr;
    belongTo(nullptr);
    hide();
}

QString SnackBar::text() const
{
    return m_showing ? m_text->text() : QString();
}

// Only watches: each event goes on to its receiver. Spontaneous hides come from the window system,
// for instance on minimising, and leave the failure standing.
bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    // The page of a failure left (another page pushed over it, or it closed): the failure goes.
    if (watched == m_page && m_showing && (event->type() == QEvent::Hide || event->type() == QEvent::DeferredDelete)
        && !event->spontaneous()) {
        dismiss();
        return QFrame::eventFilter(watched, event);
    }
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
        && m_showing)
        place();
    return QFrame::eventFilter(watched, event);
}

void SnackBar::place()
{
    QWidget *window = parentWidget();
    if (!window)
        return;
    // A 1000-wide window gives min(640, 968) = 640 at x = 180; a 400-wide one gives 368 at x = 16;
    // a 100-wide one would give 68 and gets 100.
    const int width = std::min(kMaxWidth, window->width() - 2 * kMargin);
    setFixedWidth(std::max(width, 100));
    // With the width fixed first, the height follows from how the text wraps.
    adjustSize();
    move((window->width() - this->width()) / 2, window->height() - height() - kMargin);
    raise();
}

} // namespace tabulon
