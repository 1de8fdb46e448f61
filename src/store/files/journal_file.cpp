#include "store/files/journal_file.h"

#include "store/files/abstract_store.h"
#include "store/files/durable_io.h"
#include "utils/json.h"
#include "utils/logger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tabulon {

namespace {

using durable_io::fail;

// The side file: two slots, each written in place in turn, so that a torn write spoils only the
// slot it went to and the other one still holds the state before it. A slot reads
// "TJ2 generation head sent pending checksum", blanks up to its size; the newest generation among
// the slots whose checksum holds is the state. Earlier versions wrote one 64-byte block
// "TJ1 head sent pending" at the start: read as generation 0.
constexpr qsizetype kSlotSize = 96;
constexpr qsizetype kLegacySize = 64;
constexpr qint64 kTailSize = 4096;
// The blanks are kept until they outgrow the records and this.
constexpr qint64 kCompactAbove = 64 * 1024;

// The room of the list of records read, for the appends that follow: without it the first append
// after a start moves every record read into a larger list, on the way of the first write. A
// quarter of the records read keeps the appends' growth geometric; the room is never touched
// before it is used.
qsizetype withRoomForAppends(qsizetype records)
{
    return records + records / 4 + 16;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

qint64 skipBlanks(const QByteArray &content, qint64 at)
{
    while (at < content.size() && isBlank(content.at(at)))
        ++at;
    return at;
}

// The end (exclusive) of the JSON value that starts at `at`; -1 when the text ends first. Only
// finds where the value ends: its validity is the decoder's business.
qint64 valueEnd(const QByteArray &content, qint64 at)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qint64 i = at; i < content.size(); ++i) {
        const char c = content.at(i);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"') {
                inString = false;
                if (depth == 0)
                    return i + 1;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0)
                return i + 1;
            if (depth < 0)
                return -1;
        } else if (depth == 0 && (c == ',' || isBlank(c))) {
            return i;
        }
    }
    return -1;
}

// The array's elements from `from` (at an element or at the closing bracket, blanks allowed
// before), as [start, end) spans. `closed` tells whether the array ended with its bracket, at
// `close`; otherwise the text ran out after the last complete element (a torn append).
struct Elements {
    std::vector<std::pair<qint64, qint64>> spans;
    bool closed = false;
    qint64 close = -1;
    // Each element follows the previous one's comma directly, and the bracket the last one.
    bool canonical = true;
};

Elements elementsFrom(const QByteArray &content, qint64 from)
{
    Elements found;
    qint64 at = skipBlanks(content, from);
    if (at < content.size() && content.at(at) == ']') {
        found.closed = true;
        found.close = at;
        found.canonical = at == content.size() - 1;
        return found;
    }
    while (at < content.size()) {
        const qint64 end = valueEnd(content, at);
        if (end < 0)
            return found;
        qint64 next = skipBlanks(content, end);
        if (next >= content.size())
            return found;
        found.canonical = found.canonical && next == end;
        if (content.at(next) == ']') {
            found.spans.push_back({at, end});
            found.closed = true;
            found.close = next;
            found.canonical = found.canonical && next == content.size() - 1;
            return found;
        }
        if (content.at(next) != ',')
            return found;
        found.spans.push_back({at, end});
        const qint64 element = skipBlanks(content, next + 1);
        found.canonical = found.canonical && element == next + 1;
        at = element;
    }
    return found;
}

QByteArray textOf(const FileUpdate &update)
{
    return json::dumpUtf8(update.toJson());
}

FileUpdate decode(const QByteArray &text)
{
    return FileUpdate::fromJson(json::parse(text));
}

std::unique_ptr<QFile> openForWriting(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        fail(QStringLiteral("Cannot write"), path, file->errorString());
    return file;
}

void writeAt(QFile &file, qint64 at, const QByteArray &bytes)
{
    if (!file.seek(at) || file.write(bytes) != bytes.size())
        fail(QStringLiteral("Cannot write"), file.fileName(), file.errorString());
}

} // namespace

QString JournalFile::sidePath(const QString &journalPath)
{
    return journalPath + QStringLiteral(".head");
}

void JournalFile::forget()
{
    // Records read afterwards are numbered after every record known so far.
    const qint64 next = m_firstSequence + m_sentRecords.size() + m_waiting.size();
    const quint64 generation = m_generation + 1;
    *this = JournalFile();
    m_firstSequence = next;
    m_generation = generation;
}

