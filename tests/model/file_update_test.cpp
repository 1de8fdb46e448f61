/*
 * Checks the record of one spreadsheet edit: how it turns into JSON and back, and how its
 * containers behave. The values, files, picked names and other cells are stored as JSON texts
 * inside the outer JSON object, so several tests look at escaping and at errors on both levels.
 * Records are mostly made by hand or by a shared sample, sent through toJson and fromJson, and
 * compared with an equality that also counts the order of entries. Other tests hold the compact
 * container against the ordered map it converts to and from. The memory tests read the allocator's
 * counters around the decoding, so their JSON input has to be built before the first reading.
 */
#include "model/file_update.h"
#include "utils/json.h"

#include <QList>
#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace tabulon;

namespace {

// Fills every member the tests use, the optional fileNames and rowCells included, with quotes, a
// line break and non-ASCII letters. The columns go in as name, id, city, which is not
// alphabetical, so a container that sorted its keys would be noticed. Each call builds an equal
// but separate record, which lets a test change one and compare it with a fresh one.
FileUpdate sample()
{
    FileUpdate update;
    update.action = QStringLiteral("modify");
    update.sheetName = QStringLiteral("Clients");
    update.datas.insert({QStringLiteral("name"), QStringLiteral("Acme \"the best\"\nsecond line")});
    update.datas.insert({QStringLiteral("id"), QStringLiteral("C7")});
    update.datas.insert({QStringLiteral("city"), QStringLiteral("Lyon é")});
    update.modifiedFileUrls = {QStringLiteral("_LOCAL_Clients_aB3_x9"), QStringLiteral("_REMOVE_photo")};
    // The key is the first entry of modifiedFileUrls: a name is looked up by its local file's
    // text.
    update.fileNames.insert({QStringLiteral("_LOCAL_Clients_aB3_x9"), QStringLiteral("Facture \"été\" 2026.pdf")});
    update.rowCells.insert({QStringLiteral("phone"), QStringLiteral("+33 \"1\"")});
    return update;
}

} // namespace

// The values are escaped twice, once for the inner text and once for the outer one: x"y is x\"y
// inside datas, and x\\\"y once the whole record is dumped. Column b stays before a because it was
// inserted first.
TEST(FileUpdateTest, JsonHoldsTheValuesAndFilesAsJsonTexts)
{
    FileUpdate update;
    update.action = QStringLiteral("create");
    update.sheetName = QStringLiteral("S");
    update.datas.insert({QStringLiteral("b"), QStringLiteral("2")});
    update.datas.insert({QStringLiteral("a"), QStringLiteral("x\"y")});
    update.modifiedFileUrls = {QStringLiteral("_media_12")};
    EXPECT_EQ(update.toJson().dump(),
              R"({"action":"create","sheetName":"S","datas":"{\"b\":\"2\",\"a\":\"x\\\"y\"}","modifiedFileUrls":"[\"_media_12\"]"})");

    // With nothing in them, datas and modifiedFileUrls are still written, as "{}" and "[]", since
    // fromJson requires both. The optional fileNames and rowCells are left out.
    FileUpdate empty;
    empty.action = QStringLiteral("remove");
    EXPECT_EQ(empty.toJson().dump(), R"({"action":"remove","sheetName":"","datas":"{}","modifiedFileUrls":"[]"})");
}

TEST(FileUpdateTest, QuotesAndLineBreaksReadBackEqualInOrder)
{
    const FileUpdate update = sample();
    // Going through UTF-8 bytes and the parser, rather than handing the Json over directly, puts
    // the escapes and the accented letters to the test as well.
    const Json stored = json::parse(json::dumpUtf8(update.toJson()));
    const FileUpdate read = FileUpdate::fromJson(stored);
    EXPECT_EQ(read, update);
    // The order is also checked by hand, so that this test does not rest on the record's own
    // equality alone.
    QStringList columns;
    for (const auto &[column, value] : read.datas)
        columns.append(column);
    EXPECT_EQ(columns, (QStringList{QStringLiteral("name"), QStringLiteral("id"), QStringLiteral("city")}));
}

