#pragma once

// The journal of a spreadsheet on disk, kept so that appending a record and removing the oldest
// cost the record, not the journal.
//
// The journal file ("_UPDATES") stays what it always was to a reader: a JSON array of the records
// waiting, oldest first. A record is appended in place, over the array's closing bracket, and made
// durable with one sync of the file. The oldest record leaves by moving the journal's head: a small
// side file beside the journal holds the byte position of the first record, the number of records
// sent but not yet dropped (a sent record stays until the sheet copies that show its effect are on
// disk) and whether sheet copies wait to be put in place; it holds two fixed slots with a checksum
// each, written in place in turn and synced, the newer valid one read. A removed record's bytes are then blanked, so that the file still reads as the array
// of the records left; once the blanks outgrow the records, the file is written again without
// them (the blanks first made durable, then the head moved back, then the file replaced).
//
// A crash leaves, at worst, an append under way torn at the end of the file: the next read drops
// it; or a side write torn in its slot: the other slot holds the state before it, which the
// journal file still matches (the blanks follow the side write). A side file with no valid slot
// is dropped and the journal read whole without it: the records it had marked sent, or dropped
// before their blanks, are back, and every record read then is counted as one that may have
// reached the service (kept in the side file until it leaves), so that its resending is known as
// such. A journal spelled otherwise (written by hand, or with other spacing) is read whole once and
// written again in this form; one written by earlier versions is already in it.
//
// Not thread-safe: the files store calls it from its one worker thread.

#include "store/files/journal_state.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QFile;

namespace tabulon {

class JournalFile {
public:
    using State = JournalState;

    JournalFile() = default;

    // The side file of a journal file.
    static QString sidePath(const QString &journalPath);

    // Forgets what was read (the directory was deleted): the next call reads the files again.
    void forget();

    // The journal at `path`, read when not yet read or when another writer changed the file since
    // (its size, or its last bytes, differ). Fails with JsonParseError or JsonTypeError when the
    // file is damaged; the file is then left as it is.
    State read(const QString &path);
    // The same journal's records not yet sent, held as they are: no copy of the journal.
    const QList<FileUpdate> &waiting(const QString &path);
    // Changes whenever the records change otherwise than by appends at the end and drops at the
    // head (a read of another writer's file, a replacement): while it stays, a record keeps its
    // number (the first record's number and its position).
    quint64 generation() const { return m_generation; }
    // The number of the first record not yet sent.
    qint64 firstWaitingNumber() const { return m_firstSequence + m_sentRecords.size(); }
    // Appends the records after the last one.
    void append(const QString &path, const QList<FileUpdate> &records);
    // Replaces every record not yet sent.
    void replaceUnsent(const QString &path, const QList<FileUpdate> &records);
    // Drops the oldest record not yet sent; std::out_of_range when there is none.
    void removeFirstUnsent(const QString &path);
    // Marks the `count` oldest records not yet sent as sent (fewer when there are fewer).
    void markSent(const QString &path, int count);
    // Drops the `count` oldest sent records (fewer when fewer are sent). With `copiesPending`, the
    // same durable write declares valid the sheet copies written beside their entries: a run
    // interrupted before pendingCopiesPlaced() finds the flag and puts them in place first.
    void dropSent(const QString &path, int count, bool copiesPending);
    // The copies declared by dropSent are in place.
    void pendingCopiesPlaced(const QString &path);
    // The side file's flag of copies waiting to be put in place, read from disk when nothing was
    // read yet.
    bool copiesPending(const QString &path);

    // Called with the side file's path, the offset and the bytes of each side write, just before
    // it (tests: a child process tears the write and dies there). Not thread-safe: set it before
    // any store works.
    static void setSideWriteHookForTesting(std::function<void(const QString &, qint64, const QByteArray &)> hook);

    struct Side {
        qint64 head = 1;
        int sent = 0;
        bool copiesPending = false;
        int unsure = 0;
    };
    struct SideSlot {
        qint64 generation = 0;
        Side side;
    };

private:
    struct SideRead {
        // The side file exists.
        bool present = false;
        // Its newest valid slot.
        std::optional<SideSlot> newest;
    };
    static SideRead readSide(const QString &path);
    void load(const QString &path, bool trustSide);
    bool changedOnDisk(const QString &path) const;
    void rememberTail(QFile &file);
    // Writes the whole file atomically: "[", blanks up to `head`, the records' texts, "]".
    void rewrite(const QString &path, qint64 head, const std::vector<QByteArray> &texts);
    // The texts of the first `count` records, as the file holds them.
    std::vector<QByteArray> textsOnDisk(const QString &path, size_t count) const;
    void writeSide(const QString &path);
    void dropFirst(const QString &path, int count);
    void compactIfWorth(const QString &path);
    // How many of `records`, from the first, are records waiting that may have reached the service.
    qsizetype unsureAmong(const QList<FileUpdate> &records) const;

    // Reads the journal when needed (read()'s failures).
    void ensureRead(const QString &path);

    // The records sent but not yet dropped, then those waiting, kept apart so that neither is
    // copied to give the other.
    QList<FileUpdate> m_sentRecords;
    QList<FileUpdate> m_waiting;
    // The number of the first record (read()'s firstSequence).
    qint64 m_firstSequence = 0;
    quint64 m_generation = 1;
    // Where each record's text starts in the file, and its size: the texts themselves are read
    // back from the file for the rare rewrite, not held beside the records.
    std::deque<qint64> m_starts;
    std::deque<qint64> m_sizes;
    bool m_loaded = false;
    bool m_hasSide = false;
    // The generation of the side file's newest slot (0 for none): the next write goes above it.
    qint64 m_sideGeneration = 0;
    bool m_copiesPending = false;
    // The records, from the first (sent or waiting), that may have reached the service already:
    // those a lost side file brought back, until they leave.
    int m_unsure = 0;
    // Where the first record starts (the closing bracket when there is none), and the bracket;
    // -1 while there is no file.
    qint64 m_head = 1;
    qint64 m_close = -1;
    // The bytes of the records, commas included.
    qint64 m_liveBytes = 0;
    // The file's size and last bytes as this journal left them.
    qint64 m_size = -1;
    QByteArray m_tail;
};

} // namespace tabulon
