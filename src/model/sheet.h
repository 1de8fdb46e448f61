#pragma once

// A spreadsheet's structure: its sheets with their columns, views, actions and constraints, and
// its main views. Every descriptor is a plain value: a copy (or `clone`) shares nothing that a
// change to it could reach. Screens edit a clone and hand it back to the store.
//
// The descriptors are aggregates, so they can be built with designated initializers. As with every
// aggregate here, name such a value before a co_await expression that uses it (g++ 12 destroys a
// brace-initialised temporary inside a co_await expression twice).

#include "model/action_descriptor.h"
#include "model/column_descriptor.h"
#include "model/form_descriptor.h"
#include "model/reference_constraint_exception.h"
#include "model/type_specific_descriptor.h"
#include "model/unique_constraint.h"
#include "utils/ordered_map.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tabulon {

// The named, optional part of SheetDescriptor::fromUserValues.
struct SheetOptionalParts {
    QList<ActionDescriptor> actions{};
    QString doneColumn{};
    QStringList formVirtualColumns{};
    QList<ReferenceConstraintException> referenceConstraintExceptions{};
    QList<UniqueConstraint> uniqueConstraints{};
};

// The named, optional replacements of SheetDescriptor::clone.
struct SheetReplacements {
    std::optional<QList<ActionDescriptor>> newActions{};
    std::optional<PersistentColumns> newColumns{};
    std::optional<QString> newDoneColumn{};
    std::optional<QList<FormDescriptor>> newFormDescriptors{};
    std::optional<QStringList> newFormVirtualColumns{};
    std::optional<QString> newLabel{};
    std::optional<QStringList> newRefDisplayName{};
    std::optional<QList<ReferenceConstraintException>> newReferenceConstraintExceptions{};
    std::optional<QList<UniqueConstraint>> newUniqueConstraints{};
    std::optional<VirtualColumns> newVirtualColumns{};
};

// One sheet. Its name is not a field: it is the sheet's key in MetaDatas::sheets.
struct SheetDescriptor {
    static constexpr int defaultStartRow = 1;
    static constexpr int defaultEndRow = 1000;
    static QString defaultStartColumn() { return QStringLiteral("A"); }
    static QString defaultEndColumn() { return QStringLiteral("Z"); }
    static QString defaultPrimaryKey() { return QStringLiteral("ID"); }

    // Display name; never empty after a read of the metadata grid (the name stands in).
    QString label{};
    // Stored columns in the sheet's column order.
    PersistentColumns columns{};
    VirtualColumns virtualColumns{};
    // Where a row of this sheet is referenced, it is named by these columns' values joined by blanks.
    QStringList refDisplayName{};
    // Views nested in this sheet (form views), shown in a record's form.
    QList<FormDescriptor> formDescriptors{};
    // The cell range; kept and copied, written nowhere.
    QString startColumn = defaultStartColumn();
    int startRow = defaultStartRow;
    QString endColumn = defaultEndColumn();
    int endRow = defaultEndRow;
    // The primary-key column's name.
    QString primaryKey = defaultPrimaryKey();
    // The column whose valid value marks a row as done; empty for none.
    QString doneColumn{};
    // Virtual columns shown in the record form.
    QStringList formVirtualColumns{};
    QList<ActionDescriptor> actions{};
    QList<ReferenceConstraintException> referenceConstraintExceptions{};
    QList<UniqueConstraint> uniqueConstraints{};

    // The factory of the metadata reader and of sheet creation. `range` is read against
    // ^([a-zA-Z]*)([0-9]*):([a-zA-Z]*)([0-9]*) (anchored at the start only); a text that does not
    // match, or lacks a row number, or whose row number overflows, gives "A", 1, "Z", 1000 (a
    // non-empty such text is logged). The primary key is the last column flagged primaryKey, in
    // column order; "ID" when none is.
    static SheetDescriptor fromUserValues(QString label, PersistentColumns columns, VirtualColumns virtualColumns,
        QList<FormDescriptor> formDescriptors, const QString &range, QStringList refDisplayName,
        SheetOptionalParts parts = {});

    // An independent copy in which each replacement given is moved in as it is; every other part is
    // copied. The range and the primary key always come from this descriptor (a new primary key is
    // not derived from new columns).
    SheetDescriptor clone(SheetReplacements replacements = {}) const;

    // The stored columns' names, in column order.
    QStringList storedColumnNames() const;

    bool operator==(const SheetDescriptor &) const = default;
};

// Sheets by name, in sheet-tab order.
using SheetDescriptors = OrderedMap<QString, SheetDescriptor>;

// A spreadsheet's whole structure.
struct MetaDatas {
    SheetDescriptors sheets{};
    // Main views (those not nested in a sheet), in order.
    QList<FormDescriptor> views{};

    // An independent copy.
    MetaDatas clone() const { return *this; }

    bool operator==(const MetaDatas &) const = default;
};

} // namespace tabulon
