#pragma once

// Grid rows as standard strings, so that a failed comparison prints them cell by cell.

#include "parser/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tabulon::test {

using TextGrid = std::vector<std::vector<std::string>>;

inline TextGrid toText(const GridRows &rows)
{
    TextGrid grid;
    grid.reserve(size_t(rows.size()));
    for (const GridRow &row : rows) {
        std::vector<std::string> cells;
        for (const QString &cell : row)
            cells.push_back(cell.toStdString());
        grid.push_back(std::move(cells));
    }
    return grid;
}

// Row by row, so that a failure names the first rows that differ rather than a truncated dump.
inline void expectSameGrid(const TextGrid &actual, const TextGrid &expected)
{
    const size_t common = std::min(actual.size(), expected.size());
    int reported = 0;
    for (size_t i = 0; i < common && reported < 5; ++i) {
        if (actual[i] != expected[i]) {
            ADD_FAILURE() << "row " << i + 1 << " differs: " << ::testing::PrintToString(actual[i]) << " instead of "
                          << ::testing::PrintToString(expected[i]);
            ++reported;
        }
    }
    EXPECT_EQ(actual.size(), expected.size()) << "row count";
}

} // namespace tabulon::test
