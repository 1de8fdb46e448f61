/*
 * Turns a sheet's rows into compressed pieces of bytes and back. packed() writes row after row
 * into one buffer and closes it as a piece once it reaches kPieceBytes; readPieces() expands one
 * piece at a time and hands each row on, for toLists() and matrix() to collect. Lengths are
 * variable-length counts, and PieceReader throws std::runtime_error when the bytes run out early.
 * The texts are stored in the machine's own byte order, so the pieces read back right only where
 * that order is the same.
 */
#include "store/async/kept_rows.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>

namespace tabulon {

namespace {

// A piece is compressed once this many bytes of rows are in it: the packing and the reading back
// never hold more than one piece's bytes beside the rows.
constexpr qsizetype kPieceBytes = qsizetype(1) << 20;
// Fast over strong: the texts of a sheet compress well either way, and an entry is packed on
// every deletion of a sheet.
constexpr int kCompression = 1;

// Seven bits go into each byte, lowest first, with the high bit set while more follow: 300 becomes
// 0xAC 0x02. The loop body runs at least once, so 0 still takes one byte.
void appendCount(QByteArray &bytes, quint64 count)
{
    do {
        char byte = char(count & 0x7f);
        count >>= 7;
        if (count)
            byte = char(byte | 0x80);
        bytes.append(byte);
    } while (count);
}

class PieceReader {
public:
    explicit PieceReader(const QByteArray &bytes)
        : m_at(bytes.constData())
        , m_end(bytes.constData() + bytes.size())
    {
    }

    bool atEnd() const { return m_at == m_end; }

    quint64 count()
    {
        quint64 value = 0;
        // The shifts 0 to 63 allow ten bytes, enough for 64 bits; a tenth byte that still
        // announces another ends in the exception.
        for (int shift = 0; shift < 64; shift += 7) {
            const auto byte = quint8(take(1)[0]);
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
        throw std::runtime_error("A packed row count is out of range");
    }

    const char *take(quint64 size)
    {
        // The size is compared with what is left, before the pointer moves, so a wrong length is
        // never added to it.
        if (quint64(m_end - m_at) < size)
            throw std::runtime_error("Packed rows end short");
        const char *at = m_at;
        m_at += size;
        return at;
    }

private:
    const char *m_at;
    const char *m_end;
};

// Each row: its number of cells, then per cell its size in UTF-16 units plus one (0 for a null
// text) and its units as they lie in memory.
void appendRow(QByteArray &bytes, const SheetMatrix::Row &row)
{
    appendCount(bytes, quint64(row.size()));
    for (qsizetype c = 0; c < row.size(); ++c) {
        const SheetMatrix::LentText text = row.lend(c);
        if (text->isNull()) {
            appendCount(bytes, 0);
            continue;
        }
        // "ab" is written as the count 3 and four bytes; an empty text that is not null as the
        // count 1 and no bytes.
        appendCount(bytes, quint64(text->size()) + 1);
        bytes.append(reinterpret_cast<const char *>(text->constData()), text->size() * qsizetype(sizeof(QChar)));
    }
}

template <typename Each>
void readPieces(const QList<QByteArray> &pieces, Each each)
{
    for (const QByteArray &piece : pieces) {
        const QByteArray bytes = qUncompress(piece);
        // qUncompress returns an empty array on failure, and packed() closes no empty piece, so
        // empty can only mean unreadable.
        if (bytes.isEmpty())
            throw std::runtime_error("A piece of packed rows cannot be read");
        PieceReader reader(bytes);
        while (!reader.atEnd()) {
            const quint64 cells = reader.count();
            QStringList row;
            // A cell takes at least one byte, so a count above the piece's size is wrong. The cap
            // keeps such a count from reserving a huge list before the reading below fails.
            row.reserve(qsizetype(std::min<quint64>(cells, quint64(bytes.size()))));
            for (quint64 c = 0; c < cells; ++c) {
                const quint64 size = reader.count();
                if (size == 0) {
                    row.append(QString());
                    continue;
                }
                const quint64 units = size - 1;
                const char *data = reader.take(units * sizeof(QChar));
                QString text(qsizetype(units), Qt::Uninitialized);
                // Copied as bytes because the units may start at an odd address, for instance
                // after a one-byte count.
                std::memcpy(text.data(), data, units * sizeof(QChar));
                row.append(std::move(text));
            }
            each(std::move(row));
        }
    }
}

} // namespace

KeptRows::KeptRows(SheetMatrix rows) noexcept
    : m_cells(std::move(rows))
{
}

KeptRows::KeptRows(std::initializer_list<QStringList> rows)
    : m_cells(rows)
{
}

KeptRows KeptRows::packed(const SheetMatrix &rows)
{
    auto pieces = std::make_shared<QList<QByteArray>>();
    QByteArray bytes;
    bytes.reserve(kPieceBytes + kPieceBytes / 4);
    const auto close = [&] {
        QByteArray piece = qCompress(bytes, kCompression);
        // Made in a buffer of the largest size the bytes could take.
        piece.squeeze();
        pieces->append(std::move(piece));
        // Resizing to 0 keeps the buffer's capacity for the next piece, which clear() would give
        // up.
        bytes.resize(0);
    };
    for (const SheetMatrix::Row &row : rows) {
        appendRow(bytes, row);
        // Tested after a whole row, so no row is split between pieces and readPieces() can treat
        // each piece alone; one very long row simply makes a larger piece.
        if (bytes.size() >= kPieceBytes)
            close();
    }
    if (!bytes.isEmpty())
        close();
    // For a sheet without rows the list is empty but not null, so the result still counts as
    // packed, with size 0.
    pieces->squeeze();
    KeptRows kept;
    kept.m_packed = std::move(pieces);
    kept.m_packedRows = rows.size();
    return kept;
}

qsizetype KeptRows::size() const noexcept
{
    return m_packed ? m_packedRows : m_cells.size();
}

qsizetype KeptRows::packedBytes() const noexcept
{
    if (!m_packed)
        return 0;
    qsizetype total = 0;
    for (const QByteArray &piece : *m_packed)
        total += piece.size();
    return total;
}

QList<QStringList> KeptRows::toLists() const
{
    if (!m_packed)
        return m_cells.toLists();
    QList<QStringList> lists;
    lists.reserve(m_packedRows);
    readPieces(*m_packed, [&lists](QStringList &&row) { lists.append(std::move(row)); });
    return lists;
}

SheetMatrix KeptRows::matrix() const
{
    if (!m_packed)
        return m_cells;
    SheetMatrix rows;
    rows.reserve(m_packedRows);
    readPieces(*m_packed, [&rows](QStringList &&row) { rows.append(std::move(row)); });
    return rows;
}

bool KeptRows::operator==(const KeptRows &other) const
{
    if (size() != other.size())
        return false;
    if (!m_packed && !other.m_packed)
        return m_cells == other.m_cells;
    // Copies of one entry share their pieces and are equal without any unpacking; other pairs with
    // a packed side are compared as full matrices.
    if (m_packed && m_packed == other.m_packed)
        return true;
    return matrix() == other.matrix();
}

void PrintTo(const KeptRows &rows, std::ostream *out)
{
    if (rows.isPacked())
        *out << "packed ";
    PrintTo(rows.matrix(), out);
}

} // namespace tabulon