TEST(FileUpdateTest, FromJsonRefusesMissingMembersAndWrongKinds)
{
    // The sample has all six members, so each case below starts from a complete record and spoils
    // one thing. Only the four required members are in the loop; fileNames and rowCells may be
    // missing.
    const Json good = sample().toJson();
    for (const char *member : {"action", "sheetName", "datas", "modifiedFileUrls"}) {
        Json missing = good;
        missing.erase(member);
        EXPECT_THROW(FileUpdate::fromJson(missing), JsonTypeError) << "without " << member;
    }
    // Two levels can be wrong, and both give JsonTypeError: the member itself is not a text, such
    // as datas given as an object, or it is a text that parses to the wrong kind, such as
    // "{\"id\":7}", where a value is a number instead of a text.
    const struct {
        const char *name;
        const char *member;
        Json value;
    } typeErrors[] = {
        {"datas as an object", "datas", Json::object({{"id", "C7"}})},
        {"datas holding a number", "datas", "{\"id\":7}"},
        {"datas holding a list", "datas", "[\"C7\"]"},
        {"files as a list", "modifiedFileUrls", Json::array({"a"})},
        {"files holding a number", "modifiedFileUrls", "[\"a\",3]"},
        {"files holding an object", "modifiedFileUrls", "{}"},
        {"names as an object", "fileNames", Json::object({{"_LOCAL_a", "a.txt"}})},
        {"names holding a number", "fileNames", "{\"_LOCAL_a\":3}"},
        {"names holding a list", "fileNames", "[\"a.txt\"]"},
        {"row cells as an object", "rowCells", Json::object({{"phone", "1"}})},
        {"row cells holding a number", "rowCells", "{\"phone\":1}"},
        {"action as a number", "action", 1},
        {"sheet name as null", "sheetName", nullptr},
    };
    for (const auto &c : typeErrors) {
        Json bad = good;
        bad[c.member] = c.value;
        EXPECT_THROW(FileUpdate::fromJson(bad), JsonTypeError) << c.name;
    }
    // An inner text that is not JSON at all gives the parser's error instead of the type error, so
    // a caller that handles only one of them misses the other.
    Json notJson = good;
    notJson["datas"] = "{id:";
    EXPECT_THROW(FileUpdate::fromJson(notJson), JsonParseError);
    EXPECT_THROW(FileUpdate::fromJson(Json::array()), JsonTypeError);
}

// The names of picked files ride along only when there are some: a record without any keeps the
// four members, and a journal written before the names existed still reads.
TEST(FileUpdateTest, PickedFileNamesAreKeptBesideTheirLocalFiles)
{
    FileUpdate update;
    update.action = QStringLiteral("create");
    update.sheetName = QStringLiteral("S");
    update.datas.insert({QStringLiteral("DOC"), QStringLiteral("_LOCAL_S_k1")});
    update.modifiedFileUrls = {QStringLiteral("_LOCAL_S_k1")};
    update.fileNames.insert({QStringLiteral("_LOCAL_S_k1"), QStringLiteral("invoice.txt")});
    EXPECT_EQ(update.toJson().dump(),
              R"({"action":"create","sheetName":"S","datas":"{\"DOC\":\"_LOCAL_S_k1\"}","modifiedFileUrls":"[\"_LOCAL_S_k1\"]","fileNames":"{\"_LOCAL_S_k1\":\"invoice.txt\"}"})");
    EXPECT_EQ(FileUpdate::fromJson(update.toJson()), update);

    // Without its names the record still lists its local file, so code that uses a record must
    // expect a local file with no entry in fileNames.
    Json older = update.toJson();
    older.erase("fileNames");
    const FileUpdate read = FileUpdate::fromJson(older);
    EXPECT_TRUE(read.fileNames.empty());
    EXPECT_EQ(read.modifiedFileUrls, update.modifiedFileUrls);
}

