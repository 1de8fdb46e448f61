/*
 * Constructs the stored and the computed kind of column and looks up a column's label and type by
 * name. Both public constructors pass their shared fields on to the base constructor, which takes
 * the label before the type-specific settings, while they take it after them.
 */
#include "model/column_descriptor.h"

#include <utility>

namespace tabulon {

// Inside the parentheses each name means the parameter, which hides the member, so the moves empty
// the by-value arguments.
AbstractColumnDescriptor::AbstractColumnDescriptor(QString name, QString type, QString label,
    TypeSpecificSettings typeSpecific, QString reference, std::optional<double> width)
    : name(std::move(name))
    , type(std::move(type))
    , label(std::move(label))
    , typeSpecific(std::move(typeSpecific))
    , reference(std::move(reference))
    , width(width)
{
}

// The four flags are adjacent bools, so a call that swaps two still compiles; mandatory is the
// last of them here although it is the first member initialised.
PersistentColumnDescriptor::PersistentColumnDescriptor(QString name, QString type, TypeSpecificSettings typeSpecific,
    QString label, QString reference, bool primaryKey, bool cascadeDelete, bool synchronized, bool mandatory,
    PersistentColumnOptions options)
    : AbstractColumnDescriptor(std::move(name), std::move(type), std::move(label), std::move(typeSpecific),
        std::move(reference), options.width)
    , mandatory(mandatory)
    , primaryKey(primaryKey)
    , cascadeDelete(cascadeDelete)
    , synchronized(synchronized)
    , preventRemoveIfReferenced(options.preventRemoveIfReferenced)
    , preventLinkExisting(options.preventLinkExisting)
{
}

PersistentColumnDescriptor PersistentColumnDescriptor::copyWith(bool preventLinkExisting) const
{
    // The flag is set on a copy, so the descriptor in a sheet's column map stays as it was.
    PersistentColumnDescriptor copy = clone();
    copy.preventLinkExisting = preventLinkExisting;
    return copy;
}

VirtualColumnDescriptor::VirtualColumnDescriptor(QString name, QString type, TypeSpecificSettings typeSpecific,
    QString label, QString reference, std::optional<double> width, QString expression)
    : AbstractColumnDescriptor(
        std::move(name), std::move(type), std::move(label), std::move(typeSpecific), std::move(reference), width)
    , expression(std::move(expression))
{
}

// The result holds its own label and type, so it stays valid when the maps change later.
std::optional<MetaColDescriptor> MetaColDescriptor::getDescriptor(
    const PersistentColumns &columns, const VirtualColumns &virtualColumns, const QString &name)
{
    if (auto stored = columns.find(name); stored != columns.end())
        return MetaColDescriptor{stored->second.label, stored->second.type};
    if (auto computed = virtualColumns.find(name); computed != virtualColumns.end())
        return MetaColDescriptor{computed->second.label, computed->second.type};
    return std::nullopt;
}

} // namespace tabulon
