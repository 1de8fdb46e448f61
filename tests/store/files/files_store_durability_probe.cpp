// Whatever the files store puts in place with a rename (or a link) reaches the disk with its
// directory: the spreadsheet's directory is synced after the rename, before the operation
// completes. Without that sync a power loss can lose the rename, and with it a journal record the
// store had already acknowledged, or a sheet copy that the journal's records were dropped for.
//
// The system calls are observed as the process makes them: this program defines rename, renameat,
// renameat2, linkat, fsync and fdatasync, records each call with the path it concerns and hands it
// on to the C library. It is an executable of its own so that no other test runs over them. It
// also defines write, to see how much of a file one call writes and to make a disk fill midway.

#include "store/files/files_store_test_support.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Call {
    std::string name;
    // The file a sync concerns, or the new name of a rename or link.
    std::string path;
};

std::mutex g_callsLock;
std::vector<Call> g_calls;
bool g_recording = false;

std::string pathOfDescriptor(int fd)
{
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
    return size > 0 ? std::string(target, size_t(size)) : std::string();
}

std::string pathAt(int dirfd, const char *path)
{
    if (!path)
        return {};
    if (path[0] == '/' || dirfd == AT_FDCWD)
        return path;
    return pathOfDescriptor(dirfd) + "/" + path;
}

void record(const char *name, std::string path)
{
    const std::lock_guard<std::mutex> lock(g_callsLock);
    if (g_recording)
        g_calls.push_back({name, std::move(path)});
}

template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Writes to the files whose path begins with one of g_writesPrefixes are watched: the largest
// single write is kept, and a write past g_writesLeft bytes finds the disk full.
std::mutex g_writesLock;
std::vector<std::string> g_writesPrefixes;
long long g_writesLeft = -1; // no limit
size_t g_largestWrite = 0;

} // namespace

extern "C" {

ssize_t write(int fd, const void *data, size_t count)
{
    static const auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    {
        const std::lock_guard<std::mutex> lock(g_writesLock);
        const auto watched = [path = g_writesPrefixes.empty() ? std::string() : pathOfDescriptor(fd)] {
            return std::any_of(g_writesPrefixes.begin(), g_writesPrefixes.end(),
                               [&](const std::string &prefix) { return path.rfind(prefix, 0) == 0; });
        };
        if (watched()) {
            g_largestWrite = std::max(g_largestWrite, count);
            if (g_writesLeft >= 0) {
                if (count > size_t(g_writesLeft)) {
                    errno = ENOSPC;
                    return -1;
                }
                const ssize_t written = real(fd, data, count);
                if (written > 0)
                    g_writesLeft -= written;
                return written;
            }
        }
    }
    return real(fd, data, count);
}

int rename(const char *from, const char *to)
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    const int result = real(from, to);
    if (result == 0)
        record("rename", pathAt(AT_FDCWD, to));
    return result;
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    static const auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    const int result = real(fromDir, from, toDir, to);
    if (result == 0)
        record("rename", pathAt(toDir, to));
    return result;
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    static const auto real = next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    const int result = real(fromDir, from, toDir, to, flags);
    if (result == 0)
        record("rename", pathAt(toDir, to));
    return result;
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    static const auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    const int result = real(fromDir, from, toDir, to, flags);
    if (result == 0)
        record("link", pathAt(toDir, to));
    return result;
}

int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    const int result = real(fd);
    if (result == 0)
        record("sync", pathOfDescriptor(fd));
    return result;
}

int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    const int result = real(fd);
    if (result == 0)
        record("sync", pathOfDescriptor(fd));
    return result;
}

} // extern "C"

using namespace tabulon;
using namespace tabulon::test;

namespace {

std::vector<Call> recorded(const std::function<void()> &operation)
{
    {
        const std::lock_guard<std::mutex> lock(g_callsLock);
        g_calls.clear();
        g_recording = true;
    }
    operation();
    const std::lock_guard<std::mutex> lock(g_callsLock);
    g_recording = false;
    return g_calls;
}

std::string describe(const std::vector<Call> &calls)
{
    std::string text;
    for (const Call &call : calls)
        text += call.name + " " + call.path + "\n";
    return text;
}

} // namespace

TEST(FileStoreDurabilityTest, EveryRenameIntoTheDirectoryIsFollowedByASyncOfTheDirectory)
{
    ScopedSupportDir supportDir;
    const QString id = QStringLiteral("77");
    FileStore store(id);
    // Made first, so that the directory's own creation is out of the way.
    runTask(store.saveFile(QStringLiteral("_LOCAL_first"), QByteArray("1")));
    const std::string dir = QFileInfo(supportDir.spreadsheetDir(id)).canonicalFilePath().toStdString();

    struct Case {
        const char *what;
        std::function<void()> operation;
    };
    const std::vector<Case> cases = {
        {"a record appended", [&] { runTask(store.saveSheetUpdate(record(QStringLiteral("k1")))); }},
        {"records appended",
         [&] { runTask(store.saveMultipleSheetUpdates({record(QStringLiteral("k2")), record(QStringLiteral("k3"))})); }},
        {"the oldest record removed", [&] { runTask(store.removeSheetUpdate()); }},
        {"the journal replaced", [&] { runTask(store.saveAllSheetUpdates({record(QStringLiteral("k4"))})); }},
        {"a sheet copy saved", [&] { runTask(store.saveSheetFile(QStringLiteral("Clients"), {{"k1", "Ann"}})); }},
        {"a byte entry saved", [&] { runTask(store.saveFile(QStringLiteral("_LOCAL_photo"), QByteArray("png"))); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Call> calls = recorded(c.operation);
        // Something of the operation reached the disk.
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const Call &call) { return call.name == "sync"; }))
            << describe(calls);
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].name == "sync" || calls[i].path.rfind(dir + "/", 0) != 0)
                continue;
            const bool synced = std::any_of(calls.begin() + std::ptrdiff_t(i) + 1, calls.end(), [&](const Call &call) {
                return call.name == "sync" && call.path == dir;
            });
            EXPECT_TRUE(synced) << calls[i].name << " " << calls[i].path << " without a sync of the directory after it:\n"
                                << describe(calls);
        }
    }
    // What was written reads back.
    EXPECT_EQ(keys(runTask(store.loadSheetUpdates())), QStringList({"k4"}));
}

