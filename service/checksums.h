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

} // namespace tabulon::service