namespace {

QByteArray slotChecksum(const QByteArray &fields)
{
    return QCryptographicHash::hash(fields, QCryptographicHash::Sha256).toHex().left(16);
}

// The state a slot holds; none when it holds none (never written, torn, or damaged).
std::optional<JournalFile::SideSlot> readSlot(const QByteArray &block)
{
    const QList<QByteArray> fields = block.simplified().split(' ');
    JournalFile::SideSlot slot;
    bool generationOk = false;
    bool headOk = false;
    bool sentOk = false;
    bool unsureOk = true;
    if ((fields.size() == 6 && fields.at(0) == "TJ2") || (fields.size() == 7 && fields.at(0) == "TJ3")) {
        const qsizetype checked = fields.size() - 1;
        if (slotChecksum(fields.mid(0, checked).join(' ')) != fields.at(checked))
            return std::nullopt;
        slot.generation = fields.at(1).toLongLong(&generationOk);
        slot.side.head = fields.at(2).toLongLong(&headOk);
        slot.side.sent = fields.at(3).toInt(&sentOk);
        slot.side.copiesPending = fields.at(4) == "1";
        if (fields.size() == 7)
            slot.side.unsure = fields.at(5).toInt(&unsureOk);
    } else if (fields.size() == 4 && fields.at(0) == "TJ1") {
        generationOk = true;
        slot.side.head = fields.at(1).toLongLong(&headOk);
        slot.side.sent = fields.at(2).toInt(&sentOk);
        slot.side.copiesPending = fields.at(3) == "1";
    }
    if (!generationOk || !headOk || !sentOk || !unsureOk || slot.generation < 0 || slot.side.head < 1
        || slot.side.sent < 0 || slot.side.unsure < 0)
        return std::nullopt;
    return slot;
}

std::function<void(const QString &, qint64, const QByteArray &)> &sideWriteHook()
{
    static std::function<void(const QString &, qint64, const QByteArray &)> hook;
    return hook;
}

} // namespace

void JournalFile::setSideWriteHookForTesting(std::function<void(const QString &, qint64, const QByteArray &)> hook)
{
    sideWriteHook() = std::move(hook);
}

JournalFile::SideRead JournalFile::readSide(const QString &path)
{
    SideRead read;
    const std::optional<QByteArray> content = durable_io::readWhole(sidePath(path));
    if (!content)
        return read;
    read.present = true;
    std::optional<SideSlot> newest = readSlot(content->left(content->startsWith("TJ1 ") ? kLegacySize : kSlotSize));
    if (const std::optional<SideSlot> second = readSlot(content->mid(kSlotSize, kSlotSize))) {
        if (!newest || second->generation > newest->generation)
            newest = second;
    }
    read.newest = newest;
    return read;
}

void JournalFile::writeSide(const QString &path)
{
    const qint64 generation = m_sideGeneration + 1;
    // "TJ3" adds the records that may have reached the service, only while there are any.
    QByteArray body = (m_unsure > 0 ? QByteArrayLiteral("TJ3 ") : QByteArrayLiteral("TJ2 ")) + QByteArray::number(generation)
                      + ' ' + QByteArray::number(m_head) + ' ' + QByteArray::number(m_sentRecords.size()) + ' '
                      + (m_copiesPending ? '1' : '0');
    if (m_unsure > 0)
        body += ' ' + QByteArray::number(m_unsure);
    const QByteArray block = (body + ' ' + slotChecksum(body)).leftJustified(kSlotSize - 1, ' ') + '\n';
    // Never the slot of the newest state: a torn write leaves that one to read.
    const qint64 at = (generation % 2) * kSlotSize;
    const QString side = sidePath(path);
    const bool created = !m_hasSide && !QFileInfo::exists(side);
    const std::unique_ptr<QFile> file = openForWriting(side);
    if (sideWriteHook())
        sideWriteHook()(side, at, block);
    writeAt(*file, at, block);
    durable_io::syncFile(*file);
    if (created)
        durable_io::syncDirectory(QFileInfo(path).absolutePath());
    m_hasSide = true;
    m_sideGeneration = generation;
}

void JournalFile::rememberTail(QFile &file)
{
    m_size = file.size();
    const qint64 from = std::max<qint64>(0, m_size - kTailSize);
    if (!file.seek(from))
        fail(QStringLiteral("Cannot read"), file.fileName(), file.errorString());
    m_tail = file.read(m_size - from);
}

bool JournalFile::changedOnDisk(const QString &path) const
{
    const QFileInfo info(path);
    if (!info.exists())
        return m_size >= 0;
    if (info.size() != m_size)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    file.seek(std::max<qint64>(0, m_size - kTailSize));
    return file.read(kTailSize) != m_tail;
}

