/*
 * Indexes the metadata's reference columns in both directions in one pass, then answers lookups
 * from two hashes. m_sheets holds a sheet's label, columns and outgoing references, while
 * m_incoming is keyed by the referenced sheet. A reference to a sheet the metadata lacks is
 * recorded too, so a caller has to check hasSheet before following one.
 */
#include "widgets/expressions/sheet_relations.h"

namespace tabulon {

SheetRelations::SheetRelations(const MetaDatas &metadatas)
{
    for (const auto &[name, descriptor] : metadatas.sheets) {
        Sheet &sheet = m_sheets[name];
        sheet.label = descriptor.label;
        for (const auto &[columnName, column] : descriptor.columns) {
            sheet.columns.insert({columnName, column.label});
            if (column.type != column_type::reference())
                continue;
            sheet.outgoing.insert({columnName, column.reference});
            // Sheets are walked in the metadata's order, so each target's map keeps that order.
            m_incoming[column.reference][name].append(columnName);
        }
    }
}

const OrderedMap<QString, QString> &SheetRelations::columnsOf(const QString &sheet) const
{
    // Static, because the method returns a reference that must outlive the call.
    static const OrderedMap<QString, QString> none;
    const auto found = m_sheets.constFind(sheet);
    return found == m_sheets.constEnd() ? none : found->columns;
}

const OrderedMap<QString, QString> &SheetRelations::outgoingReferences(const QString &sheet) const
{
    static const OrderedMap<QString, QString> none;
    const auto found = m_sheets.constFind(sheet);
    return found == m_sheets.constEnd() ? none : found->outgoing;
}

const OrderedMap<QString, QStringList> &SheetRelations::sheetsReferencing(const QString &target) const
{
    static const OrderedMap<QString, QStringList> none;
    const auto found = m_incoming.constFind(target);
    return found == m_incoming.constEnd() ? none : *found;
}

bool SheetRelations::relationNeedsKey(const QString &a, const QString &b) const
{
    const auto count = [this](const QString &target, const QString &from) {
        const auto &referencing = sheetsReferencing(target);
        const auto found = referencing.find(from);
        return found == referencing.end() ? 0 : int(found->second.size());
    };
    // Both directions are added up. For two different sheets, two columns of b pointing at a and
    // none back give 2 + 0 = 2, so a key is needed; a single column gives 1 and needs none.
    return count(a, b) + count(b, a) > 1;
}

QString SheetRelations::sheetLabel(const QString &sheet) const
{
    const auto found = m_sheets.constFind(sheet);
    return found == m_sheets.constEnd() || found->label.isEmpty() ? sheet : found->label;
}

} // namespace tabulon
