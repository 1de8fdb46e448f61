#include "data_editor/viewer/sheet_grid_search.h"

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
// Cells whose display sources are taken at once: a few milliseconds' worth. A larger sheet's are
// taken over the next turns of the event loop.
constexpr qint64 kCellsGatheredAtOnce = 25000;

} // namespace

SheetGridSearch::SheetGridSearch(SheetGridState &grid) : m_grid(grid) {}

SheetGridSearch::~SheetGridSearch()
{
    if (m_indexStop)
        m_indexStop->store(true);
}

void SheetGridSearch::modelChanged()
{
    m_index.reset();
    m_done.reset();
    m_gathering.reset();
    if (m_indexStop) {
        m_indexStop->store(true);
        m_indexStop.reset();
    }
    if (m_visible && !m_query.isEmpty()) {
        QTimer::singleShot(0, &m_grid, [this] {
            if (m_visible)
                perform(true);
        });
    }
}

bool SheetGridSearch::ensureIndex()
{
    if (m_index && m_index->describes(*m_grid.sheet()))
        return true;
    // The build under way answers; when the model moved meanwhile, the search that follows it
    // starts another.
    if (m_indexStop)
        return false;
    m_index.reset();
    m_done.reset();
    const Sheet &sheet = *m_grid.sheet();
    GridSearchIndex::Source source = GridSearchIndex::Source::begin(sheet, m_grid.columnCount());
    if (!source.holdsMoreThan(kDisplaysMadeInline)) {
        m_index = GridSearchIndex::build(GridSearchIndex::Source(sheet, m_grid.columnCount()));
        return true;
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_indexStop = stop;
    m_gathering = std::make_unique<GridSearchIndex::Source>(std::move(source));
    gatherSources(stop);
    return false;
}

void SheetGridSearch::gatherSources(const std::shared_ptr<std::atomic<bool>> &stop)
{
    if (stop->load() || stop != m_indexStop || !m_gathering)
        return;
    const Sheet &sheet = *m_grid.sheet();
    // Pieces taken before a change would not make the model as it is now.
    if (!m_gathering->describes(sheet, m_grid.columnCount()))
        *m_gathering = GridSearchIndex::Source::begin(sheet, m_grid.columnCount());
    if (!m_gathering->takeMore(kCellsGatheredAtOnce)) {
        QTimer::singleShot(0, &m_grid, [this, stop] { gatherSources(stop); });
        return;
    }
    const int threads = std::max(1, workerPool()->maxThreadCount());
    // The work takes the source here, outside the coroutine that awaits it.
    spawn(takeIndex(onWorker([source = std::move(*m_gathering), stop, threads]() mutable {
        return GridSearchIndex::build(std::move(source), threads, stop.get());
    }),
        stop));
    m_gathering.reset();
}

QCoro::Task<> SheetGridSearch::takeIndex(
    QCoro::Task<std::unique_ptr<GridSearchIndex>> build, std::shared_ptr<std::atomic<bool>> stop)
{
    const QPointer<SheetGridState> self(&m_grid);
    std::unique_ptr<GridSearchIndex> index = co_await std::move(build);
    if (!self || stop->load())
        co_return;
    m_indexStop.reset();
    m_index = std::move(index);
    m_done.reset();
    if (m_visible && !m_query.isEmpty())
        perform(true);
}

void SheetGridSearch::stopIndexBuild()
{
    if (m_indexStop)
        m_indexStop->store(true);
    m_indexStop.reset();
    m_gathering.reset();
    m_pending = false;
    m_pendingMatch.reset();
    m_scan.reset();
    ++m_generation;
}

void SheetGridSearch::toggle()
{
    m_visible = !m_visible;
    if (m_visible) {
        m_matches.clear();
        m_currentMatch = -1;
        m_query.clear();
        QTimer::singleShot(0, &m_grid, [this] {
            if (m_visible)
                Q_EMIT m_grid.searchFocusRequested();
        });
    } else {
        // Its memory goes until the next search.
        m_index.reset();
        m_done.reset();
        stopIndexBuild();
    }
    Q_EMIT m_grid.changed();
}

void SheetGridSearch::setQuery(const QString &query)
{
    m_query = query;
    perform();
}

void SheetGridSearch::perform(bool preserveCurrentMatch)
{
    std::optional<CellMatch> previous;
    if (preserveCurrentMatch) {
        if (m_currentMatch >= 0 && m_currentMatch < m_matches.size())
            previous = m_matches[m_currentMatch];
        else
            previous = m_pendingMatch;
    }
    m_pending = false;
    m_pendingMatch.reset();
    m_scan.reset();
    const int generation = ++m_generation;
    if (m_query.isEmpty()) {
        m_done.reset();
        m_matches.clear();
        m_currentMatch = -1;
        Q_EMIT m_grid.changed();
        return;
    }

    const QStringList words = searchWords(m_query);
    if (words.isEmpty()) {
        m_done.reset();
        showMatches({}, previous);
        return;
    }
    const bool ready = ensureIndex();
    // Only the search just before this one, done over the index as it is, is narrowed (an index
    // made again dropped it).
    const std::unique_ptr<GridSearchIndex::Scan> done = std::move(m_done);
    if (ready) {
        auto scan = std::make_unique<GridSearchIndex::Scan>(done && GridSearchIndex::narrows(*done, words)
                ? m_index->startFindAmong(words, *done)
                : m_index->startFind(words));
        if (m_index->findMore(*scan, kCellsSearchedAtOnce)) {
            showMatches(scan->matches(), previous);
            m_done = std::move(scan);
            return;
        }
        m_scan = std::move(scan);
        QTimer::singleShot(0, &m_grid, [this, generation] { continueSearch(generation); });
    }
    // Answered when the index is ready (takeSearchIndex) or the search has read every row.
    m_pending = true;
    m_pendingMatch = previous;
    m_matches.clear();
    m_currentMatch = -1;
    Q_EMIT m_grid.changed();
}

void SheetGridSearch::continueSearch(int generation)
{
    if (generation != m_generation || !m_scan)
        return;
    if (!m_index || !m_index->describes(*m_grid.sheet())) {
        // The model moved meanwhile: the search starts again over it.
        m_scan.reset();
        perform(true);
        return;
    }
    if (!m_index->findMore(*m_scan, kCellsSearchedAtOnce)) {
        QTimer::singleShot(0, &m_grid, [this, generation] { continueSearch(generation); });
        return;
    }
    std::unique_ptr<GridSearchIndex::Scan> scan = std::move(m_scan);
    const std::optional<CellMatch> previous = m_pendingMatch;
    m_pending = false;
    m_pendingMatch.reset();
    showMatches(scan->matches(), previous);
    m_done = std::move(scan);
}

void SheetGridSearch::showMatches(QList<CellMatch> matches, std::optional<CellMatch> previous)
{
    m_matches = std::move(matches);
    m_currentMatch = m_matches.isEmpty() ? -1 : 0;
    if (previous) {
        if (const qsizetype index = m_matches.indexOf(*previous); index >= 0)
            m_currentMatch = int(index);
    }
    Q_EMIT m_grid.changed();
    if (m_currentMatch >= 0)
        navigateTo(m_currentMatch);
}

void SheetGridSearch::next()
{
    if (m_matches.isEmpty())
        return;
    m_currentMatch = (m_currentMatch + 1) % int(m_matches.size());
    Q_EMIT m_grid.changed();
    navigateTo(m_currentMatch);
}

void SheetGridSearch::previous()
{
    if (m_matches.isEmpty())
        return;
    const int count = int(m_matches.size());
    m_currentMatch = (m_currentMatch + count - 1) % count;
    Q_EMIT m_grid.changed();
    navigateTo(m_currentMatch);
}

void SheetGridSearch::navigateTo(int index)
{
    if (index < 0 || index >= m_matches.size())
        return;
    const CellMatch match = m_matches[index];
    m_grid.selectCell(match.row, match.column, false);
    // A match in view stays where it is: the rows around it do not jump away.
    if (m_grid.isCellInView(match.row, match.column))
        return;
    const QSize size = m_grid.gridSize(m_grid.windowSize());
    const double left = m_grid.getColumnLeft(match.column);
    animateScrollTo(m_grid.horizontalBar(),
        int(std::lround(left - size.width() / 2.0 + m_grid.getColumnWidth(match.column) / 2)));
    const double top = double(match.row) * SheetGridState::kRowHeight;
    animateScrollTo(m_grid.verticalBar(),
        int(std::lround(match.row <= 7 ? top : top - size.height() / 2.0 + SheetGridState::kRowHeight / 2.0 - 90)));
}

} // namespace tabulon
