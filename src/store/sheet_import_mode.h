#pragma once

// How a per-sheet data import treats the sheet's rows. The service knows the mode by its name.

#include <QString>

namespace tabulon {

enum class SheetImportMode {
    // The imported rows are appended; their keys must be new to the sheet.
    add,
    // The imported rows replace the sheet's rows.
    replace,
};

// "add" or "replace".
inline QString sheetImportModeName(SheetImportMode mode)
{
    return mode == SheetImportMode::add ? QStringLiteral("add") : QStringLiteral("replace");
}

} // namespace tabulon
