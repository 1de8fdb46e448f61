#include "store/back/impl/cloud/helper/delta/sheet_delta_cache.h"

#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "store/back/impl/cloud/helper/delta/stated_limits.h"
#include "utils/logger.h"
#include "utils/service_limits.h"

#include <algorithm>
#include <vector>

namespace tabulon {

namespace {

QString orNull(const std::optional<qint64> &value)
{
    return value ? QString::number(*value) : QStringLiteral("null");
}

QString orNull(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("null");
}

// Folds the decimal digits of a non-negative number into the hash.
inline quint32 foldNumber(quint32 hash, qsizetype number)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = char('0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (count > 0)
        hash = hash * 31u + quint32(digits[--count]);
    return hash;
}

// hash("i:"), the start of every cell hash of row i.
inline quint32 rowStart(qsizetype row)
{
    return foldNumber(0, row) * 31u + quint32(':');
}

// What one non-empty cell adds to its row's sums.
SheetDeltaCache::RowSums cellSums(qsizetype col, const QString &value)
{
    quint32 hash = foldNumber(0, col) * 31u + quint32(':');
    quint32 power = 31u * 31u;
    for (qsizetype n = col; n >= 10; n /= 10)
        power *= 31u;
    for (const QChar unit : value) {
        hash = hash * 31u + unit.unicode();
        power *= 31u;
    }
    return {power, hash};
}

// Applies cell changes with the padding rule of the format: after every cell set, each row is
// padded to the longest. Done literally that costs rows × sets; here rows are padded once, at
// the end, to the same result. A row is "full" when it existed at the last cell set (it is then
// logically as wide as `m_width`); rows inserted empty since then stay without cells.
//
// When every row had one width before and no row moves, the changes that keep that width cost the
// rows they touch: the widest filled column comes from counts kept per column, the rows left
// alone already have the width, and the checksum is moved by the touched rows' shares.
class MatrixEditor {
public:
    MatrixEditor(SheetMatrix &matrix, std::vector<SheetDeltaCache::RowSums> &sums, std::vector<qsizetype> &marks,
                 std::vector<qsizetype> &filled, qsizetype uniformWidth, std::optional<quint32> &checksum,
                 SheetDeltaCache::Limits limits)
        : kMaxRows(limits.rows)
        , kMaxColumns(limits.columns)
        , m_matrix(matrix)
        , m_sums(sums)
        , m_marks(marks)
        , m_filled(filled)
        , m_checksum(checksum)
        , m_uniformBefore(uniformWidth)
    {
    }

    void setCell(qint64 row, qint64 col, const QString &value)
    {
        if (row < 0 || col < 0 || row >= kMaxRows || col >= kMaxColumns)
            throw SheetDeltaException(QStringLiteral("Cell (%1, %2) is out of the service's range").arg(row).arg(col));
        const qsizetype base = widthBeforeSet();
        while (m_matrix.size() <= row) {
            // Rows added at the end move none: their empty cells add nothing to the checksum.
            stamp();
            m_matrix.append(SheetMatrix::Row());
            m_reshaped = true;
            m_sums.emplace_back();
            m_stamps.push_back(++m_clock);
        }
        m_touched.push_back(qsizetype(row));
        // A set row ends padded to the width at least (it is full): it is grown to that width at
        // once, not cell by cell, with the null cells padding would add.
        if (m_matrix.rowSize(qsizetype(row)) <= col)
            m_matrix.resizeRow(qsizetype(row), std::max(base, qsizetype(col) + 1));
        SheetDeltaCache::RowSums &sums = m_sums[std::size_t(row)];
        const SheetDeltaCache::RowSums sumsBefore = sums;
        {
            const SheetMatrix::LentText cell = m_matrix.lend(qsizetype(row), qsizetype(col));
            if (!cell->isEmpty()) {
                const auto before = cellSums(qsizetype(col), *cell);
                sums.weight -= before.weight;
                sums.base -= before.base;
            }
            countMark(col, *cell, -1);
            countFilled(col, *cell, -1);
        }
        countMark(col, value, 1);
        countFilled(col, value, 1);
        m_matrix.setCell(qsizetype(row), qsizetype(col), value);
        if (!value.isEmpty()) {
            const auto after = cellSums(qsizetype(col), value);
            sums.weight += after.weight;
            sums.base += after.base;
        }
        if (m_checksum) {
            const quint32 start = rowStart(qsizetype(row));
            *m_checksum += start * sums.weight + sums.base - (start * sumsBefore.weight + sumsBefore.base);
        }
        m_width = std::max(base, qsizetype(col) + 1);
        m_lastSet = m_clock;
        m_fullRows = m_matrix.size();
    }

