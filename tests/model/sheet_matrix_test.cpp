/*
 * Applies each change to a SheetMatrix and to a plain QList of QStringList and checks that both
 * read the same afterwards. A Step pairs the two forms of one change, a Case gives the starting
 * rows and the steps in order, and expectSameCells compares the results through the matrix's
 * several ways of reading. The first test also keeps a copy from before each step and compares
 * those copies at the end, so a write that leaks through shared data shows up. The remaining tests
 * check what is shared by isSharedWith and by data pointers, and cover equality, printing and
 * construction from a list that is moved in.
 */
#include "model/sheet_matrix.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

using namespace tabulon;

namespace {

using Model = QList<QStringList>;

// Cell for cell, a null text apart from an empty one (which QString's == does not tell).
void expectSameCells(const SheetMatrix &matrix, const Model &model, const std::string &where)
{
    SCOPED_TRACE(where);
    // The size asserts keep the indexes below in range. A failed ASSERT leaves only this helper,
    // so the calling test carries on with its next step.
    ASSERT_EQ(matrix.size(), model.size());
    for (qsizetype i = 0; i < model.size(); ++i) {
        ASSERT_EQ(matrix.rowSize(i), model.at(i).size()) << "row " << i;
        for (qsizetype j = 0; j < model.at(i).size(); ++j) {
            const QString &expected = model.at(i).at(j);
            EXPECT_EQ(matrix.text(i, j), expected) << "cell " << i << ", " << j;
            EXPECT_EQ(matrix.text(i, j).isNull(), expected.isNull()) << "cell " << i << ", " << j;
            // Held in a local so that both checks below read the same lent text.
            const SheetMatrix::LentText lent = matrix.lend(i, j);
            EXPECT_EQ(*lent, expected) << "lent cell " << i << ", " << j;
            EXPECT_EQ(lent->isNull(), expected.isNull()) << "lent cell " << i << ", " << j;
        }
        // One column past the end of the row must read as null; for an empty row that is column 0.
        EXPECT_TRUE(matrix.value(i, model.at(i).size()).isNull());
    }
    EXPECT_TRUE(matrix == model);
    const Model back = matrix.toLists();
    EXPECT_EQ(back, model);
    // The comparison above passes for a null text against an empty one, so whether the nulls
    // survived toLists() is checked cell by cell.
    for (qsizetype i = 0; i < model.size(); ++i)
        for (qsizetype j = 0; j < model.at(i).size(); ++j)
            EXPECT_EQ(back.at(i).at(j).isNull(), model.at(i).at(j).isNull()) << "listed cell " << i << ", " << j;
}

// One change, done alike to the matrix and to the plain lists.
struct Step {
    std::function<void(SheetMatrix &)> matrix;
    std::function<void(Model &)> model;
};

// The model spells out what the matrix must do in one call: fill the row with null texts up to the
// column, then write. Setting column 3 of {"c"} to "x" gives "c", null, null, "x".
Step setCell(qsizetype row, qsizetype column, const QString &text)
{
    // Captured by value, because a step runs after the arguments it was made from are gone.
    return {[=](SheetMatrix &m) { m.setCell(row, column, text); },
            [=](Model &m) {
                QStringList &cells = m[row];
                while (cells.size() <= column)
                    cells.append(QString());
                cells[column] = text;
            }};
}

Step append(const QStringList &row)
{
    return {[=](SheetMatrix &m) { m.append(row); }, [=](Model &m) { m.append(row); }};
}

Step appendMoved(const QStringList &row)
{
    // Builds a list whose non-empty cells have freshly allocated data that nothing else holds,
    // then moves it in, unlike append() above, which passes a list that the step keeps. Null cells
    // are handled apart so that they stay null instead of turning into empty texts.
    return {[=](SheetMatrix &m) {
                QStringList own;
                for (const QString &cell : row)
                    own.append(cell.isNull() ? QString() : QString(cell.constData(), cell.size()));
                m.append(std::move(own));
            },
            [=](Model &m) { m.append(row); }};
}

Step removeRow(qsizetype row)
{
    return {[=](SheetMatrix &m) { m.removeAt(row); }, [=](Model &m) { m.removeAt(row); }};
}

Step replaceRow(qsizetype row, const QStringList &cells)
{
    return {[=](SheetMatrix &m) { m.replace(row, cells); }, [=](Model &m) { m[row] = cells; }};
}

Step insertRow(qsizetype row, const QStringList &cells)
{
    return {[=](SheetMatrix &m) { m.insert(row, SheetMatrix::Row(cells)); },
            [=](Model &m) { m.insert(row, cells); }};
}

// Growing adds null cells and shrinking drops cells from the end. Resizing {"d"} to 3 gives "d",
// null, null; resizing {"a", "b", "c"} to 1 leaves "a".
Step resizeRow(qsizetype row, qsizetype cells)
{
    return {[=](SheetMatrix &m) { m.resizeRow(row, cells); },
            [=](Model &m) {
                QStringList &list = m[row];
                while (list.size() < cells)
                    list.append(QString());
                list.resize(cells);
            }};
}

// Longer than 65535, the largest length that 16 bits can count, and ending in a character outside
// ASCII.
const QString kLong = QString(70000, QLatin1Char('w')) + QStringLiteral("é");

struct Case {
    const char *name;
    Model start;
    std::vector<Step> steps;
};

} // namespace

