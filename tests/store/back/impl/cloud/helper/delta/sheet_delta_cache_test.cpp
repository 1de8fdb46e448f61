/*
 * Checks how SheetDeltaCache turns full and incremental deltas into a cell matrix, a version and a
 * checksum. Small builders make the changes, cacheWith() puts a starting matrix into the cache at
 * version 1, and a test then applies more deltas and compares what the cache reports. The table
 * tests spell out their results, while several random tests run the same changes through
 * LiteralMatrix, a slow model of the padding and trimming rules, or compare with a scan of the
 * cells. The last tests look at memory instead: which rows, cells and arrays are shared, and how
 * much room is reserved. A change list is applied in order, and both cache and model keep what was
 * done before a failing change.
 */
#include "store/back/impl/cloud/helper/delta/sheet_delta_cache.h"

#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace tabulon;

namespace {

// A missing newValue is not the same as an empty one. An update with nullopt leaves the cell
// alone, whereas an update with an empty text stores that text and pads rows like any other set.
CellChangeDTO change(ChangeTypeDTO type, qint64 row, qint64 col, std::optional<QString> newValue = std::nullopt)
{
    CellChangeDTO c;
    c.type = type;
    c.row = row;
    c.col = col;
    c.newValue = std::move(newValue);
    return c;
}

// Sets one cell by an update. The text is read as UTF-8, and "" gives a present but empty value,
// so the change still counts as a set.
CellChangeDTO set(qint64 row, qint64 col, const char *value)
{
    return change(ChangeTypeDTO::update, row, col, QString::fromUtf8(value));
}

// A row insert has no type of its own: it is an insert whose value is the text "row_inserted". The
// same text in an update is plain cell content.
CellChangeDTO insertRow(qint64 row)
{
    return change(ChangeTypeDTO::insert, row, 0, QStringLiteral("row_inserted"));
}

// Column -1 makes a delete remove the whole row and move the later ones up. With a column of 0 or
// more, the delete empties just that cell.
CellChangeDTO removeRow(qint64 row)
{
    return change(ChangeTypeDTO::delete_, row, -1);
}

// A full delta replaces the copy by its inserts; an incremental one works on the rows already
// held. The version given here becomes the cache's version only when the apply succeeds.
SheetDeltaDTO delta(bool full, qint64 version, std::vector<CellChangeDTO> changes)
{
    SheetDeltaDTO d;
    d.isFullSync = full;
    d.version = version;
    d.changes = std::move(changes);
    return d;
}

// A cache holding the matrix at version 1 (rows of any length, as a trimmed read leaves them).
SheetDeltaCache cacheWith(const SheetMatrix &matrix)
{
    // Only filled cells are sent, so empty cells at the end of the input are lost and the cache
    // pads rows itself. The matrix held can therefore differ in shape from the argument:
    // {{"a","b","c"},{"d"}} is held with "d" followed by two empty cells.
    std::vector<CellChangeDTO> inserts;
    for (qsizetype i = 0; i < matrix.size(); ++i)
        for (qsizetype j = 0; j < matrix[i].size(); ++j)
            if (!matrix[i][j].isEmpty())
                inserts.push_back(change(ChangeTypeDTO::insert, i, j, matrix[i][j]));
    SheetDeltaCache cache;
    cache.applyUpdatesAndConvertToMatrix(delta(true, 1, inserts));
    return cache;
}

} // namespace

TEST(SheetDeltaCacheTest, ChecksumVectors)
{
    // Fixed sums that the algorithm must keep giving. They include text outside ASCII, with one
    // character that takes two UTF-16 units, and matrices with no filled cell, which give 0
    // whether they have no rows or only empty ones.
    const std::pair<SheetMatrix, const char *> cases[] = {
        {{{"a"}}, "46104909"},
        {{{"ID", "Name"}, {"x1", "", "b"}}, "2084133066"},
        {{{QStringLiteral("é"), QStringLiteral("😀")}}, "1477156907"},
        {{}, "0"},
        {{{}, {"", ""}}, "0"},
    };
    for (const auto &[matrix, expected] : cases) {
        EXPECT_EQ(QString::number(SheetDeltaCache::checksumOf(matrix)), QString::fromLatin1(expected)) << expected;
    }
    EXPECT_EQ(SheetDeltaCache().computeChecksum(), QStringLiteral("0"));
}

TEST(SheetDeltaCacheTest, PaddingDoesNotChangeTheChecksum)
{
    // These are the cells of the second vector above, with two empty cells added to the first row
    // and a bare row at the end. The sum has to be the same, as padding differs between copies
    // that hold equal data.
    EXPECT_EQ(SheetDeltaCache::checksumOf({{"ID", "Name", "", ""}, {"x1", "", "b"}, {}}), 2084133066u);
}

TEST(SheetDeltaCacheTest, FullDeltaAppliesOnlyItsInsertsWithValues)
{
    SheetDeltaCache cache = cacheWith({{"old"}});
    // Only (0,1)="b" and (2,0)="c" count here. The update, the deletes and the insert without a
    // value are skipped, and "old" is gone because a full delta starts afresh. The highest row is
    // 2 and the highest column 1, hence three rows of two cells, with row 1 all padding. In an
    // incremental delta the insert without a value would fail instead.
    const auto &matrix = cache.applyUpdatesAndConvertToMatrix(
        delta(true, 4,
              {change(ChangeTypeDTO::insert, 0, 1, QStringLiteral("b")), set(0, 0, "ignored"), removeRow(0),
               change(ChangeTypeDTO::insert, 1, 0), change(ChangeTypeDTO::insert, 2, 0, QStringLiteral("c")),
               change(ChangeTypeDTO::delete_, 2, 0)}));
    EXPECT_EQ(matrix, (SheetMatrix{{"", "b"}, {"", ""}, {"c", ""}}));
    EXPECT_EQ(cache.version(), 4);
}

