#pragma once

// The rows of a sheet listed through a view: filtered, sorted, with the labels of their references.
// The lines hold copies of the cached values, so a screen may change them freely.

#include "model/action_descriptor.h"
#include "model/column_descriptor.h"
#include "model/form_descriptor.h"
#include "model/row_values.h"
#include "utils/ordered_map.h"

#include <QList>
#include <QString>

#include <optional>

namespace tabulon {

// One listed row.
struct FilteredLine {
    // By column name, virtual columns included.
    RowValues values{};
    // By column name: the label of the row that a reference cell points to.
    CompactOrderedMap<QString, QString> referenceLabels{};
    // The row's key text; empty when the row has none.
    QString primaryKey{};

    bool operator==(const FilteredLine &) const = default;
};

struct ListDatas {
    QList<FilteredLine> lines{};
    // The listed sheet's primary-key column.
    QString primaryKey{};
    PersistentColumns columns{};
    VirtualColumns virtualColumns{};
    // The view used.
    FormDescriptor view{};
    QString doneColumn{};
    QList<ActionDescriptor> actions{};

    // The label and type of the stored column of that name, else of the virtual one; none when
    // neither exists.
    std::optional<MetaColDescriptor> getDescriptor(const QString &name) const
    {
        return MetaColDescriptor::getDescriptor(columns, virtualColumns, name);
    }
};

} // namespace tabulon
