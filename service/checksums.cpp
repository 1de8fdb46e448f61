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

std::uint32_t rowChecksum(std::size_t rowIndex, const Row &row)
{
    std::uint32_t sum = 0;
    const auto prefix = std::to_string(rowIndex) + ":";
    for (std::size_t col = 0; col < row.size(); ++col) {
        if (row[col].empty())
            continue;
        std::uint32_t h = 0;
        for (char16_t unit : toUtf16(prefix + std::to_string(col) + ":" + row[col]))
            h = h * 31u + unit;
        sum += h;
    }
    return sum;
}

std::uint32_t cellChecksum(const Matrix &rows)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        sum += rowChecksum(i, rows[i]);
    return sum;
}

} // namespace tabulon::service