// A change's other cells ride along only when there are some, and read back with it.
TEST(FileUpdateTest, AChangesOtherCellsAreKeptOnlyWhenThereAreSome)
{
    FileUpdate update;
    update.action = QStringLiteral("modify");
    update.sheetName = QStringLiteral("S");
    update.datas.insert({QStringLiteral("ID"), QStringLiteral("k1")});
    EXPECT_FALSE(update.toJson().contains("rowCells"));
    update.rowCells.insert({QStringLiteral("NAME"), QStringLiteral("Ann")});
    // The expected value is a JSON text, not an object: rowCells is nested in the same way as
    // datas.
    EXPECT_EQ(update.toJson().at("rowCells"), Json("{\"NAME\":\"Ann\"}"));
    const FileUpdate read = FileUpdate::fromJson(update.toJson());
    EXPECT_EQ(read, update);
    EXPECT_EQ(read.rowCells.size(), 1u);
}

// Records decoded one after the other hold one copy of the texts they repeat.
TEST(FileUpdateTest, DecodedRecordsShareTheirActionSheetAndColumnNames)
{
    // Each record is decoded from a Json of its own, and isSharedWith looks at whether two strings
    // use the same buffer, not at whether their characters match. The values are not checked for
    // sharing, only the action, the sheet and the column names.
    const FileUpdate first = FileUpdate::fromJson(sample().toJson());
    const FileUpdate second = FileUpdate::fromJson(sample().toJson());
    EXPECT_TRUE(first.action.isSharedWith(second.action));
    EXPECT_TRUE(first.sheetName.isSharedWith(second.sheetName));
    // Stops here on a difference, because the loop calls nth on the second record with the first
    // one's indexes.
    ASSERT_EQ(first.datas.size(), second.datas.size());
    for (size_t i = 0; i < first.datas.size(); ++i) {
        const QString &name = first.datas.nth(i)->first;
        EXPECT_TRUE(name.isSharedWith(second.datas.nth(i)->first)) << name.toStdString();
    }
    EXPECT_EQ(first, sample());
}

// A journal keeps thousands of records in memory: each costs its texts, not the containers' own
// allocations (a record of three values took 1.6 kB with maps that allocate even when empty).
TEST(FileUpdateTest, AJournalOfModifiesHoldsUnderAKilobytePerRecord)
{
    constexpr int kRecords = 2000;
    std::vector<Json> stored;
    // The input is encoded before the first reading, so its memory is not part of the result. The
    // IDs are padded to six digits: 7 gives K000007.
    for (int i = 0; i < kRecords; ++i) {
        FileUpdate update;
        update.action = QStringLiteral("modify");
        update.sheetName = QStringLiteral("Items");
        update.datas.insert({QStringLiteral("ID"), QStringLiteral("K%1").arg(i, 6, 10, QLatin1Char('0'))});
        update.datas.insert({QStringLiteral("NAME"), QStringLiteral("Renamed %1").arg(i)});
        update.datas.insert({QStringLiteral("STATUS"), QStringLiteral("done")});
        stored.push_back(update.toJson());
    }
    QList<FileUpdate> journal;
    // Reserved before the reading, so the list's own buffer is not in the figure, and appending
    // does not have to reallocate it.
    journal.reserve(kRecords);
    const size_t before = mallinfo2().uordblks;
    for (const Json &record : stored)
        journal.append(FileUpdate::fromJson(record));
    // The sizes are unsigned: if less memory were in use afterwards, the difference would wrap to
    // a huge number and fail the check. Averaging over 2000 records makes one-time allocations,
    // such as names kept once for all of them, nearly vanish.
    const size_t perRecord = (mallinfo2().uordblks - before) / kRecords;
    EXPECT_LT(perRecord, 1000u);
    EXPECT_EQ(journal.last().datas.at(QStringLiteral("NAME")), QStringLiteral("Renamed 1999"));
}

