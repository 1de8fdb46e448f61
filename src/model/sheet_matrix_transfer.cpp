/*
 * Two adapters let the CSV parser and the JSON writer work on a SheetMatrix through their own
 * interfaces. Going in, the parser asks for held cells and appends either a held row or a new
 * record; going out, cells are handed over as views into a matrix the adapter owns.
 */
#include "model/sheet_matrix_transfer.h"

#include "utils/json.h"

namespace tabulon {

namespace {

class MatrixRecords : public CsvHeldRows {
public:
    // Keeps a reference only, so the held matrix must outlive this object.
    explicit MatrixRecords(const SheetMatrix &held)
        : m_held(held)
    {
    }

    qsizetype heldRows() const override { return m_held.size(); }
    qsizetype heldCells(qsizetype row) const override { return m_held.rowSize(row); }
    QString heldCell(qsizetype row, qsizetype at) const override { return m_held.text(row, at); }
    // Copies the row's pointer, not its texts.
    void appendHeld(qsizetype row) override { m_records.append(m_held.at(row)); }
    void append(QStringList &&record) override { m_records.append(std::move(record)); }
    qsizetype records() const override { return m_records.size(); }

    SheetMatrix take()
    {
        // Gives back the spare room left by appending before the matrix is handed over.
        m_records.squeeze();
        return std::move(m_records);
    }

private:
    const SheetMatrix &m_held;
    SheetMatrix m_records;
};

class MatrixTextRows : public json::TextRows {
public:
    explicit MatrixTextRows(SheetMatrix rows)
        : m_rows(std::move(rows))
    {
    }

    qsizetype size() const override { return m_rows.size(); }
    qsizetype cells(qsizetype row) const override { return m_rows.rowSize(row); }
    QStringView cell(qsizetype row, qsizetype at) const override
    {
        // The characters stay the matrix's: only the lent text goes.
        const SheetMatrix::LentText text = m_rows.lend(row, at);
        return QStringView(*text);
    }

private:
    // Held by value and const, so the views given out stay valid as long as this object lives.
    const SheetMatrix m_rows;
};

} // namespace

SheetMatrix csvRecordsOf(const QByteArray &utf8, CsvDialect dialect, const SheetMatrix &held)
{
    MatrixRecords records(held);
    StrictCsv::parseUtf8Into(utf8, dialect, records);
    return records.take();
}

std::shared_ptr<const json::TextRows> textRowsOf(SheetMatrix rows)
{
    return std::make_shared<const MatrixTextRows>(std::move(rows));
}

} // namespace tabulon