TEST(SheetMatrixTest, ChangesReadAsOnPlainListsAndCopiesTakenBeforeStayAsTheyWere)
{
    // Each step works on what the one before it left, so row numbers refer to the rows at that
    // moment. In the remove, replace and insert case, removing row 1 leaves {a}, {c, c, c};
    // replacing row 0 gives {A, A}, {c, c, c}; inserting at 1 puts {new} between them; removing
    // row 2 drops the c row; and the last step turns "new" into "N".
    const std::vector<Case> cases = {
        {"set cells inside, past the end of a row and in an empty row",
         {{"a", "b"}, {"c"}, {}},
         {setCell(0, 1, "B"), setCell(1, 3, "x"), setCell(2, 0, "y"), setCell(0, 0, QString())}},
        {"append from lists, copied and moved",
         {},
         {append({"1", "2"}), appendMoved({"3", QString(), ""}), append({}), setCell(2, 1, "z")}},
        {"remove, replace and insert rows",
         {{"a"}, {"b", "b"}, {"c", "c", "c"}},
         {removeRow(1), replaceRow(0, {"A", "A"}), insertRow(1, {"new"}), removeRow(2), setCell(1, 0, "N")}},
        {"null and empty texts stay apart",
         {{QString(), "", "x"}, {"", QString()}},
         {setCell(0, 2, ""), setCell(1, 0, QString()), setCell(1, 3, ""), appendMoved({QString(), ""})}},
        {"non-ASCII texts",
         {{QStringLiteral("été"), QStringLiteral("日本語")}},
         {setCell(0, 1, QStringLiteral("🙂 smile")), append({QStringLiteral("Ω"), QStringLiteral("\u0000x")}),
          appendMoved({QStringLiteral("ñ")})}},
        {"texts of 64 K characters and more",
         {{kLong, "short"}},
         {setCell(0, 1, kLong + kLong), appendMoved({kLong}), setCell(1, 0, "cut"), setCell(0, 0, kLong.left(65535))}},
        {"raw literals",
         {{QStringLiteral("lit"), QString::fromLatin1("heap")}},
         {setCell(0, 2, QStringLiteral("another literal")), append({QStringLiteral("row of literals"), QString()})}},
        {"rows cut and grown",
         {{"a", "b", "c"}, {"d"}},
         {resizeRow(0, 1), resizeRow(1, 3), setCell(1, 2, "f"), resizeRow(1, 0), resizeRow(0, 2)}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        SheetMatrix matrix(test.start);
        Model model = test.start;
        expectSameCells(matrix, model, "start");
        // The copy taken right before a step still shares its data with the matrix, so each step
        // has to write to shared data without changing the copy.
        std::vector<std::pair<SheetMatrix, Model>> before;
        // A second matrix holding the same rows (not the same list), as the sync's copy and the
        // kept copy do after a row is taken over.
        SheetMatrix rowsShared;
        for (const SheetMatrix::Row &row : matrix)
            rowsShared.append(row);
        // Kept apart because the steps below change model, while rowsShared has to go on reading
        // as the start did.
        const Model rowsSharedModel = model;
        for (std::size_t s = 0; s < test.steps.size(); ++s) {
            before.emplace_back(matrix, model);
            test.steps[s].matrix(matrix);
            test.steps[s].model(model);
            expectSameCells(matrix, model, "after step " + std::to_string(s));
        }
        // Compared only after the last step, so each copy has been exposed to all the changes that
        // followed it.
        for (std::size_t s = 0; s < before.size(); ++s)
            expectSameCells(before[s].first, before[s].second, "copy before step " + std::to_string(s));
        expectSameCells(rowsShared, rowsSharedModel, "rows shared at the start");
    }
}

TEST(SheetMatrixTest, ACopyIsOneSharedListAndAChangeCopiesOnlyTheRowItTouches)
{
    const SheetMatrix original{{"a", "b"}, {"c", "d"}, {"e"}};
    SheetMatrix copy = original;
    EXPECT_TRUE(copy.isSharedWith(original));

    copy.setCell(1, 0, "C");
    EXPECT_FALSE(copy.isSharedWith(original));
    EXPECT_TRUE(copy.at(0).isSharedWith(original.at(0)));
    EXPECT_FALSE(copy.at(1).isSharedWith(original.at(1)));
    EXPECT_TRUE(copy.at(2).isSharedWith(original.at(2)));
    EXPECT_EQ(original, (Model{{"a", "b"}, {"c", "d"}, {"e"}}));
    EXPECT_EQ(copy, (Model{{"a", "b"}, {"C", "d"}, {"e"}}));

    // A row held alone is changed in place.
    const SheetMatrix::Row own = copy.at(1);
    copy.setCell(1, 1, "D");
    EXPECT_EQ(own, (QStringList{"C", "d"}));
    // Taken and then let go, so that the matrix is again the only holder of this row when "DD" is
    // written.
    SheetMatrix::Row again = copy.at(1);
    again = SheetMatrix::Row();
    copy.setCell(1, 1, "DD");
    EXPECT_EQ(copy.at(1), (QStringList{"C", "DD"}));
}

TEST(SheetMatrixTest, CellsShareTheirTextsDataWithTheTextsTheyWereMadeOf)
{
    const QString heap = QString::fromLatin1("on the heap");
    const QString literal = QStringLiteral("a literal");
    const SheetMatrix matrix{{heap, literal, kLong}};
    // Equal data pointers show that the characters were not copied; comparing the strings would
    // pass for a copy too.
    EXPECT_EQ(matrix.text(0, 0).constData(), heap.constData());
    EXPECT_EQ(matrix.text(0, 1).constData(), literal.constData());
    EXPECT_EQ(matrix.lend(0, 0)->constData(), heap.constData());
    EXPECT_EQ(matrix.text(0, 2).constData(), kLong.constData());
}

TEST(SheetMatrixTest, EqualityReadsTextsAsQStringDoes)
{
    const struct {
        const char *name;
        Model left;
        Model right;
        bool equal;
    } cases[] = {
        {"same cells", {{"a", "b"}, {}}, {{"a", "b"}, {}}, true},
        {"null and empty compare equal", {{QString(), ""}}, {{"", QString()}}, true},
        {"one cell differs", {{"a", "b"}}, {{"a", "c"}}, false},
        {"a row longer", {{"a"}}, {{"a", ""}}, false},
        {"a row more", {{"a"}}, {{"a"}, {}}, false},
        {"both empty", {}, {}, true},
        {"non-ASCII differs", {{QStringLiteral("é")}}, {{QStringLiteral("e")}}, false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(SheetMatrix(test.left) == test.right, test.equal);
        EXPECT_EQ(SheetMatrix(test.left) == SheetMatrix(test.right), test.equal);
        // Compares the plain lists as well, so that a wrong expectation in the table can be told
        // from a wrong operator of the matrix.
        EXPECT_EQ(test.left == test.right, test.equal) << "the model disagrees";
    }
}

TEST(SheetMatrixTest, PrintsNullTextsApartFromEmptyOnes)
{
    std::ostringstream out;
    // Google Test uses PrintTo to show values in failure messages, so there a null cell can be
    // told from an empty one although == treats them as equal.
    PrintTo(SheetMatrix{{QString(), "", "é"}, {}}, &out);
    EXPECT_EQ(out.str(), "2 rows { { (null), \"\", \"é\" }, {} }");
}

TEST(SheetMatrixTest, ListsTakenWholeGiveTheirTextsAndSharedOnesAreLeftAsTheyWere)
{
    const QString heap = QString::fromLatin1("on the heap");
    const Model expected{{heap, QString(), ""}, {}, {kLong}};
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared list" : "list held alone");
        Model given = expected;
        // The assignment above shares the list and its rows with expected. Detaching the list and
        // then each row makes given their only holder, while the texts inside still share their
        // data with heap and kLong, which the pointer checks below rely on.
        given.detach();
        for (QStringList &row : given)
            row.detach();
        // In the shared run this second holder keeps the lists in use, so the constructor may not
        // empty them although it is given an rvalue.
        const Model holder = shared ? given : Model();
        const SheetMatrix matrix(std::move(given));
        expectSameCells(matrix, expected, "made");
        EXPECT_EQ(matrix.text(0, 0).constData(), heap.constData());
        EXPECT_EQ(matrix.text(2, 0).constData(), kLong.constData());
        // With another holder, that holder must still read as before, null cell included; without
        // one, the list moved from must be left empty.
        if (shared)
            expectSameCells(SheetMatrix(holder), expected, "the other holder");
        else
            EXPECT_TRUE(given.isEmpty());
    }
}
