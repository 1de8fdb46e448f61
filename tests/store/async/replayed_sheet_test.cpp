// The journal replayed over a sheet's rows: the record-by-record reading of each action, and the
// indexed replay against a literal scan on random journals.

#include "async_store_fixture.h"
#include "model/file_update.h"
#include "model/sheet.h"
#include "model/sheet_datas.h"
#include "store/async/replayed_sheet.h"
#include "support/qstring_printer.h"
#include "utils/text_blocks.h"

#include <QThreadPool>
#include <gtest/gtest.h>

#include <random>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kSheet = QStringLiteral("Clients");
// A row of the copy has no names of its own: its cells take them by position, so the key is cell
// 0, NAME cell 1 and CITY cell 2.
const QStringList kColumns = {QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("CITY")};

FileUpdate update(const QString &action, std::initializer_list<std::pair<const char *, const char *>> values,
                  const QString &sheet = kSheet)
{
    // The record holds just the columns given. A test can thus leave out the key or name a column
    // that the rows lack, which are cases the replay has to tell apart.
    FileUpdate record;
    record.action = action;
    record.sheetName = sheet;
    for (const auto &[name, value] : values)
        record.datas.insert({QString::fromUtf8(name), QString::fromUtf8(value)});
    return record;
}

RawRows replay(const SheetMatrix &matrix, const QList<FileUpdate> &journal, const QString &primaryKey = QStringLiteral("ID"))
{
    // This runs the indexed replay, which the tests compare with a written-out result or with
    // literalReplay.
    return ReplayedSheet(matrix, kColumns, primaryKey, journal, kSheet).toRawRows();
}

// The reading of the journal, one record at a time, each scanning every row.
RawRows literalReplay(const SheetMatrix &matrix, const QStringList &columns, const QString &primaryKey,
                      const QList<FileUpdate> &journal, const QString &sheet)
{
    // This is the reference the indexed replay is held to. It first names the copy's cells, then
    // applies the records in journal order to the rows as they stand, so a record acts on what
    // earlier records created or left. It costs one scan of the rows per record, which is why it
    // needs no index that could itself be wrong.
    RawRows rows;
    for (const SheetMatrix::Row &cells : matrix) {
        RawRow raw;
        // A short row is filled up to the column count with empty texts, and cells past the last
        // column are never read.
        for (qsizetype j = 0; j < columns.size(); ++j)
            raw.insert({columns[j], j < cells.size() ? cells[j] : QString()});
        const auto key = raw.find(primaryKey);
        // A row whose key cell is empty is left out. When the key is not one of the columns, no
        // cell is found and the row stays. This applies to the copy's rows alone: a created record
        // with an empty key is still appended further down.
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
            // Both sides must have the key column before their texts are compared, so a record
            // without it matches no row, not even a created row that lacks it too. Two empty keys
            // do match, which can happen with created rows.
            return key != record.datas.end() && cell != raw.end() && cell->second == key->second;
        };
        if (record.action == QLatin1String("modify")) {
            for (RawRow &raw : rows) {
                if (!holdsKey(raw))
                    continue;
                for (const auto &[name, value] : record.datas) {
                    // A modify writes into cells the row already has and adds none. A created row
                    // that was given ID and NAME therefore keeps ignoring a CITY sent to it later.
                    auto cell = raw.find(name);
                    if (cell != raw.end())
                        cell.value() = value;
                }
            }
        } else if (record.action == QLatin1String("create")) {
            // The created row is the record's own cells, in no way filled up to the sheet's
            // columns, and it goes to the end even when its key is already there.
            rows.append(record.datas);
        } else if (record.action == QLatin1String("removeFromCache")) {
            // The rows with the key all go, read or created. An action that none of these branches
            // names, such as "remove", leaves the rows as they are.
            rows.removeIf(holdsKey);
        }
    }
    return rows;
}

} // namespace

TEST(ReplayedSheetTest, EachActionAppliesAsTheJournalReads)
{
    // K1 stands on two rows with K2 between them, so a replay that stopped at the first match, or
    // that moved rows while changing them, would show in the results.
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
    // The first and third rows have an empty key, the third because it has no cell at all, and
    // both are left out. K2 loses its fourth cell, and K3 gets "" for NAME and CITY.
    EXPECT_EQ(replay(service, {}), RawRows({rawRowOf({{"ID", "K2"}, {"NAME", "Bob"}, {"CITY", "Metz"}}),
                                            rawRowOf({{"ID", "K3"}, {"NAME", ""}, {"CITY", ""}})}));

    // A key that is not a stored column: no row has the cell, all stay, and no record matches.
    const QList<FileUpdate> journal = {update("removeFromCache", {{"CODE", "K2"}})};
    // With CODE as the key, the two rows left out above stay as well, and the removal of "K2"
    // finds no CODE cell to match, hence 4 rows.
    EXPECT_EQ(replay(service, journal, QStringLiteral("CODE")).size(), 4);
}

TEST(ReplayedSheetTest, AModifyOfAShortRowFillsTheCellsItSkipped)
{
    const SheetMatrix service = {{"K1"}};
    // The missing cells exist as "" once the row is read, so CITY can be written although the
    // copy's row has one cell; NAME stays "".
    EXPECT_EQ(replay(service, {update("modify", {{"ID", "K1"}, {"CITY", "Lyon"}})}),
              RawRows({rawRowOf({{"ID", "K1"}, {"NAME", ""}, {"CITY", "Lyon"}})}));
}

TEST(ReplayedSheetTest, TheIndexedReplayEqualsTheLiteralScanOnRandomJournals)
{
    // The seed is fixed so that a round that fails comes up again on the next run.
    std::mt19937 random(20240517);
    // Five keys and the empty one over at most 7 rows and 11 records make duplicates, repeated
    // creations and removals of a key frequent.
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
            // The width goes from 0 to 4 for three columns: 0 gives a row without a key cell, 1
            // and 2 short rows, and 4 a cell beyond the columns.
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
            // The columns are inserted in a random order, so that the result cannot rest on the
            // key coming first in a record.
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            for (const QString &name : shuffled) {
                // Each column is kept two times out of three, so about a third of the records have
                // no key, and some have no cell at all.
                if (random() % 3 != 0)
                    record.datas.insert({name, name == QLatin1String("ID") ? pick(keys) : QStringLiteral("r%1").arg(i)});
            }
            journal.append(record);
        }
        EXPECT_EQ(replay(matrix, journal), literalReplay(matrix, kColumns, QStringLiteral("ID"), journal, kSheet));
    }
}

