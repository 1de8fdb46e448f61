#pragma once

// What the grid's search reads of one model: the display text and the reference label of every
// cell, lower-cased, in one UTF-8 buffer. A number or date display is formatted once, when the
// index is built, instead of at every keystroke; a search is then one scan of the buffer.
//
// An index describes the model at one revision (Sheet::revision): the grid builds it at the first
// search and again once the model moved, and drops it with the model. Its size is about the UTF-8
// size of the shown texts and labels, plus 4 bytes per row.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tabulon {

class Sheet;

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
    // Reads the displays and labels of columns 0 to columnCount − 1 (at most 127) of every row.
    GridSearchIndex(const Sheet &sheet, int columnCount);

    // The model and the revision it was read at.
    const Sheet *model() const { return m_model; }
    quint64 revision() const { return m_revision; }

    // The cells whose display, or else whose label, contains every word (lower-cased words, as
    // searchWords gives them), rows in order and, within a row, columns in order. None without words.
    QList<CellMatch> find(const QStringList &words) const;

    // Bytes held.
    size_t memoryBytes() const;

private:
    struct Entry;
    // The entry holding the byte at `position`.
    Entry entryAt(size_t position) const;

    const Sheet *m_model;
    quint64 m_revision;
    // Per non-empty text: a tag byte (1 + 2 × column, + 1 for a label), the text, a 0 byte.
    std::string m_text;
    // Where each row's entries start; one more at the end.
    std::vector<uint32_t> m_rowStarts;
};

} // namespace tabulon
