#pragma once

// The rows an undo entry keeps of a sheet. While the sheet is in the store they are cells shared
// with its copy, which cost nothing more; once the sheet is gone the entry would be their only
// holder, a whole sheet of texts in small blocks (tens of megabytes for 100,000 rows). Packed,
// they are a few compressed pieces of bytes, read back only when the entry is replayed.

#include "model/sheet_matrix.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <initializer_list>
#include <iosfwd>
#include <memory>

namespace tabulon {

class KeptRows {
public:
    KeptRows() = default;
    // Implicit: the entries are built from the rows they keep.
    KeptRows(SheetMatrix rows) noexcept;
    KeptRows(std::initializer_list<QStringList> rows);

    // `rows` packed; the cells are not kept. A missing cell and an empty one read back alike.
    static KeptRows packed(const SheetMatrix &rows);

    qsizetype size() const noexcept;
    bool isEmpty() const noexcept { return size() == 0; }
    bool isPacked() const noexcept { return m_packed != nullptr; }
    // The bytes the packed pieces take; 0 when not packed.
    qsizetype packedBytes() const noexcept;

    // The cells, when they are held as cells; nullptr once packed.
    SheetMatrix *cells() noexcept { return m_packed ? nullptr : &m_cells; }
    const SheetMatrix *cells() const noexcept { return m_packed ? nullptr : &m_cells; }
    // The rows as lists of texts, read back from the pieces when packed (a whole sheet's work:
    // off the window's thread).
    QList<QStringList> toLists() const;
    SheetMatrix matrix() const;

    // Cell by cell, packed or not.
    bool operator==(const KeptRows &other) const;

private:
    SheetMatrix m_cells;
    // Shared by the copies of an entry (the history gives copies to replay).
    std::shared_ptr<const QList<QByteArray>> m_packed;
    qsizetype m_packedRows = 0;
};

void PrintTo(const KeptRows &rows, std::ostream *out);

} // namespace tabulon