TEST(ReplayedSheetTest, TheIndexedReplayOfALargeCopyEqualsTheLiteralScan)
{
    // Enough rows for the index to hold thousands of keys, each of them on several rows or on
    // none, rows without their key, and records of keys that no row holds.
    std::mt19937 random(7);
    // The first key is the empty one, which a row or a record may pick like any other.
    QStringList keys{QString()};
    for (int i = 0; i < 1500; ++i)
        keys.append(QStringLiteral("K%1").arg(i));
    auto pick = [&](const QStringList &list) { return list[int(random() % list.size())]; };
    SheetMatrix matrix;
    for (int i = 0; i < 4000; ++i) {
        // Rows 0, 97, 194 and so on, 42 of the 4000, have no cell. The others draw from 1501 keys,
        // which puts a key on between two and three rows on average.
        if (i % 97 == 0)
            matrix.append(QStringList());
        else
            matrix.append({pick(keys), QStringLiteral("n%1").arg(i), QStringLiteral("c%1").arg(i % 7)});
    }
    QList<FileUpdate> journal;
    // Modify is listed twice to be drawn half of the time, as it is the action that has to reach
    // the rows of a duplicated key.
    const QStringList actions = {"create", "modify", "modify", "removeFromCache"};
    for (int i = 0; i < 600; ++i) {
        FileUpdate record;
        record.action = pick(actions);
        record.sheetName = kSheet;
        // About one record in five has a key made from its own number, such as "X12". No row of
        // the copy has it, so a modify or a removal must find nothing, while a create adds it as a
        // new key.
        record.datas.insert({QStringLiteral("ID"), random() % 5 == 0 ? QStringLiteral("X%1").arg(i) : pick(keys)});
        record.datas.insert({QStringLiteral("NAME"), QStringLiteral("r%1").arg(i)});
        journal.append(record);
    }
    EXPECT_EQ(replay(matrix, journal), literalReplay(matrix, kColumns, QStringLiteral("ID"), journal, kSheet));
}

namespace {

// A record of a random action on this sheet (or now and then another), with random columns; its
// key column always, or most of the time.
FileUpdate randomRecord(std::mt19937 &random, const QStringList &actions, const QStringList &keys,
                        const QStringList &cities, int step, bool alwaysKeyed)
{
    // The journal's order comes from the caller's generator, so one seed fixes the rows and the
    // records together.
    auto pick = [&](const QStringList &list) { return list[int(random() % list.size())]; };
    FileUpdate record;
    record.action = pick(actions);
    record.sheetName = random() % 6 == 0 ? QStringLiteral("Other") : kSheet;
    for (const char *text : {"ID", "NAME", "CITY", "EXTRA"}) {
        const QString name = QString::fromUtf8(text);
        const bool key = name == QLatin1String("ID");
        // With alwaysKeyed the key is taken without a draw. Otherwise the first draw keeps it 7
        // times out of 8 and the second saves half of the rest, so 15 records out of 16 have a key
        // column. The other columns are there half of the time.
        if ((key && (alwaysKeyed || random() % 8 != 0)) || random() % 2 == 0)
            record.datas.insert({name, key ? pick(keys)
                                           : name == QLatin1String("CITY") ? pick(cities) : QStringLiteral("s%1").arg(step)});
    }
    return record;
}

} // namespace

