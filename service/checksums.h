#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tabulon::service {

using Row = std::vector<std::string>;
using Matrix = std::vector<Row>;

// One sheet as the data checksum sees it.
struct SheetRevision {
    std::string name;
    std::int64_t updatedAtMs = 0;
};

// The "Tabulon-Data-Checksum" of a spreadsheet: SHA-256 hex of "name:YYYY-MM-DDTHH:MM:SS.mmm|"
// for every sheet, names ordered by UTF-16 code units.
std::string dataChecksum(std::vector<SheetRevision> sheets);

// The cell checksum of a matrix: the sum (mod 2^32) over non-empty cells of the 31-multiplier
// hash of "row:col:value" taken over UTF-16 code units.
std::uint32_t cellChecksum(const Matrix &rows);
// One row's share of the cell checksum, for sums over rows read one by one.
std::uint32_t rowChecksum(std::size_t rowIndex, const Row &row);

// What a row adds to the cell checksum, apart from its index, so that the checksum can follow a
// change without reading the sheet. The hash of "i:" + s is hash("i:") * 31^len(s) + hash(s), so a
// row's share at index i is indexHash(i) * weight + base (mod 2^32), where, over its non-empty
// cells j, `weight` sums 31^len("j:value") and `base` sums hash("j:value") (lengths in UTF-16
// units). A row that moves changes the checksum by (indexHash(new) - indexHash(old)) * weight.
struct RowSums {
    std::int64_t filled = 0; // non-empty cells
    std::uint32_t weight = 0;
    std::uint32_t base = 0;

    bool operator==(const RowSums &) const = default;
};

RowSums rowSums(const Row &row);
// The hash of the text "i:".
std::uint32_t indexHash(std::int64_t rowIndex);
std::uint32_t rowShare(std::int64_t rowIndex, const RowSums &sums);

} // namespace tabulon::service
