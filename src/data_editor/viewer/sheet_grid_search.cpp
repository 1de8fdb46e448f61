// The search of SheetGridState: the query, the matches, stepping through them and scrolling to
// the current one.

#include "data_editor/viewer/sheet_grid_state.h"
#include "data_editor/viewer/sheet_grid_state_p.h"

#include "data_editor/viewer/grid_scroll_animation.h"
#include "utils/async.h"
#include "utils/worker.h"

#include <QThreadPool>
#include <QTimer>

#include <cmath>

namespace tabulon {

namespace {

// Displays made at once on the window's thread: a few milliseconds' worth. A larger sheet's are
// made on workers while the window goes on.
constexpr size_t kDisplaysMadeInline = 4096;
// Cells a piece of a search reads: a few milliseconds' worth. A larger sheet's search goes on at
// the next turns of the event loop.
constexpr qint64 kCellsSearchedAtOnce = 100000;

} // namespace

bool SheetGridState::ensureSearchIndex()
{
    if (d->m_searchIndex && d->m_searchIndex->describes(*sheet()))
        return true;
    // The build under way answers; when the model moved meanwhile, the search that follows it
    // starts another.
    if (d->m_searchIndexStop)
        return false;
    d->m_searchIndex.reset();
    GridSearchIndex::Source source(*sheet(), columnCount());
    if (!source.holdsMoreThan(kDisplaysMadeInline)) {
        d->m_searchIndex = GridSearchIndex::build(std::move(source));
        return true;
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    d->m_searchIndexStop = stop;
    const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    // The work takes the source here, outside the coroutine that awaits it.
    spawn(takeSearchIndex(onWorker([source = std::move(source), stop, threads]() mutable {
        return GridSearchIndex::build(std::move(source), threads, stop.get());
    }),
        stop));
    return false;
}

QCoro::Task<> SheetGridState::takeSearchIndex(
    QCoro::Task<std::unique_ptr<GridSearchIndex>> build, std::shared_ptr<std::atomic<bool>> stop)
{
    const QPointer<SheetGridState> self(this);
    std::unique_ptr<GridSearchIndex> index = co_await std::move(build);
    if (!self || stop->load())
        co_return;
    d->m_searchIndexStop.reset();
    d->m_searchIndex = std::move(index);
    if (d->m_searchVisible && !d->m_searchQuery.isEmpty())
        performSearch(true);
}

void SheetGridState::stopSearchIndexBuild()
{
    if (d->m_searchIndexStop)
        d->m_searchIndexStop->store(true);
    d->m_searchIndexStop.reset();
    d->m_searchPending = false;
    d->m_pendingMatch.reset();
    d->m_searchScan.reset();
    ++d->m_searchGeneration;
}

void SheetGridState::toggleSearch()
{
    d->m_searchVisible = !d->m_searchVisible;
    if (d->m_searchVisible) {
        d->m_matches.clear();
        d->m_currentMatch = -1;
        d->m_searchQuery.clear();
        QTimer::singleShot(0, this, [this] {
            if (d->m_searchVisible)
                Q_EMIT searchFocusRequested();
        });
    } else {
        // Its memory goes until the next search.
        d->m_searchIndex.reset();
        stopSearchIndexBuild();
    }
    Q_EMIT changed();
}

void SheetGridState::setSearchQuery(const QString &query)
{
    d->m_searchQuery = query;
    performSearch();
}

void SheetGridState::performSearch(bool preserveCurrentMatch)
{
    std::optional<CellMatch> previous;
    if (preserveCurrentMatch) {
        if (d->m_currentMatch >= 0 && d->m_currentMatch < d->m_matches.size())
            previous = d->m_matches[d->m_currentMatch];
        else
            previous = d->m_pendingMatch;
    }
    d->m_searchPending = false;
    d->m_pendingMatch.reset();
    d->m_searchScan.reset();
    const int generation = ++d->m_searchGeneration;
    if (d->m_searchQuery.isEmpty()) {
        d->m_matches.clear();
        d->m_currentMatch = -1;
        Q_EMIT changed();
        return;
    }

    const QStringList words = searchWords(d->m_searchQuery);
    if (words.isEmpty()) {
        showMatches({}, previous);
        return;
    }
    const bool ready = ensureSearchIndex();
    if (ready) {
        auto scan = std::make_unique<GridSearchIndex::Scan>(d->m_searchIndex->startFind(words));
        if (d->m_searchIndex->findMore(*scan, kCellsSearchedAtOnce)) {
            showMatches(scan->matches(), previous);
            return;
        }
        d->m_searchScan = std::move(scan);
        QTimer::singleShot(0, this, [this, generation] { continueSearch(generation); });
    }
    // Answered when the index is ready (takeSearchIndex) or the search has read every row.
    d->m_searchPending = true;
    d->m_pendingMatch = previous;
    d->m_matches.clear();
    d->m_currentMatch = -1;
    Q_EMIT changed();
}

void SheetGridState::continueSearch(int generation)
{
    if (generation != d->m_searchGeneration || !d->m_searchScan)
        return;
    if (!d->m_searchIndex || !d->m_searchIndex->describes(*sheet())) {
        // The model moved meanwhile: the search starts again over it.
        d->m_searchScan.reset();
        performSearch(true);
        return;
    }
    if (!d->m_searchIndex->findMore(*d->m_searchScan, kCellsSearchedAtOnce)) {
        QTimer::singleShot(0, this, [this, generation] { continueSearch(generation); });
        return;
    }
    const std::unique_ptr<GridSearchIndex::Scan> scan = std::move(d->m_searchScan);
    const std::optional<CellMatch> previous = d->m_pendingMatch;
    d->m_searchPending = false;
    d->m_pendingMatch.reset();
    showMatches(scan->matches(), previous);
}

void SheetGridState::showMatches(QList<CellMatch> matches, std::optional<CellMatch> previous)
{
    d->m_matches = std::move(matches);
    d->m_currentMatch = d->m_matches.isEmpty() ? -1 : 0;
    if (previous) {
        if (const qsizetype index = d->m_matches.indexOf(*previous); index >= 0)
            d->m_currentMatch = int(index);
    }
    Q_EMIT changed();
    if (d->m_currentMatch >= 0)
        navigateToMatch(d->m_currentMatch);
}

void SheetGridState::nextMatch()
{
    if (d->m_matches.isEmpty())
        return;
    d->m_currentMatch = (d->m_currentMatch + 1) % int(d->m_matches.size());
    Q_EMIT changed();
    navigateToMatch(d->m_currentMatch);
}

void SheetGridState::previousMatch()
{
    if (d->m_matches.isEmpty())
        return;
    const int count = int(d->m_matches.size());
    d->m_currentMatch = (d->m_currentMatch + count - 1) % count;
    Q_EMIT changed();
    navigateToMatch(d->m_currentMatch);
}

void SheetGridState::navigateToMatch(int index)
{
    if (index < 0 || index >= d->m_matches.size())
        return;
    const CellMatch match = d->m_matches[index];
    selectCell(match.row, match.column, false);
    // A match in view stays where it is: the rows around it do not jump away.
    if (isCellInView(match.row, match.column))
        return;
    const QSize size = gridSize(windowSize());
    const double left = getColumnLeft(match.column);
    animateScrollTo(d->m_horizontal, int(std::lround(left - size.width() / 2.0 + getColumnWidth(match.column) / 2)));
    const double top = double(match.row) * kRowHeight;
    animateScrollTo(d->m_vertical,
        int(std::lround(match.row <= 7 ? top : top - size.height() / 2.0 + kRowHeight / 2.0 - 90)));
}

} // namespace tabulon
