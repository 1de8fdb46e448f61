// The behaviour that every local files store shares, run against the disk store and the
// in-memory one.

#include "store/files/files_store_test_support.h"
#include "store/files/journal_state.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"
#include "utils/json.h"
#include "utils/text_blocks.h"

#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kSpreadsheetId = QStringLiteral("4242");

template <typename Store>
class FilesStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::resetForTesting();
        if constexpr (std::is_same_v<Store, FileStore>)
            m_store = std::make_unique<FileStore>(kSpreadsheetId);
        else
            m_store = std::make_unique<WebFilesStore>();
    }

    Store &store() { return *m_store; }
    static constexpr bool onDisk() { return std::is_same_v<Store, FileStore>; }

    QString journalPath() const
    {
        return m_supportDir.spreadsheetDir(kSpreadsheetId) + QLatin1Char('/') + FileStore::encodeEntryName(QStringLiteral("_UPDATES"));
    }

    // The journal as stored, none when there is no journal entry.
    std::optional<QByteArray> rawJournal()
    {
        if constexpr (onDisk()) {
            QFile file(journalPath());
            if (!file.open(QIODevice::ReadOnly))
                return std::nullopt;
            return file.readAll();
        } else {
            return FilesStoreTestAccess::rawEntry(store(), QStringLiteral("_UPDATES"));
        }
    }

    void setRawJournal(const QByteArray &content)
    {
        if constexpr (onDisk()) {
            runTask(store().loadMultipleFiles(QString())); // makes the directory
            QFile file(journalPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
        } else {
            FilesStoreTestAccess::setRawEntry(store(), QStringLiteral("_UPDATES"), content);
        }
    }

    QStringList journalKeys() { return keys(runTask(store().loadSheetUpdates())); }

    ScopedSupportDir m_supportDir;
    std::unique_ptr<Store> m_store;
};

using Implementations = ::testing::Types<FileStore, WebFilesStore>;
TYPED_TEST_SUITE(FilesStoreTest, Implementations);

QStringList sortedNames(const QList<FileInfo> &files)
{
    QStringList names;
    for (const FileInfo &file : files)
        names.append(file.name);
    names.sort();
    return names;
}

} // namespace

TYPED_TEST(FilesStoreTest, FreshStoreHoldsNothing)
{
    auto &store = this->store();
    EXPECT_TRUE(runTask(store.loadSheetUpdates()).isEmpty());
    EXPECT_FALSE(runTask(store.loadSheetFile(QStringLiteral("Clients"))));
    EXPECT_FALSE(runTask(store.loadFile(QStringLiteral("_LOCAL_Clients_abc123"))));
    EXPECT_TRUE(runTask(store.loadMultipleFiles(QString())).isEmpty());
}

TYPED_TEST(FilesStoreTest, AppendsRemovalAndReplacementWorkOnTheWholeJournal)
{
    auto &store = this->store();
    runTask(store.saveSheetUpdate(record(QStringLiteral("A"))));
    runTask(store.saveSheetUpdate(record(QStringLiteral("B"))));
    runTask(store.removeSheetUpdate());
    EXPECT_EQ(this->journalKeys(), QStringList{QStringLiteral("B")});

    runTask(store.saveMultipleSheetUpdates({record(QStringLiteral("C")), record(QStringLiteral("D"))}));
    runTask(store.saveMultipleSheetUpdates({}));
    EXPECT_EQ(this->journalKeys(), (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}));

    runTask(store.saveAllSheetUpdates({record(QStringLiteral("E"))}));
    EXPECT_EQ(this->journalKeys(), QStringList{QStringLiteral("E")});

    // Each load is a list of its own: changing one changes neither the journal nor another load.
    QList<FileUpdate> loaded = runTask(store.loadSheetUpdates());
    loaded.clear();
    EXPECT_EQ(this->journalKeys(), QStringList{QStringLiteral("E")});
}

// A list of the records waiting is known to continue an earlier one by its stamp alone: the
// generation stays and the numbers follow while records are only appended and dropped at the head;
// any other change gives another generation.
TYPED_TEST(FilesStoreTest, WaitingRecordsKeepTheirNumbersUntilTheJournalChangesOtherwise)
{
    auto &store = this->store();
    runTask(store.saveMultipleSheetUpdates({record(QStringLiteral("A")), record(QStringLiteral("B"))}));
    AbstractFilesStore::WaitingRecords last = runTask(store.loadWaitingRecords());
    ASSERT_NE(last.stamp.generation, 0u);
    EXPECT_EQ(keys(last.records), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));

    struct Step {
        const char *name;
        std::function<void()> change;
        QStringList waiting;
        // The same generation, and by how much the first number moved; or another generation.
        bool sameGeneration;
        qint64 moved;
    };
    const Step steps[] = {
        {"an append", [&] { runTask(store.saveSheetUpdate(record(QStringLiteral("C")))); }, {"A", "B", "C"}, true, 0},
        {"the oldest marked sent", [&] { runTask(store.markSheetUpdatesSent(1)); }, {"B", "C"}, true, 1},
        {"the sent one dropped", [&] { runTask(store.dropSentSheetUpdates(1, {})); }, {"B", "C"}, true, 0},
        {"the oldest removed", [&] { runTask(store.removeSheetUpdate()); }, {"C"}, true, 1},
        {"one marked sent, one appended",
         [&] {
             runTask(store.markSheetUpdatesSent(1));
             runTask(store.saveMultipleSheetUpdates({record(QStringLiteral("D")), record(QStringLiteral("E"))}));
         },
         {"D", "E"}, true, 1},
        {"the oldest waiting removed behind a sent one", [&] { runTask(store.removeSheetUpdate()); }, {"E"}, false, 0},
        {"the sent one dropped again", [&] { runTask(store.dropSentSheetUpdates(1, {})); }, {"E"}, true, 0},
        {"the records replaced", [&] { runTask(store.saveAllSheetUpdates({record(QStringLiteral("E"))})); }, {"E"},
         false, 0},
        {"another writer's journal, its text the same but one record",
         [&] {
             QByteArray text = *this->rawJournal();
             text.replace("\\\"E\\\"", "\\\"F\\\"");
             text.replace("Client E", "Client F");
             this->setRawJournal(text);
         },
         {"F"}, false, 0},
        {"a clear, then an append",
         [&] {
             runTask(store.clear());
             runTask(store.saveSheetUpdate(record(QStringLiteral("F"))));
         },
         {"F"}, false, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const AbstractFilesStore::WaitingRecords now = runTask(store.loadWaitingRecords());
        EXPECT_EQ(keys(now.records), step.waiting);
        EXPECT_EQ(keys(now.records), this->journalKeys());
        ASSERT_NE(now.stamp.generation, 0u);
        EXPECT_EQ(now.stamp.generation == last.stamp.generation, step.sameGeneration);
        if (step.sameGeneration) {
            EXPECT_EQ(now.stamp.firstNumber - last.stamp.firstNumber, step.moved);
        }
        last = now;
    }
}

