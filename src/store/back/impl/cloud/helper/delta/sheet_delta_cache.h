#pragma once

// The client copy of one sheet's cells and the sheet version it reflects, kept up to date by the
// service's deltas and proven against the service's cell checksum.

#include "model/sheet_matrix.h"
#include "utils/service_limits.h"

#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace tabulon {

struct SheetDeltaDTO;

// A delta that cannot be applied to the copy (an index outside the matrix or past the service's
// limits of rows and cells per row, an insert without a value).
class SheetDeltaException : public std::runtime_error {
public:
    explicit SheetDeltaException(const QString &message);
};

class SheetDeltaCache {
public:
    // An empty matrix and no version.
    SheetDeltaCache() = default;

    // The cells as the last successful apply left them; a copy handed to a caller stays as it was
    // when the cache changes later.
    const SheetMatrix &matrix() const { return m_matrix; }
    std::optional<qint64> version() const { return m_version; }

    // Applies the delta (whole or incremental), trims trailing empty rows and columns, then takes
    // the delta's version, and returns the matrix. Fails with SheetDeltaException; the version is
    // then unchanged and the matrix holds what the failed apply left. Never suspends.
    const SheetMatrix &applyUpdatesAndConvertToMatrix(const SheetDeltaDTO &delta);

    // Makes each row of the matrix that holds the same cells as the row of `known` at its place
    // that row, shared, and, in the other rows, each such cell that text, shared: a sheet read
    // whole again then holds none of its texts twice beside the rows the client already holds.
    // No cell's content changes (a null and an empty text are not the same here).
    void shareWith(const SheetMatrix &known);

    // The 32-bit cell checksum of the matrix in decimal ("0" when empty). Kept as cells change;
    // after rows were inserted or removed, one pass over the rows' kept sums finds it again.
    QString computeChecksum() const;
    // The checksum of any matrix: the sum modulo 2^32 over every non-empty cell (row i, column
    // j, text v) of the hash of "i:j:v", which folds h * 31 + u over its UTF-16 code units.
    static quint32 checksumOf(const SheetMatrix &matrix);

    // The rows in which `newer` may differ from `older`, maybe repeated, when the cache knows
    // them without comparing the rows: `newer` is the matrix now, `older` the one handed out
    // before the last apply, and no row was added, removed or moved since. None otherwise.
    std::optional<std::vector<qsizetype>> rowsChangedBetween(const SheetMatrix &older, const SheetMatrix &newer) const;

    // True when a cell of the column reads "?", the service's mark of a row it has not finished
    // writing. Counted as changes apply, so that a caller need not scan the rows for it.
    bool anyUnfinishedKey(qsizetype column) const;

    // What a row adds to the checksum apart from its index: the hash of "i:" + s is
    // hash("i:") * 31^len(s) + hash(s), so a row's share at index i is hash("i:") * weight + base,
    // where over its non-empty cells j, `weight` sums 31^len("j:v") and `base` sums hash("j:v").
    // A row that moves keeps its sums.
    struct RowSums {
        quint32 weight = 0;
        quint32 base = 0;
    };

    // The rows of a sheet and the cells of a row that the service keeps at most: those its
    // answers state, else the defaults of a service that states none.
    struct Limits {
        qint64 rows = service_limits::kMaxRowsPerSheet;
        qint64 columns = service_limits::kMaxColumnsPerRow;
    };
    const Limits &limits() const { return m_limits; }

private:
    // Before an apply: makes the spare, caught up, the matrix to change when no one else holds it.
    void takeSpareIfFree();
    // After an apply: the rows that now differ between the spare and the matrix.
    void noteSpareBehind(const std::vector<qsizetype> &touched, bool reshaped);

    SheetMatrix m_matrix;
    // The cells as handed out before the last apply, kept to be changed in place at the next one
    // once their readers let go: a one-cell answer then costs its rows, not a copy of every row
    // (and the old rows are not freed one by one either). `m_spareBehind`: the rows in which the
    // spare differs from m_matrix.
    SheetMatrix m_spare;
    std::vector<qsizetype> m_spareBehind;
    std::vector<RowSums> m_rowSums; // one per row of m_matrix
    // Per column, the cells that read "?", and the cells that are not empty.
    std::vector<qsizetype> m_unfinishedKeys;
    std::vector<qsizetype> m_filledCells;
    // The number of cells of every row when they all have as many, else -1.
    qsizetype m_uniformWidth = 0;
    // The checksum, while it is known without a pass over the rows.
    mutable std::optional<quint32> m_checksum = quint32(0);
    // hash("i:") for i = 0, 1, …, as far as the matrix went.
    mutable std::vector<quint32> m_rowStarts;
    std::optional<qint64> m_version;
    Limits m_limits;
};

} // namespace tabulon
