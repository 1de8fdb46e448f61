// The search of SheetGridState: the query, the matches, stepping through them and scrolling to
// the current one.

#include "data_editor/viewer/sheet_grid_state.h"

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
    if (m_searchIndex && m_searchIndex->describes(*sheet()))
        return true;
    // The build under way answers; when the model moved meanwhile, the search that follows it
    // starts another.
    if (m_searchIndexStop)
        return false;
    m_searchIndex.reset();
    GridSearchIndex::Source source(*sheet(), columnCount());
    if (!source.holdsMoreThan(kDisplaysMadeInline)) {
        m_searchIndex = GridSearchIndex::build(std::move(source));
        return true;
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_searchIndexStop = stop;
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
    m_searchIndexStop.reset();
    m_searchIndex = std::move(index);
    if (m_searchVisible && !m_searchQuery.isEmpty())
        performSearch(true);
}

void SheetGridState::stopSearchIndexBuild()
{
    if (m_searchIndexStop)
        m_searchIndexStop->store(true);
    m_searchIndexStop.reset();
    m_searchPending = false;
    m_pendingMatch.reset();
    m_searchScan.reset();
    ++m_searchGeneration;
}

void SheetGridState::toggleSearch()
{
    m_searchVisible = !m_searchVisible;
    if (m_searchVisible) {
        m_matches.clear();
        m_currentMatch = -1;
        m_searchQuery.clear();
        QTimer::singleShot(0, this, [this] {
            if (m_searchVisible)
                Q_EMIT searchFocusRequested();
        });
    } else {
        // Its memory goes until the next search.
        m_searchIndex.reset();
        stopSearchIndexBuild();
    }
    Q_EMIT changed();
}

void SheetGridState::setSearchQuery(const QString &query)
{
    m_searchQuery = query;
    performSearch();
}

void SheetGridState::performSearch(bool preserveCurrentMatch)
{
    std::optional<CellMatch> previous;
    if (preserveCurrentMatch) {
        if (m_currentMatch >= 0 && m_currentMatch < m_matches.size())
            previous = m_matches[m_currentMatch];
        else
            previous = m_pendingMatch;
    }
    m_searchPending = false;
    m_pendingMatch.reset();
    m_searchScan.reset();
    const int generation = ++m_searchGeneration;
    if (m_searchQuery.isEmpty()) {
        m_matches.clear();
        m_currentMatch = -1;
        Q_EMIT changed();
        return;
    }

    const QStringList words = searchWords(m_searchQuery);
    if (words.isEmpty()) {
        showMatches({}, previous);
        return;
    }
    const bool ready = ensureSearchIndex();
    if (ready) {
        auto scan = std::make_unique<GridSearchIndex::Scan>(m_searchIndex->startFind(words));
        if (m_searchIndex->findMore(*scan, kCellsSearchedAtOnce)) {
            showMatches(scan->matches(), previous);
            return;
        }
        m_searchScan = std::move(scan);
        QTimer::singleShot(0, this, [this, generation] { continueSearch(generation); });
    }
    // Answered when the index is ready (takeSearchIndex) or the search has read every row.
    m_searchPending = true;
    m_pendingMatch = previous;
    m_matches.clear();
    m_currentMatch = -1;
    Q_EMIT changed();
}

void SheetGridState::continueSearch(int generation)
{
    if (generation != m_searchGeneration || !m_searchScan)
        return;
    if (!m_searchIndex || !m_searchIndex->describes(*sheet())) {
        // The model moved meanwhile: the search starts again over it.
        m_searchScan.reset();
        performSearch(true);
        return;
    }
    if (!m_searchIndex->findMore(*m_searchScan, kCellsSearchedAtOnce)) {
        QTimer::singleShot(0, this, [this, generation] { continueSearch(generation); });
        return;
    }
    const std::unique_ptr<GridSearchIndex::Scan> scan = std::move(m_searchScan);
    const std::optional<CellMatch> previous = m_pendingMatch;
    m_searchPending = false;
    m_pendingMatch.reset();
    showMatches(scan->matches(), previous);
}

void SheetGridState::showMatches(QList<CellMatch> matches, std::optional<CellMatch> previous)
{
    m_matches = std::move(matches);
    m_currentMatch = m_matches.isEmpty() ? -1 : 0;
    if (previous) {
        if (const qsizetype index = m_matches.indexOf(*previous); index >= 0)
            m_currentMatch = int(index);
    }
    Q_EMIT changed();
    if (m_currentMatch >= 0)
        navigateToMatch(m_currentMatch);
}

void SheetGridState::nextMatch()
{
    if (m_matches.isEmpty())
        return;
    m_currentMatch = (m_currentMatch + 1) % int(m_matches.size());
    Q_EMIT changed();
    navigateToMatch(m_currentMatch);
}

void SheetGridState::previousMatch()
{
    if (m_matches.isEmpty())
        return;
    const int count = int(m_matches.size());
    m_currentMatch = (m_currentMatch + count - 1) % count;
    Q_EMIT changed();
    navigateToMatch(m_currentMatch);
}

void SheetGridState::navigateToMatch(int index)
{
    if (index < 0 || index >= m_matches.size())
        return;
    const CellMatch match = m_matches[index];
    selectCell(match.row, match.column, false);
    // A match in view stays where it is: the rows around it do not jump away.
    if (isCellInView(match.row, match.column))
        return;
    const QSize size = gridSize(windowSize());
    const double left = getColumnLeft(match.column);
    animateScrollTo(m_horizontal, int(std::lround(left - size.width() / 2.0 + getColumnWidth(match.column) / 2)));
    const double top = double(match.row) * kRowHeight;
    animateScrollTo(m_vertical,
        int(std::lround(match.row <= 7 ? top : top - size.height() / 2.0 + kRowHeight / 2.0 - 90)));
}

} // namespace tabulon