// The sending's one exchange per record: the oldest record checked, marked sent with the records
// the count takes, and the records left as the journal now holds them.
TYPED_TEST(FilesStoreTest, TheOldestRecordIsMarkedSentOnlyWhenItIsTheOneGiven)
{
    const auto takes = [](qsizetype n) {
        return AbstractFilesStore::SentCount([n](const QList<FileUpdate> &) { return n; });
    };
    struct Case {
        const char *name;
        QList<FileUpdate> journal;
        FileUpdate oldest;
        qsizetype count;
        bool closed;
        QStringList marked;
        QStringList waiting;
    };
    const QList<FileUpdate> abc = {record(QStringLiteral("A")), record(QStringLiteral("B")), record(QStringLiteral("C"))};
    const Case cases[] = {
        {"the oldest", abc, record(QStringLiteral("A")), 1, false, {"A"}, {"B", "C"}},
        {"the oldest and the one behind it", abc, record(QStringLiteral("A")), 2, false, {"A", "B"}, {"C"}},
        {"another record than the oldest", abc, record(QStringLiteral("B")), 1, false, {}, {"A", "B", "C"}},
        {"the oldest, changed since", abc, record(QStringLiteral("A"), QStringLiteral("modify")), 1, false, {},
         {"A", "B", "C"}},
        {"an empty journal", {}, record(QStringLiteral("A")), 1, false, {}, {}},
        {"the oldest of a closed store", abc, record(QStringLiteral("A")), 1, true, {"A"}, {"A", "B", "C"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A store of its own over an empty folder.
        runTask(this->store().clear());
        this->SetUp();
        auto &store = this->store();
        runTask(store.saveAllSheetUpdates(c.journal));
        if (c.closed)
            store.close();
        const AbstractFilesStore::OldestMarked marked = runTask(store.markOldestSent(c.oldest, takes(c.count)));
        if (marked.left) {
            EXPECT_EQ(store.journalCalls(), marked.call);
        }
        EXPECT_EQ(marked.found, !c.marked.isEmpty());
        EXPECT_EQ(keys(marked.marked), c.marked);
        EXPECT_EQ(this->journalKeys(), c.waiting);
        const JournalState journal = runTask(store.loadJournal());
        EXPECT_EQ(journal.sent, c.closed ? 0 : c.marked.size());
        if (marked.left) {
            // Given with the mark: what a read right after it gives, as long as nothing was called.
            EXPECT_EQ(keys(marked.left->records), c.waiting);
            EXPECT_NE(store.journalCalls(), marked.call);
            AbstractFilesStore::WaitingRecords read = runTask(store.loadWaitingRecords());
            EXPECT_EQ(read.stamp.generation, marked.left->stamp.generation);
            EXPECT_EQ(read.stamp.firstNumber, marked.left->stamp.firstNumber);
        }
    }
}

// What an operation gives is the journal's only while no other operation was called.
TYPED_TEST(FilesStoreTest, EveryJournalOperationIsCountedAsItIsCalled)
{
    auto &store = this->store();
    ASSERT_TRUE(store.journalCalls());
    quint64 before = 0;
    // Counted at the call, before the operation gets the journal, and once only.
    const auto calledThenRun = [&](auto task) {
        EXPECT_EQ(*store.journalCalls(), before + 1);
        runTask(std::move(task));
        EXPECT_EQ(*store.journalCalls(), before + 1);
    };
    const std::function<void()> operations[] = {
        [&] { calledThenRun(store.loadSheetUpdates()); },
        [&] { calledThenRun(store.loadWaitingRecords()); },
        [&] { calledThenRun(store.loadJournal()); },
        [&] { calledThenRun(store.saveSheetUpdate(record(QStringLiteral("A")))); },
        [&] { calledThenRun(store.saveMultipleSheetUpdates({record(QStringLiteral("B"))})); },
        [&] { calledThenRun(store.saveAllSheetUpdates({record(QStringLiteral("C")), record(QStringLiteral("D"))})); },
        [&] { calledThenRun(store.removeSheetUpdate()); },
        [&] { calledThenRun(store.markSheetUpdatesSent(1)); },
        [&] { calledThenRun(store.dropSentSheetUpdates(1, {})); },
        [&] {
            calledThenRun(store.markOldestSent(record(QStringLiteral("D")),
                                               [](const QList<FileUpdate> &) { return qsizetype(1); }));
        },
        [&] { calledThenRun(store.clear()); },
    };
    for (std::size_t i = 0; i < std::size(operations); ++i) {
        SCOPED_TRACE(i);
        before = *store.journalCalls();
        operations[i]();
    }
}

TYPED_TEST(FilesStoreTest, AppendsStartedTogetherKeepTheirCallOrder)
{
    auto &store = this->store();
    std::vector<QCoro::Task<>> appends;
    for (const char *key : {"A", "B", "C"})
        appends.push_back(store.saveSheetUpdate(record(QString::fromLatin1(key))));
    runTask(awaitAll(std::move(appends)));
    EXPECT_EQ(this->journalKeys(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
}

TYPED_TEST(FilesStoreTest, JournalOperationsWaitForTheLockAndRunInCallOrder)
{
    auto &store = this->store();
    runTask(store.saveSheetUpdate(record(QStringLiteral("0"))));
    const std::optional<QByteArray> before = this->rawJournal();

    AsyncMutex::Guard held = runTask(acquire(FilesStoreTestAccess::journalLock(store)));
    std::vector<QCoro::Task<>> writes;
    writes.push_back(store.saveSheetUpdate(record(QStringLiteral("A"))));
    writes.push_back(store.removeSheetUpdate());
    writes.push_back(store.saveMultipleSheetUpdates({record(QStringLiteral("B")), record(QStringLiteral("C"))}));
    QCoro::Task<QList<FileUpdate>> load = store.loadSheetUpdates();
    writes.push_back(store.removeSheetUpdate());
    writes.push_back(store.saveSheetUpdate(record(QStringLiteral("D"))));

    // Nothing may touch the journal while someone else holds it.
    QCoreApplication::processEvents();
    EXPECT_EQ(this->rawJournal(), before);
    for (const auto &write : writes)
        EXPECT_FALSE(write.isReady());

    held.release();
    runTask(awaitAll(std::move(writes)));
    EXPECT_EQ(keys(runTask(std::move(load))), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_EQ(this->journalKeys(), (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}));
}

TYPED_TEST(FilesStoreTest, RemovalFromAnEmptyJournalFailsAndWritesNothing)
{
    auto &store = this->store();
    EXPECT_THROW(runTask(store.removeSheetUpdate()), std::out_of_range);
    EXPECT_FALSE(this->rawJournal());

    runTask(store.saveAllSheetUpdates({}));
    EXPECT_EQ(this->rawJournal(), QByteArray("[]"));
    EXPECT_TRUE(runTask(store.loadSheetUpdates()).isEmpty());
    EXPECT_THROW(runTask(store.removeSheetUpdate()), std::out_of_range);
    EXPECT_EQ(this->rawJournal(), QByteArray("[]"));

    // The failure released the lock.
    runTask(store.saveSheetUpdate(record(QStringLiteral("A"))), std::chrono::seconds(5));
    EXPECT_EQ(this->journalKeys(), QStringList{QStringLiteral("A")});
}

TYPED_TEST(FilesStoreTest, AnEmptyJournalEntryReadsAsAnEmptyJournal)
{
    this->setRawJournal(QByteArray());
    auto &store = this->store();
    EXPECT_TRUE(runTask(store.loadSheetUpdates()).isEmpty());
    runTask(store.saveSheetUpdate(record(QStringLiteral("A"))));
    EXPECT_EQ(this->journalKeys(), QStringList{QStringLiteral("A")});
}

// A journal that does not decode (torn text or records of the wrong shape) fails as a damaged
// local file, whose message tells the user what to do; the journal stays as it was.
TYPED_TEST(FilesStoreTest, ADamagedJournalFailsEveryJournalOperationAndStaysAsItWas)
{
    const char *cases[] = {
        "[{\"action\":",
        "{}",
        "[1]",
        R"([{"action":"create","sheetName":"S","datas":"{}"}])",
        R"([{"action":"create","sheetName":"S","datas":"{\"ID\":7}","modifiedFileUrls":"[]"}])",
    };
    const auto damaged = [](const std::function<void()> &operation) {
        try {
            operation();
        } catch (const FilesStoreException &e) {
            return e.kind() == LocalFileException::Kind::damaged;
        }
        return false;
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        const QByteArray content(text);
        this->setRawJournal(content);
        auto &store = this->store();
        EXPECT_TRUE(damaged([&] { runTask(store.loadSheetUpdates()); }));
        EXPECT_TRUE(damaged([&] { runTask(store.saveSheetUpdate(record(QStringLiteral("A")))); }));
        EXPECT_TRUE(damaged([&] { runTask(store.removeSheetUpdate()); }));
        EXPECT_THROW(runTask(store.saveMultipleSheetUpdates({record(QStringLiteral("A"))})), std::runtime_error);
        EXPECT_EQ(this->rawJournal(), content);
    }
    // Replacing the whole journal does not read it, so it mends a damaged one.
    runTask(this->store().saveAllSheetUpdates({record(QStringLiteral("A"))}));
    EXPECT_EQ(this->journalKeys(), QStringList{QStringLiteral("A")});
}

TYPED_TEST(FilesStoreTest, AJournalChangedByAnotherWriterIsReadAsItNowStands)
{
    auto &store = this->store();
    runTask(store.saveSheetUpdate(record(QStringLiteral("A"))));
    EXPECT_EQ(this->journalKeys(), QStringList{QStringLiteral("A")});

    // The same length as what the store wrote, so only the bytes tell the difference.
    QByteArray changed = *this->rawJournal();
    changed.replace("\"ID\\\":\\\"A\\\"", "\"ID\\\":\\\"B\\\"");
    changed.replace("Client A", "Client B");
    ASSERT_NE(changed, *this->rawJournal());
    this->setRawJournal(changed);
    EXPECT_EQ(this->journalKeys(), QStringList{QStringLiteral("B")});
    runTask(store.saveSheetUpdate(record(QStringLiteral("C"))));
    EXPECT_EQ(this->journalKeys(), (QStringList{QStringLiteral("B"), QStringLiteral("C")}));

    this->setRawJournal(QByteArray());
    runTask(store.saveSheetUpdate(record(QStringLiteral("D"))));
    EXPECT_EQ(this->journalKeys(), QStringList{QStringLiteral("D")});
}

TYPED_TEST(FilesStoreTest, AJournalSpelledDifferentlyGrowsAndShrinksAlike)
{
    // Spaces, line breaks, another member order, escapes and brackets inside the texts.
    this->setRawJournal(QByteArray(R"([
  {"action": "create", "sheetName": "S", "datas": "{\"ID\":\"a]},[{\"}", "modifiedFileUrls": "[]"} ,
  { "modifiedFileUrls" : "[\"x\"]", "datas":"{\"ID\":\"b\\\\\\\"\\u00e9\"}", "sheetName":"S\/T", "action":"modify" }
]
)"));
    auto &store = this->store();
    const QStringList read{QStringLiteral("a]},[{"), QStringLiteral("b\\\"é")};
    EXPECT_EQ(this->journalKeys(), read);

    runTask(store.saveSheetUpdate(record(QStringLiteral("c"))));
    EXPECT_EQ(this->journalKeys(), read + QStringList{QStringLiteral("c")});
    runTask(store.removeSheetUpdate());
    const QList<FileUpdate> left = runTask(store.loadSheetUpdates());
    ASSERT_EQ(keys(left), (QStringList{QStringLiteral("b\\\"é"), QStringLiteral("c")}));
    EXPECT_EQ(left.first().sheetName, QStringLiteral("S/T"));
    EXPECT_EQ(left.first().modifiedFileUrls, QStringList{QStringLiteral("x")});
    // What was written is one JSON array again.
    EXPECT_EQ(json::parse(*this->rawJournal()).size(), 2u);
}

TYPED_TEST(FilesStoreTest, RecordsWithQuotesAndLineBreaksReadBackEqual)
{
    FileUpdate update;
    update.action = QStringLiteral("modify");
    update.sheetName = QStringLiteral("Clients \"VIP\"");
    update.datas.insert({QStringLiteral("ID"), QStringLiteral("K\"1\"")});
    update.datas.insert({QStringLiteral("notes"), QStringLiteral("line 1\nline 2\r\n\t\"quoted\" \\ é ✓")});
    update.modifiedFileUrls = {QStringLiteral("_LOCAL_Clients_aB3x9Z"), QStringLiteral("_REMOVE_photo")};
    runTask(this->store().saveSheetUpdate(update));

    const QList<FileUpdate> loaded = runTask(this->store().loadSheetUpdates());
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.first(), update);

    // The stored element keeps the values as a JSON text inside JSON.
    const Json stored = json::parse(*this->rawJournal());
    ASSERT_TRUE(stored.is_array());
    ASSERT_TRUE(stored.at(0).at("datas").is_string());
    const Json datas = json::parse(json::toQString(stored.at(0).at("datas").get<std::string>()));
    EXPECT_EQ(json::toQString(datas.at("notes").get<std::string>()), update.datas.at(QStringLiteral("notes")));
}

TYPED_TEST(FilesStoreTest, SheetCopiesReadBackAndReplaceEachOther)
{
    auto &store = this->store();
    const QList<QStringList> clients{{QStringLiteral("ID"), QStringLiteral("name")},
        {QStringLiteral("K1"), QStringLiteral("Acme \"SA\"\nLyon")}, {QStringLiteral("K2")}};
    const QList<QStringList> grid{{QStringLiteral("sheets")}, {QString(), QStringLiteral("Clients")}};
    runTask(store.saveSheetFile(QStringLiteral("Clients"), clients));
    runTask(store.saveSheetFile(QStringLiteral("META_DATAS"), grid));
    runTask(store.saveSheetFile(QStringLiteral("Empty"), {}));
    EXPECT_EQ(runTask(store.loadSheetFile(QStringLiteral("Clients"))), clients);
    EXPECT_EQ(runTask(store.loadSheetFile(QStringLiteral("META_DATAS"))), grid);
    EXPECT_EQ(runTask(store.loadSheetFile(QStringLiteral("Empty"))), QList<QStringList>());

    runTask(store.saveSheetFile(QStringLiteral("Clients"), {{QStringLiteral("K3")}}));
    EXPECT_EQ(runTask(store.loadSheetFile(QStringLiteral("Clients"))), (QList<QStringList>{{QStringLiteral("K3")}}));
    // Sheet copies are not byte entries, and the journal is apart.
    EXPECT_TRUE(runTask(store.loadMultipleFiles(QString())).isEmpty());
    EXPECT_TRUE(runTask(store.loadSheetUpdates()).isEmpty());
}

TYPED_TEST(FilesStoreTest, ACopyReadBackSharesTheRepeatedTextsOfAColumnAndChangesNone)
{
    // A key column of distinct texts, a status column of two, a column whose texts repeat only
    // after many distinct ones, a text met in two columns, and rows short of or beyond the others.
    const auto text = [](const char *latin1) { return QString::fromLatin1(latin1); }; // a string of its own
    QList<QStringList> rows;
    for (int i = 0; i < 3000; ++i) {
        QStringList row{QStringLiteral("K%1").arg(i), text(i % 3 ? "open" : "done"),
                        QStringLiteral("N%1").arg(i % 2000), text("open")};
        if (i % 500 == 7)
            row.removeLast();
        if (i % 700 == 9)
            row.append(QStringLiteral("extra"));
        rows.append(row);
    }
    rows.append(QStringList());
    rows.append(QStringList{QString(), QString()});
    runTask(this->store().saveSheetFile(QStringLiteral("Items"), rows));

    const QList<QStringList> read = runTask(this->store().loadSheetFile(QStringLiteral("Items"))).value().toLists();
    ASSERT_EQ(read, rows);
    // One string per distinct status, whichever row holds it.
    EXPECT_EQ(read.at(1).at(1).constData(), read.at(2998).at(1).constData());
    EXPECT_EQ(read.at(0).at(1).constData(), read.at(2997).at(1).constData());
    EXPECT_EQ(read.at(1).at(3).constData(), read.at(2999).at(3).constData());
    // Reading again gives the same rows.
    EXPECT_EQ(runTask(this->store().loadSheetFile(QStringLiteral("Items"))).value(), rows);
}

TEST(SheetCopyFormat, IsWrittenByteForByteAsTheJsonLibraryWritesItAndReadsBackEqual)
{
    // Copies written by earlier versions and by this one must stay alike: every cell text that
    // needs care, and rows of every length.
    const QChar lone = QChar(0xD83D); // surrogates without their pair
    const QChar loneLow = QChar(0xDE00);
    const QList<QStringList> rows{
        {QStringLiteral("plain"), QString(), QStringLiteral("")},
        {QStringLiteral("quote \" and back\\slash"), QStringLiteral("line\nbreak\r\ttab\bbell\f")},
        {QString(QChar(0x01)) + QChar(0x1F) + QChar(0x7F) + QStringLiteral("/"), QStringLiteral("\"")},
        {QStringLiteral("été ✓ 日本"), QStringLiteral("emoji \U0001F600 end"), QStringLiteral("\\")},
        {QStringLiteral("lone ") + lone + QStringLiteral(" mid"), QString(lone), QStringLiteral("end ") + lone,
         QString(lone) + QChar(u'"'), QString(loneLow) + lone + lone + loneLow + QStringLiteral("\U0001F600")},
        {},
        {QStringLiteral("K3")},
    };
    for (const QList<QStringList> &sheet : {rows, QList<QStringList>()}) {
        WebFilesStore store;
        runTask(store.saveSheetFile(QStringLiteral("Items"), sheet));
        Json reference = Json::array();
        for (const QStringList &row : sheet)
            reference.push_back(json::fromStringList(row));
        EXPECT_EQ(FilesStoreTestAccess::rawEntry(store, QStringLiteral("_SHEET_Items")).value_or(QByteArray()),
                  json::dumpUtf8(reference));
    }
    WebFilesStore store;
    QList<QStringList> readable = rows;
    readable.remove(4); // a lone surrogate cannot come back as it was
    runTask(store.saveSheetFile(QStringLiteral("Items"), readable));
    EXPECT_EQ(runTask(store.loadSheetFile(QStringLiteral("Items"))), readable);
}

// The disk store writes a copy in pieces as it encodes it: the pieces, put together, are the whole
// text byte for byte, whatever falls at a piece's end (a character of several bytes, a pair of
// surrogates, an escape, a text longer than the piece), and no piece is larger than asked.
TEST(SheetCopyFormat, WrittenInPiecesIsTheWholeTextByteForByte)
{
    QString longMixed;
    for (int i = 0; i < 40; ++i)
        longMixed += QStringLiteral("é✓\U0001F600\"\n日a");
    const QChar lone = QChar(0xD83D);
    const QList<QStringList> copies[] = {
        {},
        {{}},
        {{QStringLiteral("K1")}},
        {{QStringLiteral("K1"), QString(), QStringLiteral("x")}, {}, {QStringLiteral("K3")},
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")}},
        {{QStringLiteral("été ✓ 日本"), QStringLiteral("\U0001F600\U0001F600\U0001F600\U0001F600")},
         {QStringLiteral("ééééééééééééééééééééééééééééééééééééé")}},
        {{QStringLiteral("\"\\\n\r\t\b\f") + QChar(0x01) + QChar(0x1F) + QStringLiteral("\"\"\"\"\"\"\"\"")},
         {QString(QChar(0x02)).repeated(30)}},
        {{longMixed, QStringLiteral("after")}, {QString(3000, QChar(u'x'))}},
        {{QStringLiteral("lone ") + lone + QStringLiteral(" mid") + lone, QString(lone).repeated(20)}},
        // The text's last characters, of every width, written into the last bytes of its room.
        {{QStringLiteral("ends éééé")}}, {{QStringLiteral("ends ✓a")}}, {{QStringLiteral("ends \U0001F600\U0001F600")}},
        {{QStringLiteral("a"), QString(50, QChar(u'x')) + QStringLiteral("é日\U0001F600本")}},
    };
    std::vector<qsizetype> pieces;
    for (qsizetype piece = 16; piece <= 48; ++piece)
        pieces.push_back(piece);
    pieces.push_back(1000);
    pieces.push_back(1 << 20);
    for (const QList<QStringList> &rows : copies) {
        const QByteArray whole = FilesStoreTestAccess::encodeSheetRows(rows);
        Json reference = Json::array();
        for (const QStringList &row : rows)
            reference.push_back(json::fromStringList(row));
        ASSERT_EQ(whole, json::dumpUtf8(reference));
        for (const qsizetype piece : pieces) {
            QByteArray joined;
            bool oversized = false;
            FilesStoreTestAccess::writeSheetRows(rows, piece, [&](QByteArrayView bytes) {
                oversized = oversized || bytes.isEmpty() || bytes.size() > piece;
                joined.append(bytes);
            });
            EXPECT_EQ(joined, whole) << "piece " << piece << ": " << whole.left(80).toStdString();
            EXPECT_FALSE(oversized) << "piece " << piece << ": " << whole.left(80).toStdString();
        }
    }
}

// A sheet copy's rows, or the failure's type and text, the way a document of its values reads them.
std::variant<QList<QStringList>, std::pair<std::string, QString>> readAsADocument(const QByteArray &text)
{
    try {
        const Json array = json::parse(text);
        if (!array.is_array())
            throw JsonTypeError(QStringLiteral("Type error: a sheet copy should hold an array, found %1")
                                    .arg(QString::fromLatin1(array.type_name())));
        QList<QStringList> rows;
        for (const Json &row : array)
            rows.append(json::asStringList(row, "sheet row"));
        return rows;
    } catch (const JsonTypeError &error) {
        return std::pair(std::string("type"), QString::fromUtf8(error.what()));
    } catch (const JsonParseError &error) {
        return std::pair(std::string("parse"), QString::fromUtf8(error.what()));
    }
}

std::variant<QList<QStringList>, std::pair<std::string, QString>> readAsACopy(const QByteArray &text)
{
    try {
        return FilesStoreTestAccess::decodeSheetRows(text);
    } catch (const JsonTypeError &error) {
        return std::pair(std::string("type"), QString::fromUtf8(error.what()));
    } catch (const JsonParseError &error) {
        return std::pair(std::string("parse"), QString::fromUtf8(error.what()));
    }
}

TEST(SheetCopyFormat, IsReadAsADocumentOfItsValuesReadItAndFailsAsItFailed)
{
    const char *texts[] = {
        R"([])",
        R"([[],["a"],["b","c",""]])",
        R"([["quote \" back\\ \n \u00e9t\u00e9 \ud83d\ude00", "été ✓"]])",
        R"( [ [ "spaced" ] , [ ] ] )",
        // The wrong types, at every depth, the first in the text's order named.
        R"({"a":[]})", R"("text")", R"(12)", R"(null)", R"(true)",
        R"([["a"],"row as text"])", R"([["a"],{"k":"v"}])", R"([3])", R"([null,["a"]])",
        R"([["a",1]])", R"([["a",["nested"]]])", R"([["a",{"k":1}]])", R"([["a",null,2]])",
        R"([["a",false],7])",
        // Malformed texts fail as such, before any type is looked at.
        R"()", R"([)", R"([["a"])", R"([["a"]]])", R"({"a":[)", R"([["a",]])", R"([["a"] x])",
        R"([["a",1], ["b")", R"(["\x"])",
    };
    for (const char *text : texts) {
        const QByteArray bytes(text);
        EXPECT_EQ(readAsACopy(bytes), readAsADocument(bytes)) << text;
    }
}

