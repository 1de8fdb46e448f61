/*
 * Computes a SHA-256 over sheet names and revisions, and a 32-bit sum over filled cells. rowSums
 * does the work that does not depend on a row's index, so rowShare can place the row at any index
 * without reading its cells again. The sums wrap modulo 2^32.
 */
#include "checksums.h"

#include "crypto.h"
#include "service_clock.h"
#include "text_util.h"

#include <algorithm>

namespace tabulon::service {

std::string dataChecksum(std::vector<SheetRevision> sheets)
{
    std::sort(sheets.begin(), sheets.end(),
              [](const SheetRevision &a, const SheetRevision &b) { return lessByUtf16(a.name, b.name); });
    std::string text;
    for (const auto &sheet : sheets)
        text += sheet.name + ":" + formatRevision(sheet.updatedAtMs) + "|";
    return sha256Hex(text);
}

namespace {

// Folds the decimal digits of a non-negative number into a hash.
std::uint32_t foldNumber(std::uint32_t hash, std::int64_t number)
{
    char digits[24];
    int count = 0;
    // Digits come out lowest first and are folded in reverse; the do loop gives 0 its one digit.
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (count > 0)
        hash = hash * 31u + static_cast<std::uint32_t>(digits[--count]);
    return hash;
}

} // namespace

RowSums rowSums(const Row &row)
{
    RowSums sums;
    for (std::size_t col = 0; col < row.size(); ++col) {
        if (row[col].empty())
            continue;
        std::uint32_t hash = foldNumber(0, static_cast<std::int64_t>(col)) * 31u + ':';
        // Ends as 31 to the number of units hashed: column 12 holding "ab" gives 31^5.
        std::uint32_t power = 31u * 31u; // the column's digits and ':' are counted below
        for (auto n = col; n >= 10; n /= 10)
            power *= 31u;
        forEachUtf16Unit(row[col], [&](char16_t unit) {
            hash = hash * 31u + unit;
            power *= 31u;
        });
        ++sums.filled;
        sums.weight += power;
        sums.base += hash;
    }
    return sums;
}

std::uint32_t indexHash(std::int64_t rowIndex)
{
    return foldNumber(0, rowIndex) * 31u + ':';
}

std::uint32_t rowShare(std::int64_t rowIndex, const RowSums &sums)
{
    // Adds up the hashes of "row:column:text": for row 2 and "a" in column 0, "2:" is shifted by
    // 31^3 and "0:a" added.
    return indexHash(rowIndex) * sums.weight + sums.base;
}

std::uint32_t rowChecksum(std::size_t rowIndex, const Row &row)
{
    return rowShare(static_cast<std::int64_t>(rowIndex), rowSums(row));
}

std::uint32_t cellChecksum(const Matrix &rows)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        sum += rowChecksum(i, rows[i]);
    return sum;
}

} // namespace tabulon::service