TEST(SheetDeltaCacheTest, FullDeltaWithoutChangesEmptiesTheCopy)
{
    SheetDeltaCache cache = cacheWith({{"a", "b"}});
    // An empty full delta is a valid answer for an empty sheet: it clears the rows and still moves
    // the version, here from 1 to 9.
    EXPECT_TRUE(cache.applyUpdatesAndConvertToMatrix(delta(true, 9, {})).isEmpty());
    EXPECT_EQ(cache.computeChecksum(), QStringLiteral("0"));
    EXPECT_EQ(cache.version(), 9);
}

TEST(SheetDeltaCacheTest, IncrementalDeltasFollowTheFormat)
{
    struct Case {
        const char *what;
        SheetMatrix before;
        std::vector<CellChangeDTO> changes;
        SheetMatrix after;
    };
    // Two rules explain the results. Each cell set pads every row to the longest one, and after
    // the last change empty rows at the end go first, then columns empty in every row. Take
    // {{"a","b","c"},{"d","e"}}: row 1 is held as d, e and an empty cell, emptying (0,2) and (0,1)
    // leaves column 1 as the last filled one, so both rows are cut to two cells.
    const Case cases[] = {
        {"row_inserted shifts the rows below and stays without cells", {{"r0"}, {"r1"}, {"r2"}},
         {insertRow(1)}, {{"r0"}, {}, {"r1"}, {"r2"}}},
        {"a later set pads the inserted row", {{"r0"}, {"r1"}, {"r2"}},
         {insertRow(1), set(0, 1, "x")}, {{"r0", "x"}, {"", ""}, {"r1", ""}, {"r2", ""}}},
        {"a row inserted after the last set keeps no cells", {{"r0", "a"}, {"r1"}},
         {set(1, 2, "z"), insertRow(1)}, {{"r0", "a", ""}, {}, {"r1", "", "z"}}},
        {"a set past the end appends padded rows", {{"a", "b"}, {"c"}},
         {set(5, 0, "f")}, {{"a", "b"}, {"c", ""}, {"", ""}, {"", ""}, {"", ""}, {"f", ""}}},
        {"a set in a later column widens every row", {{"a"}, {"b"}},
         {set(1, 3, "d")}, {{"a", "", "", ""}, {"b", "", "", "d"}}},
        {"delete of the last row removes it", {{"a"}, {"b"}, {"c"}}, {removeRow(2)}, {{"a"}, {"b"}}},
        {"delete of a cell empties it", {{"a", "b"}, {"c", "d"}},
         {change(ChangeTypeDTO::delete_, 0, 0)}, {{"", "b"}, {"c", "d"}}},
        {"update without a value changes nothing", {{"a"}}, {change(ChangeTypeDTO::update, 0, 0)}, {{"a"}}},
        {"insert with a value sets the cell", {{"a"}},
         {change(ChangeTypeDTO::insert, 0, 1, QStringLiteral("b"))}, {{"a", "b"}}},
        {"emptied last rows are trimmed, an empty row between stays", {{"a"}, {"b"}, {"c"}, {"d"}},
         {change(ChangeTypeDTO::delete_, 1, 0), change(ChangeTypeDTO::delete_, 2, 0),
          change(ChangeTypeDTO::delete_, 3, 0)},
         {{"a"}}},
        {"an empty row between filled rows stays", {{"a"}, {"b"}, {"c"}},
         {change(ChangeTypeDTO::delete_, 1, 0)}, {{"a"}, {""}, {"c"}}},
        {"trailing empty columns are cut to the widest filled one", {{"a", "b", "c"}, {"d", "e"}},
         {change(ChangeTypeDTO::delete_, 0, 2), change(ChangeTypeDTO::delete_, 0, 1)}, {{"a", ""}, {"d", "e"}}},
        {"without a set a shorter row is not padded by the trimming", {{"a", "b", "c"}, {"d"}},
         {removeRow(0), insertRow(0), removeRow(0)}, {{"d"}}},
        {"everything emptied leaves no row", {{"a"}, {"b"}},
         {change(ChangeTypeDTO::delete_, 0, 0), change(ChangeTypeDTO::delete_, 1, 0)}, {}},
        {"rows removed before a set leave the width to the rest", {{"a", "b", "c"}, {"d"}},
         {removeRow(0), set(0, 1, "e")}, {{"d", "e"}}},
    };
    for (const auto &c : cases) {
        // A fresh cache for each case keeps one case's padding out of the next.
        SheetDeltaCache cache = cacheWith(c.before);
        EXPECT_EQ(cache.applyUpdatesAndConvertToMatrix(delta(false, 2, c.changes)), c.after) << c.what;
        EXPECT_EQ(cache.version(), 2) << c.what;
        // The cache's own sum is compared with one computed from the expected cells, so a sum not
        // brought up to date by a row move or a trim shows up here.
        EXPECT_EQ(cache.computeChecksum(), QString::number(SheetDeltaCache::checksumOf(c.after))) << c.what;
    }
}