// Read straight from its bytes, a copy takes and refuses exactly the texts the JSON library does:
// every form of UTF-8 sequence at its limits, control characters, every escape.
TEST(SheetCopyFormat, ReadFromItsBytesTakesAndRefusesWhatTheDocumentDoes)
{
    const std::string cells[] = {
        "plain", "", "\x7f", "\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xee\x80\x80",
        "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "caf\xc3\xa9",
        // Overlong forms, surrogates, past U+10FFFF, stray and cut sequences.
        "\xc0\x80", "\xc1\xbf", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80",
        "\xf5\x80\x80\x80", "\x80", "\xbf", "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xff",
        // Control characters, and escapes of every kind, well formed or not.
        "\x01", "\x1f", "tab\there", R"(\" \\ \/ \b \f \n \r \t)", R"(\u00e9)", R"(\ud83d\ude00)", R"(\ud83d)",
        R"(\x)", R"(\)", R"(\u12)",
    };
    for (const std::string &cell : cells) {
        for (const std::string &text : {"[[\"" + cell + "\"]]", "[[\"a\",\"" + cell + "\"],[\"" + cell + "b\"]]"}) {
            const QByteArray bytes = QByteArray::fromStdString(text);
            EXPECT_EQ(readAsACopy(bytes), readAsADocument(bytes)) << text;
        }
    }
}

