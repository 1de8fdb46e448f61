// What only the disk store does: where its files live, how entry names become file names, and
// how it fails.

#include "store/files/files_store_test_support.h"
#include "store/files/journal_file.h"
#include "store/files/journal_state.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"
#include "utils/json.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include <sys/stat.h>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kSpreadsheetId = QStringLiteral("4242");

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

// Every path under `root`, relative to it, sorted.
QStringList tree(const QString &root)
{
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(QDir(root).relativeFilePath(it.next()));
    paths.sort();
    return paths;
}

class FileStoreTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::resetForTesting(); }

    QString spreadsheetDir() const { return m_supportDir.spreadsheetDir(kSpreadsheetId); }
    QString entryFile(const QString &entry) const
    {
        return spreadsheetDir() + QLatin1Char('/') + FileStore::encodeEntryName(entry);
    }

    ScopedSupportDir m_supportDir;
    FileStore m_store{kSpreadsheetId};
};

} // namespace

TEST(FileStoreNamesTest, EntryNamesEncodeToSafeFileNamesAndBack)
{
    const struct {
        QString entry;
        QString file;
    } cases[] = {
        {QStringLiteral("_UPDATES"), QStringLiteral("_%55%50%44%41%54%45%53")},
        {QStringLiteral("_SHEET_Clients"), QStringLiteral("_%53%48%45%45%54_%43lients")},
        {QStringLiteral("_SHEET_clients"), QStringLiteral("_%53%48%45%45%54_clients")},
        {QStringLiteral("_FILE_../x"), QStringLiteral("_%46%49%4C%45_%2E%2E%2Fx")},
        {QStringLiteral("_FILE__SYNC_a-b_09"), QStringLiteral("_%46%49%4C%45__%53%59%4E%43_a-b_09")},
        {QStringLiteral("é %"), QStringLiteral("%C3%A9%20%25")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FileStore::encodeEntryName(c.entry), c.file);
        EXPECT_EQ(FileStore::decodeEntryName(c.file), c.entry);
    }
}

TEST(FileStoreNamesTest, OnlyTheEncoderSpellingOfANameDecodes)
{
    for (const char *fileName : {"", ".", "..", "A", "a b", "a.b", "%", "%4", "%4g", "%4c", "%61", "%2e", "%C3",
             "%FF", "_%55%50%44%41%54%45%53.Ab12Cd", "_%55%50%44%41%54%45%53~"}) {
        EXPECT_FALSE(FileStore::decodeEntryName(QString::fromLatin1(fileName))) << fileName;
    }
    EXPECT_FALSE(FileStore::decodeEntryName(QStringLiteral("_é")));
}

TEST_F(FileStoreTest, EntriesAreFilesInTheSpreadsheetDirectory)
{
    runTask(m_store.saveSheetUpdate(record(QStringLiteral("A"))));
    runTask(m_store.saveSheetFile(QStringLiteral("Clients"), {{QStringLiteral("K1")}}));
    runTask(m_store.saveFile(QStringLiteral("_SYNC_12"), QByteArray("abc")));

    EXPECT_EQ(tree(m_supportDir.path()),
        (QStringList{kSpreadsheetId, kSpreadsheetId + QStringLiteral("/_%46%49%4C%45__%53%59%4E%43_12"),
            kSpreadsheetId + QStringLiteral("/_%53%48%45%45%54_%43lients"),
            kSpreadsheetId + QStringLiteral("/_%55%50%44%41%54%45%53")}));
    QFile sheet(entryFile(QStringLiteral("_SHEET_Clients")));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    EXPECT_EQ(sheet.readAll(), QByteArray(R"([["K1"]])"));
    EXPECT_EQ(loggedLines().count(QStringLiteral("create ") + spreadsheetDir()), 1);

    // A second store over the same spreadsheet (the media store's) sees the same entries.
    FileStore other(kSpreadsheetId);
    EXPECT_EQ(runTask(other.loadFile(QStringLiteral("_SYNC_12"))), QByteArray("abc"));
    EXPECT_EQ(keys(runTask(other.loadSheetUpdates())), QStringList{QStringLiteral("A")});
}

