#pragma once

// The displays of the number and date cells a sheet grid painted last: what the cells' own state
// keeps (a few windows' worth at most), until the model or its revision changes.

#include "model/row.h"

#include <QHash>

namespace tabulon {

class Sheet;

class SheetGridDisplays {
public:
    // The cell's display, read from the model once while the model stays as it is.
    const UIFormattedValue &display(const Sheet &sheet, int row, int column);

private:
    QHash<quint64, UIFormattedValue> m_displays;
    // The model and its revision that the kept displays were read from.
    const Sheet *m_model = nullptr;
    quint64 m_revision = 0;
};

} // namespace tabulon
