// The journal replayed over a sheet's rows: the record-by-record reading of each action, and the
// indexed replay against a literal scan on random journals.

#include "async_store_fixture.h"
#include "store/async/replayed_sheet.h"
#include "store/files/file_update.h"
#include "store/front/sheet.h"
#include "store/front/sheet_datas.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <random>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kSheet = QStringLiteral("Clients");
const QStringList kColumns = {QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("CITY")};

FileUpdate update(const QString &action, std::initializer_list<std::pair<const char *, const char *>> values,
                  const QString &sheet = kSheet)
{
    FileUpdate record;
    record.action = action;
    record.sheetName = sheet;
    for (const auto &[name, value] : values)
        record.datas.insert({QString::fromUtf8(name), QString::fromUtf8(value)});
    return record;
}

RawRows replay(const SheetMatrix &matrix, const QList<FileUpdate> &journal, const QString &primaryKey = QStringLiteral("ID"))
{
    return ReplayedSheet(matrix, kColumns, primaryKey, journal, kSheet).toRawRows();
}

// The reading of the journal, one record at a time, each scanning every row.
RawRows literalReplay(const SheetMatrix &matrix, const QStringList &columns, const QString &primaryKey,
                      const QList<FileUpdate> &journal, const QString &sheet)
{
    RawRows rows;
    for (const QStringList &cells : matrix) {
        RawRow raw;
        for (qsizetype j = 0; j < columns.size(); ++j)
            raw.insert({columns[j], j < cells.size() ? cells[j] : QString()});
        const auto key = raw.find(primaryKey);
        if (key != raw.end() && key->second.isEmpty())
            continue;
        rows.append(raw);
    }
    for (const FileUpdate &record : journal) {
        if (record.sheetName != sheet)
            continue;
        const auto key = record.datas.find(primaryKey);
        const auto holdsKey = [&](const RawRow &raw) {
            const auto cell = raw.find(primaryKey);
            return key != record.datas.end() && cell != raw.end() && cell->second == key->second;
        };
        if (record.action == QLatin1String("modify")) {
            for (RawRow &raw : rows) {
                if (!holdsKey(raw))
                    continue;
                for (const auto &[name, value] : record.datas) {
                    auto cell = raw.find(name);
                    if (cell != raw.end())
                        cell.value() = value;
                }
            }
        } else if (record.action == QLatin1String("create")) {
            rows.append(record.datas);
        } else if (record.action == QLatin1String("removeFromCache")) {
            rows.removeIf(holdsKey);
        }
    }
    return rows;
}

} // namespace

TEST(ReplayedSheetTest, EachActionAppliesAsTheJournalReads)
{
    const SheetMatrix service = {{"K1", "Ann", "Lyon"}, {"K2", "Bob", "Metz"}, {"K1", "Ann bis", "Nice"}};
    const struct {
        const char *name;
        QList<FileUpdate> journal;
        RawRows expected;
    } cases[] = {
        {"create then modify: the created row, modified, at the end",
         {update("create", {{"ID", "K9"}, {"NAME", "Zoe"}}), update("modify", {{"ID", "K9"}, {"NAME", "Zed"}})},
         {rawRowOf({{"ID", "K1"}, {"NAME", "Ann"}, {"CITY", "Lyon"}}), rawRowOf({{"ID", "K2"}, {"NAME", "Bob"}, {"CITY", "Metz"}}),
          rawRowOf({{"ID", "K1"}, {"NAME", "Ann bis"}, {"CITY", "Nice"}}), rawRowOf({{"ID", "K9"}, {"NAME", "Zed"}})}},
        {"modify naming a column the row lacks: that value ignored, the others applied, every duplicate",
         {update("modify", {{"ID", "K1"}, {"AGE", "40"}, {"CITY", "Paris"}})},
         {rawRowOf({{"ID", "K1"}, {"NAME", "Ann"}, {"CITY", "Paris"}}), rawRowOf({{"ID", "K2"}, {"NAME", "Bob"}, {"CITY", "Metz"}}),
          rawRowOf({{"ID", "K1"}, {"NAME", "Ann bis"}, {"CITY", "Paris"}})}},
        {"removeFromCache: every row with the key, duplicates and a created one included",
         {update("create", {{"ID", "K1"}}), update("removeFromCache", {{"ID", "K1"}})},
         {rawRowOf({{"ID", "K2"}, {"NAME", "Bob"}, {"CITY", "Metz"}})}},
        {"remove changes nothing; records of other sheets are skipped",
         {update("remove", {{"ID", "K2"}}), update("removeFromCache", {{"ID", "K2"}}, QStringLiteral("Orders")),
          update("create", {{"ID", "K7"}}, QStringLiteral("Orders"))},
         {rawRowOf({{"ID", "K1"}, {"NAME", "Ann"}, {"CITY", "Lyon"}}), rawRowOf({{"ID", "K2"}, {"NAME", "Bob"}, {"CITY", "Metz"}}),
          rawRowOf({{"ID", "K1"}, {"NAME", "Ann bis"}, {"CITY", "Nice"}})}},
        {"a record without the key column matches no row",
         {update("modify", {{"NAME", "Nobody"}}), update("removeFromCache", {{"CITY", "Lyon"}})},
         {rawRowOf({{"ID", "K1"}, {"NAME", "Ann"}, {"CITY", "Lyon"}}), rawRowOf({{"ID", "K2"}, {"NAME", "Bob"}, {"CITY", "Metz"}}),
          rawRowOf({{"ID", "K1"}, {"NAME", "Ann bis"}, {"CITY", "Nice"}})}},
        {"a removed key created again comes back at the end",
         {update("removeFromCache", {{"ID", "K2"}}), update("create", {{"ID", "K2"}, {"NAME", "New"}}),
          update("modify", {{"ID", "K2"}, {"CITY", "Brest"}, {"NAME", "Newer"}})},
         {rawRowOf({{"ID", "K1"}, {"NAME", "Ann"}, {"CITY", "Lyon"}}), rawRowOf({{"ID", "K1"}, {"NAME", "Ann bis"}, {"CITY", "Nice"}}),
          rawRowOf({{"ID", "K2"}, {"NAME", "Newer"}})}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replay(service, c.journal), c.expected);
    }
}