// What one apply leaves shapes the next: a row left bare by an insert after the last set is padded
// by a later set, a column emptied everywhere goes, and a set past the width widens every row.
TEST(SheetDeltaCacheTest, SuccessiveDeltasFollowTheFormat)
{
    struct Case {
        const char *what;
        SheetMatrix before;
        std::vector<std::vector<CellChangeDTO>> deltas;
        SheetMatrix after;
    };
    // In the first case the first delta leaves {x,b}, a bare row and {c,d}. The set at (2,1) in
    // the second delta then pads the bare row to two cells. In the fifth case the empty text at
    // column 5 widens rows only until the trim, which cuts them back to two cells.
    const Case cases[] = {
        {"a bare row is padded by the next delta's set", {{"a", "b"}, {"c", "d"}},
         {{set(0, 0, "x"), insertRow(1)}, {set(2, 1, "y")}}, {{"x", "b"}, {"", ""}, {"c", "y"}}},
        {"a bare row stays bare while no set comes", {{"a", "b"}, {"c", "d"}},
         {{set(0, 0, "x"), insertRow(1)}, {change(ChangeTypeDTO::update, 0, 0)}}, {{"x", "b"}, {}, {"c", "d"}}},
        {"the last column emptied in two deltas goes", {{"a", "b"}, {"c", "d"}},
         {{change(ChangeTypeDTO::delete_, 0, 1)}, {change(ChangeTypeDTO::delete_, 1, 1)}}, {{"a"}, {"c"}}},
        {"a set past the width widens every row", {{"a"}, {"c"}},
         {{set(0, 0, "x")}, {set(1, 2, "z")}}, {{"x", "", ""}, {"c", "", "z"}}},
        {"an empty set past the width leaves it", {{"a", "b"}, {"c", "d"}},
         {{set(0, 0, "x")}, {set(1, 5, "")}}, {{"x", "b"}, {"c", "d"}}},
        {"the last row emptied goes", {{"a"}, {"b"}, {"c"}},
         {{set(0, 0, "x")}, {change(ChangeTypeDTO::delete_, 2, 0)}}, {{"x"}, {"b"}}},
        {"rows appended by a set are padded", {{"a", "b"}},
         {{set(0, 0, "x")}, {set(2, 0, "y")}}, {{"x", "b"}, {"", ""}, {"y", ""}}},
    };
    for (const auto &c : cases) {
        SheetDeltaCache cache = cacheWith(c.before);
        // Counting goes on from the version 1 that cacheWith() gave, so the deltas carry versions
        // 2, 3 and so on.
        qint64 version = 1;
        for (const auto &changes : c.deltas)
            cache.applyUpdatesAndConvertToMatrix(delta(false, ++version, changes));
        EXPECT_EQ(cache.matrix(), c.after) << c.what;
        EXPECT_EQ(cache.computeChecksum(), QString::number(SheetDeltaCache::checksumOf(c.after))) << c.what;
    }
}

TEST(SheetDeltaCacheTest, ImpossibleChangesFailAndKeepTheVersion)
{
    struct Case {
        const char *what;
        std::vector<CellChangeDTO> changes;
    };
    // The copy has three rows, so 0 to 2 can be removed and 0 to 3 can take an inserted row; 3 and
    // 4 are the first positions past those ranges. Row 2^40 has to be refused before the copy is
    // padded to reach it, since a set past the end normally appends rows.
    const Case cases[] = {
        {"delete of a row past the end", {removeRow(3)}},
        {"delete of a negative row", {removeRow(-1)}},
        {"row inserted past the end", {insertRow(4)}},
        {"insert without a value", {change(ChangeTypeDTO::insert, 0, 0)}},
        {"negative column", {set(0, -2, "x")}},
        {"absurd row", {set(qint64(1) << 40, 0, "x")}},
    };
    for (const auto &c : cases) {
        SheetDeltaCache cache = cacheWith({{"a"}, {"b"}, {"c"}});
        EXPECT_THROW(cache.applyUpdatesAndConvertToMatrix(delta(false, 2, c.changes)), SheetDeltaException) << c.what;
        EXPECT_EQ(cache.version(), 1) << c.what;
        // A failed apply may have changed rows already, so the sum is checked against the matrix
        // as it now stands and not against the starting one.
        EXPECT_EQ(cache.computeChecksum(), QString::number(SheetDeltaCache::checksumOf(cache.matrix()))) << c.what;
    }
    // A cache that was never filled has no version at all. A failed first read must leave it so,
    // or the cache would seem to hold a version it never received.
    SheetDeltaCache cache;
    const auto negativeRow = delta(true, 2, {change(ChangeTypeDTO::insert, -1, 0, QStringLiteral("x"))});
    EXPECT_THROW(cache.applyUpdatesAndConvertToMatrix(negativeRow), SheetDeltaException);
    EXPECT_EQ(cache.version(), std::nullopt);
}

TEST(SheetDeltaCacheTest, PositionsPastTheServicesLimitsAreRefusedNotPadded)
{
    // The service keeps at most 100,000 rows of at most 1,000 cells: a change beyond them is
    // malformed, whatever the delta's kind, and must not make the copy grow to reach it.
    struct Case {
        const char *what;
        CellChangeDTO change;
        bool accepted;
        // The row count expected after the apply. A refused full delta is the exception, as it
        // leaves no rows.
        qsizetype rows;
    };
    // Positions count from zero, so 99,999 and 999 are the last ones allowed and 100,000 and 1,000
    // the first refused. Setting row 99,999 in a one-row copy appends the 99,999 rows needed to
    // reach it.
    const Case cases[] = {
        {"last row", set(99999, 0, "x"), true, 100000},
        {"one row past", set(100000, 0, "x"), false, 1},
        {"last column", set(0, 999, "x"), true, 1},
        {"one column past", set(0, 1000, "x"), false, 1},
        {"row inserted past the last row", change(ChangeTypeDTO::insert, 100000, 0, QStringLiteral("row_inserted")),
         false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool full : {false, true}) {
            SheetDeltaCache cache = cacheWith({{"a"}});
            std::vector<CellChangeDTO> changes{c.change};
            // A whole delta takes inserts only.
            if (full)
                changes.front().type = ChangeTypeDTO::insert;
            // The row insert is tried with the incremental delta alone, so its case has one pass
            // instead of two.
            if (full && c.change.newValue == QLatin1String("row_inserted"))
                continue;
            if (c.accepted) {
                EXPECT_NO_THROW(cache.applyUpdatesAndConvertToMatrix(delta(full, 2, changes)));
                EXPECT_EQ(cache.version(), 2);
            } else {
                EXPECT_THROW(cache.applyUpdatesAndConvertToMatrix(delta(full, 2, changes)), SheetDeltaException);
                EXPECT_EQ(cache.version(), 1);
            }
            // A full delta drops the old rows before it meets the bad position, so a refusal
            // leaves 0 rows. A refused incremental delta leaves the one row it started with. The
            // version stays 1 in both.
            EXPECT_EQ(cache.matrix().size(), full && !c.accepted ? 0 : c.rows);
            for (const SheetMatrix::Row &row : cache.matrix())
                ASSERT_LE(row.size(), 1000) << full;
        }
    }
}