    void removeRow(qint64 row)
    {
        if (row < 0 || row >= m_matrix.size())
            throw SheetDeltaException(
                QStringLiteral("Row %1 cannot be removed from %2 rows").arg(row).arg(m_matrix.size()));
        if (isFull(qsizetype(row)))
            --m_fullRows;
        stamp();
        m_checksum.reset();
        const SheetMatrix::Row &cells = m_matrix.at(qsizetype(row));
        for (qsizetype j = 0; j < cells.size(); ++j) {
            const SheetMatrix::LentText cell = cells.lend(j);
            countMark(j, *cell, -1);
            countFilled(j, *cell, -1);
        }
        m_matrix.removeAt(qsizetype(row));
        m_reshaped = true;
        m_sums.erase(m_sums.begin() + row);
        m_stamps.erase(m_stamps.begin() + row);
    }

    void insertEmptyRow(qint64 row)
    {
        if (row < 0 || row > m_matrix.size() || row >= kMaxRows)
            throw SheetDeltaException(
                QStringLiteral("Row %1 cannot be inserted into %2 rows").arg(row).arg(m_matrix.size()));
        stamp();
        m_checksum.reset();
        m_matrix.insert(qsizetype(row), SheetMatrix::Row());
        m_reshaped = true;
        m_sums.insert(m_sums.begin() + row, SheetDeltaCache::RowSums{});
        m_stamps.insert(m_stamps.begin() + row, ++m_clock);
    }

    // Room for the rows that the changes of a whole delta set, so that the list of rows is not
    // grown to up to twice their number; none past the service's limit (the set then fails).
    void reserveRows(const SheetDeltaDTO &delta)
    {
        qint64 rows = 0;
        for (const CellChangeDTO &change : delta.changes)
            if (change.row >= rows && change.row < kMaxRows)
                rows = change.row + 1;
        if (rows > m_matrix.size()) {
            m_matrix.reserve(qsizetype(rows));
            m_sums.reserve(std::size_t(rows));
        }
    }

    // The matrix as the literal rule leaves it: full rows padded to the width.
    void pad()
    {
        for (qsizetype i = 0; i < m_matrix.size(); ++i)
            if (isFull(i) && m_matrix.rowSize(i) < m_width) {
                m_touched.push_back(i);
                m_matrix.resizeRow(i, m_width);
            }
    }

    // Pads and trims in one pass: trailing empty rows go, then every row is cut to the widest
    // non-empty column, full rows being first padded to it.
    void padAndTrim()
    {
        if (padAndTrimTouched())
            return;
        while (!m_matrix.isEmpty() && isEmptyRow(m_matrix.constLast())) {
            // Empty rows weigh nothing in the checksum.
            m_matrix.removeLast();
            m_reshaped = true;
            m_sums.pop_back();
            if (m_stamped)
                m_stamps.pop_back();
        }
        const qsizetype width = filledWidth();
        if (width == 0) {
            // Every row went: one width, vacuously.
            m_uniformAfter = m_matrix.isEmpty() ? 0 : -1;
            return;
        }
        bool uniform = true;
        for (qsizetype i = 0; i < m_matrix.size(); ++i) {
            const qsizetype size = m_matrix.at(i).size();
            if (size > width || (size < width && isFull(i))) {
                m_touched.push_back(i);
                m_matrix.resizeRow(i, width);
            } else if (size != width) {
                uniform = false;
            }
        }
        m_uniformAfter = uniform ? width : -1;
    }

    // Every row's width after padAndTrim when they all have one, else -1.
    qsizetype uniformWidth() const { return m_uniformAfter; }