JournalFile::State JournalFile::read(const QString &path)
{
    ensureRead(path);
    State state;
    state.records = m_sentRecords.isEmpty() ? m_waiting : m_sentRecords + m_waiting;
    state.sent = int(m_sentRecords.size());
    state.unsure = m_unsure;
    state.firstSequence = m_firstSequence;
    return state;
}

const QList<FileUpdate> &JournalFile::waiting(const QString &path)
{
    ensureRead(path);
    return m_waiting;
}

void JournalFile::ensureRead(const QString &path)
{
    // A journal that does not decode is a damaged local file, not a program's error.
    try {
        if (!m_loaded) {
            load(path, true);
        } else if (changedOnDisk(path)) {
            // Another writer: its file is the journal now, from its first record, none sent.
            QFile::remove(sidePath(path));
            forget();
            load(path, false);
        }
    } catch (const JsonParseError &e) {
        throw FilesStoreException(path + QStringLiteral(": ") + QString::fromUtf8(e.what()),
                                  FilesStoreException::Kind::damaged);
    } catch (const JsonTypeError &e) {
        throw FilesStoreException(path + QStringLiteral(": ") + QString::fromUtf8(e.what()),
                                  FilesStoreException::Kind::damaged);
    }
}

void JournalFile::load(const QString &path, bool trustSide)
{
    std::optional<Side> side;
    m_sideGeneration = 0;
    bool sideLost = false;
    if (trustSide) {
        const SideRead read = readSide(path);
        if (read.newest) {
            side = read.newest->side;
            m_sideGeneration = read.newest->generation;
        } else if (read.present) {
            // No slot holds a state (a write torn as the file was made, or damage): the journal
            // is read whole, as before its first side write, and the side file starts again.
            Logger::error(QStringLiteral("The journal's head file is damaged: the journal is read without it"));
            QFile::remove(sidePath(path));
            sideLost = true;
        }
    }
    m_unsure = 0;
    const std::optional<QByteArray> read = durable_io::readWhole(path);
    const QByteArray content = read.value_or(QByteArray());
    ++m_generation;
    m_sentRecords.clear();
    m_waiting.clear();
    m_sizes.clear();
    m_starts.clear();
    m_liveBytes = 0;
    m_hasSide = false;
    m_copiesPending = false;
    m_tail.clear();
    if (content.isEmpty()) {
        m_head = 1;
        m_close = -1;
        m_size = read ? 0 : -1;
        if (side)
            QFile::remove(sidePath(path));
        m_sideGeneration = 0;
        m_loaded = true;
        return;
    }

    Elements elements;
    QList<FileUpdate> records;
    bool decoded = false;
    bool repaired = false;
    const qint64 open = skipBlanks(content, 0);
    if (!side) {
        // Read as the whole array it is, with the decoder's errors for a damaged one, unless only
        // an append was torn: complete records, a comma, and the text ends.
        std::optional<Json> array;
        try {
            array = json::parse(content);
        } catch (const JsonParseError &) {
            if (content.at(open) != '[')
                throw;
            elements = elementsFrom(content, open + 1);
            if (elements.closed || elements.spans.empty())
                throw;
        }
        if (array) {
            if (!array->is_array())
                throw JsonTypeError(QStringLiteral("Type error: the journal should hold an array, found %1")
                                        .arg(QString::fromLatin1(array->type_name())));
            records.reserve(withRoomForAppends(qsizetype(array->size())));
            for (const Json &element : *array)
                records.append(FileUpdate::fromJson(element));
            decoded = true;
            elements = elementsFrom(content, open + 1);
        }
    } else {
        if (side->head >= content.size())
            throw FilesStoreException(QStringLiteral("The journal ends before its head: ") + path,
                                      FilesStoreException::Kind::damaged);
        elements = elementsFrom(content, side->head);
    }
    if (!elements.closed) {
        // The torn append goes: the array closes after the last complete record.
        const qint64 close = elements.spans.empty() ? skipBlanks(content, side->head) : elements.spans.back().second;
        const std::unique_ptr<QFile> file = openForWriting(path);
        writeAt(*file, close, QByteArrayLiteral("]"));
        if (!file->resize(close + 1))
            fail(QStringLiteral("Cannot write"), path, file->errorString());
        durable_io::syncFile(*file);
        elements.closed = true;
        elements.close = close;
        repaired = true;
    }
    const bool spansMatch = !decoded || qsizetype(elements.spans.size()) == records.size();
    if (!decoded)
        records.reserve(withRoomForAppends(qsizetype(elements.spans.size())));
    for (size_t i = 0; i < elements.spans.size() && spansMatch; ++i) {
        const auto [start, end] = elements.spans[i];
        if (!decoded)
            records.append(decode(QByteArray::fromRawData(content.constData() + start, end - start)));
        m_sizes.push_back(end - start);
        m_starts.push_back(start);
        m_liveBytes += end - start + 1;
    }
    std::vector<QByteArray> texts;
    if (!spansMatch) {
        for (const FileUpdate &record : std::as_const(records)) {
            texts.push_back(textOf(record));
            m_sizes.push_back(texts.back().size());
            m_liveBytes += texts.back().size() + 1;
        }
    }
    const qsizetype sent = side ? std::min<qsizetype>(side->sent, records.size()) : 0;
    // Without its head, records sent or dropped since the blanks last reached the file are back:
    // each of them may have reached the service already.
    m_unsure = sideLost ? int(records.size()) : side ? int(std::min<qsizetype>(side->unsure, records.size())) : 0;
    m_sentRecords = records.mid(0, sent);
    records.remove(0, sent);
    m_waiting = std::move(records);
    m_head = m_starts.empty() ? elements.close : m_starts.front();
    m_close = elements.close;
    m_hasSide = side.has_value();
    m_copiesPending = side && side->copiesPending;
    m_loaded = true;
    if (!side && (!elements.canonical || !spansMatch || open != 0)) {
        if (spansMatch) {
            for (size_t i = 0; i < elements.spans.size(); ++i)
                texts.push_back(content.mid(elements.spans[i].first, m_sizes[i]));
        }
        rewrite(path, 1, texts);
    } else {
        Q_UNUSED(repaired);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("Cannot read"), path, file.errorString());
        rememberTail(file);
    }
    // Kept on disk at once: a crash before the first send must not make them sure again.
    if (sideLost && m_unsure > 0)
        writeSide(path);
}