// A record's values pass for a row's and back, entries and order kept; equal means the same
// entries in the same order, as between two rows.
TEST(FileUpdateTest, RecordTextsConvertToAndFromRowsKeepingOrder)
{
    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    const OrderedMap<QString, QString> row{{b, QStringLiteral("2")}, {a, QStringLiteral("1")}};
    // Written as plain initialisations, here and for the way back, so both conversions must stay
    // implicit to compile.
    const RecordTexts texts = row;
    EXPECT_EQ(texts.nth(0)->first, b);
    EXPECT_EQ(texts.nth(1)->first, a);
    const OrderedMap<QString, QString> back = texts;
    EXPECT_TRUE(back == row);

    // Each unequal case differs from the row in one respect: order, a value, or the number of
    // entries. The extra entry has an empty value, which must still count as an entry.
    const struct {
        const char *name;
        OrderedMap<QString, QString> other;
        bool equal;
    } cases[] = {
        {"same entries in order", {{b, QStringLiteral("2")}, {a, QStringLiteral("1")}}, true},
        {"same entries in another order", {{a, QStringLiteral("1")}, {b, QStringLiteral("2")}}, false},
        {"another value", {{b, QStringLiteral("2")}, {a, QStringLiteral("9")}}, false},
        {"one entry less", {{b, QStringLiteral("2")}}, false},
        {"one entry more", {{b, QStringLiteral("2")}, {a, QStringLiteral("1")}, {QStringLiteral("C"), {}}}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(texts == c.other, c.equal) << c.name;
        EXPECT_EQ(c.other == texts, c.equal) << c.name;
        EXPECT_EQ(texts == RecordTexts(c.other), c.equal) << c.name;
    }
}

// A record's values answer every call as the ordered map they replace does: a table of edits,
// each applied to both, the entries, their order and each call's answer compared after each.
TEST(FileUpdateTest, RecordTextsAnswerAsTheOrderedMap)
{
    using Map = OrderedMap<QString, QString>;
    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    const QString c = QStringLiteral("C");
    // The same call in two forms, as a std::function takes one fixed parameter type and the two
    // containers are different types.
    struct Step {
        const char *name;
        std::function<QString(RecordTexts &)> onTexts;
        std::function<QString(Map &)> onMap;
    };
    // Each call's answer as a text, so that both sides compare alike.
    const auto inserted = [](const auto &result) {
        // Whether the entry is new, then the entry the iterator points at. Inserting B=1 into an
        // empty map gives "1 B=1"; inserting B=9 afterwards gives "0 B=1", as the former value is
        // kept.
        return QStringLiteral("%1 %2=%3").arg(int(result.second)).arg(result.first->first, result.first->second);
    };
    // Makes both forms from one generic lambda, so the two containers cannot be given different
    // calls by mistake. The lambda is copied into each, since the argument is gone when the steps
    // run.
    const auto stepOf = [](const char *name, auto call) {
        return Step{name, [call](RecordTexts &texts) { return call(texts); }, [call](Map &map) { return call(map); }};
    };
    // The steps share their state, so their order matters. After the two assignments the entries
    // are B=3, A=2 and an empty C; indexing sets A to 4 and adds an empty D. Erasing B and
    // inserting it again leaves A, C, D, B, so the nth step answers "CB", and clearing answers
    // "01": size 0, empty true.
    const QList<Step> steps = {
        stepOf("insert new", [&](auto &m) { return inserted(m.insert({b, QStringLiteral("1")})); }),
        stepOf("insert another", [&](auto &m) { return inserted(m.insert({a, QStringLiteral("2")})); }),
        stepOf("insert over a key: kept", [&](auto &m) { return inserted(m.insert({b, QStringLiteral("9")})); }),
        stepOf("assign over a key: in place", [&](auto &m) { return inserted(m.insert_or_assign(b, QStringLiteral("3"))); }),
        stepOf("assign a new key: last", [&](auto &m) { return inserted(m.insert_or_assign(c, QString())); }),
        stepOf("find present", [&](auto &m) { const auto f = m.find(a); return f == m.end() ? QStringLiteral("none") : f->second; }),
        stepOf("find absent", [&](auto &m) { return m.find(QStringLiteral("Z")) == m.end() ? QStringLiteral("none") : QStringLiteral("found"); }),
        stepOf("at present", [&](auto &m) { return std::as_const(m).at(b); }),
        stepOf("at absent", [&](auto &m) {
            // The exception becomes an ordinary answer, so that both containers must throw this
            // same kind; any other would escape and fail the test.
            try {
                return std::as_const(m).at(QStringLiteral("Z"));
            } catch (const std::out_of_range &) {
                return QStringLiteral("out of range");
            }
        }),
        stepOf("contains and count", [&](auto &m) { return QStringLiteral("%1 %2 %3").arg(int(m.contains(c))).arg(int(m.count(c))).arg(int(m.contains(QStringLiteral("Z")))); }),
        stepOf("index an existing key", [&](auto &m) { m[a] = QStringLiteral("4"); return QString(); }),
        stepOf("index a new key", [&](auto &m) { return m[QStringLiteral("D")]; }),
        stepOf("erase in the middle: order kept", [&](auto &m) { return QString::number(m.erase(b)); }),
        stepOf("erase absent", [&](auto &m) { return QString::number(m.erase(b)); }),
        stepOf("insert the erased key again: last", [&](auto &m) { return inserted(m.insert({b, QStringLiteral("5")})); }),
        stepOf("nth", [&](auto &m) { return m.nth(1)->first + m.nth(3)->first; }),
        stepOf("clear", [&](auto &m) { m.clear(); return QString::number(m.size()) + QString::number(m.empty()); }),
    };
    RecordTexts texts;
    Map map;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.onTexts(texts), step.onMap(map));
        EXPECT_TRUE(texts == map);
        EXPECT_TRUE(texts == RecordTexts(map));
        EXPECT_TRUE(Map(texts) == map);
        // Must stop the test on a difference: std::equal below is given no end for the map and
        // would read past it if the texts had more entries.
        ASSERT_EQ(texts.size(), map.size());
        EXPECT_TRUE(std::equal(texts.begin(), texts.end(), map.begin()));
    }
    // A key repeated in an initialiser list must be settled the same way by both containers.
    EXPECT_TRUE(RecordTexts({{a, QStringLiteral("1")}, {a, QStringLiteral("2")}}) == Map({{a, QStringLiteral("1")}, {a, QStringLiteral("2")}}));
}

