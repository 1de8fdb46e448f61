/*
 * Keeps a table of texts copy-on-write: a matrix holds a list of rows, and a row points to a
 * counted block of text words. A write to a cell passes two gates: the list of rows becomes the
 * matrix's own, then the row's block does, and after that the word is replaced. An empty row has
 * no block at all, so code that reaches for the words must first know that the row has cells.
 * Comparing and printing borrow the texts without counting them, while the conversions to lists
 * take counted ones.
 */
#include "model/sheet_matrix.h"

#include <new>
#include <ostream>

namespace tabulon {

SheetMatrixRow::SheetMatrixRow(const QStringList &cells)
{
    if (cells.isEmpty())
        return;
    m_block = allocate(cells.size());
    TextWord::Word *words = wordsOf(m_block);
    for (qsizetype i = 0; i < cells.size(); ++i)
        words[i] = TextWord::of(cells.at(i));
}

SheetMatrixRow::SheetMatrixRow(QStringList &&cells)
{
    if (cells.isEmpty())
        return;
    // Texts can be moved only out of a list nobody else holds. On a shared one the non-const
    // cells[i] below would first copy the list, so the copying constructor does the work instead.
    if (!cells.isDetached()) {
        *this = SheetMatrixRow(std::as_const(cells));
        return;
    }
    m_block = allocate(cells.size());
    TextWord::Word *words = wordsOf(m_block);
    for (qsizetype i = 0; i < cells.size(); ++i)
        words[i] = TextWord::of(std::move(cells[i]));
}

// Word 0 is the null text. With all words zeroed at once, a caller whose copying fails halfway can
// release the block as it stands.
WordBlock *SheetMatrixRow::allocate(qsizetype size)
{
    WordBlock *block = WordBlock::allocate(size);
    block->size = int(size);
    TextWord::Word *words = wordsOf(block);
    for (qsizetype i = 0; i < size; ++i)
        words[i] = 0;
    return block;
}

// The row must have a block; setCell sees to that by growing a short row first.
TextWord::Word *SheetMatrixRow::ownWords()
{
    if (m_block->isShared()) {
        WordBlock *own = allocate(m_block->size);
        const TextWord::Word *from = wordsOf(m_block);
        TextWord::Word *to = wordsOf(own);
        try {
            for (int i = 0; i < m_block->size; ++i)
                to[i] = TextWord::copy(from[i]);
        } catch (...) {
            // m_block has not been touched yet, so a failed copy leaves the row as it was.
            release(own);
            throw;
        }
        release(std::exchange(m_block, own));
    }
    return wordsOf(m_block);
}

void SheetMatrixRow::set(qsizetype at, QString &&text)
{
    TextWord::Word &cell = ownWords()[at];
    // The new word is made before the old one is taken out, so the cell holds a valid word
    // throughout, and the old text goes last.
    TextWord::release(std::exchange(cell, TextWord::of(std::move(text))));
}

void SheetMatrixRow::resize(qsizetype size)
{
    const qsizetype before = this->size();
    if (size == before)
        return;
    if (size == 0) {
        release(std::exchange(m_block, nullptr));
        return;
    }
    // Cutting 5 cells to 3 releases words 3 and 4 in place. Growing back to 4 later does not reuse
    // that room: it takes a new block below.
    if (size < before && !m_block->isShared()) {
        // The block keeps its room; only the cut texts go.
        TextWord::Word *words = wordsOf(m_block);
        for (qsizetype i = size; i < before; ++i)
            TextWord::release(std::exchange(words[i], 0));
        m_block->size = int(size);
        return;
    }
    WordBlock *own = allocate(size);
    TextWord::Word *to = wordsOf(own);
    // From 2 cells to 5, two are kept and words 2 to 4 stay null, as allocate left them.
    const qsizetype kept = std::min(size, before);
    if (m_block && !m_block->isShared()) {
        // The row's own words move over; the old block goes without its texts.
        TextWord::Word *from = wordsOf(m_block);
        for (qsizetype i = 0; i < kept; ++i)
            to[i] = std::exchange(from[i], 0);
    } else if (m_block) {
        const TextWord::Word *from = wordsOf(m_block);
        try {
            for (qsizetype i = 0; i < kept; ++i)
                to[i] = TextWord::copy(from[i]);
        } catch (...) {
            release(own);
            throw;
        }
    }
    release(std::exchange(m_block, own));
}

QStringList SheetMatrixRow::toStringList() const
{
    QStringList cells;
    cells.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        cells.append(at(i));
    return cells;
}

bool SheetMatrixRow::operator==(const SheetMatrixRow &other) const
{
    // Copies that still share a block, and two empty rows, are equal without a cell being read.
    if (m_block == other.m_block)
        return true;
    if (size() != other.size())
        return false;
    for (qsizetype i = 0; i < size(); ++i)
        if (*lend(i) != *other.lend(i))
            return false;
    return true;
}

bool SheetMatrixRow::operator==(const QStringList &other) const
{
    if (size() != other.size())
        return false;
    for (qsizetype i = 0; i < size(); ++i)
        if (*lend(i) != other.at(i))
            return false;
    return true;
}

SheetMatrix::SheetMatrix(std::initializer_list<QStringList> rows)
{
    m_rows.reserve(qsizetype(rows.size()));
    for (const QStringList &row : rows)
        m_rows.append(Row(row));
}

SheetMatrix::SheetMatrix(const QList<QStringList> &rows)
{
    m_rows.reserve(rows.size());
    for (const QStringList &row : rows)
        m_rows.append(Row(row));
}

SheetMatrix::SheetMatrix(QList<QStringList> &&rows)
{
    // A shared list is copied and stays whole for its other holders. Otherwise each row decides
    // again whether its own texts can be moved, and the caller's list ends up empty.
    if (!rows.isDetached()) {
        *this = SheetMatrix(std::as_const(rows));
        return;
    }
    m_rows.reserve(rows.size());
    for (QStringList &row : rows)
        m_rows.append(Row(std::move(row)));
    rows.clear();
}

QList<QStringList> SheetMatrix::toLists() const
{
    QList<QStringList> rows;
    rows.reserve(size());
    for (const Row &row : m_rows)
        rows.append(row.toStringList());
    return rows;
}

// The row must exist, the column need not: column 4 of a 2-cell row first grows it to 5, with
// cells 2 and 3 null. The grown block is already the row's own, so set does not copy it again.
void SheetMatrix::setCell(qsizetype row, qsizetype column, QString text)
{
    Row &cells = m_rows[row];
    if (cells.size() <= column)
        cells.resize(column + 1);
    cells.set(column, std::move(text));
}

void SheetMatrix::resizeRow(qsizetype row, qsizetype cells)
{
    m_rows[row].resize(cells);
}

bool SheetMatrix::operator==(const SheetMatrix &other) const
{
    return m_rows == other.m_rows;
}

bool SheetMatrix::operator==(const QList<QStringList> &other) const
{
    if (size() != other.size())
        return false;
    for (qsizetype i = 0; i < size(); ++i)
        if (!(m_rows.at(i) == other.at(i)))
            return false;
    return true;
}

void PrintTo(const SheetMatrixRow &row, std::ostream *out)
{
    *out << '{';
    for (qsizetype i = 0; i < row.size(); ++i) {
        *out << (i ? ", " : " ");
        const SheetMatrix::LentText text = row.lend(i);
        // Null and empty are printed apart although the comparisons count them as equal.
        if (text->isNull())
            *out << "(null)";
        else
            *out << '"' << text->toStdString() << '"';
    }
    *out << (row.isEmpty() ? "}" : " }");
}

// A row with the text a and an empty row print as 2 rows { { "a" }, {} }, and an empty matrix as 0
// rows {}.
void PrintTo(const SheetMatrix &matrix, std::ostream *out)
{
    *out << matrix.size() << " rows {";
    for (qsizetype i = 0; i < matrix.size(); ++i) {
        *out << (i ? ", " : " ");
        PrintTo(matrix.at(i), out);
    }
    *out << (matrix.isEmpty() ? "}" : " }");
}

} // namespace tabulon