TEST(ReplayedSheetTest, ServiceRowsWithAnEmptyKeyNeverReachTheCacheButRowsWithoutTheKeyColumnStay)
{
    // Short rows read "" for their missing cells; cells beyond the columns are dropped.
    const SheetMatrix service = {{"", "Ann"}, {"K2", "Bob", "Metz", "extra"}, {}, {"K3"}};
    EXPECT_EQ(replay(service, {}), RawRows({rawRowOf({{"ID", "K2"}, {"NAME", "Bob"}, {"CITY", "Metz"}}),
                                            rawRowOf({{"ID", "K3"}, {"NAME", ""}, {"CITY", ""}})}));

    // A key that is not a stored column: no row has the cell, all stay, and no record matches.
    const QList<FileUpdate> journal = {update("removeFromCache", {{"CODE", "K2"}})};
    EXPECT_EQ(replay(service, journal, QStringLiteral("CODE")).size(), 4);
}

TEST(ReplayedSheetTest, AModifyOfAShortRowFillsTheCellsItSkipped)
{
    const SheetMatrix service = {{"K1"}};
    EXPECT_EQ(replay(service, {update("modify", {{"ID", "K1"}, {"CITY", "Lyon"}})}),
              RawRows({rawRowOf({{"ID", "K1"}, {"NAME", ""}, {"CITY", "Lyon"}})}));
}

TEST(ReplayedSheetTest, TheIndexedReplayEqualsTheLiteralScanOnRandomJournals)
{
    std::mt19937 random(20240517);
    const QStringList keys = {"", "A", "B", "C", "D", "E"};
    const QStringList names = {"ID", "NAME", "CITY", "EXTRA"};
    const QStringList actions = {"create", "modify", "removeFromCache", "remove"};
    auto pick = [&](const QStringList &list) { return list[int(random() % list.size())]; };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        SheetMatrix matrix;
        const int rowCount = int(random() % 8);
        for (int i = 0; i < rowCount; ++i) {
            QStringList cells;
            const int width = int(random() % 5);
            for (int j = 0; j < width; ++j)
                cells.append(j == 0 ? pick(keys) : QStringLiteral("v%1").arg(random() % 100));
            matrix.append(cells);
        }
        QList<FileUpdate> journal;
        const int recordCount = int(random() % 12);
        for (int i = 0; i < recordCount; ++i) {
            FileUpdate record;
            record.action = pick(actions);
            record.sheetName = random() % 6 == 0 ? QStringLiteral("Other") : kSheet;
            QStringList shuffled = names;
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            for (const QString &name : shuffled) {
                if (random() % 3 != 0)
                    record.datas.insert({name, name == QLatin1String("ID") ? pick(keys) : QStringLiteral("r%1").arg(i)});
            }
            journal.append(record);
        }
        EXPECT_EQ(replay(matrix, journal), literalReplay(matrix, kColumns, QStringLiteral("ID"), journal, kSheet));
    }
}

