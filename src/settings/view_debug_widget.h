#pragma once

// The log viewer: the lines of the Logger's ring, oldest first, in a read-only view that neither
// wraps nor edits, with stop and start buttons. While its refresh loop runs it reads the ring
// again every 100 ms and jumps to the last line; stopped, it stays where the user scrolls.
// Screens library.

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <chrono>

class QPlainTextEdit;
class QToolButton;

namespace tabulon {

class ViewDebugWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kStartDelay{200};
    static constexpr std::chrono::milliseconds kPeriod{100};

    // Object names: "debugLogView", "stopButton", "startButton". Starts the refresh loop.
    explicit ViewDebugWidget(QWidget *parent = nullptr);
    // Ends the loop.
    ~ViewDebugWidget() override;

    // Starts the refresh loop unless it runs: the first refresh comes after kStartDelay and one
    // kPeriod, then one every kPeriod (scaled by the time factor).
    void startThread();
    // Ends the loop after its current wait.
    void stopThread();
    bool running() const { return m_running; }

    // Reads the ring again; with `followEnd` the view then shows its last line, else it keeps its
    // scroll position. The view is hidden while the ring is empty.
    void rebuild(bool followEnd);
    // How many refreshes the loop has made (tests and benchmarks).
    int refreshCount() const { return m_refreshes; }

    QPlainTextEdit *view() const { return m_view; }

    // Opens the viewer in a dismissible dialog 10 pixels inside the window of `parent`; completes
    // when it has closed, the loop ended.
    static QCoro::Task<> showInDialog(QWidget *parent);

private:
    static QCoro::Task<> refreshLoop(QPointer<ViewDebugWidget> self, quint64 generation);

    QPlainTextEdit *m_view = nullptr;
    QToolButton *m_stop = nullptr;
    QToolButton *m_start = nullptr;
    bool m_running = false;
    // Each start's own number: a loop whose start was followed by a stop and another start ends.
    quint64 m_generation = 0;
    int m_refreshes = 0;
};

} // namespace tabulon
