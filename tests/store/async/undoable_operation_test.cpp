// What the undo entries keep of the rows of an import or a wizard: the cells of the store's copy,
// not a second copy, and always rows equal to those given.

#include "store/async/undoable_operation.h"
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tabulon;
using tabulon::test::qs;

namespace {

// The same text in a buffer of its own.
QString fresh(const char *text)
{
    QString copy = qs(text);
    copy.detach();
    return QString(copy.constData(), copy.size());
}

bool sameCell(const QString &a, const QString &b)
{
    return a.constData() == b.constData();
}

} // namespace

TEST(UndoEntryCellsTest, KeptRowsShareTheEqualCellsOfTheLastReadRowsAndStayEqual)
{
    const SheetMatrix read{{qs("k0"), qs("zero")}, {qs("k1"), qs("one")}, {qs("k2"), qs("two")}, {qs("k3"), qs("three")}};
    struct Case {
        const char *name;
        CellRows kept;
        // Per kept row and cell: whether it is to be the read cell.
        QList<QList<bool>> shared;
    };
    const QList<Case> cases = {
        {"the last rows, equal", {{fresh("k2"), fresh("two")}, {fresh("k3"), fresh("three")}}, {{true, true}, {true, true}}},
        {"padded past the read width", {{fresh("k3"), fresh("three"), fresh("")}}, {{true, true, false}}},
        {"a cell that differs", {{fresh("k2"), fresh("deux")}, {fresh("k3"), fresh("three")}}, {{true, false}, {true, true}}},
        {"more rows than read", {{fresh("x"), fresh("y")}, {fresh("k0"), fresh("zero")}, {fresh("k1"), fresh("one")},
                                 {fresh("k2"), fresh("two")}, {fresh("k3"), fresh("three")}},
         {{false, false}, {true, true}, {true, true}, {true, true}, {true, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UndoableOperation entry;
        entry.type = OperationType::dataReplace;
        entry.dataReplace = SheetDataReplaceOperation{qs("S"), c.kept, c.kept, {}};
        const UndoableOperation given = entry;
        const UndoableOperation shared = sharingReadCells(std::move(entry), {{qs("S"), read}});
        EXPECT_EQ(shared, given);
        const SheetMatrix &rows = shared.dataReplace->newRows;
        const qsizetype offset = read.size() - rows.size();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            for (qsizetype j = 0; j < rows.at(i).size(); ++j) {
                const bool isShared = offset + i >= 0 && j < read.at(offset + i).size()
                    && sameCell(rows.at(i).at(j), read.at(offset + i).at(j));
                EXPECT_EQ(isShared, c.shared.at(i).at(j)) << "row " << i << " cell " << j;
            }
        }
        // The old rows are the entry's own.
        for (const QStringList &row : shared.dataReplace->oldRows.toLists())
            for (const QString &cell : row)
                EXPECT_FALSE(std::any_of(read.cbegin(), read.cend(), [&](const SheetMatrix::Row &r) {
                    const QStringList cells = r.toStringList();
                    return std::any_of(cells.cbegin(), cells.cend(), [&](const QString &s) { return !s.isEmpty() && sameCell(s, cell); });
                }));
    }
}

TEST(UndoEntryCellsTest, EachKindOfEntrySharesTheRowsOfItsOwnSheetOnly)
{
    const SheetMatrix read{{qs("a1"), qs("A")}};
    const QHash<QString, SheetMatrix> byName{{qs("S"), read}};
    UndoableOperation created;
    created.type = OperationType::sheetCreate;
    created.sheet = SheetOperation{qs("S"), {{fresh("a1"), fresh("A")}}};
    UndoableOperation batch;
    batch.type = OperationType::batchCreate;
    batch.batchDelete.emplace();
    batch.batchDelete->rowsBySheet.insert({qs("S"), CellRows{{fresh("a1"), fresh("A")}}});
    batch.batchDelete->rowsBySheet.insert({qs("T"), CellRows{{fresh("a1"), fresh("A")}}});

    EXPECT_EQ(sheetsWithKeptRows(created), QStringList{qs("S")});
    EXPECT_EQ(sheetsWithKeptRows(batch), QStringList({qs("S"), qs("T")}));
    const UndoableOperation createdShared = sharingReadCells(created, byName);
    EXPECT_EQ(createdShared, created);
    EXPECT_TRUE(createdShared.sheet->rows.cells()->first().isSharedWith(read.at(0)));
    const UndoableOperation batchShared = sharingReadCells(batch, byName);
    EXPECT_EQ(batchShared, batch);
    EXPECT_TRUE(batchShared.batchDelete->rowsBySheet.at(qs("S")).first().isSharedWith(read.at(0)));
    EXPECT_FALSE(sameCell(batchShared.batchDelete->rowsBySheet.at(qs("T")).first().first(), read.at(0).at(0)));
}

// An import or a wizard keeps every row of a sheet: when they all are the rows read, the entry
// holds the read list itself, not a second list of the same rows.
TEST(UndoEntryCellsTest, AnEntryWhoseRowsAreAllTheReadOnesHoldsTheReadList)
{
    const SheetMatrix read{{qs("k0"), qs("zero")}, {qs("k1"), qs("one")}, {qs("k2"), qs("")}};
    struct Case {
        const char *name;
        CellRows kept;
        bool listShared;
    };
    const QList<Case> cases = {
        {"every row equal", {{fresh("k0"), fresh("zero")}, {fresh("k1"), fresh("one")}, {fresh("k2"), QString()}}, true},
        {"rows of the read list already", read, true},
        {"a cell that differs", {{fresh("k0"), fresh("zero")}, {fresh("k1"), fresh("uno")}, {fresh("k2"), QString()}}, false},
        {"the last rows only", {{fresh("k1"), fresh("one")}, {fresh("k2"), QString()}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UndoableOperation entry;
        entry.type = OperationType::dataReplace;
        entry.dataReplace = SheetDataReplaceOperation{qs("S"), {}, c.kept, {}};
        const UndoableOperation given = entry;
        const UndoableOperation shared = sharingReadCells(std::move(entry), {{qs("S"), read}});
        EXPECT_EQ(shared, given);
        EXPECT_EQ(shared.dataReplace->newRows.isSharedWith(read), c.listShared);
    }
}

TEST(UndoEntryCellsTest, PackedRowsReadBackCellForCellAndEqualTheRowsTheyWere)
{
    // Rows past one piece of bytes, so that the reading goes on from one piece to the next.
    SheetMatrix many;
    for (int i = 0; i < 40000; ++i)
        many.append(QStringList{qs("k%1").arg(i), qs("value %1 of a longer text").arg(i * 7)});
    const QString wide(40000, QChar(0x20AC));
    struct Case {
        const char *name;
        SheetMatrix rows;
    };
    const QList<Case> cases = {
        {"no rows", {}},
        {"rows of differing lengths, a row without cells",
         {{qs("a"), qs("b"), qs("c")}, {}, {qs("d")}, {qs(""), qs("e"), qs("")}}},
        {"texts beyond Latin-1 and a long cell", {{qs("Zürich ✓ 東京"), wide}, {qs("\U0001F600"), qs("x")}}},
        {"more rows than one piece holds", many},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const KeptRows packed = KeptRows::packed(c.rows);
        EXPECT_TRUE(packed.isPacked());
        EXPECT_EQ(packed.cells(), nullptr);
        EXPECT_EQ(packed.size(), c.rows.size());
        EXPECT_EQ(packed.toLists(), c.rows.toLists());
        EXPECT_EQ(packed.matrix(), c.rows);
        EXPECT_EQ(packed, KeptRows(c.rows));
        EXPECT_EQ(KeptRows(c.rows), packed);
    }
    // A null cell reads back null, an empty one empty.
    SheetMatrix nulls{{qs("k"), qs("")}};
    nulls.setCell(0, 2, QString());
    const QList<QStringList> read = KeptRows::packed(nulls).toLists();
    ASSERT_EQ(read.size(), 1);
    ASSERT_EQ(read.at(0).size(), 3);
    EXPECT_FALSE(read.at(0).at(1).isNull());
    EXPECT_TRUE(read.at(0).at(2).isNull());
    // A cell that differs is told apart, packed or not.
    EXPECT_FALSE(KeptRows::packed({{qs("a"), qs("b")}}) == KeptRows(SheetMatrix{{qs("a"), qs("c")}}));
    EXPECT_FALSE(KeptRows::packed({{qs("a"), qs("b")}}) == KeptRows::packed({{qs("a"), qs("b")}, {qs("z")}}));
    // What a piece takes is far below the texts it holds: 40,000 rows of ~30 characters.
    EXPECT_LT(KeptRows::packed(many).packedBytes(), 40000 * 30 * qsizetype(sizeof(QChar)) / 4);
}
