#pragma once

// A view: a list of one sheet's rows, filtered, sorted and showing chosen columns.

#include <QString>
#include <QStringList>

namespace tabulon {

struct FormDescriptor {
    // The listed sheet.
    QString sheet{};
    // The view's title.
    QString label{};
    // For a view nested in a sheet (a form view): the listed sheet's column that refers to the
    // parent sheet. Empty for main views.
    QString refCol{};
    // A filter expression; empty lists every row.
    QString condition{};
    // Shown columns (stored or virtual), in order.
    QStringList columns{};
    // Empty keeps the sheet's order.
    QString sortColumn{};
    bool sortAscending = true;

    // An independent copy.
    FormDescriptor clone() const { return *this; }

    bool operator==(const FormDescriptor &) const = default;
};

} // namespace tabulon
