#pragma once

// One row opened in a record form, with what the form needs of its sheet.

#include "model/action_descriptor.h"
#include "model/column_descriptor.h"
#include "model/form_descriptor.h"
#include "model/row_values.h"
#include "store/custom_file_state.h"
#include "utils/ordered_map.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tabulon {

struct DatasRow {
    // By column name.
    RowValues values{};
    // The primary-key column's name.
    QString primaryKey{};
    // The sheet's stored columns.
    PersistentColumns columns{};
    // The picture and document fields that the form changed, by column position
    // (CustomFileState::keyOf); empty at load.
    CustomFileStates files{};
    // By column name: the label of the referenced row.
    OrderedMap<QString, QString> referenceLabels{};
    // The sheet's form views.
    QList<FormDescriptor> views{};
    // Columns whose values the form may not change (set by the parent record or initial values).
    QStringList fixedColumns{};
    QString doneColumn{};
    QStringList formVirtualColumns{};
    QList<ActionDescriptor> actions{};
    VirtualColumns virtualColumns{};
};

} // namespace tabulon