TEST(SheetDeltaCacheTest, FailedApplyLeavesTheRowsPaddedAsAfterTheLastSet)
{
    SheetDeltaCache cache = cacheWith({{"a"}, {"b"}});
    // Step by step: the set at (0,3) widens both rows to four cells, the two removals take them
    // away, the set at (0,0) makes a new row {"n"}, and the insert puts a bare row above it.
    // Removing row 5 then fails. Padding put off until the end must not use the width 4 of rows
    // that were gone before the last set.
    EXPECT_THROW(cache.applyUpdatesAndConvertToMatrix(
                     delta(false, 2, {set(0, 3, "w"), removeRow(0), removeRow(0), set(0, 0, "n"), insertRow(0),
                                      removeRow(5)})),
                 SheetDeltaException);
    // The wide rows went before the last set: it pads to its own width, the inserted row stays bare.
    EXPECT_EQ(cache.matrix(), (SheetMatrix{{}, {"n"}}));
}

TEST(SheetDeltaCacheTest, RowInsertedAtTheEndIsAllowed)
{
    SheetDeltaCache cache = cacheWith({{"a"}});
    // With one row held, index 1 equals the row count, which an insert accepts and a removal does
    // not. The set then fills the new row; left bare at the end, it would be trimmed away.
    EXPECT_EQ(cache.applyUpdatesAndConvertToMatrix(delta(false, 2, {insertRow(1), set(1, 0, "b")})),
              (SheetMatrix{{"a"}, {"b"}}));
}

TEST(SheetDeltaCacheTest, MatrixHandedOutStaysAsItWasAfterLaterApplies)
{
    SheetDeltaCache cache = cacheWith({{"a"}, {"b"}});
    // This has to be a copy, not a reference, which would follow the cache. The copy may share its
    // rows with the cache, so the next apply must neither write to a shared row nor take one out
    // of the shared array.
    const SheetMatrix kept = cache.matrix();
    cache.applyUpdatesAndConvertToMatrix(delta(false, 2, {set(0, 0, "z"), removeRow(1)}));
    EXPECT_EQ(kept, (SheetMatrix{{"a"}, {"b"}}));
    EXPECT_EQ(cache.matrix(), (SheetMatrix{{"z"}}));
}

namespace {

// The format's rule done literally: every row padded to the longest after each cell set.
class LiteralMatrix {
public:
    // Plain string lists are taken from the matrix, so the model is edited without the sharing and
    // the delayed padding it is there to check.
    explicit LiteralMatrix(const SheetMatrix &matrix) : m(matrix.toLists()) {}

    // Changes run in order and the first impossible one throws, leaving the earlier ones done.
    // Trimming is a separate call that a throw skips, so after a failure the model holds untrimmed
    // rows, just as the cache is expected to.
    void apply(const std::vector<CellChangeDTO> &changes)
    {
        for (const auto &c : changes) {
            // This test must come before the one for other deletes: column -1 would otherwise
            // reach setCell() and be refused as a negative column.
            if (c.type == ChangeTypeDTO::delete_ && c.col == -1) {
                if (c.row < 0 || c.row >= m.size())
                    throw std::out_of_range("row");
                m.removeAt(c.row);
            } else if (c.type == ChangeTypeDTO::delete_) {
                // Emptying a cell is a set with a null text, so it too can append rows and pad the
                // others. The trim removes what turns out to be empty at the end.
                setCell(c.row, c.col, QString());
            } else if (c.type == ChangeTypeDTO::update) {
                // Without a value nothing happens, not even padding, so a bare row stays bare.
                if (c.newValue)
                    setCell(c.row, c.col, *c.newValue);
            } else if (!c.newValue) {
                throw std::invalid_argument("insert");
            } else if (*c.newValue == QLatin1String("row_inserted")) {
                // The row count itself is allowed, as it means adding at the end; for a removal
                // the same index is already out of range.
                if (c.row < 0 || c.row > m.size())
                    throw std::out_of_range("row");
                // The new row has no cells until a later set pads it.
                m.insert(c.row, QStringList());
            } else {
                setCell(c.row, c.col, *c.newValue);
            }
        }
    }

    void trim()
    {
        // A bare row counts as empty, since all_of is true for no elements. The loop stops at the
        // first row from the end with a filled cell, so empty rows further up stay.
        while (!m.isEmpty() && std::all_of(m.last().begin(), m.last().end(), [](const QString &v) { return v.isEmpty(); }))
            m.removeLast();
        qsizetype last = -1;
        for (const auto &row : m)
            for (qsizetype j = 0; j < row.size(); ++j)
                if (!row[j].isEmpty())
                    last = std::max(last, j);
        // Reached only when no row is left: any row that ends the loop above has a filled cell,
        // which makes the last filled column 0 or more.
        if (last < 0)
            return;
        // Rows are only shortened. Without the size check, resize() would also lengthen bare and
        // short rows, and trimming would turn into padding.
        for (auto &row : m)
            if (row.size() > last + 1)
                row.resize(last + 1);
    }