// A large copy is read in two halves cut at a row boundary, at once: the rows, or the failure's
// type and text, are a single reading's, wherever the cut falls and whatever the texts hold.
TEST(SheetCopyFormat, ReadInTwoHalvesReadsAndFailsAsOneReading)
{
    const std::string texts[] = {
        R"([["a"],["b"]])",
        R"([[],[],["a"],[],["b","c"]])",
        R"( [ ["spaced"] , [ "out" ] ,["x"] ] )",
        // Texts that look like a row boundary, quotes and backslashes that end texts or do not.
        R"([["x\"],[\"y"],["\\"],["z\\\"],[\\\""],["],["],["w"]])",
        R"([["a\\"],["b\\\\"],["c\\\\\""],[","],["]"],["["]])",
        R"([["été ✓","日本"],["\ud83d\ude00 \u00e9"],["\/\b\f\n\r\t"],["end"]])",
        // Malformed in the first half, in the second, at the cut, and both.
        R"([["a",],["b"],["c"],["d"],["e"]])",
        R"([["a"],["b"],["c"],["d"],["e",]])",
        R"([["a"],["b"],["c"],["d"],["e"])",
        R"([["a"],["b"],["c"],["d"],["e"]]])",
        R"([["a"],["b"],["c"],["d"],["e]])",
        R"([["a"] ["b"],["c"],["d"],["e" x]])",
        R"([["a"],["b"],["c"],,["d"],["e"]])",
        R"([                                           ,["a"]])",
        R"([["a"],["b"],["c"],["d"],                              ])",
        "[[\"a\"],[\"b\"],[\"c\"],[\"d\xff\"]]",
        // The wrong types in one half or both: the first in the text's order.
        R"([["a",1],["b"],["c"],["d",null]])",
        R"([["a"],["b"],["c"],["d"],[2]])",
        R"([["a"],{"k":"],["},["b"],["c"],{"k":1}])",
        R"([["a",1],["b"],["c"],["d"],["e"])",
        R"([["a"],["b"],["c"],["d",true],["e",])",
        // Not a list of rows at all.
        R"({"a":[["x"],["y"]],"b":[["z"],["w"]]})",
        R"([[["a"],["b"]],[["c"],["d"]]])",
    };
    const auto readOnWorkers = [](const QByteArray &bytes, qsizetype splitFrom)
        -> std::variant<QList<QStringList>, std::pair<std::string, QString>> {
        try {
            return runTask(FilesStoreTestAccess::decodeSheetRowsOnWorkers(bytes, splitFrom));
        } catch (const JsonTypeError &error) {
            return std::pair(std::string("type"), QString::fromUtf8(error.what()));
        } catch (const JsonParseError &error) {
            return std::pair(std::string("parse"), QString::fromUtf8(error.what()));
        }
    };
    for (const std::string &text : texts) {
        const QByteArray bytes = QByteArray::fromStdString(text);
        EXPECT_EQ(readOnWorkers(bytes, 0), readAsACopy(bytes)) << text;
        // Too small to be cut, read whole.
        EXPECT_EQ(readOnWorkers(bytes, bytes.size() + 1), readAsACopy(bytes)) << text;
    }
}

