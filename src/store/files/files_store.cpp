#include "store/files/files_store.h"

#include "store/files/file_update.h"
#include "utils/app_dirs.h"
#include "utils/async.h"
#include "utils/json.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tabulon {

namespace {

bool isPlainByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

int hexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

[[noreturn]] void fail(const QString &what, const QString &path, const QString &reason)
{
    throw FilesStoreException(what + QLatin1Char(' ') + path + QStringLiteral(": ") + reason);
}

// None when there is no such file. A directory, or a file that cannot be read, fails.
std::optional<QByteArray> readWhole(const QString &path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot read"), path, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("Cannot read"), path, file.errorString());
    return bytes;
}

// Makes the renames and creations of files in the directory durable: until the directory itself
// reaches the disk, a power loss may undo a rename whose file did.
void syncDirectory(const QString &dirPath)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(dirPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(QStringLiteral("Cannot sync"), dirPath, QString::fromLocal8Bit(std::strerror(errno)));
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0)
        fail(QStringLiteral("Cannot sync"), dirPath, QString::fromLocal8Bit(std::strerror(error)));
#else
    Q_UNUSED(dirPath);
#endif
}

// Written beside the target, flushed to disk, then renamed over it, and the rename made durable:
// the target holds either its old content or the new one whatever happens in between, and once
// this returns the new one survives a power loss.
void writeWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("Cannot write"), path, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(QStringLiteral("Cannot write"), path, reason);
    }
    if (!file.commit())
        fail(QStringLiteral("Cannot write"), path, file.errorString());
    syncDirectory(QFileInfo(path).absolutePath());
}

// The texts of the objects of a JSON array, in order. `array` must be valid JSON: this only finds
// where each element begins and ends.
QList<QByteArray> arrayObjectTexts(const QByteArray &array)
{
    QList<QByteArray> texts;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const char c = array.at(i);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (depth == 1)
                start = i;
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
            if (depth == 1)
                texts.append(array.mid(start, i - start + 1));
        }
    }
    return texts;
}

QString journalEntry()
{
    return QString::fromLatin1(AbstractFilesStore::kUpdatesEntry);
}

QString sheetEntry(const QString &sheetName)
{
    return QString::fromLatin1(AbstractFilesStore::kSheetPrefix) + sheetName;
}

QString fileEntry(const QString &name)
{
    return QString::fromLatin1(AbstractFilesStore::kFilePrefix) + name;
}

} // namespace

struct FileStore::Journal {
    // The file's content, an absent file being empty.
    QByteArray content;
    QList<FileUpdate> updates;
    // Each record's JSON text, in the order of `updates`: what the file holds between the
    // array's commas.
    QList<QByteArray> elements;

    void append(FileUpdate update)
    {
        elements.append(json::dumpUtf8(update.toJson()));
        updates.append(std::move(update));
    }

    void removeFirst()
    {
        elements.removeFirst();
        updates.removeFirst();
    }
};

FileStore::FileStore(QString spreadsheetId)
    : m_journalLock(std::make_unique<AsyncMutex>())
    , m_spreadsheetId(std::move(spreadsheetId))
{
}

FileStore::~FileStore() = default;

QString FileStore::encodeEntryName(const QString &entryName)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray utf8 = entryName.toUtf8();
    QString encoded;
    encoded.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        if (isPlainByte(c)) {
            encoded.append(QLatin1Char(c));
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded.append(QLatin1Char('%'));
            encoded.append(QLatin1Char(kHex[byte >> 4]));
            encoded.append(QLatin1Char(kHex[byte & 0xF]));
        }
    }
    return encoded;
}

std::optional<QString> FileStore::decodeEntryName(const QString &fileName)
{
    if (fileName.isEmpty())
        return std::nullopt;
    QByteArray utf8;
    utf8.reserve(fileName.size());
    for (qsizetype i = 0; i < fileName.size(); ++i) {
        const QChar c = fileName.at(i);
        if (c.unicode() < 0x80 && isPlainByte(char(c.unicode()))) {
            utf8.append(char(c.unicode()));
            continue;
        }
        if (c != QLatin1Char('%') || i + 2 >= fileName.size())
            return std::nullopt;
        const int high = hexValue(fileName.at(i + 1));
        const int low = hexValue(fileName.at(i + 2));
        if (high < 0 || low < 0)
            return std::nullopt;
        utf8.append(char(high * 16 + low));
        i += 2;
    }
    QString name = QString::fromUtf8(utf8);
    // Only the one spelling that encodeEntryName gives stands for an entry: "%61" for "a", a
    // lower-case digit or bytes that are not UTF-8 would let two files claim one name.
    if (encodeEntryName(name) != fileName)
        return std::nullopt;
    return name;
}