TEST(ReplayedSheetTest, ARebuildFromThePreviousOneEqualsAFullBuildAcrossSeveralRecords)
{
    // The store rebuilds after each record, from the last build; records are also sent (taken
    // off the front). Every rebuild must equal a build from nothing: rows, cell kinds, indexes.
    SheetDescriptor sheet;
    // CITY is a reference to Cities, which gives the sheet a foreign key index to compare; with
    // string columns alone, that part of the rebuild would go untested.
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
        // The copy has 0 to 7 rows and does not change during the round, so the differences
        // between two steps come from the journal alone.
        for (int i = int(random() % 8); i > 0; --i)
            matrix.append({pick(keys), QStringLiteral("n%1").arg(i), pick({"", "Lyon", "Metz"})});
        QList<FileUpdate> journal;
        std::shared_ptr<ReplayedSheet> previous;
        std::shared_ptr<SheetDatas> previousDatas;
        for (int step = 0; step < 12; ++step) {
            // About one step in five takes the oldest record off, as a sending does, and the rows
            // must then show the copy's own values again where that record had changed them. With
            // an empty journal a record is appended in its place.
            if (random() % 5 == 0 && !journal.isEmpty()) {
                journal.removeFirst();
            } else {
                journal.append(randomRecord(random, actions, keys, {"", "Lyon", "Metz"}, step, true));
            }
            // The key index of the step before is handed on, as the rows it was made from are
            // still the same; the first step has none and passes null.
            auto replayed = std::make_shared<ReplayedSheet>(matrix, kColumns, QStringLiteral("ID"), journal, kSheet,
                                                            previous ? previous->keyIndex() : nullptr);
            // The previous replay and the previous rows are given together, because the rebuild
            // works out what it can take over from the pair. Rows from one step with the replay of
            // another would not describe the same state.
            const auto rebuilt = replayed->toSheetDatas(sheet, {}, previous.get(), previousDatas.get());
            const auto full = ReplayedSheet(matrix, kColumns, QStringLiteral("ID"), journal, kSheet).toSheetDatas(sheet, {});
            // An assertion that stops the test, as the loop below indexes both lists with the size
            // of one.
            ASSERT_EQ(rebuilt->rows(), full->rows());
            for (size_t i = 0; i < full->rows().size(); ++i) {
                const auto city = rebuilt->rows()[i].value(QStringLiteral("CITY"));
                const auto fullCity = full->rows()[i].value(QStringLiteral("CITY"));
                // A created row may have no CITY, so the cell must be missing on both sides or on
                // neither before the kinds are read.
                ASSERT_EQ(city == nullptr, fullCity == nullptr);
                if (city) {
                    EXPECT_EQ(city->kind(), fullCity->kind());
                }
            }
            EXPECT_EQ(rebuilt->primaryIndexEntries(), full->primaryIndexEntries());
            EXPECT_EQ(rebuilt->foreignKeyIndexes(), full->foreignKeyIndexes());
            // Both move on together, and to the rebuilt rows, not the full ones: an error that one
            // step leaves behind is carried into the next and found there.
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
    // K1 comes from the copy and K2 from the journal. NOTE is not a column of the sheet, so its
    // cell is kept but has no type to take.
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
    // Nothing above sets the descriptor's primaryKey field, yet the rows must know ID as their
    // key.
    EXPECT_EQ(datas->primaryKey(), QStringLiteral("ID"));
}

namespace {

SheetDescriptor clientsWithCity()
{
    // The same columns as kColumns, with CITY as a reference to Cities, so that rows built from it
    // fill the foreign key index as well as the primary one.
    SheetDescriptor sheet;
    for (const QString &name : kColumns) {
        const bool city = name == QLatin1String("CITY");
        sheet.columns.insert({name, PersistentColumnDescriptor(name, city ? column_type::reference() : column_type::string(),
                                                               {}, {}, city ? QStringLiteral("Cities") : QString(),
                                                               name == QLatin1String("ID"), false, false, false)});
    }
    sheet.primaryKey = QStringLiteral("ID");
    return sheet;
}

// The replay kept up to date in place, side by side with a build from nothing after each change.
class InPlaceReplay {
public:
    // The first build is made here because step() updates an existing replay and its rows, and
    // would have neither on its first call.
    InPlaceReplay(SheetMatrix matrix, QList<FileUpdate> journal)
        : m_sheet(clientsWithCity()), m_matrix(std::move(matrix)), m_journal(std::move(journal))
    {
        rebuild();
    }

    // The references let a test change the rows or the journal directly. The replay does not
    // follow until step() is called, so each change has to be followed by one.
    SheetMatrix &matrix() { return m_matrix; }
    QList<FileUpdate> &journal() { return m_journal; }

    // Brings the replay to the current rows and journal: in place when it can (true), else by a
    // rebuild; either way the result must equal a build from nothing. `changedRows`: the rows of
    // the copy that changed, when they are told.
    bool step(const std::vector<qsizetype> *changedRows = nullptr)
    {
        // A success has changed the replay and the rows in m_datas. No journal stamp is passed, so
        // the records are matched by their contents.
        const bool inPlace = m_replayed->update(m_matrix, m_journal, *m_datas, m_sheet, {}, {}, changedRows);
        if (!inPlace)
            rebuild();
        // The reference is built after the step from the same rows and journal, without an index
        // or earlier rows to take over, so it owes nothing to the state under test.
        ReplayedSheet full(m_matrix, kColumns, QStringLiteral("ID"), m_journal, kSheet);
        const auto fullDatas = full.toSheetDatas(m_sheet, {});
        // The replay's own rows are compared as well as the cache's: an update could change one
        // and forget the other, and the next step would then start from a wrong state.
        EXPECT_EQ(m_replayed->toRawRows(), full.toRawRows());
        EXPECT_EQ(m_datas->rows(), fullDatas->rows());
        EXPECT_EQ(m_datas->primaryIndexEntries(), fullDatas->primaryIndexEntries());
        EXPECT_EQ(m_datas->foreignKeyIndexes(), fullDatas->foreignKeyIndexes());
        // The checks above let the test go on after a difference, so the loop stops at the shorter
        // of the two lists.
        for (size_t i = 0; i < fullDatas->rows().size() && i < m_datas->rows().size(); ++i) {
            const auto city = m_datas->rows()[i].value(QStringLiteral("CITY"));
            const auto fullCity = fullDatas->rows()[i].value(QStringLiteral("CITY"));
            // A row without a CITY cell counts as -1, which makes a cell missing on one side a
            // difference too.
            EXPECT_EQ(city ? int(city->kind()) : -1, fullCity ? int(fullCity->kind()) : -1);
        }
        return inPlace;
    }

private:
    void rebuild()
    {
        // The rows are made from the new replay, so that the next update finds the two in
        // agreement.
        m_replayed = std::make_shared<ReplayedSheet>(m_matrix, kColumns, QStringLiteral("ID"), m_journal, kSheet);
        m_datas = m_replayed->toSheetDatas(m_sheet, {});
    }

    SheetDescriptor m_sheet;
    SheetMatrix m_matrix;
    QList<FileUpdate> m_journal;
    std::shared_ptr<ReplayedSheet> m_replayed;
    std::shared_ptr<SheetDatas> m_datas;
};

// One change of the rows or the journal, as the store meets them.
struct Change {
    // An edited and a rekeyed row are applied alike; the two names tell the reader which one keeps
    // the key, as a new key changes which records reach the row.
    enum Kind { append, dropHead, editCopyRow, rekeyCopyRow, addCopyRow } kind;
    FileUpdate record{};
    // The row is a position in the copy, with rows left out for their empty key counted.
    int row = 0;
    QStringList cells{};
};

Change appended(const FileUpdate &record)
{
    return {Change::append, record};
}

Change droppedHead()
{
    return {Change::dropHead};
}

Change copyRow(Change::Kind kind, int row, QStringList cells)
{
    // The record stays empty, since a change of the copy does not touch the journal. For an added
    // row the position is not used.
    return {kind, {}, row, std::move(cells)};
}

void apply(InPlaceReplay &replay, const Change &change)
{
    switch (change.kind) {
    case Change::append:
        replay.journal().append(change.record);
        break;
    case Change::dropHead:
        // The journal must hold a record at this point; the cases drop no more than they have.
        replay.journal().removeFirst();
        break;
    case Change::editCopyRow:
    case Change::rekeyCopyRow:
        // The row keeps its place whichever of the two kinds it is, so the rows after it do not
        // move in the copy.
        replay.matrix().replace(change.row, change.cells);
        break;
    case Change::addCopyRow:
        replay.matrix().append(change.cells);
        break;
    }
}

} // namespace

TEST(ReplayedSheetTest, AnUpdateInPlaceEqualsABuildFromNothing)
{
    // A is on rows 0 and 4, row 2 is left out for its empty key, and D has no CITY cell. Positions
    // in the copy and in the result thus differ after row 1: C is row 3 of the copy and row 2 of
    // the result.
    const SheetMatrix rows = {{"A", "Ann", "Lyon"}, {"B", "Bob", "Metz"}, {"", "Nobody", "Lyon"},
                              {"C", "Cid", "Lyon"}, {"A", "Ann again", ""}, {"D", "Dee"}};
    struct Case {
        // Each case is played from its starting journal, one change after the other, with a full
        // comparison after each, so a later change builds on what the earlier ones left.
        const char *name;
        QList<FileUpdate> journal;
        QList<Change> changes;
        // Whether each change is followed in place; the others are rebuilt.
        QList<bool> inPlace;
    };
    // Changes of cells, appended rows and removals by a new record are followed in place. Dropping
    // a create or a removal is not: G would vanish from the end, B would come back between other
    // rows. A row added to the copy must go before the created rows, and a new key may change
    // which records apply. After those rebuilds a modify of Q is again followed in place.
    const QList<Case> cases = {
        {"a modify of a row, then of a duplicated key", {},
         {appended(update("modify", {{"ID", "B"}, {"NAME", "Bea"}})),
          appended(update("modify", {{"ID", "A"}, {"CITY", "Metz"}}))},
         {true, true}},
        {"a reference moved between lists keeps row order", {},
         {appended(update("modify", {{"ID", "D"}, {"CITY", "Lyon"}})),
          appended(update("modify", {{"ID", "B"}, {"CITY", "Lyon"}})),
          appended(update("modify", {{"ID", "C"}, {"CITY", ""}}))},
         {true, true, true}},
        {"created rows: modified, removed, created again", {},
         {appended(update("create", {{"ID", "E"}, {"NAME", "Eve"}})),
          appended(update("modify", {{"ID", "E"}, {"NAME", "Eva"}, {"CITY", "Lyon"}})),
          appended(update("create", {{"NAME", "no key"}})),
          appended(update("removeFromCache", {{"ID", "E"}})),
          appended(update("create", {{"ID", "E"}, {"CITY", "Metz"}, {"NAME", "Eve 2"}}))},
         {true, true, true, true, true}},
        {"removals of rows read and created", {update("create", {{"ID", "F"}})},
         {appended(update("removeFromCache", {{"ID", "A"}})), appended(update("removeFromCache", {{"ID", "F"}})),
          appended(update("modify", {{"ID", "A"}, {"NAME", "gone"}})), appended(update("removeFromCache", {{"ID", "Z"}}))},
         {true, true, true, true}},
        {"a sending: the modify dropped, the copy showing it",
         {update("modify", {{"ID", "B"}, {"NAME", "Bea"}}), update("modify", {{"ID", "C"}, {"CITY", "Metz"}})},
         {droppedHead(), copyRow(Change::editCopyRow, 1, {"B", "Bea", "Metz"}), droppedHead(),
          copyRow(Change::editCopyRow, 3, {"C", "Cid", "Metz"})},
         {true, true, true, true}},
        {"the copy changed elsewhere under a waiting modify",
         {update("modify", {{"ID", "A"}, {"NAME", "Mine"}})},
         {copyRow(Change::editCopyRow, 0, {"A", "Theirs", "Metz"}), copyRow(Change::editCopyRow, 5, {"D", "Dee", "Lyon"}),
          droppedHead()},
         {true, true, true}},
        {"what moves rows is rebuilt", {update("create", {{"ID", "G"}}), update("removeFromCache", {{"ID", "B"}})},
         {droppedHead(), copyRow(Change::addCopyRow, 0, {"G"}), droppedHead(),
          copyRow(Change::rekeyCopyRow, 0, {"Q", "Ann", "Lyon"}), appended(update("modify", {{"ID", "Q"}, {"NAME", "Q"}}))},
         {false, false, false, false, true}},
    };
    // Alike whether the copy's changed rows are found by a comparison or told.
    for (const bool told : {false, true}) {
        for (const Case &test : cases) {
            SCOPED_TRACE(test.name);
            SCOPED_TRACE(told);
            // A new replay for each case and each way of telling, as the changes alter its rows
            // and journal.
            InPlaceReplay replay(rows, test.journal);
            for (qsizetype i = 0; i < test.changes.size(); ++i) {
                SCOPED_TRACE(i);
                const Change &change = test.changes[i];
                apply(replay, change);
                std::vector<qsizetype> changedRows;
                // A change of the journal is told as an empty list, meaning that no row of the
                // copy changed. An added row is not listed either, and that step must still end in
                // a rebuild.
                if (change.kind == Change::editCopyRow || change.kind == Change::rekeyCopyRow)
                    changedRows.push_back(change.row);
                // A null list leaves the update to find the changed rows by itself; the answer
                // must be the same both ways.
                EXPECT_EQ(replay.step(told ? &changedRows : nullptr), test.inPlace[i]);
            }
        }
    }
}

TEST(ReplayedSheetTest, TheKeyIndexGivesTheLastRowOfAKey)
{
    const SheetMatrix rows = {{"A", "1"}, {"B", "2"}, {"", "3"}, {"A", "4"}, {}, {"C", "5"}, {"A", "6"}};
    const ReplayedSheet::KeyIndex index(rows, 0);
    // A is on rows 0, 3 and 6 and answers 6. The empty key answers -1 although row 2 has an empty
    // text and row 4 no cell, just as the unknown key Z does.
    const std::pair<const char *, int> cases[] = {{"A", 6}, {"B", 1}, {"C", 5}, {"Z", -1}, {"", -1}};
    for (const auto &[key, row] : cases)
        EXPECT_EQ(index.lastOf(QString::fromUtf8(key)), row) << key;
    EXPECT_TRUE(index.serves(rows, 0));
    // An index belongs to the column it was made from, here column 0.
    EXPECT_FALSE(index.serves(rows, 1));
    // The rows are equal in content but built anew, and the index refuses them: it serves the rows
    // it was made from, not rows that read the same.
    EXPECT_FALSE(index.serves(SheetMatrix(rows.toLists()), 0));
}

TEST(ReplayedSheetTest, AJournalKnownByItsNumbersIsNotComparedAgainWhileOneOfAnotherGenerationIs)
{
    const SheetMatrix rows = {{"A", "Ann", "Lyon"}, {"B", "Bob", "Metz"}, {"C", "Cid", "Nice"}};
    const SheetDescriptor sheet = clientsWithCity();
    // These records are the ones replayed at first. Under a stamp of {7, 40} they bear the numbers
    // 40 and 41 of generation 7.
    const QList<FileUpdate> journal = {update("modify", {{"ID", "A"}, {"NAME", "Ann 2"}}),
                                       update("modify", {{"ID", "B"}, {"NAME", "Bob 2"}})};
    // The same positions and numbers, other texts: only numbers can take them for the records
    // replayed.
    const QList<FileUpdate> lookalike = {update("modify", {{"ID", "A"}, {"NAME", "other"}}),
                                         update("modify", {{"ID", "B"}, {"NAME", "other"}}),
                                         update("modify", {{"ID", "C"}, {"CITY", "Lyon"}})};
    // Each row is written as NAME/CITY, so one text shows both the column the records disagree on
    // and the one that the third record sets.
    const auto names = [](const RawRows &raw) {
        QStringList list;
        for (const RawRow &row : raw)
            list.append(row.at(QStringLiteral("NAME")) + QLatin1Char('/') + row.at(QStringLiteral("CITY")));
        return list;
    };
    struct Case {
        const char *name;
        // The stamp of the first build, then the stamp passed with the update. The second number
        // belongs to the head of the journal: going from 40 to 41 means that one record was
        // dropped there.
        JournalStamp built;
        JournalStamp now;
        QList<FileUpdate> journal;
        bool inPlace;
        QStringList shown;
    };
    // In the first case records 40 and 41 count as known, so "other" is not read and just the
    // third record, 42, is applied. In the second, 40 is gone and A reads Ann again, 41 is known
    // and 42 is new. From 40 to 43 would drop three records where two were replayed, and 39 lies
    // before the first, so both are refused.
    const Case cases[] = {
        {"numbered alike: the records kept are taken as replayed", {7, 40}, {7, 40}, lookalike, true,
         {"Ann 2/Lyon", "Bob 2/Metz", "Cid/Lyon"}},
        {"one dropped at the head by its number", {7, 40}, {7, 41}, lookalike.mid(1), true,
         {"Ann/Lyon", "Bob 2/Metz", "Cid/Lyon"}},
        // Compared: none is a record replayed, so all of them are read as new ones.
        {"another generation: compared", {7, 40}, {8, 40}, lookalike, true, {"other/Lyon", "other/Metz", "Cid/Lyon"}},
        {"no stamp: compared", {}, {}, lookalike, true, {"other/Lyon", "other/Metz", "Cid/Lyon"}},
        {"more dropped than replayed", {7, 40}, {7, 43}, {}, false, {}},
        {"numbers going back", {7, 40}, {7, 39}, lookalike, false, {}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts from a replay of its own, as a successful update changes it.
        ReplayedSheet replayed(rows, kColumns, QStringLiteral("ID"), journal, kSheet, nullptr, test.built);
        const auto datas = replayed.toSheetDatas(sheet, {});
        // Taken before the update, to show that a refusal leaves the replay untouched.
        const QStringList before = names(replayed.toRawRows());
        const bool inPlace = replayed.update(rows, test.journal, *datas, sheet, {}, test.now);
        EXPECT_EQ(inPlace, test.inPlace);
        if (inPlace) {
            EXPECT_EQ(names(replayed.toRawRows()), test.shown);
            // The cache's rows must follow with the replay: C is row 2, and its city goes from
            // Nice to Lyon in each case that succeeds.
            EXPECT_EQ(*datas->rows()[2].text(QStringLiteral("CITY")), QStringLiteral("Lyon"));
        } else {
            // Refused before anything changed.
            EXPECT_EQ(names(replayed.toRawRows()), before);
        }
    }
}

TEST(ReplayedSheetTest, UpdatesInPlaceEqualABuildFromNothingOnRandomChanges)
{
    std::mt19937 random(5417);
    const QStringList keys = {"", "A", "B", "C", "D", "E"};
    const QStringList cities = {"", "Lyon", "Metz", "Nice"};
    const QStringList actions = {"create", "modify", "modify", "removeFromCache", "remove"};
    auto pick = [&](const QStringList &list) { return list[int(random() % list.size())]; };
    // Counts the steps followed in place, so that the test cannot pass by rebuilding each time,
    // which would compare one full build with another.
    int inPlace = 0;
    for (int round = 0; round < 80; ++round) {
        SCOPED_TRACE(round);
        SheetMatrix matrix;
        // At least one row, so that there is a row to change in each step that asks for it.
        for (int i = int(random() % 10) + 1; i > 0; --i)
            matrix.append({pick(keys), QStringLiteral("n%1").arg(i), pick(cities)});
        InPlaceReplay replay(matrix, {});
        for (int step = 0; step < 25; ++step) {
            SCOPED_TRACE(step);
            // Out of ten, 0 and 1 drop the oldest record, 2 and 3 change a row of the copy, and
            // the rest append a record. With an empty journal, 0 and 1 fall through to the change
            // of a row.
            const int kind = int(random() % 10);
            if (kind < 2 && !replay.journal().isEmpty()) {
                replay.journal().removeFirst();
            } else if (kind < 4 && !replay.matrix().isEmpty()) {
                // Another client's change of a row, its key kept or not.
                const int row = int(random() % replay.matrix().size());
                QStringList cells = replay.matrix()[row];
                while (cells.size() < 3)
                    cells.append(QString());
                // The cell is NAME or CITY, whichever kind of text was drawn, so a city can land
                // in NAME and a text that is no known city in the reference column.
                cells[1 + int(random() % 2)] = kind == 2 ? pick(cities) : QStringLiteral("t%1").arg(step);
                // About one change in eight draws the key again. It may come out the same, empty,
                // or that of another row, which makes rows leave the result, return to it or
                // become duplicates.
                if (random() % 8 == 0)
                    cells[0] = pick(keys);
                replay.matrix().replace(row, cells);
            } else {
                replay.journal().append(randomRecord(random, actions, keys, cities, step, false));
            }
            // No list of changed rows is given, so the update has to find them by comparison.
            inPlace += replay.step() ? 1 : 0;
            // Stops at the first difference, since the steps after it start from a state already
            // wrong and would bury the step that caused it.
            if (::testing::Test::HasFailure())
                return;
        }
    }
    // Most changes are the kind followed in place.
    EXPECT_GT(inPlace, 80 * 25 / 2);
}

TEST(ReplayedSheetTest, TheCacheRowsShareTheTextsOfTheRowsAsLastReadAndKeepTheirOwnChanges)
{
    const SheetMatrix matrix = {{"K1", "Ann", "Lyon"}, {"K2", "Bob", "Nice"}};
    // The journal changes NAME on the second row alone. The other cells of that row must still
    // share the copy's texts.
    const ReplayedSheet replayed(matrix, kColumns, QStringLiteral("ID"),
                                 {update("modify", {{"ID", "K2"}, {"NAME", "Bea"}})}, kSheet);
    const auto datas = replayed.toSheetDatas(clientsWithCity(), {});
    ASSERT_EQ(datas->rows().size(), 2u);
    // One copy of each text: the cache's cells point at the characters of the rows as read.
    for (qsizetype j = 0; j < kColumns.size(); ++j)
        EXPECT_EQ(datas->rows()[0].text(kColumns[j])->constData(), matrix[0][j].constData()) << kColumns[j].toStdString();
    // The row was changed by the journal, yet its untouched city is not a second copy of the
    // characters.
    EXPECT_EQ(datas->rows()[1].text(QStringLiteral("CITY"))->constData(), matrix[1][2].constData());
    EXPECT_EQ(*datas->rows()[1].text(QStringLiteral("NAME")), QStringLiteral("Bea"));

    // A row of the cache changed in place leaves the rows as read alone.
    RowValues changed = datas->rows()[0];
    // The text is set on a copy of the row, which replaceRow then puts back. The characters shared
    // with the copy's row must not be written through.
    changed.value(QStringLiteral("NAME"))->setText(QStringLiteral("Alma"));
    datas->replaceRow(0, changed);
    datas->finishEdits();
    EXPECT_EQ(matrix[0][1], QStringLiteral("Ann"));
    EXPECT_EQ(*datas->rows()[0].text(QStringLiteral("NAME")), QStringLiteral("Alma"));
    // The key was not part of the change, so the index must still lead to row 0 after the edits
    // are finished.
    EXPECT_EQ(datas->getIndiceByPrimaryKey(QStringLiteral("K1")), 0);
}

// A large sheet built whole with a helper builds half of its rows beside: the same rows in the
// same order, each cell of the same kind and text, the same indexes as a build on one thread.
TEST(ReplayedSheetTest, ALargeSheetBuiltInTwoHalvesEqualsABuildOnOneThread)
{
    std::mt19937 random(7);
    const QStringList cities = {"", "Lyon", "Metz", "Nice"};
    // The rows beyond the threshold leave room for those without a key and those that the journal
    // removes; the size is checked again after the replay.
    const int rows = int(ReplayedSheet::kRowsBuiltInTwoFrom) + 1001;
    SheetMatrix matrix;
    for (int i = 0; i < rows; ++i) {
        // Now and then a short row, or one without its key (left out).
        QStringList cells{i % 997 == 5 ? QString() : QStringLiteral("K%1").arg(i), QStringLiteral("n%1").arg(i),
                          cities[int(random() % cities.size())]};
        // Rows 3, 404, 805 and so on lose their CITY cell, so short rows fall on both sides of the
        // middle.
        if (i % 401 == 3)
            cells.removeLast();
        matrix.append(cells);
    }
    QStringList keys;
    // One key in 37, going 200 past the last row, so that some records name keys that the copy
    // does not have and the changes are spread over both halves.
    for (int i = 0; i < rows + 200; i += 37)
        keys.append(QStringLiteral("K%1").arg(i));
    const QStringList actions = {"create", "modify", "modify", "removeFromCache", "remove"};
    QList<FileUpdate> journal;
    for (int step = 0; step < 400; ++step)
        journal.append(randomRecord(random, actions, keys, cities, step, false));

    const ReplayedSheet replayed(matrix, kColumns, QStringLiteral("ID"), journal, kSheet);
    // The threshold applies to the rows left after the replay. Below it the second build would not
    // be split, and the comparison would prove nothing.
    ASSERT_GE(size_t(replayed.size()), ReplayedSheet::kRowsBuiltInTwoFrom);
    const auto one = replayed.toSheetDatas(clientsWithCity(), {});
    // No earlier replay or rows are passed, so nothing can be taken over and the whole sheet is
    // built, this time with a pool to help.
    const auto two = replayed.toSheetDatas(clientsWithCity(), {}, nullptr, nullptr, QThreadPool::globalInstance());
    ASSERT_EQ(two->rows().size(), one->rows().size());
    for (size_t i = 0; i < one->rows().size(); ++i) {
        // Assertions that stop the test, so that one misplaced row does not report a difference
        // for each of the thousands after it.
        ASSERT_EQ(two->rows()[i], one->rows()[i]) << i;
        // EXTRA is not a column of the sheet: it can come from the created records alone, and must
        // survive the split as well.
        for (const QString &name : kColumns + QStringList{QStringLiteral("EXTRA")}) {
            const auto cell = two->rows()[i].value(name);
            const auto oneCell = one->rows()[i].value(name);
            ASSERT_EQ(cell == nullptr, oneCell == nullptr) << i << " " << name.toStdString();
            if (cell) {
                ASSERT_EQ(cell->kind(), oneCell->kind()) << i << " " << name.toStdString();
                ASSERT_EQ(cell->text(), oneCell->text()) << i << " " << name.toStdString();
            }
        }
    }
    EXPECT_EQ(two->primaryIndexEntries(), one->primaryIndexEntries());
    EXPECT_EQ(two->foreignKeyIndexes(), one->foreignKeyIndexes());
}

namespace {

PersistentColumnDescriptor typed(const QString &name, const QString &type, TypeSpecificSettings settings)
{
    // Starts from a stored column and replaces its type settings, so that the checks of a cell's
    // settings have something other than the default to find.
    PersistentColumnDescriptor column = stored(name, type);
    column.typeSpecific = std::move(settings);
    return column;
}

// The row as built cell by cell: each column's text (a short row's missing cells "") the value of
// its column, carrying the store.
void expectBuiltCellByCell(const RowValues &row, const QStringList &columns, const QStringList &texts,
                           const SheetDescriptor &sheet, const UIValue::StoreRef &store)
{
    ASSERT_EQ(row.count(), columns.size());
    for (qsizetype j = 0; j < columns.size(); ++j) {
        SCOPED_TRACE(columns[j].toStdString());
        // The text for a missing cell is empty but not null. The difference matters, as the null
        // state of the texts is compared below.
        const QString text = j < texts.size() ? texts[j] : QString(QLatin1String(""));
        const auto column = sheet.columns.find(columns[j]);
        ASSERT_NE(column, sheet.columns.end());
        // The expected value is made from the text, the column and the store, with no use of the
        // row under test.
        const UIValue expected = UIValue::fromRawValue(text, &column->second, store);
        const RowValues::ValueRef cell = row.value(columns[j]);
        ASSERT_TRUE(cell);
        EXPECT_EQ(*cell, expected);
        EXPECT_EQ(cell->kind(), expected.kind());
        EXPECT_EQ(cell->settings(), expected.settings());
        // Two references are the same when neither owner comes before the other. Comparing the
        // pointers would not do, as the test's store reference holds a null one, which an empty
        // reference holds too.
        EXPECT_FALSE(cell->store().owner_before(store) || store.owner_before(cell->store()));
        // A null and an empty QString compare equal, so the equality of the values cannot be
        // relied on to tell a null text from an empty one.
        EXPECT_EQ(cell->text().isNull(), expected.text().isNull());
        EXPECT_EQ(cell->getFormattedValue(), expected.getFormattedValue());
    }
}

} // namespace

// A row of the copy that the journal left alone and that holds a cell per column is the cache's
// row as it is (the row holds the copy's block) and reads, whatever its columns' kinds and its
// texts, as the row built cell by cell; any other row is built cell by cell. A change on either
// side stays on that side, and the rows outlive the copy.
TEST(ReplayedSheetTest, AnUnchangedRowOfTheCopyIsTheCacheRowAndReadsAsOneBuiltCellByCell)
{
    const auto owner = std::make_shared<int>(0);
    // Shares the ownership of the int while pointing at no store: the reference has an identity
    // that a cell can carry and the test can check, without a store being built.
    const UIValue::StoreRef store(std::shared_ptr<StoreApi>(owner, static_cast<StoreApi *>(nullptr)));
    TextBlocks blocks;
    const QStringList columns = {"ID", "VALUE", "WHEN"};
    struct Sheet {
        const char *name;
        SheetDescriptor descriptor;
    };
    const std::vector<Sheet> sheets = {
        {"plain columns", sheetOf({stored("ID"), stored("VALUE"), stored("WHEN")})},
        {"number and date columns",
         sheetOf({stored("ID"), typed("VALUE", column_type::number(), NumberFormatDescriptor{QStringLiteral("#,##0.00")}),
                  typed("WHEN", column_type::date(), DateSpecificDescriptor{{}, true, false})})},
    };
    struct Row {
        QStringList cells;
        bool taken; // the copy's row as it is
    };
    // K1 to K3 have a cell per column and no record, so the cache takes them as they are, whether
    // their texts are plain, null, empty or copied into blocks. No row has an empty key, so row i
    // of the copy is row i of the result.
    const std::vector<Row> rows = {
        {{"K1", QString::fromUtf8("12.5"), "2024-03-01 10:15"}, true},
        {{"K2", QString(), QString::fromLatin1("")}, true},
        {{"K3", blocks.copy(u"7"), blocks.copy(u"2024-03-02 08:00")}, true},
        {{"K4", QString(70000, QLatin1Char('9')), "x"}, false}, // held by the copy as a QString of its own
        {{"K5", "3"}, false}, // short: its missing cell reads ""
        {{"K6", "4", "2024-01-01 00:00"}, false}, // changed by the journal
    };
    // The modify makes K6 differ from its row in the copy, and K7 exists in the journal alone, so
    // neither can be the copy's row.
    const QList<FileUpdate> journal = {update("modify", {{"ID", "K6"}, {"VALUE", "44"}}),
                                       update("create", {{"ID", "K7"}, {"VALUE", "8"}, {"WHEN", ""}})};
    for (const Sheet &sheet : sheets) {
        SCOPED_TRACE(sheet.name);
        SheetMatrix matrix;
        for (const Row &row : rows)
            matrix.append(row.cells);
        auto replayed = std::make_unique<ReplayedSheet>(matrix, columns, QStringLiteral("ID"), journal, kSheet);
        // The rows are built without and with a pool, and the same ones must be taken over in
        // both.
        for (QThreadPool *helpers : {static_cast<QThreadPool *>(nullptr), QThreadPool::globalInstance()}) {
            auto datas = replayed->toSheetDatas(sheet.descriptor, store, nullptr, nullptr, helpers);
            ASSERT_EQ(datas->rows().size(), rows.size() + 1);
            for (size_t i = 0; i < rows.size(); ++i) {
                SCOPED_TRACE(i);
                QStringList texts = rows[i].cells;
                // The expected texts are the copy's, except for the value that the journal put on
                // K6.
                if (texts[0] == QLatin1String("K6"))
                    texts[1] = QStringLiteral("44");
                expectBuiltCellByCell(datas->rows()[i], columns, texts, sheet.descriptor, store);
                // Compares the blocks themselves, not their contents: a row that reads the same
                // but was built cell by cell must fail here when it should have been taken.
                EXPECT_EQ(datas->rows()[i].cellsBlock() == matrix.at(qsizetype(i)).block(), rows[i].taken);
            }
            expectBuiltCellByCell(datas->rows()[rows.size()], columns, {"K7", "8", ""}, sheet.descriptor, store);
        }
        auto datas = replayed->toSheetDatas(sheet.descriptor, store);
        // Kept to check that setting a text leaves the cell a value of its column's kind.
        const UIValue::Kind valueKind = datas->rows()[0].value(QStringLiteral("VALUE"))->kind();

        // A change of a row stays on its side, and the copy's own change on its.
        RowValues changed = datas->rows()[0];
        // The row still holds the copy's block when this is set, so the write must go to cells of
        // its own; otherwise "99" would appear in the matrix checked below.
        changed.value(QStringLiteral("VALUE"))->setText(QStringLiteral("99"));
        EXPECT_EQ(*changed.text(QStringLiteral("VALUE")), QStringLiteral("99"));
        EXPECT_EQ(changed.value(QStringLiteral("VALUE"))->kind(), valueKind);
        EXPECT_EQ(matrix.text(0, 1), QStringLiteral("12.5"));
        // The second matrix starts out equal to the first, and its cells are then changed while
        // the cache's rows hold the same blocks. Neither those rows nor the first matrix may show
        // the change.
        SheetMatrix edited = matrix;
        edited.setCell(1, 1, QStringLiteral("77"));
        edited.setCell(0, 2, QStringLiteral("2000-01-01 00:00"));
        expectBuiltCellByCell(datas->rows()[0], columns, rows[0].cells, sheet.descriptor, store);
        expectBuiltCellByCell(datas->rows()[1], columns, rows[1].cells, sheet.descriptor, store);
        // VALUE of K2 was null before the edit and must still be null, not "77" and not an empty
        // text.
        EXPECT_TRUE(matrix.text(1, 1).isNull());

        // The rows outlive the copy and the replay.
        replayed.reset();
        // Both matrices are let go, along with the replay, so the blocks of the taken rows have
        // nothing but the rows themselves to keep them.
        matrix = SheetMatrix();
        edited = SheetMatrix();
        for (size_t i = 0; i < 3; ++i)
            expectBuiltCellByCell(datas->rows()[i], columns, rows[i].cells, sheet.descriptor, store);
    }
}

// A rebuild takes over the registry of the replay before it: when the columns stand there in
// another order, or a column held values of another kind, the copy's row would read otherwise, so
// the row is built cell by cell.
TEST(ReplayedSheetTest, ARowOverARegistryOfAnotherOrderOrKindIsBuiltCellByCell)
{
    const SheetMatrix matrix = {{"K1", "12.5", "Lyon"}, {"K2", "3", "Nice"}};
    const QStringList columns = {"ID", "AMOUNT", "CITY"};
    const SheetDescriptor asText = sheetOf({stored("ID"), stored("AMOUNT"), stored("CITY")});
    const SheetDescriptor asNumber =
        sheetOf({stored("ID"), typed("AMOUNT", column_type::number(), NumberFormatDescriptor{QStringLiteral("0.0")}),
                 stored("CITY")});
    struct Case {
        const char *name;
        QStringList earlierColumns;
        const SheetDescriptor *earlierSheet;
    };
    // The cases go against the later sheet, whose columns are ID, AMOUNT as a number, and CITY.
    // The first changes the order of the columns, the second the kind of AMOUNT; the last matches
    // in both, and there the copy's row may be taken.
    const std::vector<Case> cases = {
        {"columns in another order", {"AMOUNT", "ID", "CITY"}, &asNumber},
        {"a column of another kind", {"ID", "AMOUNT", "CITY"}, &asText},
        {"the same registry", {"ID", "AMOUNT", "CITY"}, &asNumber},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The earlier replay changed the first row and the later did not: the later builds it.
        FileUpdate modify;
        modify.action = QStringLiteral("modify");
        modify.sheetName = kSheet;
        // The key is read at the place that ID has in the earlier order. With AMOUNT first, the
        // cell called ID holds "12.5", and a record naming "K1" would match no row and leave the
        // first row unchanged.
        modify.datas.insert({QStringLiteral("ID"), matrix.text(0, c.earlierColumns.indexOf(QStringLiteral("ID")))});
        modify.datas.insert({QStringLiteral("CITY"), QStringLiteral("Paris")});
        const ReplayedSheet earlier(matrix, c.earlierColumns, QStringLiteral("ID"), {modify}, kSheet);
        const auto earlierDatas = earlier.toSheetDatas(*c.earlierSheet, {});
        const ReplayedSheet later(matrix, columns, QStringLiteral("ID"), {}, kSheet);
        // The earlier replay and its rows are passed as the ones to start from. Its first row
        // shows Paris and the later one does not, so that row cannot be taken over and has to be
        // built.
        const auto datas = later.toSheetDatas(asNumber, {}, &earlier, earlierDatas.get());
        ASSERT_EQ(datas->rows().size(), 2u);
        const RowValues &row = datas->rows()[0];
        // Checked first, because the next line means something only when the row stands over the
        // registry of the earlier rows.
        ASSERT_EQ(row.keys(), earlierDatas->rows().front().keys()) << "built over the earlier registry";
        EXPECT_EQ(row.cellsBlock() == matrix.at(0).block(), c.earlierSheet == &asNumber && c.earlierColumns == columns);
        // Whichever way the row was made it must read the same, with the copy's Lyon back in place
        // of the earlier Paris.
        expectBuiltCellByCell(row, columns, {"K1", "12.5", "Lyon"}, asNumber, {});
    }
}
