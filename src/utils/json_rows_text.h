#pragma once

#include "utils/json.h"

#include <QList>
#include <QStringList>

#include <memory>

namespace tabulon::json {

// Rows of texts as a RowsText reads them, whatever holds them; never changed while it reads.
class TextRows {
public:
    virtual ~TextRows() = default;
    virtual qsizetype size() const = 0;
    virtual qsizetype cells(qsizetype row) const = 0;
    // Valid while the rows are held.
    virtual QStringView cell(qsizetype row, qsizetype at) const = 0;
};

// The text dumpUtf8WithRows gives, written a row at a time as it is read, so that a body of a
// whole file is never held whole. The rows are shared, never written to; a Reader keeps its own
// place, so one text may be read on another thread than the one that made it.
class RowsText {
public:
    RowsText(const Json &value, QList<QList<QStringList>> rows);
    RowsText(const Json &value, QList<std::shared_ptr<const TextRows>> rows);

    qint64 size() const { return m_size; }

    class Reader {
    public:
        explicit Reader(std::shared_ptr<const RowsText> text);

        qint64 size() const { return m_text->m_size; }
        // Up to `max` bytes from the place on, which then moves past them; 0 at the end.
        qint64 read(char *data, qint64 max);
        // False, the place unchanged, outside 0 … size().
        bool seek(qint64 at);

    private:
        // The place as the piece it is in: a text between the lists (even `m_part`) or a list's
        // row with the bracket or comma before it, or its closing bracket (`m_row` == its size).
        void startAtBeginning();
        qint64 partLength() const;
        void writePart();
        void nextPart();

        std::shared_ptr<const RowsText> m_text;
        qsizetype m_part = 0;
        qsizetype m_row = 0;
        QByteArray m_piece;
        qsizetype m_pieceAt = 0;
        bool m_pieceWritten = false;
        qint64 m_at = 0;
    };

private:
    QList<QByteArray> m_between; // one more than the lists
    QList<std::shared_ptr<const TextRows>> m_lists;
    qint64 m_size = 0;
};

} // namespace tabulon::json