void FileStore::requireValidIdentifier() const
{
    const bool digitsOnly = !m_spreadsheetId.isEmpty()
        && std::all_of(m_spreadsheetId.cbegin(), m_spreadsheetId.cend(),
            [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    if (!digitsOnly)
        throw FilesStoreException(QStringLiteral("Invalid spreadsheet identifier \"%1\"").arg(m_spreadsheetId));
}

QString FileStore::spreadsheetDirPath() const
{
    requireValidIdentifier();
    const QString base = AppDirs::applicationSupportDir();
    if (base.isEmpty() || QDir::isRelativePath(base))
        throw FilesStoreException(QStringLiteral("No application-support directory"));
    return base + QLatin1Char('/') + m_spreadsheetId;
}

QString FileStore::localPath()
{
    if (m_dirReady)
        return m_dirPath;
    const QString path = spreadsheetDirPath();
    // A closed store makes no directory: its reads then find nothing.
    if (isClosed())
        return path;
    if (!QFileInfo(path).isDir()) {
        Logger::debug(QStringLiteral("create ") + path);
        if (!QDir().mkpath(path))
            fail(QStringLiteral("Cannot create"), path, QStringLiteral("directory not created"));
    }
    m_dirPath = path;
    m_dirReady = true;
    return m_dirPath;
}

QString FileStore::entryPath(const QString &entryName)
{
    const QString fileName = encodeEntryName(entryName);
    if (fileName.size() > kMaxEncodedNameLength)
        throw FilesStoreException(QStringLiteral("Entry name too long: %1 characters once encoded, at most %2")
                                      .arg(fileName.size())
                                      .arg(kMaxEncodedNameLength));
    return localPath() + QLatin1Char('/') + fileName;
}

FileStore::Journal &FileStore::readJournal()
{
    const QByteArray content = readWhole(entryPath(journalEntry())).value_or(QByteArray());
    if (m_journal && m_journal->content == content)
        return *m_journal;
    m_journal.reset();
    auto journal = std::make_unique<Journal>();
    journal->updates = decodeJournal(content);
    // The records as the file spells them, so that the next write need not encode them again.
    journal->elements = arrayObjectTexts(content);
    if (journal->elements.size() != journal->updates.size()) {
        journal->elements.clear();
        for (const FileUpdate &update : std::as_const(journal->updates))
            journal->elements.append(json::dumpUtf8(update.toJson()));
    }
    journal->content = content;
    m_journal = std::move(journal);
    return *m_journal;
}

void FileStore::writeJournal(Journal &journal)
{
    const QList<QByteArray> &elements = journal.elements;
    qsizetype size = 2 + std::max<qsizetype>(elements.size() - 1, 0);
    for (const QByteArray &element : elements)
        size += element.size();
    QByteArray content;
    content.reserve(size);
    content.append('[');
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (i > 0)
            content.append(',');
        content.append(elements.at(i));
    }
    content.append(']');
    try {
        writeWhole(entryPath(journalEntry()), content);
    } catch (...) {
        m_journal.reset();
        throw;
    }
    journal.content = std::move(content);
}

QCoro::Task<QList<FileUpdate>> FileStore::loadSheetUpdates()
{
    Logger::debug(QStringLiteral("loadUpdates"));
    const auto guard = co_await m_journalLock->lock();
    // A copy that shares the records until either side changes them.
    QList<FileUpdate> updates = readJournal().updates;
    co_return updates;
}

QCoro::Task<> FileStore::saveSheetUpdate(FileUpdate update)
{
    Logger::debug(QStringLiteral("saveUpdate"));
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("saveUpdate"))
        co_return;
    Journal &journal = readJournal();
    journal.append(std::move(update));
    writeJournal(journal);
}