    // The rows whose cells changed, in any order and maybe repeated; meaningless once reshaped.
    const std::vector<qsizetype> &touched() const { return m_touched; }
    // Rows were added, removed or moved.
    bool reshaped() const { return m_reshaped; }

private:
    // No sheet of the service goes past them: a change beyond is malformed, and padding the copy
    // up to it could ask for gigabytes.
    const qint64 kMaxRows;
    const qint64 kMaxColumns;

    static bool isEmptyRow(const SheetMatrix::Row &cells)
    {
        for (qsizetype j = 0; j < cells.size(); ++j)
            if (!cells.isEmpty(j))
                return false;
        return true;
    }

    // padAndTrim at the cost of the rows set, when every row had one width before, no row moved
    // and the widest filled column stays at that width; false, having changed nothing, otherwise.
    bool padAndTrimTouched()
    {
        if (m_uniformBefore < 0 || m_stamped || m_matrix.isEmpty() || isEmptyRow(m_matrix.constLast()))
            return false;
        const qsizetype width = filledWidth();
        if (width != m_uniformBefore)
            return false;
        // The rows left alone have the width already; a set one may be wider, up to its cell.
        for (const qsizetype row : m_touched) {
            if (m_matrix.rowSize(row) != width)
                m_matrix.resizeRow(row, width);
        }
        m_uniformAfter = width;
        return true;
    }

    // One past the widest column with a non-empty cell; 0 when every cell is empty.
    qsizetype filledWidth() const
    {
        qsizetype width = qsizetype(m_filled.size());
        while (width > 0 && m_filled[std::size_t(width - 1)] == 0)
            --width;
        return width;
    }

    void countFilled(qint64 col, const QString &cell, qsizetype change)
    {
        if (cell.isEmpty())
            return;
        if (m_filled.size() <= std::size_t(col))
            m_filled.resize(std::size_t(col) + 1, 0);
        m_filled[std::size_t(col)] += change;
    }

    // Before the first change that adds, removes or moves rows: every row so far was found at the
    // start, so their stamps, all 0 until then, are only now worth holding.
    void stamp()
    {
        if (m_stamped)
            return;
        m_stamps.assign(std::size_t(m_matrix.size()), 0);
        m_stamped = true;
    }

    void countMark(qint64 col, const QString &cell, qsizetype change)
    {
        if (cell != QLatin1String("?"))
            return;
        if (m_marks.size() <= std::size_t(col))
            m_marks.resize(std::size_t(col) + 1, 0);
        m_marks[std::size_t(col)] += change;
    }

    bool isFull(qsizetype row) const
    {
        return m_lastSet >= 0 && (!m_stamped || m_stamps[std::size_t(row)] <= m_lastSet);
    }

    // The longest row before a cell set: the full rows' width, or the rows as found when no set
    // happened yet (rows inserted since the last set have no cells).
    qsizetype widthBeforeSet() const
    {
        if (m_lastSet >= 0)
            return m_fullRows > 0 ? m_width : 0;
        if (!m_stamped && m_uniformBefore >= 0)
            return m_matrix.isEmpty() ? 0 : m_uniformBefore;
        qsizetype widest = 0;
        for (const SheetMatrix::Row &cells : m_matrix)
            widest = std::max(widest, cells.size());
        return widest;
    }