// The files of a record live apart from it: a copy is a value of its own, an empty one is none,
// and they read and compare as the list and map they hold.
TEST(FileUpdateTest, ARecordsFilesAreValuesOfItsOwn)
{
    FileUpdate first = sample();
    FileUpdate second = first;
    // One member is replaced and the other changed in place, since either could reach the first
    // record if the copy still shared its storage. The insertion adds to the copied name, hence
    // two names here and one in the first.
    second.modifiedFileUrls = QStringList{QStringLiteral("_LOCAL_other")};
    second.fileNames.insert({QStringLiteral("_LOCAL_other"), QStringLiteral("other.png")});
    EXPECT_EQ(first, sample());
    EXPECT_NE(second, first);
    EXPECT_EQ(second.fileNames.size(), 2u);
    EXPECT_EQ(first.fileNames.size(), 1u);
    EXPECT_TRUE(first.modifiedFileUrls.contains(QStringLiteral("_REMOVE_photo")));
    EXPECT_FALSE(second.modifiedFileUrls.contains(QStringLiteral("_REMOVE_photo")));

    // The same check for copy assignment, this time with the source emptied afterwards.
    first = second;
    second.modifiedFileUrls = QStringList();
    second.fileNames = OrderedMap<QString, QString>();
    EXPECT_EQ(first.modifiedFileUrls, QStringList{QStringLiteral("_LOCAL_other")});
    EXPECT_EQ(first.fileNames.get().size(), 2u);
    // Emptied, they equal a record that never held any.
    FileUpdate none = sample();
    none.modifiedFileUrls = QStringList();
    none.fileNames = OrderedMap<QString, QString>();
    none.rowCells = RecordTexts();
    // Never given files, names or other cells, whereas the other record held them and had them
    // emptied. Equality and JSON must not tell the two apart.
    FileUpdate never;
    never.action = none.action;
    never.sheetName = none.sheetName;
    never.datas = none.datas;
    EXPECT_EQ(none, never);
    EXPECT_TRUE(never.fileNames.empty());
    // Looking up a name must work, and give end(), even when no name was ever stored.
    EXPECT_TRUE(never.fileNames.find(QStringLiteral("x")) == never.fileNames.end());
    EXPECT_EQ(never.toJson(), none.toJson());
}

