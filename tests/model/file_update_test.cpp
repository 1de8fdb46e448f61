#include "model/file_update.h"

#include <QList>
#include <gtest/gtest.h>

#include <malloc.h>

#include <vector>

using namespace tabulon;

namespace {

FileUpdate sample()
{
    FileUpdate update;
    update.action = QStringLiteral("modify");
    update.sheetName = QStringLiteral("Clients");
    update.datas.insert({QStringLiteral("name"), QStringLiteral("Acme \"the best\"\nsecond line")});
    update.datas.insert({QStringLiteral("id"), QStringLiteral("C7")});
    update.datas.insert({QStringLiteral("city"), QStringLiteral("Lyon é")});
    update.modifiedFileUrls = {QStringLiteral("_LOCAL_Clients_aB3_x9"), QStringLiteral("_REMOVE_photo")};
    update.fileNames.insert({QStringLiteral("_LOCAL_Clients_aB3_x9"), QStringLiteral("Facture \"été\" 2026.pdf")});
    return update;
}

} // namespace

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

    FileUpdate empty;
    empty.action = QStringLiteral("remove");
    EXPECT_EQ(empty.toJson().dump(), R"({"action":"remove","sheetName":"","datas":"{}","modifiedFileUrls":"[]"})");
}

TEST(FileUpdateTest, QuotesAndLineBreaksReadBackEqualInOrder)
{
    const FileUpdate update = sample();
    const Json stored = json::parse(json::dumpUtf8(update.toJson()));
    const FileUpdate read = FileUpdate::fromJson(stored);
    EXPECT_EQ(read, update);
    QStringList columns;
    for (const auto &[column, value] : read.datas)
        columns.append(column);
    EXPECT_EQ(columns, (QStringList{QStringLiteral("name"), QStringLiteral("id"), QStringLiteral("city")}));
}

TEST(FileUpdateTest, FromJsonRefusesMissingMembersAndWrongKinds)
{
    const Json good = sample().toJson();
    for (const char *member : {"action", "sheetName", "datas", "modifiedFileUrls"}) {
        Json missing = good;
        missing.erase(member);
        EXPECT_THROW(FileUpdate::fromJson(missing), JsonTypeError) << "without " << member;
    }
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
        {"action as a number", "action", 1},
        {"sheet name as null", "sheetName", nullptr},
    };
    for (const auto &c : typeErrors) {
        Json bad = good;
        bad[c.member] = c.value;
        EXPECT_THROW(FileUpdate::fromJson(bad), JsonTypeError) << c.name;
    }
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

    Json older = update.toJson();
    older.erase("fileNames");
    const FileUpdate read = FileUpdate::fromJson(older);
    EXPECT_TRUE(read.fileNames.empty());
    EXPECT_EQ(read.modifiedFileUrls, update.modifiedFileUrls);
}

// Records decoded one after the other hold one copy of the texts they repeat.
TEST(FileUpdateTest, DecodedRecordsShareTheirActionSheetAndColumnNames)
{
    const FileUpdate first = FileUpdate::fromJson(sample().toJson());
    const FileUpdate second = FileUpdate::fromJson(sample().toJson());
    EXPECT_TRUE(first.action.isSharedWith(second.action));
    EXPECT_TRUE(first.sheetName.isSharedWith(second.sheetName));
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
    journal.reserve(kRecords);
    const size_t before = mallinfo2().uordblks;
    for (const Json &record : stored)
        journal.append(FileUpdate::fromJson(record));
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
    const RecordTexts texts = row;
    EXPECT_EQ(texts.nth(0)->first, b);
    EXPECT_EQ(texts.nth(1)->first, a);
    const OrderedMap<QString, QString> back = texts;
    EXPECT_TRUE(back == row);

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