// The second half's cells share the strings of the first for the texts a column repeats, and the
// rows hold no spare room, as one reading gives them.
TEST(SheetCopyFormat, HalvesShareTheRepeatedTextsOfAColumnAndHoldNoSpareRoom)
{
    QList<QStringList> rows;
    for (int i = 0; i < 4000; ++i)
        rows.append({QStringLiteral("K%1").arg(i), i % 3 ? QStringLiteral("open") : QStringLiteral("done"),
                     QStringLiteral("C%1").arg(i % 50)});
    WebFilesStore store;
    runTask(store.saveSheetFile(QStringLiteral("Items"), rows));
    const QByteArray text = FilesStoreTestAccess::rawEntry(store, QStringLiteral("_SHEET_Items")).value();
    const QList<QStringList> read = runTask(FilesStoreTestAccess::decodeSheetRowsOnWorkers(text, 0));
    ASSERT_EQ(read, rows);
    EXPECT_EQ(read.capacity(), read.size());
    for (const qsizetype last : {qsizetype(3999), qsizetype(3998)})
        EXPECT_EQ(read.at(last).at(1).constData(), read.at(last % 3 ? 1 : 0).at(1).constData()) << last;
    EXPECT_EQ(read.at(3999).at(2).constData(), read.at(49).at(2).constData());
    for (const QStringList &row : read)
        ASSERT_EQ(row.capacity(), row.size());
}