TEST_F(FileStoreTest, HostileNamesStayInsideTheDirectoryAndApartOnCaseInsensitiveDisks)
{
    writeFile(m_supportDir.path() + QStringLiteral("/x"), "outside");
    const QStringList sheets{QStringLiteral("../../x"), QStringLiteral("a/b"), QStringLiteral("CON"), QStringLiteral(".."),
        QStringLiteral("Clients"), QStringLiteral("clients"), QStringLiteral("../x")};
    for (const QString &sheet : sheets)
        runTask(m_store.saveSheetFile(sheet, {{sheet}}));
    runTask(m_store.saveFile(QStringLiteral("_LOCAL_../../etc"), QByteArray("local")));
    runTask(m_store.saveFile(QStringLiteral("../x"), QByteArray("local")));
    runTask(m_store.removeFile(QStringLiteral("../../x")));
    runTask(m_store.removeFile(QStringLiteral("/../../x")));

    QFile outside(m_supportDir.path() + QStringLiteral("/x"));
    ASSERT_TRUE(outside.open(QIODevice::ReadOnly));
    EXPECT_EQ(outside.readAll(), QByteArray("outside"));

    // One plain file per entry, nothing else, and names that a case-insensitive disk keeps apart.
    const QStringList files = QDir(spreadsheetDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_EQ(files.size(), sheets.size() + 2);
    QSet<QString> folded;
    for (const QString &file : files) {
        EXPECT_TRUE(QFileInfo(spreadsheetDir() + QLatin1Char('/') + file).isFile()) << file.toStdString();
        EXPECT_TRUE(FileStore::decodeEntryName(file)) << file.toStdString();
        folded.insert(file.toLower());
    }
    EXPECT_EQ(folded.size(), files.size());
    QStringList outsideTree;
    for (const QString &path : tree(m_supportDir.path())) {
        if (path != kSpreadsheetId && !path.startsWith(kSpreadsheetId + QLatin1Char('/')))
            outsideTree.append(path);
    }
    EXPECT_EQ(outsideTree, QStringList{QStringLiteral("x")});
}

TEST_F(FileStoreTest, ListingSkipsFilesThatAreNotEntries)
{
    runTask(m_store.saveFile(QStringLiteral("a"), QByteArray("abc")));
    const QString entry = entryFile(QStringLiteral("_FILE_a"));
    writeFile(entry + QStringLiteral(".Ab12Cd"), "half-written");
    writeFile(spreadsheetDir() + QStringLiteral("/README.txt"), "x");
    writeFile(spreadsheetDir() + QStringLiteral("/.hidden"), "x");
    writeFile(spreadsheetDir() + QStringLiteral("/_%46%49%4c%45_b"), "lower-case digits");
    ASSERT_TRUE(QDir().mkpath(entryFile(QStringLiteral("_FILE_dir"))));

    EXPECT_EQ(runTask(m_store.loadMultipleFiles(QString())), (QList<FileInfo>{{QStringLiteral("a"), 3}}));
}

TEST(FileStoreIdentifierTest, AnIdentifierThatIsNotAllDigitsTouchesNoDirectory)
{
    // The support directory sits one level down, so that even ".." stays inside the temporary one.
    QTemporaryDir outer;
    const QString support = outer.path() + QStringLiteral("/support");
    ASSERT_TRUE(QDir().mkpath(support + QStringLiteral("/12a")));
    writeFile(outer.path() + QStringLiteral("/victim"), "keep");
    writeFile(support + QStringLiteral("/victim"), "keep");
    const QString previous = AppDirs::applicationSupportDir();
    AppDirs::setApplicationSupportDirForTesting(support);
    const QStringList before = tree(outer.path());
    for (const QString &id : {QString(), QStringLiteral(".."), QStringLiteral("."), QStringLiteral("../1"),
             QStringLiteral("12a"), QStringLiteral("1/2"), QStringLiteral("-1"), QStringLiteral(" 12"),
             QStringLiteral("12\n"), QStringLiteral("١٢"), QStringLiteral("victim")}) {
        SCOPED_TRACE(id.toStdString());
        FileStore store(id);
        EXPECT_THROW(runTask(store.clear()), FilesStoreException);
        EXPECT_THROW(runTask(store.saveFile(QStringLiteral("f"), QByteArray("x"))), FilesStoreException);
        EXPECT_THROW(runTask(store.saveSheetUpdate(record(QStringLiteral("A")))), FilesStoreException);
        EXPECT_THROW(runTask(store.loadSheetUpdates()), FilesStoreException);
        EXPECT_THROW(runTask(store.loadSheetFile(QStringLiteral("S"))), FilesStoreException);
        EXPECT_THROW(runTask(store.loadMultipleFiles(QString())), FilesStoreException);
    }
    AppDirs::setApplicationSupportDirForTesting(previous);
    EXPECT_EQ(tree(outer.path()), before);
}

TEST_F(FileStoreTest, FileSystemFailuresReachTheCaller)
{
    // A directory where an entry's file should be.
    runTask(m_store.loadMultipleFiles(QString()));
    ASSERT_TRUE(QDir().mkpath(entryFile(QStringLiteral("_FILE_blocked"))));
    EXPECT_THROW(runTask(m_store.saveFile(QStringLiteral("blocked"), QByteArray("x"))), FilesStoreException);
    EXPECT_THROW(runTask(m_store.loadFile(QStringLiteral("blocked"))), FilesStoreException);
    EXPECT_THROW(runTask(m_store.removeFile(QStringLiteral("blocked"))), FilesStoreException);

    ASSERT_TRUE(QDir().mkpath(entryFile(QStringLiteral("_UPDATES"))));
    EXPECT_THROW(runTask(m_store.saveSheetUpdate(record(QStringLiteral("A")))), FilesStoreException);
    // The failure released the journal lock: the next call fails the same way instead of hanging.
    EXPECT_THROW(runTask(m_store.saveAllSheetUpdates({}), std::chrono::seconds(5)), FilesStoreException);

    // A file where the spreadsheet's directory should be.
    writeFile(m_supportDir.path() + QStringLiteral("/77"), "not a directory");
    FileStore blocked(QStringLiteral("77"));
    EXPECT_THROW(runTask(blocked.saveFile(QStringLiteral("f"), QByteArray("x"))), FilesStoreException);
}

TEST_F(FileStoreTest, OverlongNamesAreRefusedBeforeAnythingIsWritten)
{
    // "_FILE_" takes 14 characters once encoded.
    const QString longest(FileStore::kMaxEncodedNameLength - 14, QLatin1Char('a'));
    runTask(m_store.saveFile(longest, QByteArray("x")));
    EXPECT_EQ(runTask(m_store.loadMultipleFiles(QString())), (QList<FileInfo>{{longest, 1}}));

    const QString tooLong = longest + QLatin1Char('a');
    EXPECT_THROW(runTask(m_store.saveFile(tooLong, QByteArray("x"))), FilesStoreException);
    EXPECT_THROW(runTask(m_store.loadFile(tooLong)), FilesStoreException);
    // Each upper-case letter or byte beyond ASCII takes three characters.
    EXPECT_THROW(runTask(m_store.saveSheetFile(QString(80, QLatin1Char('A')), {})), FilesStoreException);
    EXPECT_EQ(QDir(spreadsheetDir()).entryList(QDir::Files).size(), 1);
}

TEST_F(FileStoreTest, ADamagedSheetCopyFailsToLoad)
{
    runTask(m_store.saveSheetFile(QStringLiteral("Clients"), {}));
    writeFile(entryFile(QStringLiteral("_SHEET_Clients")), "[[\"K1\"");
    EXPECT_THROW(runTask(m_store.loadSheetFile(QStringLiteral("Clients"))), JsonParseError);
    writeFile(entryFile(QStringLiteral("_SHEET_Clients")), "[[1]]");
    EXPECT_THROW(runTask(m_store.loadSheetFile(QStringLiteral("Clients"))), JsonTypeError);
    writeFile(entryFile(QStringLiteral("_SHEET_Clients")), "{}");
    EXPECT_THROW(runTask(m_store.loadSheetFile(QStringLiteral("Clients"))), JsonTypeError);
}

TEST_F(FileStoreTest, ClearRemovesTheDirectoryAndTheNextUseMakesItAgain)
{
    runTask(m_store.saveFile(QStringLiteral("_SYNC_1"), QByteArray("x")));
    runTask(m_store.clear());
    EXPECT_FALSE(QFileInfo::exists(spreadsheetDir()));
    EXPECT_EQ(loggedLines().count(QStringLiteral("create ") + spreadsheetDir()), 1);

    runTask(m_store.saveFile(QStringLiteral("_SYNC_2"), QByteArray("y")));
    EXPECT_TRUE(QFileInfo(entryFile(QStringLiteral("_FILE__SYNC_2"))).isFile());
    EXPECT_EQ(loggedLines().count(QStringLiteral("create ") + spreadsheetDir()), 2);
}

TEST_F(FileStoreTest, AJournalInTheWholeArrayFormIsReadOnceThenChangedWhereItChanges)
{
    // Spelled as a person or another version may have written it: converted at the first open.
    const QList<FileUpdate> earlier{record(QStringLiteral("A")), record(QStringLiteral("B")), record(QStringLiteral("C"))};
    QByteArray spelled("[\n");
    for (const FileUpdate &update : earlier)
        spelled += "  " + json::dumpUtf8(update.toJson()) + (update == earlier.last() ? "\n" : ",\n");
    spelled += "]\n";
    runTask(m_store.loadMultipleFiles(QString())); // makes the directory
    writeFile(entryFile(QStringLiteral("_UPDATES")), spelled);

    FileStore store(kSpreadsheetId);
    EXPECT_EQ(keys(runTask(store.loadSheetUpdates())), (QStringList{"A", "B", "C"}));
    const auto read = [this] {
        QFile file(entryFile(QStringLiteral("_UPDATES")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const auto inode = [this] {
        struct stat status {};
        return ::stat(QFile::encodeName(entryFile(QStringLiteral("_UPDATES"))).constData(), &status) == 0 ? status.st_ino
                                                                                                           : ino_t(0);
    };
    QByteArray compact("[");
    for (const FileUpdate &update : earlier)
        compact += json::dumpUtf8(update.toJson()) + (update == earlier.last() ? "]" : ",");
    EXPECT_EQ(read(), compact);

    // An append writes the record over the closing bracket of the same file.
    const ino_t file = inode();
    runTask(store.saveSheetUpdate(record(QStringLiteral("D"))));
    EXPECT_EQ(inode(), file);
    EXPECT_EQ(read(), compact.chopped(1) + ',' + json::dumpUtf8(record(QStringLiteral("D")).toJson()) + ']');

    // A removal moves the head and blanks the record: the file keeps its size and reads as the
    // records left, here and in the next store over it.
    const qsizetype size = read().size();
    runTask(store.removeSheetUpdate());
    EXPECT_EQ(inode(), file);
    EXPECT_EQ(read().size(), size);
    EXPECT_EQ(json::parse(read()).size(), 3u);
    EXPECT_EQ(keys(runTask(FileStore(kSpreadsheetId).loadSheetUpdates())), (QStringList{"B", "C", "D"}));

    // Once the blanks outgrow the records (and 64 KiB), the file is written again without them.
    // The old file is held open so that its inode number cannot be handed to the new one.
    QFile old(entryFile(QStringLiteral("_UPDATES")));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    qsizetype appended = 0;
    for (int i = 0; i < 1500; ++i) {
        const FileUpdate update = record(QStringLiteral("E%1").arg(i));
        appended += json::dumpUtf8(update.toJson()).size() + 1;
        runTask(store.saveSheetUpdate(update));
    }
    ASSERT_GT(appended, 2 * 64 * 1024);
    for (int i = 0; i < 1502; ++i)
        runTask(store.removeSheetUpdate());
    EXPECT_EQ(keys(runTask(store.loadSheetUpdates())), (QStringList{"E1499"}));
    EXPECT_NE(inode(), file);
    EXPECT_LT(read().size(), 64 * 1024 + json::dumpUtf8(record(QStringLiteral("E1499")).toJson()).size() + 2);
    EXPECT_EQ(json::parse(read()).size(), 1u);
    EXPECT_EQ(keys(runTask(FileStore(kSpreadsheetId).loadSheetUpdates())), (QStringList{"E1499"}));
}

TEST_F(FileStoreTest, RecordsKeptThroughARewriteKeepTheirBytesAsTheFileSpelledThem)
{
    // Spelled with blanks inside each record, as a person may have written it: only the spaces
    // between records are the store's to change.
    const QList<FileUpdate> earlier{record(QStringLiteral("A")), record(QStringLiteral("B")), record(QStringLiteral("C"))};
    QList<QByteArray> spelled;
    for (const FileUpdate &update : earlier)
        spelled.append(QByteArray(json::parse(json::dumpUtf8(update.toJson())).dump(1).c_str()));
    runTask(m_store.loadMultipleFiles(QString())); // makes the directory
    writeFile(entryFile(QStringLiteral("_UPDATES")), '[' + spelled.join(',') + ']');
    const auto read = [this] {
        QFile file(entryFile(QStringLiteral("_UPDATES")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    FileStore store(kSpreadsheetId);
    runTask(store.markSheetUpdatesSent(2));
    // The records not sent are replaced: the sent ones stay, byte for byte, before the new ones.
    runTask(store.saveAllSheetUpdates({record(QStringLiteral("D")), record(QStringLiteral("E"))}));
    const QByteArray d = json::dumpUtf8(record(QStringLiteral("D")).toJson());
    const QByteArray e = json::dumpUtf8(record(QStringLiteral("E")).toJson());
    EXPECT_EQ(json::parse(read()), json::parse('[' + spelled.at(0) + ',' + spelled.at(1) + ',' + d + ',' + e + ']'));
    EXPECT_TRUE(read().contains(spelled.at(0) + ',' + spelled.at(1) + ',' + d + ',' + e + ']'));
    // The first record not sent leaves while records are sent: the same again without it.
    runTask(store.removeSheetUpdate());
    EXPECT_TRUE(read().contains(spelled.at(0) + ',' + spelled.at(1) + ',' + e + ']'));

    const JournalState journal = runTask(FileStore(kSpreadsheetId).loadJournal());
    EXPECT_EQ(keys(journal.records), (QStringList{"A", "B", "E"}));
    EXPECT_EQ(journal.sent, 2);
    EXPECT_EQ(keys(runTask(FileStore(kSpreadsheetId).loadSheetUpdates())), (QStringList{"E"}));
}

// The media store keeps a files store of its own over the spreadsheet's folder. Its first
// operation comes while the owner is between writing a sheet copy beside its entry and declaring
// it valid in the journal's side file: the copy must still be there for the owner to put in place.
TEST_F(FileStoreTest, AGuestOverTheFolderLeavesTheCopyTheOwnerIsWritingAlone)
{
    runTask(m_store.saveSheetFile(QStringLiteral("Clients"), {{QStringLiteral("c1")}}));
    runTask(m_store.saveSheetUpdate(record(QStringLiteral("c2"))));
    runTask(m_store.markSheetUpdatesSent(1));
    // What the owner's commit of the sent record writes first.
    const QString pending = entryFile(QStringLiteral("_SHEET_Clients")) + QStringLiteral(".pending");
    writeFile(pending, QByteArray("c1\nc2\n"));

    FileStore media(kSpreadsheetId, FileStore::FolderRole::guest);
    EXPECT_EQ(runTask(media.loadFile(QStringLiteral("_SYNC_1"))), std::nullopt);
    EXPECT_TRUE(runTask(media.loadMultipleFiles(QStringLiteral("_SYNC_"))).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(pending));

    // An owner that starts over the folder (the next run) deals with it: never declared valid, it goes.
    FileStore nextRun(kSpreadsheetId);
    EXPECT_EQ(runTask(nextRun.loadFile(QStringLiteral("_SYNC_1"))), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(pending));
    EXPECT_EQ(runTask(nextRun.loadSheetFile(QStringLiteral("Clients"))), (QList<QStringList>{{QStringLiteral("c1")}}));
}

// The side file beside the journal holds nothing readable (a write torn as the file was made, or a
// damaged disk block): the journal is still read, whole, as it reads before its first side write.
TEST_F(FileStoreTest, AJournalWhoseSideFileIsDamagedIsReadWholeWithoutIt)
{
    for (const QByteArray &damage : {QByteArray(10, '\0'), QByteArray("TJ2 7 1"), QByteArray(200, 'x')}) {
        SCOPED_TRACE(damage.toStdString());
        ScopedSupportDir supportDir;
        {
            FileStore store(kSpreadsheetId);
            for (const char *key : {"A", "B", "C"})
                runTask(store.saveSheetUpdate(record(QString::fromLatin1(key))));
            runTask(store.markSheetUpdatesSent(1));
        }
        const QString journalPath = supportDir.spreadsheetDir(kSpreadsheetId) + QLatin1Char('/')
                                    + FileStore::encodeEntryName(QStringLiteral("_UPDATES"));
        ASSERT_TRUE(QFileInfo::exists(JournalFile::sidePath(journalPath)));
        writeFile(JournalFile::sidePath(journalPath), damage);

        FileStore next(kSpreadsheetId);
        const JournalState journal = runTask(next.loadJournal());
        EXPECT_EQ(keys(journal.records), (QStringList{"A", "B", "C"}));
        EXPECT_EQ(journal.sent, 0);
        // Any of them may have been sent before the head was lost.
        EXPECT_EQ(journal.unsure, 3);
        // It goes on from there, and the next run reads what it did, the doubt included.
        runTask(next.removeSheetUpdate());
        EXPECT_EQ(keys(runTask(FileStore(kSpreadsheetId).loadSheetUpdates())), (QStringList{"B", "C"}));
        EXPECT_EQ(runTask(FileStore(kSpreadsheetId).loadJournal()).unsure, 2);
        // Records appended since are sure; the doubtful ones leave the doubt with them.
        runTask(next.saveSheetUpdate(record(QStringLiteral("D"))));
        runTask(next.markSheetUpdatesSent(1));
        JournalState reread = runTask(FileStore(kSpreadsheetId).loadJournal());
        EXPECT_EQ(keys(reread.records), (QStringList{"B", "C", "D"}));
        EXPECT_EQ(reread.sent, 1);
        EXPECT_EQ(reread.unsure, 2);
        runTask(next.dropSentSheetUpdates(1, {}));
        runTask(next.saveAllSheetUpdates({record(QStringLiteral("C")), record(QStringLiteral("D"))}));
        EXPECT_EQ(runTask(FileStore(kSpreadsheetId).loadJournal()).unsure, 1);
        runTask(next.removeSheetUpdate());
        reread = runTask(FileStore(kSpreadsheetId).loadJournal());
        EXPECT_EQ(keys(reread.records), (QStringList{"D"}));
        EXPECT_EQ(reread.unsure, 0);
    }
}

// The first append after a start finds room for it in the list of the records read: moving
// every waiting record into a larger list would lie on the way of the first write. Read whole (no
// side file yet) and from the head the side file gives; the appends past the room still land.
TEST_F(FileStoreTest, TheFirstAppendAfterAStartLeavesTheRecordsReadWhereTheyAre)
{
    for (const bool withSide : {false, true}) {
        SCOPED_TRACE(withSide ? "read from the side file's head" : "read whole");
        ScopedSupportDir supportDir;
        QStringList expected;
        {
            FileStore store(kSpreadsheetId);
            QList<FileUpdate> records;
            for (int i = 0; i < 100; ++i)
                records.append(record(QStringLiteral("R%1").arg(i)));
            runTask(store.saveAllSheetUpdates(records));
            expected = keys(records);
            if (withSide) {
                runTask(store.markSheetUpdatesSent(1));
                expected.removeFirst();
            }
        }
        const QString journalPath = supportDir.spreadsheetDir(kSpreadsheetId) + QLatin1Char('/')
                                    + FileStore::encodeEntryName(QStringLiteral("_UPDATES"));
        ASSERT_EQ(QFileInfo::exists(JournalFile::sidePath(journalPath)), withSide);

        JournalFile journal;
        ASSERT_EQ(keys(journal.waiting(journalPath)), expected);
        const FileUpdate *const firstRead = journal.waiting(journalPath).constData();
        journal.append(journalPath, {record(QStringLiteral("N0"))});
        expected.append(QStringLiteral("N0"));
        EXPECT_EQ(journal.waiting(journalPath).constData(), firstRead);
        EXPECT_EQ(keys(journal.waiting(journalPath)), expected);

        for (int i = 1; i <= 50; ++i) {
            journal.append(journalPath, {record(QStringLiteral("N%1").arg(i))});
            expected.append(QStringLiteral("N%1").arg(i));
        }
        EXPECT_EQ(keys(journal.waiting(journalPath)), expected);
        EXPECT_EQ(keys(runTask(FileStore(kSpreadsheetId).loadSheetUpdates())), expected);
    }
}

namespace {

struct TornSideWrite : std::runtime_error {
    TornSideWrite()
        : std::runtime_error("the process died in the side write")
    {
    }
};

// Every side write of this scope, until the one torn: the first half of its text reaches the
// file, then the process "dies" (the operation fails and its store is not used again).
class ScopedTornSideWrite {
public:
    explicit ScopedTornSideWrite(int tornWrite)
    {
        auto count = std::make_shared<int>(0);
        JournalFile::setSideWriteHookForTesting([tornWrite, count](const QString &path, qint64 at, const QByteArray &block) {
            if (++*count != tornWrite)
                return;
            QFile file(path);
            if (file.open(QIODevice::ReadWrite) && file.seek(at))
                file.write(block.left(block.trimmed().size() / 2));
            throw TornSideWrite();
        });
    }
    ~ScopedTornSideWrite() { JournalFile::setSideWriteHookForTesting({}); }
    ScopedTornSideWrite(const ScopedTornSideWrite &) = delete;
    ScopedTornSideWrite &operator=(const ScopedTornSideWrite &) = delete;
};

struct TornCase {
    const char *name;
    // Run in order over a journal of A, B and C; the side write numbered `torn` is torn.
    std::function<QCoro::Task<>(FileStore &)> operations;
    int torn;
    // The journal the next run reads: the state before the torn write.
    QStringList keys;
    int sent;
};

QCoro::Task<> markOneThenOne(FileStore &store)
{
    co_await store.markSheetUpdatesSent(1);
    co_await store.markSheetUpdatesSent(1);
}

QCoro::Task<> removeTwo(FileStore &store)
{
    co_await store.removeSheetUpdate();
    co_await store.removeSheetUpdate();
}

QCoro::Task<> markThenDrop(FileStore &store)
{
    co_await store.markSheetUpdatesSent(2);
    // Named before the co_await: g++ 12 mishandles a braced list made inside the expression.
    QList<AbstractFilesStore::SheetCopy> copies;
    copies.append({QStringLiteral("Clients"), {{QStringLiteral("A")}}});
    co_await store.dropSentSheetUpdates(1, copies);
}

} // namespace

// A crash (a power loss) in the middle of a write of the side file: the slot it wrote is spoiled,
// the other one holds the state before it, which the journal file still matches.
TEST_F(FileStoreTest, ASideWriteTornByACrashLeavesTheJournalAsItWasBeforeThatWrite)
{
    const TornCase cases[] = {
        {"the first mark, as the side file is made", markOneThenOne, 1, {"A", "B", "C"}, 0},
        {"a later mark", markOneThenOne, 2, {"A", "B", "C"}, 1},
        {"the first removal, as the side file is made", removeTwo, 1, {"A", "B", "C"}, 0},
        {"a later removal", removeTwo, 2, {"B", "C"}, 0},
        {"the drop of a sent record with its copy", markThenDrop, 2, {"A", "B", "C"}, 2},
        {"the copy put in place after the drop", markThenDrop, 3, {"B", "C"}, 1},
    };
    for (const TornCase &each : cases) {
        SCOPED_TRACE(each.name);
        ScopedSupportDir supportDir;
        {
            FileStore store(kSpreadsheetId);
            for (const char *key : {"A", "B", "C"})
                runTask(store.saveSheetUpdate(record(QString::fromLatin1(key))));
            const ScopedTornSideWrite tear(each.torn);
            EXPECT_THROW(runTask(each.operations(store)), TornSideWrite);
        }
        FileStore next(kSpreadsheetId);
        const JournalState journal = runTask(next.loadJournal());
        EXPECT_EQ(keys(journal.records), each.keys);
        EXPECT_EQ(journal.sent, each.sent);
        // The copy is in place exactly when the drop stands.
        const std::optional<SheetMatrix> copy = runTask(next.loadSheetFile(QStringLiteral("Clients")));
        EXPECT_EQ(copy.has_value(), each.keys.size() == 2 && each.torn == 3);
    }
}