// A journal keeps thousands of records in memory: a record of three values costs its place in
// the list, its entries and its texts, not maps' buckets or members it does not use.
TEST(FileUpdateTest, AJournalRecordOfThreeValuesCostsLittleMoreThanItsTexts)
{
    constexpr int kRecords = 2000;
    std::vector<Json> stored;
    for (int i = 0; i < kRecords; ++i) {
        FileUpdate update;
        update.action = QStringLiteral("modify");
        update.sheetName = QStringLiteral("Items");
        update.datas.insert({QStringLiteral("ID"), QStringLiteral("K%1").arg(i, 6, 10, QLatin1Char('0'))});
        update.datas.insert({QStringLiteral("NAME"), QStringLiteral("Renamed %1").arg(i)});
        update.datas.insert({QStringLiteral("STATUS"), QStringLiteral("done")});
        stored.push_back(update.toJson());
    }
    // The three texts alone, as the values hold them.
    std::vector<QString> texts;
    // Reserved before the first reading, so that only the strings' own buffers are measured and
    // not the vector that holds them.
    texts.reserve(3 * kRecords);
    const size_t beforeTexts = mallinfo2().uordblks;
    for (int i = 0; i < kRecords; ++i) {
        // The round trip through UTF-8 gives each string a heap buffer of its own. A
        // QStringLiteral used directly would sit in static data and make the texts look cheaper
        // than decoded ones.
        texts.push_back(QString::fromUtf8(QStringLiteral("K%1").arg(i, 6, 10, QLatin1Char('0')).toUtf8()));
        texts.push_back(QString::fromUtf8(QStringLiteral("Renamed %1").arg(i).toUtf8()));
        texts.push_back(QString::fromUtf8("done"));
    }
    const size_t textsPerRecord = (mallinfo2().uordblks - beforeTexts) / kRecords;

    const size_t before = mallinfo2().uordblks;
    QList<FileUpdate> journal;
    journal.reserve(kRecords);
    for (const Json &record : stored)
        journal.append(FileUpdate::fromJson(record));
    // The limit depends on the texts measured above, so it follows the allocator's rounding of
    // small buffers. Its 248 is 88 + 144 + 16, and the other 16 is allowed on top of that sum.
    const size_t perRecord = (mallinfo2().uordblks - before) / kRecords;
    EXPECT_EQ(journal.last().datas.at(QStringLiteral("NAME")), QStringLiteral("Renamed 1999"));
    // Its place in the list (three texts' handles and two pointers: 88 B) and its three entries
    // (two handles each: 144 B, and the allocator's 16).
    EXPECT_LE(perRecord, textsPerRecord + 248 + 16) << "texts alone " << textsPerRecord;
}
