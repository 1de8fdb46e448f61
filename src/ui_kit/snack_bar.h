#pragma once

// The one snack bar of a main window: a short message at the bottom of the window, neutral
// (black), green (success), red (failure) or orange (warning), that hides itself after its time (scaled by the time
// factor) and may carry one action or a close button. A new message replaces the one shown. A
// failure belongs to the page it was shown from (the window's page, or the page a dialog was
// opened over): it goes when that page is left or closed, and never shows over another page.
// Screens library.
//
//     SnackBar::show(this, tr2("Saved", "Enregistré"), SnackBar::Kind::success, 3s);
//
// Tests read it through SnackBar::of(window): isShowing(), text(), kind(), or the widgets
// "snackBar", "snackBarText", "snackBarAction" and "snackBarClose".

#include <QFrame>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace tabulon {

class SnackBar : public QFrame {
    Q_OBJECT
public:
    enum class Kind { neutral, success, failure, warning };

    // One button beside the text; pressing it runs `onPressed` and hides the snack bar.
    struct Action {
        QString label;
        std::function<void()> onPressed;
    };

    static constexpr std::chrono::milliseconds kDefaultDuration{2000};
    // A duration that never ends: the message stays until closed or replaced.
    static constexpr std::chrono::milliseconds kUntilClosed{0};

    // The snack bar of the main window that holds `context` (a dialog counts as the window it was
    // opened from), created on first use as a child of that window.
    static SnackBar *of(QWidget *context);

    // Shows the message over the window of `context` for `duration` (kUntilClosed: until closed
    // or replaced), replacing the one shown.
    static void show(QWidget *context, const QString &text, Kind kind = Kind::neutral,
                     std::chrono::milliseconds duration = kDefaultDuration, std::optional<Action> action = std::nullopt,
                     bool closeButton = false);
    // A failure's message: red, with its close button, until closed or replaced.
    static void showError(QWidget *context, const QString &text);
    // The failure shown for the page of `context`, if any, goes: what it reported was mended.
    static void dismissFailureOf(QWidget *context);

    void showMessage(const QString &text, Kind kind = Kind::neutral,
                     std::chrono::milliseconds duration = kDefaultDuration, std::optional<Action> action = std::nullopt,
                     bool closeButton = false);
    // Hides the message at once; nothing when none shows.
    void dismiss();

    bool isShowing() const { return m_showing; }
    QString text() const;
    Kind kind() const { return m_kind; }
    // The background of a kind: black, green 0xFF4CAF50, red 0xFFF44336 or orange 0xFFFF9800.
    static QColor colorOf(Kind kind);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit SnackBar(QWidget *window);
    void place();
    // Hides the message numbered `generation` after `duration`, unless another replaced it.
    static QCoro::Task<> expire(QPointer<SnackBar> bar, quint64 generation, std::chrono::milliseconds duration);
    // The page of the navigator that holds `context` (a dialog counts as the page it was opened
    // over); null outside a navigator.
    static QWidget *pageOf(QWidget *context);
    void belongTo(QWidget *page);

    QLabel *m_text = nullptr;
    QPushButton *m_action = nullptr;
    QToolButton *m_close = nullptr;
    std::function<void()> m_onAction;
    Kind m_kind = Kind::neutral;
    bool m_showing = false;
    // Each message's own number: a time-out ends only the message that started it.
    quint64 m_generation = 0;
    // The page a failure shown belongs to.
    QPointer<QWidget> m_page;
};

} // namespace tabulon
