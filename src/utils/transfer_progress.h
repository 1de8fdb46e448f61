#pragma once

// How far a long import or export has come: the step it is on and, when the step counts rows,
// how many of how many. The store writes it from the window's thread and from workers; a page
// reads it to draw its progress bar. Shared through a shared_ptr so that either side may go first.

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <memory>

namespace tabulon {

class TransferProgress {
public:
    enum class Step : int {
        none,
        readingFile,    // the picked file read into rows
        preparingRows,  // rows shaped for the service
        sendingFile,    // the archive uploaded
        checkingRows,   // rows tested against the sheet's keys and constraints
        sendingRows,    // rows applied by the service
        readingRows,    // the sheet's rows read from the service
        writingArchive, // the archive built
        savingFile,     // the archive written to the chosen file
        refreshing,     // the spreadsheet read again
    };

    struct Snapshot {
        Step step = Step::none;
        // How many of `total` are done; -1 when the step moves its rows in one piece (a request).
        qint64 done = 0;
        // 0 while the step has no count.
        qint64 total = 0;
    };

    // A new step whose rows are counted as they are done: 0 of `total` so far.
    void start(Step step, qint64 total = 0) { begin(step, 0, total); }
    // A new step that handles its `total` rows in one piece.
    void startWhole(Step step, qint64 total) { begin(step, -1, total); }
    void setDone(qint64 done) { m_done.store(done, std::memory_order_relaxed); }
    // For a step counted by several threads at once: the count shown never goes back.
    void raiseDone(qint64 done)
    {
        qint64 now = m_done.load(std::memory_order_relaxed);
        while (now < done && !m_done.compare_exchange_weak(now, done, std::memory_order_relaxed)) {
        }
    }

    Snapshot snapshot() const
    {
        Snapshot shot;
        shot.step = Step(m_step.load(std::memory_order_acquire));
        shot.total = m_total.load(std::memory_order_relaxed);
        shot.done = std::min(m_done.load(std::memory_order_relaxed), shot.total);
        return shot;
    }

private:
    void begin(Step step, qint64 done, qint64 total)
    {
        m_done.store(done, std::memory_order_relaxed);
        m_total.store(total, std::memory_order_relaxed);
        m_step.store(int(step), std::memory_order_release);
    }

    std::atomic<int> m_step{int(Step::none)};
    std::atomic<qint64> m_done{0};
    std::atomic<qint64> m_total{0};
};

// The same, when there is a progress to report to.
inline void progressStep(const std::shared_ptr<TransferProgress> &progress, TransferProgress::Step step,
                         qint64 total = 0)
{
    if (progress)
        progress->start(step, total);
}
inline void progressWhole(const std::shared_ptr<TransferProgress> &progress, TransferProgress::Step step,
                          qint64 total)
{
    if (progress)
        progress->startWhole(step, total);
}
inline void progressDone(const std::shared_ptr<TransferProgress> &progress, qint64 done)
{
    if (progress)
        progress->setDone(done);
}

} // namespace tabulon
