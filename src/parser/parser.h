#pragma once

// The reader and writer of the "_METADATAS" grid, the only stored form of a spreadsheet's
// structure. A row's first non-empty cell is its key and that cell's index its depth; the last
// non-empty cell after the key, when there is one, is its value. A key without a value opens a
// section that holds every following row deeper than it, up to the first row that is not deeper
// or a blank row (which ends only the innermost open section and is consumed).
//
// The grid comes from the service and from other users: the reader raises nothing of its own,
// skips what it does not expect, resolves duplicates by first occurrence, and uses no recursion
// that grows with the grid's nesting.

#include "model/sheet.h"
#include "parser/parser_entry.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tabulon {

// One row of text cells; rows may differ in length, and an absent cell reads as an empty one.
using GridRow = QStringList;
using GridRows = QList<GridRow>;

// Stateless: one constant instance may serve every caller.
class Parser {
public:
    // Reads the row at `rowIndex` into `entries` when it is deeper than `parentDepth`: a property,
    // or a level together with every row that belongs to it. Returns the row's depth (-1 for a
    // blank row) and the next row to read: past what was consumed, or `rowIndex` itself when the
    // row is not deeper than `parentDepth` (a blank row is always consumed). An index past the
    // last row gives depth -1 and consumes nothing.
    ParserContext parse(ParserEntries &entries, const GridRows &rows, qsizetype rowIndex, qsizetype parentDepth) const;

    // The sheets of the grid's top-level SHEET sections, in grid order; the first section of a
    // name wins and nameless sections are dropped.
    SheetDescriptors parseDescriptors(const GridRows &rows) const;
    // The main views: the grid's top-level VIEW sections, in grid order.
    QList<FormDescriptor> parseForms(const GridRows &rows) const;
    // The views of the VIEW sections directly among `entries`, in order.
    QList<FormDescriptor> parseFormsInternal(const ParserEntries &entries) const;

    // The grid of the whole structure: each sheet with its columns, virtual columns and form views,
    // then the main views. Rows are never padded, RANGE is never written, widths are rounded half
    // away from zero.
    GridRows formatMetadatas(const MetaDatas &metaDatas) const;
    // Appends the VIEW sections of `views`: at depth 0 without a sheet name (main views), one
    // level deeper with one (the form views of that sheet).
    void formatViews(GridRows &rows, const std::optional<QString> &sheetName, const QList<FormDescriptor> &views) const;

private:
    // The whole grid as the top-level entries.
    ParserEntries parseEntries(const GridRows &rows) const;
};

} // namespace tabulon