namespace {

// Watches the writes to the file `path`, to those beside it (its name and more) and to the unnamed
// files of its directory that a whole replacement writes first, for one scope; a write past
// `limit` bytes in all finds the disk full (-1: no limit).
class WatchedWrites {
public:
    WatchedWrites(const QString &path, long long limit)
    {
        const std::lock_guard<std::mutex> lock(g_writesLock);
        const QFileInfo file(path);
        const std::string dir = file.dir().canonicalPath().toStdString();
        g_writesPrefixes = {dir + "/" + file.fileName().toStdString(), dir + "/#"};
        g_writesLeft = limit;
        g_largestWrite = 0;
    }
    ~WatchedWrites()
    {
        const std::lock_guard<std::mutex> lock(g_writesLock);
        g_writesPrefixes.clear();
        g_writesLeft = -1;
    }
    WatchedWrites(const WatchedWrites &) = delete;
    WatchedWrites &operator=(const WatchedWrites &) = delete;

    size_t largestWrite() const
    {
        const std::lock_guard<std::mutex> lock(g_writesLock);
        return g_largestWrite;
    }
};

// A copy of some megabytes, with texts of several bytes a character.
QList<QStringList> largeCopy()
{
    QList<QStringList> rows;
    for (int i = 0; i < 40000; ++i)
        rows.append({QStringLiteral("K%1").arg(i), QStringLiteral("Client été ✓ 日本 \"%1\"").arg(i),
                     QStringLiteral("line\nbreak \U0001F600 and some more text to make the row longer")});
    return rows;
}

} // namespace

// A sheet copy is written a piece at a time, never as one text: a disk that fills midway leaves the
// copy that was there, and the journal's records, as they were; the full disk is told as such.
TEST(FileStoreDurabilityTest, ACopyWhoseDiskFillsMidwayLeavesThePreviousCopy)
{
    ScopedSupportDir supportDir;
    const QString id = QStringLiteral("78");
    FileStore store(id);
    const QList<QStringList> previous{{QStringLiteral("k0"), QStringLiteral("old")}};
    const QList<QStringList> large = largeCopy();
    runTask(store.saveSheetFile(QStringLiteral("Clients"), previous));
    runTask(store.saveMultipleSheetUpdates({record(QStringLiteral("k1")), record(QStringLiteral("k2"))}));
    runTask(store.markSheetUpdatesSent(1));
    // Only the copy's own files find the disk full: the journal is written as usual.
    const QString copyPath = supportDir.spreadsheetDir(id) + QLatin1Char('/') +
                             FileStore::encodeEntryName(QStringLiteral("_SHEET_Clients"));

    struct Case {
        const char *what;
        std::function<void()> operation;
    };
    const std::vector<Case> cases = {
        {"a copy saved", [&] { runTask(store.saveSheetFile(QStringLiteral("Clients"), large)); }},
        {"a copy placed as sent records are dropped",
         [&] { runTask(store.dropSentSheetUpdates(1, {{QStringLiteral("Clients"), large}})); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<FilesStoreException> failure;
        {
            const WatchedWrites writes(copyPath, 1 << 20);
            try {
                c.operation();
            } catch (const FilesStoreException &e) {
                failure = e;
            }
        }
        ASSERT_TRUE(failure) << "the full disk went unnoticed";
        EXPECT_EQ(failure->kind(), LocalFileException::Kind::write);
        EXPECT_TRUE(failure->diskFull()) << failure->what();
        EXPECT_EQ(runTask(store.loadSheetFile(QStringLiteral("Clients"))), previous);
        EXPECT_EQ(keys(runTask(store.loadSheetUpdates())), QStringList({"k2"}));
    }

    // With room on the disk, the same copy is written, a piece at a time.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        runTask(store.saveSheetFile(QStringLiteral("Clients"), previous));
        const WatchedWrites writes(copyPath, -1);
        c.operation();
        const QByteArray text = FilesStoreTestAccess::encodeSheetRows(large);
        ASSERT_GT(text.size(), 3 << 20);
        EXPECT_LE(writes.largestWrite(), size_t(1) << 20);
        QFile file(copyPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == text);
    }
    EXPECT_EQ(keys(runTask(store.loadSheetUpdates())), QStringList({"k2"}));
}
