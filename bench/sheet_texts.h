#pragma once

// The cells of the benchmarks' large sheet: keys, words, numbers, dates, an accented word, and
// an empty cell in every third row.

#include <string>

namespace tabulon::bench {

inline std::string cellText(int row, int column)
{
    switch (column) {
    case 0:
        return "ID" + std::to_string(row);
    case 1:
        return "Customer " + std::to_string(row % 997);
    case 2:
        return std::to_string(row * 7 % 10000) + ".50";
    case 3:
        return "2024-03-" + std::to_string(10 + row % 18);
    case 4:
        return row % 3 == 0 ? "" : "Livré à Genève";
    default:
        return "Value " + std::to_string(column) + "-" + std::to_string(row % 1000);
    }
}

} // namespace tabulon::bench