    SheetMatrix &m_matrix;
    std::vector<SheetDeltaCache::RowSums> &m_sums;
    std::vector<qsizetype> &m_marks;
    std::vector<qsizetype> &m_filled;
    // The checksum of the matrix, while it is followed.
    std::optional<quint32> &m_checksum;
    // The width of every row at the start, -1 when they differ or it is not known; after
    // padAndTrim, likewise.
    qsizetype m_uniformBefore;
    qsizetype m_uniformAfter = -1;
    // Per row: when it was added (0 for rows found at the start), held once rows change (m_stamped).
    std::vector<qint64> m_stamps;
    bool m_stamped = false;
    qint64 m_clock = 0;
    // The clock at the last cell set; -1 before any.
    qint64 m_lastSet = -1;
    qsizetype m_width = 0;
    qsizetype m_fullRows = 0;
    std::vector<qsizetype> m_touched;
    bool m_reshaped = false;
};

void applyFull(MatrixEditor &editor, const SheetDeltaDTO &delta)
{
    editor.reserveRows(delta);
    for (const CellChangeDTO &change : delta.changes)
        if (change.type == ChangeTypeDTO::insert && change.newValue)
            editor.setCell(change.row, change.col, *change.newValue);
}

void applyIncremental(MatrixEditor &editor, const SheetDeltaDTO &delta)
{
    const bool verbose = delta.changes.size() < 10;
    for (const CellChangeDTO &change : delta.changes) {
        if (verbose)
            Logger::debug(QStringLiteral("_applyIncrementalSync  row: %1 col: %2 type : %3 newValue: %4 oldvalue: %5")
                              .arg(QString::number(change.row), QString::number(change.col), toString(change.type),
                                   orNull(change.newValue), orNull(change.oldValue)));
        switch (change.type) {
        case ChangeTypeDTO::delete_:
            if (change.col == -1)
                editor.removeRow(change.row);
            else
                editor.setCell(change.row, change.col, QString());
            break;
        case ChangeTypeDTO::update:
            if (change.newValue)
                editor.setCell(change.row, change.col, *change.newValue);
            break;
        case ChangeTypeDTO::insert:
            if (!change.newValue)
                throw SheetDeltaException(
                    QStringLiteral("Insert without a value at (%1, %2)").arg(change.row).arg(change.col));
            if (*change.newValue == QLatin1String("row_inserted"))
                editor.insertEmptyRow(change.row);
            else
                editor.setCell(change.row, change.col, *change.newValue);
            break;
        }
    }
}

} // namespace

SheetDeltaException::SheetDeltaException(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

const SheetMatrix &SheetDeltaCache::applyUpdatesAndConvertToMatrix(const SheetDeltaDTO &delta)
{
    const QString versions = QStringLiteral("version %1 -> %2 nbChanges : %3")
                                 .arg(orNull(delta.previousVersion), QString::number(delta.version),
                                      orNull(delta.totalChanges));
    if (delta.isFullSync) {
        Logger::debug(QStringLiteral("_applyFullSync ") + versions);
        m_matrix.clear();
        m_rowSums.clear();
        m_unfinishedKeys.clear();
        m_filledCells.clear();
        m_uniformWidth = 0;
        m_checksum = 0;
        m_spare = SheetMatrix();
        m_spareBehind.clear();
    } else {
        Logger::debug(QStringLiteral("_applyIncrementalSync ") + versions);
        takeSpareIfFree();
    }
    // The limits the service states come with every answer; one that states none is held to the
    // last ones stated.
    if (delta.maxRows && *delta.maxRows > 0)
        m_limits.rows = *delta.maxRows;
    if (delta.maxColumns && *delta.maxColumns > 0)
        m_limits.columns = *delta.maxColumns;
    stated_limits::record(delta.maxRows, delta.maxColumns);
    MatrixEditor editor(m_matrix, m_rowSums, m_unfinishedKeys, m_filledCells, m_uniformWidth, m_checksum, m_limits);
    try {
        if (delta.isFullSync)
            applyFull(editor, delta);
        else
            applyIncremental(editor, delta);
    } catch (...) {
        editor.pad();
        m_uniformWidth = -1;
        noteSpareBehind(editor.touched(), editor.reshaped());
        throw;
    }
    editor.padAndTrim();
    m_uniformWidth = editor.uniformWidth();
    noteSpareBehind(editor.touched(), editor.reshaped());
    m_version = delta.version;
    return m_matrix;
}

void SheetDeltaCache::takeSpareIfFree()
{
    // The cells held alone are changed in place; the spare is then one change more behind.
    if (m_matrix.isDetached() || m_matrix.isEmpty())
        return;
    if (!m_spare.isEmpty() && m_spare.isDetached() && m_spare.size() == m_matrix.size()) {
        for (const qsizetype row : m_spareBehind)
            m_spare.replace(row, m_matrix.at(row));
        m_spareBehind.clear();
        std::swap(m_spare, m_matrix);
        return;
    }
    // Someone still reads the spare: the cells are copied as the edit detaches them, and the rows
    // handed out become the spare for the next change.
    m_spare = m_matrix;
    m_spareBehind.clear();
}

void SheetDeltaCache::noteSpareBehind(const std::vector<qsizetype> &touched, bool reshaped)
{
    if (m_spare.isEmpty())
        return;
    m_spareBehind.insert(m_spareBehind.end(), touched.begin(), touched.end());
    // Catching up would cost about what a copy does.
    if (reshaped || m_spare.size() != m_matrix.size() || m_spareBehind.size() > std::size_t(m_matrix.size() / 8)) {
        m_spare = SheetMatrix();
        m_spareBehind.clear();
    }
}

namespace {

bool sameText(const SheetMatrix::Row &mine, const SheetMatrix::Row &theirs, qsizetype at)
{
    const SheetMatrix::LentText a = mine.lend(at);
    const SheetMatrix::LentText b = theirs.lend(at);
    return a->isNull() == b->isNull() && *a == *b;
}

} // namespace

void SheetDeltaCache::shareWith(const SheetMatrix &known)
{
    const qsizetype rows = std::min(m_matrix.size(), known.size());
    for (qsizetype i = 0; i < rows; ++i) {
        const SheetMatrix::Row &mine = m_matrix.at(i);
        const SheetMatrix::Row &theirs = known.at(i);
        if (mine.isSharedWith(theirs))
            continue;
        const qsizetype cells = std::min(mine.size(), theirs.size());
        qsizetype same = 0;
        while (same < cells && sameText(mine, theirs, same))
            ++same;
        if (same == mine.size() && same == theirs.size()) {
            m_matrix.replace(i, theirs);
            continue;
        }
        for (qsizetype j = 0; j < cells; ++j) {
            // The same word is the same data.
            if (m_matrix.at(i).word(j) != theirs.word(j) && sameText(m_matrix.at(i), theirs, j))
                m_matrix.setCell(i, j, theirs.at(j));
        }
    }
}

std::optional<std::vector<qsizetype>> SheetDeltaCache::rowsChangedBetween(const SheetMatrix &older,
                                                                         const SheetMatrix &newer) const
{
    // The spare is kept only while no row moved, and m_spareBehind names where it differs.
    if (m_spare.isEmpty() || !older.isSharedWith(m_spare) || older.size() != m_spare.size()
        || !newer.isSharedWith(m_matrix) || newer.size() != m_matrix.size() || m_spare.size() != m_matrix.size())
        return std::nullopt;
    return m_spareBehind;
}

bool SheetDeltaCache::anyUnfinishedKey(qsizetype column) const
{
    return column >= 0 && std::size_t(column) < m_unfinishedKeys.size() && m_unfinishedKeys[std::size_t(column)] > 0;
}

QString SheetDeltaCache::computeChecksum() const
{
    if (m_checksum)
        return QString::number(*m_checksum);
    for (std::size_t i = m_rowStarts.size(); i < m_rowSums.size(); ++i)
        m_rowStarts.push_back(rowStart(qsizetype(i)));
    quint32 sum = 0;
    for (std::size_t i = 0; i < m_rowSums.size(); ++i)
        sum += m_rowStarts[i] * m_rowSums[i].weight + m_rowSums[i].base;
    m_checksum = sum;
    return QString::number(sum);
}

quint32 SheetDeltaCache::checksumOf(const SheetMatrix &matrix)
{
    quint32 sum = 0;
    for (qsizetype i = 0; i < matrix.size(); ++i) {
        const SheetMatrix::Row &cells = matrix.at(i);
        const quint32 rowHash = rowStart(i);
        for (qsizetype j = 0; j < cells.size(); ++j) {
            const SheetMatrix::LentText value = cells.lend(j);
            if (value->isEmpty())
                continue;
            quint32 hash = foldNumber(rowHash, j) * 31u + quint32(':');
            for (const QChar unit : *value)
                hash = hash * 31u + unit.unicode();
            sum += hash;
        }
    }
    return sum;
}

} // namespace tabulon