TEST(ReplayedSheetTest, ARebuildFromThePreviousOneEqualsAFullBuildAcrossSeveralRecords)
{
    // The store rebuilds after each record, from the last build; records are also sent (taken
    // off the front). Every rebuild must equal a build from nothing: rows, cell kinds, indexes.
    SheetDescriptor sheet;
    for (const QString &name : kColumns) {
        sheet.columns.insert({name, PersistentColumnDescriptor(name, name == QLatin1String("CITY") ? column_type::reference()
                                                                                                  : column_type::string(),
                                                               {}, {}, name == QLatin1String("CITY") ? QStringLiteral("Cities") : QString(),
                                                               name == QLatin1String("ID"), false, false, false)});
    }
    sheet.primaryKey = QStringLiteral("ID");
    std::mt19937 random(99);
    const QStringList keys = {"", "A", "B", "C", "D"};
    const QStringList actions = {"create", "modify", "modify", "removeFromCache", "remove"};
    auto pick = [&](const QStringList &list) { return list[int(random() % list.size())]; };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        SheetMatrix matrix;
        for (int i = int(random() % 8); i > 0; --i)
            matrix.append({pick(keys), QStringLiteral("n%1").arg(i), pick({"", "Lyon", "Metz"})});
        QList<FileUpdate> journal;
        std::shared_ptr<ReplayedSheet> previous;
        std::shared_ptr<SheetDatas> previousDatas;
        for (int step = 0; step < 12; ++step) {
            if (random() % 5 == 0 && !journal.isEmpty()) {
                journal.removeFirst();
            } else {
                FileUpdate record;
                record.action = pick(actions);
                record.sheetName = random() % 6 == 0 ? QStringLiteral("Other") : kSheet;
                for (const char *text : {"ID", "NAME", "CITY", "EXTRA"}) {
                    const QString name = QString::fromUtf8(text);
                    if (name == QLatin1String("ID") || random() % 2 == 0)
                        record.datas.insert({name, name == QLatin1String("ID")     ? pick(keys)
                                                   : name == QLatin1String("CITY") ? pick({"", "Lyon", "Metz"})
                                                                                   : QStringLiteral("s%1").arg(step)});
                }
                journal.append(record);
            }
            auto replayed = std::make_shared<ReplayedSheet>(matrix, kColumns, QStringLiteral("ID"), journal, kSheet,
                                                            previous ? previous->keyIndex() : nullptr);
            const auto rebuilt = replayed->toSheetDatas(sheet, {}, previous.get(), previousDatas.get());
            const auto full = ReplayedSheet(matrix, kColumns, QStringLiteral("ID"), journal, kSheet).toSheetDatas(sheet, {});
            ASSERT_EQ(rebuilt->rows(), full->rows());
            for (size_t i = 0; i < full->rows().size(); ++i) {
                const UIValue *city = rebuilt->rows()[i].value(QStringLiteral("CITY"));
                const UIValue *fullCity = full->rows()[i].value(QStringLiteral("CITY"));
                ASSERT_EQ(city == nullptr, fullCity == nullptr);
                if (city) {
                    EXPECT_EQ(city->kind(), fullCity->kind());
                }
            }
            EXPECT_EQ(rebuilt->primaryIndexs(), full->primaryIndexs());
            EXPECT_EQ(rebuilt->foreignKeyIndexes(), full->foreignKeyIndexes());
            previous = replayed;
            previousDatas = rebuilt;
        }
    }
}

TEST(ReplayedSheetTest, TheCacheRowsHoldTypedValuesOfTheStoredColumnsAndPlainOnesElsewhere)
{
    SheetDescriptor sheet;
    sheet.columns.insert({QStringLiteral("ID"), PersistentColumnDescriptor(QStringLiteral("ID"), column_type::string(), {},
                                                                          {}, {}, true, false, false, false)});
    sheet.columns.insert({QStringLiteral("AMOUNT"), PersistentColumnDescriptor(QStringLiteral("AMOUNT"),
                                                                              column_type::number(), {}, {}, {}, false,
                                                                              false, false, false)});
    const ReplayedSheet replayed({{"K1", "12.5"}}, {"ID", "AMOUNT"}, QStringLiteral("ID"),
                                 {update("create", {{"ID", "K2"}, {"AMOUNT", "3"}, {"NOTE", "hi"}})}, kSheet);
    const auto datas = replayed.toSheetDatas(sheet, {});
    ASSERT_EQ(datas->rows().size(), 2u);
    EXPECT_TRUE(datas->rows()[0].value(QStringLiteral("AMOUNT"))->isNumber());
    EXPECT_EQ(*datas->rows()[0].text(QStringLiteral("AMOUNT")), QStringLiteral("12.5"));
    EXPECT_TRUE(datas->rows()[1].value(QStringLiteral("AMOUNT"))->isNumber());
    EXPECT_EQ(datas->rows()[1].value(QStringLiteral("NOTE"))->kind(), UIValue::Kind::plain);
    EXPECT_EQ(*datas->rows()[1].text(QStringLiteral("NOTE")), QStringLiteral("hi"));
    EXPECT_EQ(datas->getIndiceByPrimaryKey(QStringLiteral("K2")), 1);
    EXPECT_EQ(datas->primaryKey(), QStringLiteral("ID"));
}