    // Open to the tests, which compare it with the cache's matrix after good and failed applies
    // alike.
    QList<QStringList> m;

private:
    void setCell(qint64 r, qint64 c, const QString &v)
    {
        if (r < 0 || c < 0)
            throw std::out_of_range("cell");
        // Rows, then cells, are added up to the position, with no upper limit, so callers must
        // keep positions small.
        while (m.size() <= r)
            m.append(QStringList());
        while (m[r].size() <= c)
            m[r].append(QString());
        m[r][c] = v;
        // Every row is brought to the widest after every set, at a cost that grows with the whole
        // matrix. For {{"a"},{"b"}} and "d" at (1,3), row 1 first grows to four cells and row 0 is
        // then padded to four.
        qsizetype widest = 0;
        for (const auto &row : m)
            widest = std::max(widest, row.size());
        for (auto &row : m)
            while (row.size() < widest)
                row.append(QString());
    }
};

} // namespace

TEST(SheetDeltaCacheTest, LazyPaddingGivesTheMatrixOfTheLiteralRule)
{
    // The fixed seed repeats the same rounds on each run of a build, so a round number in a
    // failure message can be run again.
    std::mt19937 random(20240305);
    // Gives 0 to n - 1, so n must be at least 1.
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    int failures = 0;
    for (int round = 0; round < 600; ++round) {
        SheetMatrix start;
        for (int i = pick(5); i > 0; --i) {
            QStringList row;
            for (int j = pick(5); j > 0; --j)
                row.append(pick(3) == 0 ? QString() : QStringLiteral("v%1").arg(pick(50)));
            start.append(row);
        }
        SheetDeltaCache cache = cacheWith(start);
        // The model starts from what the cache holds, not from the generated matrix, because
        // cacheWith() leaves out empty cells and the cache pads rows.
        LiteralMatrix literal(cache.matrix());

        std::vector<CellChangeDTO> changes;
        for (int k = pick(8); k > 0; --k) {
            // The start has at most four rows while this goes up to 6, so removals and row inserts
            // often miss. Now and then the row is -1, which happens when the draw is 0 and the
            // one-in-twenty shift comes too.
            const qint64 row = pick(7) - (pick(20) == 0 ? 1 : 0);
            const qint64 col = pick(6);
            switch (pick(6)) {
            case 0:
                changes.push_back(removeRow(row));
                break;
            case 1:
                changes.push_back(insertRow(row));
                break;
            case 2:
                changes.push_back(change(ChangeTypeDTO::delete_, row, col));
                break;
            case 3:
                // One update in four has no value. The texts carry the step number, so a mismatch
                // shows which change wrote the cell.
                changes.push_back(change(ChangeTypeDTO::update, row, col,
                                         pick(4) ? std::optional(QStringLiteral("u%1").arg(k)) : std::nullopt));
                break;
            default:
                changes.push_back(change(ChangeTypeDTO::insert, row, col, QStringLiteral("i%1").arg(k)));
                break;
            }
        }
        bool literalFailed = false;
        try {
            // The trim is inside the try so that a failed apply leaves the model untrimmed.
            literal.apply(changes);
            literal.trim();
        } catch (const std::exception &) {
            literalFailed = true;
        }
        bool cacheFailed = false;
        try {
            // Only SheetDeltaException is caught, so an error of another type ends the test
            // instead of passing as a refusal.
            cache.applyUpdatesAndConvertToMatrix(delta(false, 2, changes));
        } catch (const SheetDeltaException &) {
            cacheFailed = true;
        }
        ASSERT_EQ(cacheFailed, literalFailed) << "round " << round;
        // A failed apply leaves what the literal rule leaves; a good one, the same trimmed matrix.
        ASSERT_EQ(cache.matrix(), literal.m) << "round " << round;
        failures += cacheFailed;
    }
    // Makes sure the comparison of half-applied deltas was really exercised, in more than 10 of
    // the 600 rounds.
    EXPECT_GT(failures, 10);
}

// The checksum is kept row by row as changes apply; whatever they do (cells set, emptied, rows
// moved by inserts and removals, failed applies), it is the one computed over the cells.
TEST(SheetDeltaCacheTest, KeptChecksumIsAlwaysTheOneOfTheCells)
{
    std::mt19937 random(15);
    const auto pick = [&](int n) { return qint64(random() % unsigned(n)); };
    // An empty entry is still a value when passed to change(), so an update with it empties the
    // cell and is not skipped. "row_inserted" goes only into updates and deletes here, where it
    // does not insert a row.
    const QString texts[] = {QString(), QStringLiteral("x"), QStringLiteral("é"), QStringLiteral("😀"),
                             QStringLiteral("row_inserted"), QStringLiteral("a long text, 12")};
    // One cache lives through all rounds, so an error in the kept sum would carry over, and what a
    // failed round leaves is where the next one starts.
    SheetDeltaCache cache;
    for (int round = 0; round < 300; ++round) {
        std::vector<CellChangeDTO> changes;
        // Taken once, before the round's changes. Earlier inserts and removals in the same round
        // shift the real end, which makes some later positions invalid.
        const qint64 rows = cache.matrix().size();
        for (int k = int(pick(6)); k >= 0; --k) {
            switch (pick(4)) {
            case 0:
                changes.push_back(insertRow(pick(rows + 2))); // sometimes past the end
                break;
            case 1:
                changes.push_back(removeRow(pick(rows + 1)));
                break;
            default:
                changes.push_back(change(pick(2) ? ChangeTypeDTO::update : ChangeTypeDTO::delete_, pick(rows + 3),
                                         pick(14), texts[pick(6)]));
            }
        }
        try {
            // Every fiftieth round is a full delta, which replaces the rows gathered so far; of
            // its changes only the inserts count. A refusal is allowed, because the sum must fit
            // the cells after it as well.
            cache.applyUpdatesAndConvertToMatrix(delta(round % 50 == 0, round, changes));
        } catch (const SheetDeltaException &) {
        }
        ASSERT_EQ(cache.computeChecksum(), QString::number(SheetDeltaCache::checksumOf(cache.matrix()))) << round;
    }
}

