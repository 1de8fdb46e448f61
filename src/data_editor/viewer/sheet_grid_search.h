#pragma once

// The search of a sheet grid: the query, its matches, stepping through them and bringing the
// current one into view. It reads and selects through the grid's state, which owns it.

#include "data_editor/viewer/grid_search_index.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>
#include <optional>

namespace tabulon {

class SheetGridState;

class SheetGridSearch {
public:
    explicit SheetGridSearch(SheetGridState &grid);
    ~SheetGridSearch();
    SheetGridSearch(const SheetGridSearch &) = delete;
    SheetGridSearch &operator=(const SheetGridSearch &) = delete;

    bool visible() const { return m_visible; }
    const QString &query() const { return m_query; }
    const QList<CellMatch> &matches() const { return m_matches; }
    int currentMatch() const { return m_currentMatch; }
    // The index the search reads; null until a search ran on this model.
    const GridSearchIndex *index() const { return m_index.get(); }
    // The query waits for the index, made on workers for a large sheet: its matches come when it
    // is ready.
    bool pending() const { return m_pending; }

    // Shows or hides the search panel; showing it clears the query, the matches and the current
    // match, and asks for the focus of its field after the next frame (searchFocusRequested).
    void toggle();
    // The query typed: the search runs again.
    void setQuery(const QString &query);
    // Finds the cells whose display, or else whose reference label, contains every word of the
    // query (any case), and goes to the first (or, with preserveCurrentMatch, to the same cell as
    // before when it still matches).
    void perform(bool preserveCurrentMatch = false);
    // Step through the matches, wrapping around.
    void next();
    void previous();
    // Selects the match's cell without editing and, when the cell is not wholly in view, scrolls
    // (animated) to its column, centred, and to its row.
    void navigateTo(int index);

    // The grid shows another model: the index described the former one; a search shown runs
    // again over the new model after the next frame.
    void modelChanged();

private:
    // Whether an index describes the model now; else its build is under way.
    bool ensureIndex();
    // Takes the next piece of the model's display sources; once all are taken, their displays are
    // made on workers. Gone once `stop` was raised; starts again when the model moved.
    void gatherSources(const std::shared_ptr<std::atomic<bool>> &stop);
    // The index made by `build`, unless `stop` was raised meanwhile, answers the query pending.
    QCoro::Task<> takeIndex(QCoro::Task<std::unique_ptr<GridSearchIndex>> build, std::shared_ptr<std::atomic<bool>> stop);
    // The build under way, if any, is dropped.
    void stopIndexBuild();
    // The search under way goes on with its next piece, unless another started since.
    void continueSearch(int generation);
    // The search's answer: the matches, the current one (the previous match's cell when it is
    // among them), the view brought to it.
    void showMatches(QList<CellMatch> matches, std::optional<CellMatch> previous);

    SheetGridState &m_grid;
    bool m_visible = false;
    QString m_query;
    QList<CellMatch> m_matches;
    int m_currentMatch = -1;
    std::unique_ptr<GridSearchIndex> m_index;
    // Raised to drop the build under way; null while none runs.
    std::shared_ptr<std::atomic<bool>> m_indexStop;
    // A large sheet's display sources, taken a piece per turn of the event loop before the build;
    // null once handed to it.
    std::unique_ptr<GridSearchIndex::Source> m_gathering;
    bool m_pending = false;
    // The match to stay on once the pending search is answered.
    std::optional<CellMatch> m_pendingMatch;
    // A large sheet's search, made a piece per turn of the event loop; null while none runs.
    std::unique_ptr<GridSearchIndex::Scan> m_scan;
    // The search of the query before this one, when it was done over the index as it is: a
    // query that narrows it reads its matches only. Taken by the next search.
    std::unique_ptr<GridSearchIndex::Scan> m_done;
    int m_generation = 0;
};

} // namespace tabulon
