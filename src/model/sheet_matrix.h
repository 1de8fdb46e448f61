#pragma once

// A sheet's cells as its copy and the service hold them: rows of texts, rows may differ in length,
// a missing cell reads as "". Held by the million (the kept copy of a sheet, the sync's copy, the
// replay of the journal), so a cell is one word (TextWord) in its row's counted block, and a row one
// pointer in a list shared between copies.
//
// Copies share everything: copying a matrix copies one pointer; a change copies the list of rows'
// pointers once (when shared) and the one row it touches (when shared), never the other rows.

#include "model/text_word.h"
#include "model/word_block.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
#include <initializer_list>
#include <iosfwd>
#include <utility>

namespace tabulon {

// A cell's text read without touching its counts: valid while the matrix row it was read from
// is neither changed nor destroyed. For loops over every cell.
class LentCellText {
public:
    explicit LentCellText(TextWord::Word word) noexcept { TextWord::lend(word, m_text.data_ptr()); }
    LentCellText(const LentCellText &) = delete;
    LentCellText &operator=(const LentCellText &) = delete;
    ~LentCellText()
    {
        // Borrowed: forgotten, not released.
        QString::DataPointer &data = m_text.data_ptr();
        data.d = nullptr;
        data.ptr = nullptr;
        data.size = 0;
    }
    const QString &operator*() const noexcept { return m_text; }
    const QString *operator->() const noexcept { return &m_text; }

private:
    QString m_text;
};

// One row of a SheetMatrix: a pointer to a counted block (WordBlock) of `size` text words. Copies
// share the block, and so may a sheet's row built from this one; a change through the matrix makes
// it the row's own first.
class SheetMatrixRow {
public:
    SheetMatrixRow() noexcept = default;
    explicit SheetMatrixRow(const QStringList &cells);
    // Takes the texts' data (the list's texts are left null when it held them alone).
    explicit SheetMatrixRow(QStringList &&cells);
    SheetMatrixRow(const SheetMatrixRow &other) noexcept : m_block(other.m_block)
    {
        if (m_block)
            m_block->hold();
    }
    SheetMatrixRow(SheetMatrixRow &&other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    SheetMatrixRow &operator=(SheetMatrixRow other) noexcept
    {
        std::swap(m_block, other.m_block);
        return *this;
    }
    ~SheetMatrixRow() { release(m_block); }

    qsizetype size() const noexcept { return m_block ? m_block->size : 0; }
    bool isEmpty() const noexcept { return size() == 0; }
    // The cell's text, counted; `at` must be in the row. Const, so that an assignment to it (which
    // would change a copy, not the row) does not compile.
    const QString at(qsizetype at) const { return TextWord::toString(wordsOf(m_block)[at]); }
    const QString operator[](qsizetype at) const { return this->at(at); }
    // The cell's text; a null text past the row's end.
    QString value(qsizetype at) const { return at >= 0 && at < size() ? this->at(at) : QString(); }
    LentCellText lend(qsizetype at) const noexcept { return LentCellText(wordsOf(m_block)[at]); }
    TextWord::Word word(qsizetype at) const noexcept { return wordsOf(m_block)[at]; }
    bool isNull(qsizetype at) const noexcept { return TextWord::isNull(wordsOf(m_block)[at]); }
    bool isEmpty(qsizetype at) const noexcept { return TextWord::size(wordsOf(m_block)[at]) == 0; }
    const QString first() const { return at(0); }
    QStringList toStringList() const;
    // Implicit, for tests and cold paths; a hot path reads the words.
    operator QStringList() const { return toStringList(); }
    bool isSharedWith(const SheetMatrixRow &other) const noexcept { return m_block == other.m_block; }
    // The row's words, for a holder that reads them as texts alike (RowValues::takeCells); nullptr
    // for a row without cells.
    const WordBlock *block() const noexcept { return m_block; }

    // Cell by cell as QString compares (a null and an empty text are equal).
    bool operator==(const SheetMatrixRow &other) const;
    bool operator==(const QStringList &other) const;

private:
    friend class SheetMatrix;

    static TextWord::Word *wordsOf(WordBlock *block) noexcept { return block->words(); }
    // A block of `size` null texts.
    static WordBlock *allocate(qsizetype size);
    static void release(WordBlock *block) noexcept { WordBlock::release(block, TextWord::release); }

    // The words to change: the block becomes this row's own first.
    TextWord::Word *ownWords();
    void set(qsizetype at, QString &&text);
    // `size` cells: the first ones kept, the new ones null.
    void resize(qsizetype size);

    WordBlock *m_block = nullptr;
};

} // namespace tabulon

Q_DECLARE_TYPEINFO(tabulon::SheetMatrixRow, Q_RELOCATABLE_TYPE);

namespace tabulon {

class SheetMatrix {
public:
    using Row = SheetMatrixRow;
    using LentText = LentCellText;

