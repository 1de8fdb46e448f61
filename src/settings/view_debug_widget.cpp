/*
 * Shows the log in a text view that a coroutine refills at a fixed pace. The stop button, the
 * closing dialog and the destructor only clear the running flag, and the loop notices after its
 * current wait. Each start takes a new generation number, so an older loop still waiting cannot
 * carry on beside the new one.
 */
#include "settings/view_debug_widget.h"

#include "utils/async.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/line_icons.h"
#include "utils/logger.h"
#include "ui_kit/theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

constexpr int kDialogMargin = 10;

QToolButton *iconButton(QWidget *parent, const char *name, const char *shapes)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoRaise(true);
    button->setIcon(QIcon(lineIcon(shapes, QColor::fromRgba(material::grey800), 24, 2.0)));
    button->setIconSize(QSize(24, 24));
    return button;
}

} // namespace

ViewDebugWidget::ViewDebugWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("viewDebugWidget"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new QPlainTextEdit(this);
    m_view->setObjectName(QStringLiteral("debugLogView"));
    m_view->setReadOnly(true);
    m_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_view->setUndoRedoEnabled(false);
    layout->addWidget(m_view, 1);

    auto *buttons = new QHBoxLayout();
    m_stop = iconButton(this, "stopButton", line_icons::stop);
    m_start = iconButton(this, "startButton", line_icons::play);
    buttons->addStretch(1);
    buttons->addWidget(m_stop);
    buttons->addStretch(2);
    buttons->addWidget(m_start);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(m_stop, &QToolButton::clicked, this, [this] {
        // Stops first, then reads once more, so lines logged since the last refresh appear without
        // moving the scroll position.
        stopThread();
        rebuild(false);
    });
    connect(m_start, &QToolButton::clicked, this, &ViewDebugWidget::startThread);

    // Fills the view at once, as the loop's first refresh is 300 ms away.
    rebuild(false);
    startThread();
}

ViewDebugWidget::~ViewDebugWidget()
{
    stopThread();
}

void ViewDebugWidget::startThread()
{
    if (m_running)
        return;
    m_running = true;
    // If loop 1 is stopped and restarted during its wait, it wakes to find generation 2 and ends.
    spawn(refreshLoop(this, ++m_generation));
}

void ViewDebugWidget::stopThread()
{
    m_running = false;
}

void ViewDebugWidget::rebuild(bool followEnd)
{
    const std::deque<QString> lines = Logger::debugMessages();
    QString text;
    qsizetype length = 0;
    // One extra per line for its break: "ab" and "c" reserve 5, enough for the 4 characters
    // joined.
    for (const QString &line : lines)
        length += line.size() + 1;
    text.reserve(length);
    for (const QString &line : lines) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += line;
    }
    QScrollBar *vertical = m_view->verticalScrollBar();
    QScrollBar *horizontal = m_view->horizontalScrollBar();
    // Saved before setPlainText, which resets the scroll position.
    const int top = vertical->value();
    const int left = horizontal->value();
    m_view->setPlainText(text);
    m_view->setVisible(!lines.empty());
    if (followEnd) {
        // The maximum is read after the new text is set, so it covers the added lines.
        vertical->setValue(vertical->maximum());
    } else {
        vertical->setValue(top);
        horizontal->setValue(left);
    }
}

QCoro::Task<> ViewDebugWidget::refreshLoop(QPointer<ViewDebugWidget> self, quint64 generation)
{
    // The pointer is tested first, so a destroyed widget is never dereferenced.
    const auto current = [&] { return self && self->m_running && self->m_generation == generation; };
    co_await delay(kStartDelay);
    while (current()) {
        co_await delay(kPeriod);
        // Checked again because the widget may have gone or stopped during the wait. A hidden one
        // skips the work but keeps looping.
        if (!current() || !self->isVisible())
            continue;
        self->rebuild(true);
        ++self->m_refreshes;
    }
}

QCoro::Task<> ViewDebugWidget::showInDialog(QWidget *parent)
{
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("debugLogDialog"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(8, 8, 8, 8);
    auto *viewer = new ViewDebugWidget(dialog);
    layout->addWidget(viewer);
    if (QWidget *window = parent ? parent->window() : nullptr) {
        const QRect area = window->geometry().adjusted(kDialogMargin, kDialogMargin, -kDialogMargin, -kDialogMargin);
        dialog->setGeometry(area);
    }
    QObject::connect(dialog, &QDialog::finished, viewer, &ViewDebugWidget::stopThread);
    co_await showDialog(dialog, true);
    // Null if the parent's destruction took the dialog along; otherwise this deletes the viewer
    // with it.
    if (dialog)
        dialog->deleteLater();
}

} // namespace tabulon
