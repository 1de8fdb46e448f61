#pragma once

// What the grid's search keeps of one model: the display of every number and date cell, formatted
// once, lower-cased, in one UTF-8 buffer, so that a keystroke formats nothing. Plain texts and
// reference labels are read from the model itself at each search; only the formatted displays
// cost memory (about their UTF-8 size, plus one byte each).
//
// An index describes the model at one revision (Sheet::revision): the grid builds it at the first
// search and again once the model moved, and drops it with the model or when the search panel
// closes. The model's rows are taken on its thread (Source: the store's shared rows held, not
// their cells copied; a large sheet's a piece per turn of the event loop), their cells read and
// the displays made on any thread: for a large sheet the grid makes them on workers. A search runs whole (find) or in pieces (Scan) that each read a
// bounded number of cells.

#include "data_editor/viewer/sheet.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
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
    // The number and date cells of columns 0 to columnCount − 1 of every row, as the model
    // holds them now; of the model itself it keeps only its address.
    class Source {
    public:
        Source(const Sheet &sheet, int columnCount);
        // The same taken a piece at a time on the model's thread (takeMore): none of its rows yet.
        static Source begin(const Sheet &sheet, int columnCount);
        // Whether more than `limit` displays are to be made.
        bool holdsMoreThan(size_t limit) const { return m_model->holdsMoreDisplaysThan(m_rows, m_columns, limit); }
        // Takes the next whole rows, about `cells` cells' worth and at least one row; true once
        // every row is taken. Only while it still describes the model.
        bool takeMore(qint64 cells);
        // Whether the model is this one, unmoved since the source was begun, and read through
        // `columnCount` columns.
        bool describes(const Sheet &sheet, int columnCount) const;

    private:
        friend class GridSearchIndex;
        Source(const Sheet &sheet, int columnCount, bool whole);
        const Sheet *m_model;
        quint64 m_revision;
        int m_rows;
        int m_columns;
        Sheet::DisplaySources m_cells;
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

    struct Word {
        QString lowered;
        bool ascii = false;
        std::string utf8;
    };
    // A search made a piece at a time (findMore); its matches are find's once it is done.
    class Scan {
    public:
        bool done() const { return m_narrowing ? m_candidate >= m_candidates.size() : m_row >= m_rows; }
        const QList<CellMatch> &matches() const { return m_matches; }

    private:
        friend class GridSearchIndex;
        std::vector<Word> m_words;
        // By match: where its display begins, or npos for a plain cell.
        std::vector<size_t> m_shownAt;
        // A narrowing search reads only the matches of the search it narrows, in their order.
        bool m_narrowing = false;
        QList<CellMatch> m_candidates;
        std::vector<size_t> m_candidatesShownAt;
        qsizetype m_candidate = 0;
        // Whether each label read so far holds every word, by the address of its text: the model
        // keeps one copy of each label text. The text is held, so its address names it.
        std::unordered_map<const QChar *, std::pair<QString, bool>> m_labels;
        int m_row = 0;
        int m_rows = 0;
        size_t m_display = 0;
        QList<CellMatch> m_matches;
    };
    Scan startFind(const QStringList &words) const;
    // Whether every cell the words find was found by the earlier words: each earlier word lies
    // within one of the words.
    static bool narrows(const Scan &earlier, const QStringList &words);
    // The same search as startFind, over the matches of an earlier search that is done, made by
    // this index while it described its model, and that the words narrow: it reads those cells
    // only and finds what startFind finds.
    Scan startFindAmong(const QStringList &words, const Scan &earlier) const;
    // Goes on with the scan, whole rows at a time (a narrowing one, a cell at a time), until it
    // read at least `cells` cells (a row counting as one more) or is done; true once it is done.
    // Only while the index still describes its model.
    bool findMore(Scan &scan, qint64 cells) const;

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