std::vector<QByteArray> JournalFile::textsOnDisk(const QString &path, size_t count) const
{
    std::vector<QByteArray> texts;
    if (count == 0)
        return texts;
    const std::optional<QByteArray> content = durable_io::readWhole(path);
    texts.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (!content || m_starts[i] + m_sizes[i] > content->size())
            fail(QStringLiteral("Cannot read"), path, QStringLiteral("the journal is shorter than its records"));
        texts.push_back(content->mid(m_starts[i], m_sizes[i]));
    }
    return texts;
}

void JournalFile::rewrite(const QString &path, qint64 head, const std::vector<QByteArray> &texts)
{
    QByteArray content;
    content.reserve(head + m_liveBytes + 1);
    content.append('[');
    content.append(QByteArray(head - 1, ' '));
    m_starts.clear();
    m_sizes.clear();
    m_liveBytes = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            content.append(',');
        m_starts.push_back(content.size());
        content.append(texts[i]);
        m_sizes.push_back(texts[i].size());
        m_liveBytes += texts[i].size() + 1;
    }
    m_close = content.size();
    content.append(']');
    durable_io::writeWhole(path, content);
    m_head = m_starts.empty() ? m_close : m_starts.front();
    m_size = content.size();
    m_tail = content.right(kTailSize);
}

void JournalFile::append(const QString &path, const QList<FileUpdate> &records)
{
    ensureRead(path);
    if (records.isEmpty())
        return;
    std::vector<QByteArray> texts;
    texts.reserve(size_t(records.size()));
    for (const FileUpdate &record : records)
        texts.push_back(textOf(record));

    if (m_close < 0 || (m_sizes.empty() && !m_hasSide)) {
        // The first record goes in with the whole file, so that a torn one never looks like a
        // journal with a damaged first record.
        m_waiting.append(records);
        rewrite(path, 1, texts);
        return;
    }
    QByteArray bytes;
    qint64 at = m_close;
    std::vector<qint64> starts;
    for (const QByteArray &text : texts) {
        if (!m_sizes.empty() || !starts.empty()) {
            bytes.append(',');
            ++at;
        }
        starts.push_back(at);
        bytes.append(text);
        at += text.size();
    }
    bytes.append(']');
    const std::unique_ptr<QFile> file = openForWriting(path);
    writeAt(*file, m_close, bytes);
    durable_io::syncFile(*file);
    for (size_t i = 0; i < texts.size(); ++i) {
        m_liveBytes += texts[i].size() + 1;
        m_starts.push_back(starts[i]);
        m_sizes.push_back(texts[i].size());
    }
    if (m_sentRecords.isEmpty() && m_waiting.isEmpty())
        m_head = m_starts.front();
    m_waiting.append(records);
    m_close = at;
    rememberTail(*file);
}