QCoro::Task<> FileStore::saveMultipleSheetUpdates(QList<FileUpdate> updates)
{
    Logger::debug(QStringLiteral("saveMultipleSheetUpdates"));
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("saveMultipleSheetUpdates"))
        co_return;
    Journal &journal = readJournal();
    for (FileUpdate &update : updates)
        journal.append(std::move(update));
    writeJournal(journal);
}

QCoro::Task<> FileStore::saveAllSheetUpdates(QList<FileUpdate> updates)
{
    Logger::debug(QStringLiteral("saveAllSheetUpdates"));
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("saveAllSheetUpdates"))
        co_return;
    m_journal.reset();
    auto journal = std::make_unique<Journal>();
    for (FileUpdate &update : updates)
        journal->append(std::move(update));
    writeJournal(*journal);
    m_journal = std::move(journal);
}

QCoro::Task<> FileStore::removeSheetUpdate()
{
    Logger::debug(QStringLiteral("removeUpdate"));
    const auto guard = co_await m_journalLock->lock();
    if (refusedWhenClosed("removeUpdate"))
        co_return;
    Journal &journal = readJournal();
    if (journal.updates.isEmpty())
        throw std::out_of_range("removeSheetUpdate: the journal is empty");
    journal.removeFirst();
    writeJournal(journal);
    Logger::debug(QStringLiteral("removeUpdate rows left: ") + QString::number(journal.updates.size()));
}

QCoro::Task<std::optional<QList<QStringList>>> FileStore::loadSheetFile(QString sheetName)
{
    Logger::debug(QStringLiteral("loadFile ") + sheetName);
    const std::optional<QByteArray> bytes = readWhole(entryPath(sheetEntry(sheetName)));
    std::optional<QList<QStringList>> rows;
    if (bytes)
        rows = decodeSheetRows(*bytes);
    co_return rows;
}

QCoro::Task<> FileStore::saveSheetFile(QString sheetName, QList<QStringList> rows)
{
    if (refusedWhenClosed("saveSheetFile"))
        co_return;
    Logger::debug(QStringLiteral("saveFile ") + sheetName);
    writeWhole(entryPath(sheetEntry(sheetName)), encodeSheetRows(rows));
    co_return;
}

QCoro::Task<std::optional<QByteArray>> FileStore::loadFile(QString name)
{
    std::optional<QByteArray> bytes = readWhole(entryPath(fileEntry(name)));
    co_return bytes;
}

QCoro::Task<> FileStore::saveFile(QString name, QByteArray bytes)
{
    if (refusedWhenClosed("saveFile"))
        co_return;
    Logger::debug(QStringLiteral("saveFile _FILE_") + name);
    writeWhole(entryPath(fileEntry(name)), bytes);
    co_return;
}

QCoro::Task<> FileStore::removeFile(QString name)
{
    if (refusedWhenClosed("removeFile"))
        co_return;
    const QString path = entryPath(fileEntry(name));
    QFile file(path);
    if (QFileInfo::exists(path) && !file.remove())
        fail(QStringLiteral("Cannot delete"), path, file.errorString());
    co_return;
}

QCoro::Task<QList<FileInfo>> FileStore::loadMultipleFiles(QString prefix)
{
    const QString wanted = fileEntry(prefix);
    const qsizetype prefixLength = QString::fromLatin1(kFilePrefix).size();
    QList<FileInfo> files;
    const QDir dir(localPath());
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const std::optional<QString> name = decodeEntryName(entry.fileName());
        if (name && name->startsWith(wanted))
            files.append(FileInfo{name->mid(prefixLength), entry.size()});
    }
    co_return files;
}

QCoro::Task<> FileStore::clear()
{
    Logger::debug(QStringLiteral("clear files"));
    m_journal.reset();
    m_dirReady = false;
    m_dirPath.clear();
    const QString path = spreadsheetDirPath();
    QDir dir(path);
    if (dir.exists() && !dir.removeRecursively())
        fail(QStringLiteral("Cannot delete"), path, QStringLiteral("directory not removed"));
    co_return;
}

} // namespace tabulon
