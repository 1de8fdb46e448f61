#pragma once

// The data page's grid model of a sheet's rows, as the benchmarks of the screens build it.

#include "data_editor/data_route.h"
#include "data_editor/viewer/sheet.h"
#include "model/sheet.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace tabulon::bench {

// The grid model of the data page for these columns and rows.
inline std::shared_ptr<Sheet> gridOf(const QString &name, const QList<PersistentColumnDescriptor> &columns,
                                     const QList<QStringList> &rows)
{
    auto sheet = std::make_shared<Sheet>(name, name, name, int(rows.size()) + DataRoute::kSpareRows);
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < columns.size(); ++c)
            sheet->setCell(r, c, UIValue::fromRawValue(rows[r].value(c), &columns[c]));
        sheet->rowKeys.append(rows[r].value(0));
    }
    for (int c = 0; c < columns.size(); ++c)
        DataRoute::setColumnConfiguration(columns[c], *sheet, c);
    return sheet;
}

} // namespace tabulon::bench