void JournalFile::replaceUnsent(const QString &path, const QList<FileUpdate> &records)
{
    // The sent records stay as they are; a damaged journal has none to keep.
    try {
        ensureRead(path);
    } catch (const std::runtime_error &) {
        forget();
        m_loaded = true;
        m_hasSide = QFileInfo::exists(sidePath(path));
        // The next side write must outnumber whatever the side file still holds.
        if (const std::optional<SideSlot> newest = readSide(path).newest)
            m_sideGeneration = newest->generation;
    }
    const qsizetype sent = m_sentRecords.size();
    std::vector<QByteArray> texts = textsOnDisk(path, size_t(sent));
    for (const FileUpdate &record : records)
        texts.push_back(textOf(record));
    m_unsure = std::min(m_unsure, int(sent)) + int(unsureAmong(records));
    m_waiting = records;
    ++m_generation;
    // The head stays where the side file says it is.
    rewrite(path, m_hasSide ? m_head : 1, texts);
}

qsizetype JournalFile::unsureAmong(const QList<FileUpdate> &records) const
{
    // The records waiting that may have reached the service, as far as `records` begins with
    // them in their order (some taken out between them).
    const qsizetype unsureWaiting = std::clamp<qsizetype>(m_unsure - m_sentRecords.size(), 0, m_waiting.size());
    qsizetype found = 0;
    qsizetype from = 0;
    for (const FileUpdate &record : records) {
        qsizetype at = from;
        while (at < unsureWaiting && !(m_waiting.at(at) == record))
            ++at;
        if (at == unsureWaiting)
            break;
        ++found;
        from = at + 1;
    }
    return found;
}

void JournalFile::removeFirstUnsent(const QString &path)
{
    ensureRead(path);
    if (m_waiting.isEmpty())
        throw std::out_of_range("removeSheetUpdate: the journal is empty");
    if (!m_sentRecords.isEmpty()) {
        QList<FileUpdate> rest = m_waiting.mid(1);
        replaceUnsent(path, rest);
        return;
    }
    dropFirst(path, 1);
}

void JournalFile::markSent(const QString &path, int count)
{
    ensureRead(path);
    const qsizetype marked = std::min(m_waiting.size(), qsizetype(std::max(0, count)));
    if (marked == 0)
        return;
    m_sentRecords.append(m_waiting.mid(0, marked));
    m_waiting.remove(0, marked);
    writeSide(path);
}

void JournalFile::dropSent(const QString &path, int count, bool copiesPending)
{
    ensureRead(path);
    m_copiesPending = copiesPending;
    dropFirst(path, std::clamp(count, 0, int(m_sentRecords.size())));
}

void JournalFile::pendingCopiesPlaced(const QString &path)
{
    if (!m_copiesPending)
        return;
    m_copiesPending = false;
    writeSide(path);
}

bool JournalFile::copiesPending(const QString &path)
{
    if (m_loaded)
        return m_copiesPending;
    const std::optional<SideSlot> newest = readSide(path).newest;
    return newest && newest->side.copiesPending;
}

void JournalFile::dropFirst(const QString &path, int count)
{
    const qint64 oldHead = m_head;
    const qint64 newHead = count < qsizetype(m_starts.size()) ? m_starts[size_t(count)] : m_close;
    m_head = newHead;
    // Sent records first, then (none being sent) the oldest waiting.
    const qsizetype fromSent = std::min(m_sentRecords.size(), qsizetype(count));
    m_sentRecords.remove(0, fromSent);
    m_waiting.remove(0, count - fromSent);
    m_unsure = std::max(0, m_unsure - count);
    // The side file makes the removal durable; the blanks only keep the file the array it reads as.
    writeSide(path);
    const std::unique_ptr<QFile> file = openForWriting(path);
    writeAt(*file, oldHead, QByteArray(newHead - oldHead, ' '));
    for (int i = 0; i < count; ++i) {
        m_liveBytes -= m_sizes.front() + 1;
        m_sizes.pop_front();
        m_starts.pop_front();
    }
    m_firstSequence += count;
    rememberTail(*file);
    file->close();
    compactIfWorth(path);
}

void JournalFile::compactIfWorth(const QString &path)
{
    const qint64 blanks = m_head - 1;
    if (blanks <= std::max(kCompactAbove, m_liveBytes))
        return;
    const std::vector<QByteArray> texts = textsOnDisk(path, m_sizes.size());
    // The blanks first reach the disk: until the new file replaces this one, a head moved back to
    // the start reads them as nothing.
    {
        const std::unique_ptr<QFile> file = openForWriting(path);
        writeAt(*file, 1, QByteArray(blanks, ' '));
        durable_io::syncFile(*file);
    }
    m_head = 1;
    writeSide(path);
    rewrite(path, 1, texts);
}

} // namespace tabulon