// A copy is held as long as its sheet: its rows and the list of them take the room their cells
// need and no more, whatever the widths that came before.
TEST(SheetCopyFormat, ReadRowsHoldNoSpareRoom)
{
    const char *texts[] = {
        R"([["a","b","c"],["d","e","f"],["g","h","i"]])",
        R"([["a"],["b","c","d","e","f","g","h","i","j"],["k","l"]])",
        R"([["a","b","c","d"],[],["e"],[],["f","g","h","i","j"]])",
        R"([[],[],["a"]])",
    };
    for (const char *text : texts) {
        // The same rows 300 times over: the list of rows grows past its first blocks.
        const std::string rowsOf(text + 1, std::strlen(text) - 2);
        std::string many = "[" + rowsOf;
        for (int i = 1; i < 300; ++i)
            many += "," + rowsOf;
        many += "]";
        for (const std::string &bytes : {std::string(text), many}) {
            const QList<QStringList> rows = FilesStoreTestAccess::decodeSheetRows(QByteArray::fromStdString(bytes));
            EXPECT_EQ(rows.capacity(), rows.size()) << bytes.substr(0, 60);
            for (qsizetype i = 0; i < rows.size(); ++i)
                EXPECT_EQ(rows.at(i).capacity(), rows.at(i).size()) << bytes.substr(0, 60) << " row " << i;
        }
        EXPECT_EQ(readAsACopy(QByteArray(text)), readAsADocument(QByteArray(text))) << text;
    }
}

