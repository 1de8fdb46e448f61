#pragma once

// What the grid's search keeps of one model: the display of every number and date cell, formatted
// once, lower-cased, in one UTF-8 buffer, so that a keystroke formats nothing. Plain texts and
// reference labels are read from the model itself at each search; only the formatted displays
// cost memory (about their UTF-8 size, plus one byte each).
//
// An index describes the model at one revision (Sheet::revision): the grid builds it at the first
// search and again once the model moved, and drops it with the model or when the search panel
// closes. The cells are read on the model's thread (Source, copies of their texts), the displays
// made from them on any thread: for a large sheet the grid makes them on workers.

#include "data_editor/viewer/sheet.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tabulon {

// One cell found by a search.
struct CellMatch {
    int row = 0;
    int column = 0;

    bool operator==(const CellMatch &) const = default;
};

// The words of a query: lower-cased, split at runs of white space, without empty ones.
QStringList searchWords(const QString &query);

class GridSearchIndex {
public:
    // The number and date cells of columns 0 to columnCount − 1 of every row, read from the
    // model as it stands; it holds nothing of the model but its address.
    class Source {
    public:
        Source(const Sheet &sheet, int columnCount);
        // The displays to make.
        size_t displayCount() const { return m_cells.size(); }

    private:
        friend class GridSearchIndex;
        const Sheet *m_model;
        quint64 m_revision;
        int m_rows;
        int m_columns;
        std::vector<Sheet::DisplaySource> m_cells;
    };

    // Makes the displays of the source's cells, on any thread, over up to `threads` threads of
    // the application's pool (this one among them). None when `stop` was raised meanwhile.
    static std::unique_ptr<GridSearchIndex> build(
        Source source, int threads = 1, const std::atomic<bool> *stop = nullptr);

    // Reads and formats the number and date cells of columns 0 to columnCount − 1 of every row
    // here and now.
    GridSearchIndex(const Sheet &sheet, int columnCount);

    // The model and the revision it was read at.
    const Sheet *model() const { return m_model; }
    quint64 revision() const { return m_revision; }
    // Whether it still describes the model.
    bool describes(const Sheet &sheet) const;

    // The cells whose display, or else whose reference label, contains every word (lower-cased
    // words, as searchWords gives them), rows in order and, within a row, columns in order; none
    // without words. Only for the model it describes.
    QList<CellMatch> find(const QStringList &words) const;

    // Bytes held.
    size_t memoryBytes() const;

private:
    explicit GridSearchIndex(const Source &source);

    const Sheet *m_model;
    quint64 m_revision;
    int m_rows;
    int m_columns;
    // The displays of the number and date cells, row by row and column by column, each ended by
    // a 0 byte.
    std::string m_displays;
};

} // namespace tabulon