// The "?" cells are counted as changes apply (cells set and emptied, rows moved and removed,
// whole reads, failed applies): whatever they do, each column's answer is the one a scan gives.
TEST(SheetDeltaCacheTest, UnfinishedKeysAreKnownWithoutAScan)
{
    std::mt19937 random(78);
    const auto pick = [&](int n) { return qint64(random() % unsigned(n)); };
    const QString texts[] = {QString(), QStringLiteral("?"), QStringLiteral("x"), QStringLiteral("??")};
    // The plain answer to compare with. A negative column, or one past a row's end, as in a bare
    // row, matches nothing.
    const auto scanned = [](const SheetMatrix &matrix, qsizetype column) {
        return std::any_of(matrix.cbegin(), matrix.cend(), [column](const SheetMatrix::Row &row) {
            return column >= 0 && column < row.size() && row.at(column) == QLatin1String("?");
        });
    };
    SheetDeltaCache cache;
    int marked = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<CellChangeDTO> changes;
        const qint64 rows = cache.matrix().size();
        for (int k = int(pick(5)); k >= 0; --k) {
            switch (pick(5)) {
            case 0:
                changes.push_back(insertRow(pick(rows + 2)));
                break;
            case 1:
                changes.push_back(removeRow(pick(rows + 1)));
                break;
            default:
                changes.push_back(change(pick(3) ? ChangeTypeDTO::update : ChangeTypeDTO::insert, pick(rows + 2),
                                         pick(4), texts[pick(4)]));
            }
        }
        try {
            cache.applyUpdatesAndConvertToMatrix(delta(round % 60 == 0, round, changes));
        } catch (const SheetDeltaException &) {
        }
        // Changes use columns 0 to 3, so -1, 4 and 5 ask about columns that do not exist, and the
        // answer there must be no.
        for (qsizetype column = -1; column < 6; ++column) {
            ASSERT_EQ(cache.anyUnfinishedKey(column), scanned(cache.matrix(), column)) << round << " " << column;
            marked += cache.anyUnfinishedKey(column);
        }
    }
    // Both answers came up often.
    EXPECT_GT(marked, 100);
    EXPECT_LT(marked, 400 * 7 - 100);
}

// Readers hold and let go of the matrices handed out in any pattern while changes apply: every
// matrix a reader holds stays as it was handed out, and the cache follows the literal rule.
TEST(SheetDeltaCacheTest, ReadersKeepTheirMatricesWhileTheCacheReusesThoseLetGo)
{
    std::mt19937 random(7878);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    SheetMatrix start;
    for (int i = 0; i < 40; ++i)
        start.append({QStringLiteral("k%1").arg(i), QStringLiteral("v%1").arg(i)});
    SheetDeltaCache cache = cacheWith(start);
    LiteralMatrix literal(cache.matrix());
    std::vector<std::pair<SheetMatrix, SheetMatrix>> readers; // what a reader holds, and a deep copy
    // Each text is built anew from its characters. An ordinary copy would share its buffers with
    // the matrix, and a wrong write in place would change both and go unnoticed.
    const auto deepCopy = [](const SheetMatrix &matrix) {
        SheetMatrix copy;
        for (const SheetMatrix::Row &row : matrix) {
            QStringList cells;
            for (const QString &cell : row.toStringList())
                cells.append(QString(cell.constData(), cell.size()));
            copy.append(cells);
        }
        return copy;
    };
    for (int round = 0; round < 500; ++round) {
        if (pick(3) > 0)
            readers.emplace_back(cache.matrix(), deepCopy(cache.matrix()));
        // Letting go of a random reader, not the oldest, frees versions in any order. The check
        // for an empty list comes first, since pick() cannot take 0.
        while (!readers.empty() && pick(2) == 0)
            readers.erase(readers.begin() + pick(int(readers.size())));
        std::vector<CellChangeDTO> changes;
        const int rows = int(literal.m.size());
        for (int k = pick(3); k >= 0; --k) {
            switch (pick(12)) {
            case 0:
                changes.push_back(insertRow(pick(rows + 1)));
                break;
            case 1:
                changes.push_back(removeRow(pick(rows + 1)));
                break;
            case 2:
                // An empty text at up to one row past the end and column 3 can widen the rows,
                // which the trim then has to undo.
                changes.push_back(set(pick(rows + 2), pick(4), ""));
                break;
            default:
                changes.push_back(change(ChangeTypeDTO::update, pick(rows + 1), pick(3), QStringLiteral("r%1").arg(round)));
            }
        }
        bool literalFailed = false;
        try {
            literal.apply(changes);
            literal.trim();
        } catch (const std::exception &) {
            literalFailed = true;
        }
        bool cacheFailed = false;
        try {
            // The starting copy has version 1, so round 0 brings version 2.
            cache.applyUpdatesAndConvertToMatrix(delta(false, round + 2, changes));
        } catch (const SheetDeltaException &) {
            cacheFailed = true;
        }
        ASSERT_EQ(cacheFailed, literalFailed) << round;
        ASSERT_EQ(cache.matrix(), literal.m) << round;
        // The held matrices are compared in every round, not just at the end, so a failure names
        // the apply that wrote into one of them.
        for (const auto &[held, copy] : readers)
            ASSERT_EQ(held, copy) << round;
        ASSERT_EQ(cache.computeChecksum(), QString::number(SheetDeltaCache::checksumOf(cache.matrix()))) << round;
    }
}