// The in-memory store keeps a copy's text as long as its sheet: the text takes its bytes and no
// more, whether the rows are shorter or longer than the writer expected.
TEST(SheetCopyFormat, AWrittenCopyHoldsNoSpareRoom)
{
    const QList<QStringList> shapes[] = {
        {{QStringLiteral("a"), QString()}},
        {{QStringLiteral("a text of fifty characters, far past the guess....")}},
        {{QStringLiteral("quote \" back\\ line\n"), QStringLiteral("été ✓ 日本")}},
    };
    for (const QList<QStringList> &shape : shapes) {
        // 3,000 rows: a text of hundreds of kilobytes, grown more than once when the rows are long.
        QList<QStringList> rows;
        for (int i = 0; i < 3000; ++i)
            rows.append(shape);
        WebFilesStore store;
        runTask(store.saveSheetFile(QStringLiteral("Items"), rows));
        const QByteArray text = FilesStoreTestAccess::rawEntry(store, QStringLiteral("_SHEET_Items")).value();
        EXPECT_EQ(text.capacity(), text.size()) << shape.first().first().toStdString();
        EXPECT_EQ(runTask(store.loadSheetFile(QStringLiteral("Items"))), rows);
    }
}

// A copy's texts are read into shared blocks, whichever way the copy is read (from its bytes, in
// two halves, through the document reader for a \u escape): each short text lies in a block and
// ends in a null character, a long one takes its own data, and the rows read as they were written.
TEST(SheetCopyFormat, ReadTextsLieInSharedBlocksAndEndInANullCharacter)
{
    const QString longText(TextBlocks::kLongest + 1, QLatin1Char('L'));
    constexpr qsizetype kBlockRoom = qsizetype((TextBlocks::kBlockBytes - sizeof(QArrayData) - sizeof(char16_t)) / sizeof(char16_t));
    QList<QStringList> rows;
    for (int i = 0; i < 3000; ++i)
        rows.append({QStringLiteral("K%1").arg(i), QString::fromUtf8("caf\xC3\xA9 \xE6\x97\xA5 %1").arg(i),
                     QStringLiteral("quote \" back\\ %1").arg(i), i % 3 ? QStringLiteral("open") : QStringLiteral("done"),
                     QString(), i % 500 ? QStringLiteral("short") : longText});
    QList<QStringList> escaped = rows;
    escaped[0][4] = QStringLiteral("control \x01 character"); // written as a \u escape
    for (const QList<QStringList> *written : {&rows, &escaped}) {
        WebFilesStore store;
        runTask(store.saveSheetFile(QStringLiteral("Items"), *written));
        const QByteArray text = FilesStoreTestAccess::rawEntry(store, QStringLiteral("_SHEET_Items")).value();
        ASSERT_EQ(text.contains("\\u"), written == &escaped);
        const QList<QStringList> readings[] = {
            FilesStoreTestAccess::decodeSheetRows(text),
            runTask(FilesStoreTestAccess::decodeSheetRowsOnWorkers(text, 0)),
        };
        for (const QList<QStringList> &read : readings) {
            ASSERT_EQ(read, *written);
            for (const QStringList &row : read) {
                for (const QString &cell : row) {
                    if (cell.isEmpty())
                        continue;
                    // Placed as a block's texts are, with a block's room.
                    const bool inBlock = TextBlocks::holds(cell.data_ptr().d, cell.constData())
                        && cell.data_ptr().d->alloc == kBlockRoom;
                    ASSERT_EQ(inBlock, cell.size() <= TextBlocks::kLongest) << cell.left(40).toStdString();
                    ASSERT_EQ(cell.constData()[cell.size()], QChar(u'\0')) << cell.toStdString();
                }
            }
        }
    }
}

TYPED_TEST(FilesStoreTest, ByteEntriesAreSavedReplacedAndRemoved)
{
    auto &store = this->store();
    const QByteArray bytes("\x00\x01\xff\xfe picture", 12);
    runTask(store.saveFile(QStringLiteral("_LOCAL_Clients_aB3x9Z"), bytes));
    EXPECT_EQ(runTask(store.loadFile(QStringLiteral("_LOCAL_Clients_aB3x9Z"))), bytes);

    runTask(store.saveFile(QStringLiteral("_LOCAL_Clients_aB3x9Z"), QByteArray("new")));
    EXPECT_EQ(runTask(store.loadFile(QStringLiteral("_LOCAL_Clients_aB3x9Z"))), QByteArray("new"));
    runTask(store.saveFile(QStringLiteral("_INFOS_"), QByteArray()));
    EXPECT_EQ(runTask(store.loadFile(QStringLiteral("_INFOS_"))), QByteArray());

    runTask(store.removeFile(QStringLiteral("_LOCAL_Clients_aB3x9Z")));
    EXPECT_FALSE(runTask(store.loadFile(QStringLiteral("_LOCAL_Clients_aB3x9Z"))));
    runTask(store.removeFile(QStringLiteral("_LOCAL_Clients_aB3x9Z")));
    runTask(store.removeFile(QStringLiteral("_SYNC_never_saved")));
    EXPECT_EQ(runTask(store.loadMultipleFiles(QString())), (QList<FileInfo>{{QStringLiteral("_INFOS_"), 0}}));
}

TYPED_TEST(FilesStoreTest, ListingKeepsTheByteEntriesThatBeginWithThePrefix)
{
    auto &store = this->store();
    runTask(store.saveFile(QStringLiteral("_SYNC_12"), QByteArray("abc")));
    runTask(store.saveFile(QStringLiteral("_THUMB_12"), QByteArray("12345")));
    runTask(store.saveFile(QStringLiteral("_LOCAL_Clients_aB3x9Z"), QByteArray("1234567")));
    runTask(store.saveFile(QStringLiteral("_SYNC_7"), QByteArray()));
    runTask(store.saveSheetFile(QStringLiteral("_SYNC_9"), {}));
    runTask(store.saveSheetUpdate(record(QStringLiteral("A"))));

    QList<FileInfo> synced = runTask(store.loadMultipleFiles(QStringLiteral("_SYNC_")));
    std::sort(synced.begin(), synced.end(), [](const FileInfo &a, const FileInfo &b) { return a.name < b.name; });
    EXPECT_EQ(synced, (QList<FileInfo>{{QStringLiteral("_SYNC_12"), 3}, {QStringLiteral("_SYNC_7"), 0}}));
    EXPECT_EQ(runTask(store.loadMultipleFiles(QStringLiteral("_THUMB_"))), (QList<FileInfo>{{QStringLiteral("_THUMB_12"), 5}}));
    EXPECT_TRUE(runTask(store.loadMultipleFiles(QStringLiteral("_sync_"))).isEmpty());

    const QList<FileInfo> all = runTask(store.loadMultipleFiles(QString()));
    EXPECT_EQ(sortedNames(all), (QStringList{QStringLiteral("_LOCAL_Clients_aB3x9Z"), QStringLiteral("_SYNC_12"),
                                    QStringLiteral("_SYNC_7"), QStringLiteral("_THUMB_12")}));
    if constexpr (!TestFixture::onDisk()) {
        // In memory, in the order the entries were first stored.
        runTask(store.saveFile(QStringLiteral("_SYNC_12"), QByteArray("replaced")));
        QStringList inOrder;
        for (const FileInfo &file : runTask(store.loadMultipleFiles(QString())))
            inOrder.append(file.name);
        EXPECT_EQ(inOrder, (QStringList{QStringLiteral("_SYNC_12"), QStringLiteral("_THUMB_12"),
                               QStringLiteral("_LOCAL_Clients_aB3x9Z"), QStringLiteral("_SYNC_7")}));
    }
}

