// The reader's first stage, the tree of properties and levels. The reader works with an explicit
// stack; here it must agree with the plain recursive reading of the grid, and must read and free a
// deeply nested grid on a small stack.

#include "parser/parser.h"

#include <QThread>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace tabulon;

namespace {

// The straightforward recursive reading, written independently of the reader: one call per row,
// one nested call per section.
ParserContext recursiveParse(ParserEntries &entries, const GridRows &rows, qsizetype index, qsizetype parentDepth)
{
    const GridRow &row = rows.at(index);
    qsizetype depth = -1;
    for (qsizetype i = 0; i < row.size(); ++i) {
        if (!row.at(i).isEmpty()) {
            depth = i;
            break;
        }
    }
    if (depth < 0)
        return {-1, index + 1};
    if (depth <= parentDepth)
        return {depth, index};
    qsizetype value = -1;
    for (qsizetype i = row.size() - 1; i > depth; --i) {
        if (!row.at(i).isEmpty()) {
            value = i;
            break;
        }
    }
    if (value >= 0) {
        entries.emplace_back(ParserProperty{row.at(depth), row.at(value)});
        return {depth, index + 1};
    }
    auto level = std::make_unique<ParserLevel>(row.at(depth));
    ParserEntries &inner = level->entries;
    entries.emplace_back(std::move(level));
    qsizetype next = index + 1;
    while (next < rows.size()) {
        const ParserContext context = recursiveParse(inner, rows, next, depth);
        next = context.nextRow;
        if (context.depth <= depth)
            break;
    }
    return {depth, next};
}

// The tree in pre-order, one line per entry with its nesting level; walked with an explicit stack
// so that deep trees can be described too.
std::vector<std::string> flatten(const ParserEntries &entries)
{
    std::vector<std::string> lines;
    struct Frame {
        const ParserEntries *entries;
        size_t next;
    };
    std::vector<Frame> stack{{&entries, 0}};
    while (!stack.empty()) {
        if (stack.back().next == stack.back().entries->size()) {
            stack.pop_back();
            continue;
        }
        const ParserEntry &entry = (*stack.back().entries)[stack.back().next++];
        const std::string prefix = std::to_string(stack.size() - 1) + ":";
        if (const ParserProperty *property = asProperty(entry)) {
            lines.push_back(prefix + property->key.toStdString() + "=" + property->value.toStdString());
        } else {
            const ParserLevel *level = asLevel(entry);
            lines.push_back(prefix + level->key.toStdString() + "{");
            stack.push_back({&level->entries, 0});
        }
    }
    return lines;
}

struct Reading {
    std::vector<std::string> tree;
    std::vector<std::pair<qsizetype, qsizetype>> contexts; // (depth, next row) of each top-level call
};

template <typename ParseFunction>
Reading readWhole(const GridRows &rows, ParseFunction parse)
{
    Reading reading;
    ParserEntries entries;
    qsizetype next = 0;
    while (next < rows.size()) {
        const ParserContext context = parse(entries, rows, next, -1);
        reading.contexts.emplace_back(context.depth, context.nextRow);
        next = context.nextRow;
    }
    reading.tree = flatten(entries);
    return reading;
}

Reading readWithParser(const GridRows &rows)
{
    const Parser parser;
    return readWhole(rows, [&parser](ParserEntries &entries, const GridRows &grid, qsizetype index, qsizetype depth) {
        return parser.parse(entries, grid, index, depth);
    });
}

Reading readRecursively(const GridRows &rows)
{
    return readWhole(rows, recursiveParse);
}

GridRows grid(std::initializer_list<QStringList> rows)
{
    return GridRows(rows);
}

// Grids with the features that decide the tree: blank rows (no cells, empty cells), cells of
// blanks, depth jumps in both directions, sections and properties, values after gaps and
// trailing empty cells.
GridRows randomGrid(std::mt19937 &random)
{
    static const char *const keys[] = {"SHEET", "COLUMN", "NAME", "VIEW", "LABEL", " ", "X"};
    auto chance = [&random](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

    GridRows rows;
    const int count = pick(0, 40);
    for (int r = 0; r < count; ++r) {
        GridRow row;
        if (chance(15)) {
            const int width = pick(0, 4);
            for (int i = 0; i < width; ++i)
                row.append(QString());
            rows.append(row);
            continue;
        }
        const int depth = pick(0, 5);
        for (int i = 0; i < depth; ++i)
            row.append(QString());
        row.append(QString::fromLatin1(keys[pick(0, 6)]));
        if (chance(50)) {
            const int gap = pick(0, 2);
            for (int i = 0; i < gap; ++i)
                row.append(chance(30) ? QStringLiteral("skipped") : QString());
            row.append(chance(10) ? QStringLiteral(" ") : QStringLiteral("v%1").arg(r));
        }
        const int trailing = pick(0, 2);
        for (int i = 0; i < trailing; ++i)
            row.append(QString());
        rows.append(row);
    }
    return rows;
}

} // namespace

TEST(ParserTreeTest, HandMadeGridsReadAsTheRecursiveAlgorithmReadsThem)
{
    const QString e;
    const GridRows cases[] = {
        grid({}),
        grid({{}, {e, e}}),
        // A blank row inside a COLUMN section, then a row at the column's property depth.
        grid({{"SHEET"}, {e, "NAME", "S"}, {e, "COLUMN"}, {e, e, "NAME", "C"}, {}, {e, e, "NAME", "Renamed"}}),
        // A blank row right after a section key ends that (empty) section.
        grid({{"SHEET"}, {e, "COLUMN"}, {}, {e, "NAME", "S"}, {}, {}, {e, "LABEL", "top"}}),
        // Sections closed by shallower rows at several depths at once.
        grid({{"A"}, {e, "B"}, {e, e, "C"}, {e, e, e, "D", "1"}, {e, "E", "2"}, {"F", "3"}, {e, e, e, "G", "4"}}),
        // Depth jumps: deeper rows belong to the section whatever their depth.
        grid({{"A"}, {e, e, e, "B"}, {e, "C", "1"}, {e, e, "D", "2"}, {e, e, e, e, e, "E", "3"}}),
        // Cells of blanks are keys and values.
        grid({{" "}, {e, "K", " "}, {e, " ", e, "v", e}}),
    };
    for (const GridRows &rows : cases) {
        const Reading expected = readRecursively(rows);
        const Reading actual = readWithParser(rows);
        EXPECT_EQ(actual.tree, expected.tree);
        EXPECT_EQ(actual.contexts, expected.contexts);
    }
}

TEST(ParserTreeTest, RandomGridsReadAsTheRecursiveAlgorithmReadsThem)
{
    std::mt19937 random(20240611);
    for (int n = 0; n < 2000; ++n) {
        const GridRows rows = randomGrid(random);
        const Reading expected = readRecursively(rows);
        const Reading actual = readWithParser(rows);
        ASSERT_EQ(actual.tree, expected.tree) << "grid " << n;
        ASSERT_EQ(actual.contexts, expected.contexts) << "grid " << n;
    }
}

TEST(ParserTreeTest, ASingleParseFromAnyRowAndParentDepthMatchesTheRecursiveAlgorithm)
{
    const Parser parser;
    std::mt19937 random(7);
    for (int n = 0; n < 500; ++n) {
        const GridRows rows = randomGrid(random);
        for (qsizetype index = 0; index < rows.size(); ++index) {
            for (qsizetype parentDepth = -1; parentDepth <= 6; ++parentDepth) {
                ParserEntries expectedEntries;
                ParserEntries actualEntries;
                const ParserContext expected = recursiveParse(expectedEntries, rows, index, parentDepth);
                const ParserContext actual = parser.parse(actualEntries, rows, index, parentDepth);
                ASSERT_EQ(actual.depth, expected.depth)
                    << "grid " << n << " row " << index << " parent " << parentDepth;
                ASSERT_EQ(actual.nextRow, expected.nextRow) << "grid " << n << " row " << index;
                ASSERT_EQ(flatten(actualEntries), flatten(expectedEntries)) << "grid " << n << " row " << index;
            }
        }
    }
}

TEST(ParserTreeTest, AnIndexPastTheLastRowConsumesNothing)
{
    ParserEntries entries;
    const ParserContext context = Parser().parse(entries, grid({{"A", "1"}}), 1, -1);
    EXPECT_EQ(context.depth, -1);
    EXPECT_EQ(context.nextRow, 1);
    EXPECT_TRUE(entries.empty());
}

// A foreign grid of 100,000 rows whose sections nest 2,000 deep, over and over. (Nesting needs
// one more cell per level, so a grid nested 100,000 deep would hold five billion cells.) Its rows
// share their cells, which keeps the grid small.
TEST(ParserTreeTest, ADeeplyNestedGridIsReadAndFreedOnASmallStack)
{
    constexpr qsizetype kNesting = 2000;
    constexpr qsizetype kRows = 100000;
    GridRows byDepth;
    for (qsizetype depth = 0; depth < kNesting; ++depth) {
        GridRow row(depth, QString());
        row.append(depth == 0 ? QStringLiteral("SHEET") : QStringLiteral("COLUMN"));
        byDepth.append(row);
    }
    GridRows rows;
    rows.reserve(kRows);
    for (qsizetype i = 0; i < kRows; ++i)
        rows.append(byDepth.at(i % kNesting));

    size_t topLevel = 0;
    size_t deepest = 0;
    size_t levels = 0;
    qsizetype sheets = -1;
    qsizetype views = -1;
    // 32 bytes per level of nesting: less than any recursive reading needs.
    constexpr uint kStackBytes = 64 * 1024;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        const Parser parser;
        ParserEntries entries;
        qsizetype next = 0;
        while (next < rows.size())
            next = parser.parse(entries, rows, next, -1).nextRow;
        topLevel = entries.size();
        struct Frame {
            const ParserEntries *entries;
            size_t depth;
        };
        std::vector<Frame> stack{{&entries, 0}};
        while (!stack.empty()) {
            const Frame frame = stack.back();
            stack.pop_back();
            for (const ParserEntry &entry : *frame.entries) {
                if (const ParserLevel *level = asLevel(entry)) {
                    ++levels;
                    deepest = std::max(deepest, frame.depth + 1);
                    stack.push_back({&level->entries, frame.depth + 1});
                }
            }
        }
        sheets = qsizetype(parser.parseDescriptors(rows).size());
        views = parser.parseForms(rows).size();
    }));
    thread->setStackSize(kStackBytes);
    thread->start();
    ASSERT_TRUE(thread->wait(QDeadlineTimer(120000)));

    EXPECT_EQ(topLevel, size_t(kRows / kNesting));
    EXPECT_EQ(deepest, size_t(kNesting));
    EXPECT_EQ(levels, size_t(kRows));
    EXPECT_EQ(sheets, 0); // nameless sheets
    EXPECT_EQ(views, 0);
}
