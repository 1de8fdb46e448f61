#pragma once

// Stored and virtual column descriptors: plain values, copied deeply by their copy constructor
// (and by `clone`, the name the rest of the code uses for it).

#include "model/type_specific_descriptor.h"
#include "utils/ordered_map.h"

#include <QString>

#include <optional>

namespace tabulon {

// What stored and virtual columns share.
struct AbstractColumnDescriptor {
    // The column's identifier within its sheet, and its key in the sheet's column maps.
    QString name{};
    // One of the column types (column_type), or any other text.
    QString type = column_type::string();
    // The column's title; may be empty.
    QString label{};
    TypeSpecificSettings typeSpecific{};
    // The referenced sheet of a "REFERENCE" column; empty otherwise.
    QString reference{};
    // Display width in the grid; none when never set.
    std::optional<double> width{};

    bool operator==(const AbstractColumnDescriptor &) const = default;

protected:
    AbstractColumnDescriptor() = default;
    AbstractColumnDescriptor(QString name, QString type, QString label, TypeSpecificSettings typeSpecific,
        QString reference, std::optional<double> width);
};

// The optional, named part of a stored column's construction.
struct PersistentColumnOptions {
    bool preventLinkExisting = false;
    bool preventRemoveIfReferenced = false;
    std::optional<double> width{};
};

// A column whose cells the sheet stores.
class PersistentColumnDescriptor : public AbstractColumnDescriptor {
public:
    PersistentColumnDescriptor() = default;
    PersistentColumnDescriptor(QString name, QString type, TypeSpecificSettings typeSpecific, QString label,
        QString reference, bool primaryKey, bool cascadeDelete, bool synchronized, bool mandatory,
        PersistentColumnOptions options = {});

    // A form refuses an empty value.
    bool mandatory = false;
    // The column holds the sheet's primary key.
    bool primaryKey = false;
    // "REFERENCE": removing the referenced row removes the rows that refer to it through this column.
    bool cascadeDelete = false;
    // "PICTURE" / "DOCUMENT": the media loop keeps the column's files in the local cache.
    bool synchronized = false;
    // "REFERENCE": a referenced row cannot be removed while a row refers to it through this column.
    bool preventRemoveIfReferenced = false;
    // "REFERENCE", not mandatory: a form view through this column offers no linking of existing rows.
    bool preventLinkExisting = false;

    // An independent copy.
    PersistentColumnDescriptor clone() const { return *this; }
    // An independent copy whose preventLinkExisting is the flag given.
    PersistentColumnDescriptor copyWith(bool preventLinkExisting) const;

    bool operator==(const PersistentColumnDescriptor &) const = default;
};

// A computed column: no stored cells, its value is its expression's for each row.
class VirtualColumnDescriptor : public AbstractColumnDescriptor {
public:
    VirtualColumnDescriptor() = default;
    VirtualColumnDescriptor(QString name, QString type, TypeSpecificSettings typeSpecific, QString label,
        QString reference, std::optional<double> width, QString expression);

    QString expression{};

    // An independent copy.
    VirtualColumnDescriptor clone() const { return *this; }

    bool operator==(const VirtualColumnDescriptor &) const = default;
};

// Columns by name, in the sheet's column order.
using PersistentColumns = OrderedMap<QString, PersistentColumnDescriptor>;
using VirtualColumns = OrderedMap<QString, VirtualColumnDescriptor>;

// Where a new column goes: right before or right after a column named by its name. A position
// would shift under columns that other clients insert or remove meanwhile; a name does not.
struct ColumnPlace {
    QString neighbour{};
    bool afterNeighbour = false;

    static ColumnPlace before(QString neighbour) { return {std::move(neighbour), false}; }
    static ColumnPlace after(QString neighbour) { return {std::move(neighbour), true}; }

    bool operator==(const ColumnPlace &) const = default;
};

// The label and type of one column, as lists and tables need them.
struct MetaColDescriptor {
    QString label{};
    QString type{};

    // The stored column of that name, else the virtual column of that name, else none.
    static std::optional<MetaColDescriptor> getDescriptor(
        const PersistentColumns &columns, const VirtualColumns &virtualColumns, const QString &name);

    bool operator==(const MetaColDescriptor &) const = default;
};

} // namespace tabulon