TYPED_TEST(FilesStoreTest, ClearDeletesEverythingAndTheStoreStaysUsable)
{
    auto &store = this->store();
    runTask(store.saveSheetUpdate(record(QStringLiteral("A"))));
    runTask(store.saveSheetFile(QStringLiteral("Clients"), {{QStringLiteral("K1")}}));
    runTask(store.saveFile(QStringLiteral("_SYNC_12"), QByteArray("abc")));

    runTask(store.clear());
    EXPECT_FALSE(this->rawJournal());
    EXPECT_TRUE(runTask(store.loadSheetUpdates()).isEmpty());
    EXPECT_FALSE(runTask(store.loadSheetFile(QStringLiteral("Clients"))));
    EXPECT_FALSE(runTask(store.loadFile(QStringLiteral("_SYNC_12"))));

    runTask(store.clear());
    runTask(store.saveFile(QStringLiteral("_SYNC_13"), QByteArray("def")));
    EXPECT_EQ(runTask(store.loadFile(QStringLiteral("_SYNC_13"))), QByteArray("def"));
    EXPECT_EQ(runTask(store.loadMultipleFiles(QString())), (QList<FileInfo>{{QStringLiteral("_SYNC_13"), 3}}));
}

TYPED_TEST(FilesStoreTest, HostileAndCollidingNamesNeverShareAnEntry)
{
    auto &store = this->store();
    const QStringList sheets{QStringLiteral("../../x"), QStringLiteral("a/b"), QStringLiteral("CON"), QStringLiteral(".."),
        QStringLiteral("."), QStringLiteral("Clients"), QStringLiteral("clients"), QStringLiteral("a\\b"),
        QStringLiteral("nul"), QStringLiteral("x:y*?"), QStringLiteral("Données é"), QStringLiteral("trailing. "),
        QString(), QStringLiteral("%41"), QStringLiteral("A")};
    for (const QString &sheet : sheets)
        runTask(store.saveSheetFile(sheet, {{sheet}}));
    const QStringList files{QStringLiteral("_LOCAL_../../etc"), QStringLiteral("_LOCAL_Clients_aB3x9Z"),
        QStringLiteral("_LOCAL_clients_aB3x9Z"), QStringLiteral("_LOCAL_Clients_AB3X9Z"), QStringLiteral("../x"),
        QStringLiteral("/abs"), QStringLiteral("_SHEET_Clients")};
    for (const QString &file : files)
        runTask(store.saveFile(file, file.toUtf8()));

    for (const QString &sheet : sheets)
        EXPECT_EQ(runTask(store.loadSheetFile(sheet)), (QList<QStringList>{{sheet}})) << sheet.toStdString();
    for (const QString &file : files)
        EXPECT_EQ(runTask(store.loadFile(file)), file.toUtf8()) << file.toStdString();

    // Callers get the names back exactly as they gave them.
    QStringList expected = files;
    expected.sort();
    EXPECT_EQ(sortedNames(runTask(store.loadMultipleFiles(QString()))), expected);
    EXPECT_EQ(sortedNames(runTask(store.loadMultipleFiles(QStringLiteral("_LOCAL_../")))),
        QStringList{QStringLiteral("_LOCAL_../../etc")});

    runTask(store.removeFile(QStringLiteral("_LOCAL_clients_aB3x9Z")));
    EXPECT_EQ(runTask(store.loadFile(QStringLiteral("_LOCAL_Clients_aB3x9Z"))), QByteArray("_LOCAL_Clients_aB3x9Z"));
}

TYPED_TEST(FilesStoreTest, EachOperationLogsItsLine)
{
    auto &store = this->store();
    runTask(store.saveSheetUpdate(record(QStringLiteral("A"))));
    runTask(store.saveMultipleSheetUpdates({record(QStringLiteral("B"))}));
    runTask(store.saveAllSheetUpdates({record(QStringLiteral("A")), record(QStringLiteral("B"))}));
    runTask(store.loadSheetUpdates());
    runTask(store.removeSheetUpdate());
    runTask(store.loadSheetFile(QStringLiteral("Clients")));
    runTask(store.saveSheetFile(QStringLiteral("Clients"), {}));
    runTask(store.loadFile(QStringLiteral("_SYNC_1")));
    runTask(store.saveFile(QStringLiteral("_SYNC_1"), QByteArray("x")));
    runTask(store.removeFile(QStringLiteral("_SYNC_1")));
    runTask(store.loadMultipleFiles(QString()));
    runTask(store.clear());

    QStringList expected;
    if constexpr (TestFixture::onDisk()) {
        expected = {QStringLiteral("saveUpdate"), QStringLiteral("create ") + this->m_supportDir.spreadsheetDir(kSpreadsheetId),
            QStringLiteral("saveMultipleSheetUpdates"), QStringLiteral("saveAllSheetUpdates"), QStringLiteral("loadUpdates"),
            QStringLiteral("removeUpdate"), QStringLiteral("removeUpdate rows left: 1"), QStringLiteral("loadFile Clients"),
            QStringLiteral("saveFile Clients"), QStringLiteral("saveFile _FILE__SYNC_1"), QStringLiteral("clear files")};
    } else {
        expected = {QStringLiteral("saveUpdate"), QStringLiteral("saveMultipleSheetUpdates"),
            QStringLiteral("saveAllSheetUpdates"), QStringLiteral("loadUpdate"), QStringLiteral("removeUpdate"),
            QStringLiteral("load sheet Clients"), QStringLiteral("save sheet Clients"), QStringLiteral("load file _SYNC_1"),
            QStringLiteral("save file _SYNC_1")};
    }
    EXPECT_EQ(loggedLines(), expected);
}