// Once the reader of the matrix before the last change lets go, a one-cell change edits that
// matrix's rows array in place: no row is copied but the changed one.
TEST(SheetDeltaCacheTest, AOneCellChangeCopiesOnlyItsRowOnceTheEarlierReaderLetGo)
{
    SheetMatrix start;
    for (int i = 0; i < 1000; ++i)
        start.append({QStringLiteral("k%1").arg(i), QStringLiteral("v%1").arg(i)});
    SheetDeltaCache cache = cacheWith(start);
    // Kept only to compare addresses; it is not used to read rows.
    const void *rowsOfVersion1 = nullptr;
    {
        // A reader of version 1 while version 2 is made.
        const SheetMatrix reader = cache.matrix();
        rowsOfVersion1 = reader.constData();
        // While the reader holds version 1, the change must go to another rows array. Leaving this
        // block lets go of the first array, which the cache can then use again.
        cache.applyUpdatesAndConvertToMatrix(delta(false, 2, {set(10, 1, "x")}));
        EXPECT_EQ(reader.at(10).at(1), QStringLiteral("v10"));
    }
    // Holding version 2 rules out editing its array for the next change, which leaves the array of
    // version 1 as the one to reuse.
    const SheetMatrix version2 = cache.matrix();
    cache.applyUpdatesAndConvertToMatrix(delta(false, 3, {set(500, 1, "y")}));
    const SheetMatrix &version3 = cache.matrix();
    // The same address as in version 1 shows the reuse. That array missed the change to row 10, so
    // the cache has to bring it up to date before it sets row 500; the next check would read "v10"
    // otherwise.
    EXPECT_EQ(version3.constData(), rowsOfVersion1);
    EXPECT_EQ(version3.at(10).at(1), QStringLiteral("x"));
    EXPECT_EQ(version3.at(500).at(1), QStringLiteral("y"));
    EXPECT_EQ(version2.at(500).at(1), QStringLiteral("v500"));
    qsizetype shared = 0;
    for (qsizetype i = 0; i < version3.size(); ++i)
        shared += version3.at(i).isSharedWith(version2.at(i));
    // Of 1,000 rows, 999 are shared with version 2. Row 10 is among them, so it was taken over
    // from version 2 and not built a second time.
    EXPECT_EQ(shared, version3.size() - 1);
}

// A reader that holds the matrix from before each change, as the store's replay of the sheet does,
// is told where the new matrix may differ: every row left out of the answer is the same, and an
// answer comes whenever no row moved.
TEST(SheetDeltaCacheTest, ChangedRowsNameEveryRowThatDiffers)
{
    std::mt19937 random(2078);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    SheetMatrix start;
    for (int i = 0; i < 200; ++i)
        start.append({QStringLiteral("k%1").arg(i), QStringLiteral("v%1").arg(i), QStringLiteral("w")});
    SheetDeltaCache cache = cacheWith(start);
    // A copy of the matrix from before the next change, the one the cache is asked to compare
    // with.
    SheetMatrix held = cache.matrix();
    int answered = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<CellChangeDTO> changes;
        bool movesRows = false;
        const int rows = int(cache.matrix().size());
        for (int k = pick(3); k >= 0; --k) {
            switch (pick(20)) {
            case 0:
                changes.push_back(insertRow(pick(rows)));
                movesRows = true;
                break;
            case 1:
                changes.push_back(removeRow(pick(rows)));
                movesRows = true;
                break;
            case 2:
                changes.push_back(set(pick(rows), pick(3), ""));
                break;
            default:
                // Within the width: a wider row would pad, and so change, every row.
                changes.push_back(change(ChangeTypeDTO::update, pick(rows), pick(3), QStringLiteral("r%1").arg(round)));
            }
        }
        try {
            cache.applyUpdatesAndConvertToMatrix(delta(false, round + 2, changes));
        } catch (const SheetDeltaException &) {
            // An earlier removal can push a later position out of range. After such a failure the
            // cache need not have an answer, so the round is treated as one that moved rows.
            movesRows = true;
        }
        const SheetMatrix &now = cache.matrix();
        const std::optional<std::vector<qsizetype>> changed = cache.rowsChangedBetween(held, now);
        // Another matrix than the one before the change: nothing to tell.
        EXPECT_FALSE(cache.rowsChangedBetween(start, now)) << round;
        if (changed) {
            ++answered;
            ASSERT_EQ(held.size(), now.size()) << round;
            // The check goes one way: a named row may turn out to be the same, but a row that is
            // not named must be equal. Naming too many rows costs time, naming too few would hide
            // a change.
            std::vector<char> named(std::size_t(now.size()), 0);
            for (const qsizetype row : *changed) {
                ASSERT_GE(row, 0) << round;
                ASSERT_LT(row, now.size()) << round;
                named[std::size_t(row)] = 1;
            }
            for (qsizetype i = 0; i < now.size(); ++i) {
                if (!named[std::size_t(i)]) {
                    ASSERT_EQ(held.at(i), now.at(i)) << round << " row " << i;
                }
            }
        } else {
            // Only a change that moved rows leaves the cache without an answer.
            EXPECT_TRUE(movesRows) << round;
        }
        // Moves on after every round, failed ones too, so that the next question is again about
        // the matrix right before the change.
        held = now;
    }
    // If most rounds had moved rows, the check of unnamed rows would hardly have run.
    EXPECT_GT(answered, 100);
}