    SheetMatrix() = default;
    SheetMatrix(std::initializer_list<QStringList> rows);
    // Implicit, for tests' literals and cold paths; a hot path reads and writes the rows directly.
    SheetMatrix(const QList<QStringList> &rows);
    // Takes the texts of rows it holds alone, as a row made from a list does.
    SheetMatrix(QList<QStringList> &&rows);

    qsizetype size() const noexcept { return m_rows.size(); }
    bool isEmpty() const noexcept { return m_rows.isEmpty(); }
    const Row &at(qsizetype row) const { return m_rows.at(row); }
    const Row &operator[](qsizetype row) const { return m_rows.at(row); }
    const Row &first() const { return m_rows.first(); }
    const Row &constLast() const { return m_rows.constLast(); }
    qsizetype rowSize(qsizetype row) const { return m_rows.at(row).size(); }
    // The cell's text, counted; the cell must exist.
    QString text(qsizetype row, qsizetype column) const { return m_rows.at(row).at(column); }
    // The cell's text; a null text outside the matrix.
    QString value(qsizetype row, qsizetype column) const
    {
        return row >= 0 && row < size() ? m_rows.at(row).value(column) : QString();
    }
    LentText lend(qsizetype row, qsizetype column) const noexcept { return m_rows.at(row).lend(column); }

    QList<Row>::const_iterator begin() const noexcept { return m_rows.cbegin(); }
    QList<Row>::const_iterator end() const noexcept { return m_rows.cend(); }
    QList<Row>::const_iterator cbegin() const noexcept { return m_rows.cbegin(); }
    QList<Row>::const_iterator cend() const noexcept { return m_rows.cend(); }
    qsizetype capacity() const noexcept { return m_rows.capacity(); }
    // Where the list of rows lies: the same for a list reused.
    const void *constData() const noexcept { return m_rows.constData(); }

    // The same list of rows: a copy not changed since.
    bool isSharedWith(const SheetMatrix &other) const noexcept { return m_rows.isSharedWith(other.m_rows); }
    // No other matrix holds the list of rows (the rows themselves may be shared).
    bool isDetached() const noexcept { return m_rows.isDetached(); }

    QList<QStringList> toLists() const;
    // Implicit, for tests and cold paths.
    operator QList<QStringList>() const { return toLists(); }

    void clear() { m_rows.clear(); }
    void reserve(qsizetype rows) { m_rows.reserve(rows); }
    void squeeze() { m_rows.squeeze(); }
    void append(const QStringList &row) { m_rows.append(Row(row)); }
    void append(QStringList &&row) { m_rows.append(Row(std::move(row))); }
    void append(Row row) { m_rows.append(std::move(row)); }
    // Every row of `rows`, after these.
    void append(SheetMatrix &&rows) { m_rows.append(std::move(rows.m_rows)); }
    void insert(qsizetype at, Row row) { m_rows.insert(at, std::move(row)); }
    void replace(qsizetype at, Row row) { m_rows[at] = std::move(row); }
    void replace(qsizetype at, const QStringList &row) { m_rows[at] = Row(row); }
    void removeAt(qsizetype at) { m_rows.removeAt(at); }
    void removeLast() { m_rows.removeLast(); }
    // Sets a cell; a row shorter than `column` + 1 is first grown with null texts.
    void setCell(qsizetype row, qsizetype column, QString text);
    // The row cut or grown to `cells`, the new cells null.
    void resizeRow(qsizetype row, qsizetype cells);

    bool operator==(const SheetMatrix &other) const;
    bool operator==(const QList<QStringList> &other) const;

private:
    QList<Row> m_rows;
};

void PrintTo(const SheetMatrix &matrix, std::ostream *out);
void PrintTo(const SheetMatrixRow &row, std::ostream *out);

} // namespace tabulon