// A sheet's rows are many: each is allocated at its width, not grown cell by cell to up to twice
// the room, and a whole read reserves its rows once.
TEST(SheetDeltaCacheTest, RowsHoldNoSpareRoom)
{
    const auto value = [](qsizetype row, qsizetype col) { return QStringLiteral("r%1c%2").arg(row).arg(col); };
    // Gives the same cells in different orders, since the cache must size its rows whichever comes
    // first. By column, each row is met again for every column; with the last row first, 40 rows
    // start at 40 - 1 - 0 = 39.
    const auto wholeRead = [&](qsizetype rows, qsizetype cols, bool byColumn, bool lastRowFirst) {
        std::vector<CellChangeDTO> changes;
        for (qsizetype outer = 0; outer < (byColumn ? cols : rows); ++outer)
            for (qsizetype inner = 0; inner < (byColumn ? rows : cols); ++inner) {
                qsizetype row = byColumn ? inner : outer;
                const qsizetype col = byColumn ? outer : inner;
                if (lastRowFirst)
                    row = rows - 1 - row;
                changes.push_back(change(ChangeTypeDTO::insert, row, col, value(row, col)));
            }
        return delta(true, 1, changes);
    };
    const auto filled = [&](qsizetype rows, qsizetype cols) {
        SheetMatrix matrix;
        for (qsizetype i = 0; i < rows; ++i) {
            QStringList cells;
            for (qsizetype j = 0; j < cols; ++j)
                cells.append(value(i, j));
            matrix.append(cells);
        }
        return matrix;
    };
    struct Case {
        const char *name;
        qsizetype rows;
        qsizetype cols;
        bool byColumn;
        bool lastRowFirst;
        // When set, an incremental delta then sets one cell of one row in column widenTo - 1,
        // past the width, which pads every row to widenTo cells.
        qsizetype widenTo;
    };
    const Case cases[] = {
        {"row by row, 11 columns", 40, 11, false, false, 0},
        {"row by row, 5 columns", 40, 5, false, false, 0},
        {"column by column", 40, 6, true, false, 0},
        {"last row first", 40, 11, false, true, 0},
        {"a column added to every row", 40, 5, false, false, 6},
        {"a row widened past the others", 40, 3, false, false, 11},
    };
    for (const Case &c : cases) {
        SheetDeltaCache cache;
        cache.applyUpdatesAndConvertToMatrix(wholeRead(c.rows, c.cols, c.byColumn, c.lastRowFirst));
        // Plain lists, so the expected rows can be widened below in the same way as the cache's.
        QList<QStringList> expected = filled(c.rows, c.cols).toLists();
        EXPECT_EQ(cache.matrix(), expected) << c.name;
        // The room reserved must equal the row count, 40 in these cases. An array grown by
        // appending usually ends up with more.
        EXPECT_EQ(cache.matrix().capacity(), c.rows) << c.name;
        if (c.widenTo > 0) {
            // A row in the middle, 20 of 40, so rows on both sides have to be padded. With widenTo
            // 6 the cell set is (20,5), one past the five columns read.
            const qsizetype row = c.rows / 2;
            cache.applyUpdatesAndConvertToMatrix(
                delta(false, 2, {change(ChangeTypeDTO::update, row, c.widenTo - 1, QStringLiteral("x"))}));
            for (QStringList &cells : expected)
                cells.resize(c.widenTo);
            expected[row][c.widenTo - 1] = QStringLiteral("x");
            EXPECT_EQ(cache.matrix(), expected) << c.name;
        }
    }
}

// A sheet read whole again, beside the rows the client already holds: each row the same is
// theirs, each cell the same in another row is theirs, and nothing reads otherwise.
TEST(SheetDeltaCacheTest, ARowOrCellTheClientHoldsIsSharedNotHeldTwice)
{
    // Empty but not null. The two compare as equal in Qt, so only isNull() and the sharing checks
    // can tell this text from the cache's padding.
    const QString empty = QStringLiteral("");
    // The service's cells and the client's rows: rows 0 and 3 the same, row 1 one cell other,
    // row 2 an empty text where the service's row is shorter (padded with a null), row 4 only
    // in the service's.
    const SheetMatrix read{{"k0", "a", "b"}, {"k1", "c", "d"}, {"k2", "e", ""}, {"k3", "f", "g"}, {"k4", "h", "i"}};
    const SheetMatrix known{{"k0", "a", "b"}, {"k1", "x", "d"}, {"k2", "e", empty}, {"k3", "f", "g"}};
    SheetDeltaCache cache = cacheWith(read);
    // The cache pads the short row with a null; the client's row has an empty text there.
    ASSERT_TRUE(cache.matrix().at(2).at(2).isNull());
    // Taken before sharing, which may change where texts are stored but not the cells or their
    // sum.
    const QString checksum = cache.computeChecksum();
    cache.shareWith(known);
    const SheetMatrix &matrix = cache.matrix();
    EXPECT_EQ(matrix, read);
    EXPECT_EQ(cache.computeChecksum(), checksum);
    EXPECT_EQ(QString::number(SheetDeltaCache::checksumOf(matrix)), checksum);

    struct Case {
        qsizetype row;
        bool rowShared;
        // Per cell, whether it is the client's text.
        std::vector<bool> cellsShared;
    };
    // In row 1 the differing cell keeps the row apart, yet its two equal cells are still the
    // client's. In row 2 the null against the empty text is enough to prevent sharing of both that
    // cell and the row. Row 4 has no counterpart among the client's four rows.
    const Case cases[] = {
        {0, true, {true, true, true}},
        {1, false, {true, false, true}},
        {2, false, {true, true, false}},
        {3, true, {true, true, true}},
        {4, false, {false, false, false}},
    };
    for (const Case &c : cases) {
        const SheetMatrix::Row &cells = matrix.at(c.row);
        // Guards known.at(), which must not be asked for row 4; the && below then skips the call.
        const bool inKnown = c.row < known.size();
        EXPECT_EQ(inKnown && cells.isSharedWith(known.at(c.row)), c.rowShared) << "row " << c.row;
        for (qsizetype j = 0; j < cells.size(); ++j)
            EXPECT_EQ(inKnown && cells.at(j).isSharedWith(known.at(c.row).at(j)), c.cellsShared[std::size_t(j)])
                << "row " << c.row << " cell " << j;
    }
    // The padding must still be null after sharing. Taking the client's empty text would compare
    // as equal and yet change what isNull() tells a reader.
    EXPECT_TRUE(matrix.at(2).at(2).isNull());
}
