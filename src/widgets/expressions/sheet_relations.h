#pragma once

// The reference columns of a spreadsheet read as relations between its sheets, for the value
// builder's paths across sheets. Only stored columns take part. Built once per metadata; immutable.

#include "model/sheet.h"
#include "utils/ordered_map.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace tabulon {

class SheetRelations {
public:
    explicit SheetRelations(const MetaDatas &metadatas);

    bool hasSheet(const QString &sheet) const { return m_sheets.contains(sheet); }
    // Stored column name → label, in the sheet's order; empty for a sheet the metadata lacks.
    const OrderedMap<QString, QString> &columnsOf(const QString &sheet) const;
    // The sheet's "REFERENCE" columns → the sheets they reference, in column order.
    const OrderedMap<QString, QString> &outgoingReferences(const QString &sheet) const;
    // Each sheet with stored "REFERENCE" columns that reference `target` (itself included), in the
    // metadata's order → those columns, in order.
    const OrderedMap<QString, QStringList> &sheetsReferencing(const QString &target) const;
    // True when more than one reference column links the two sheets, either way: a path between
    // them must name the column it follows.
    bool relationNeedsKey(const QString &a, const QString &b) const;
    // The sheet's label, or its name when it has none or is not in the metadata.
    QString sheetLabel(const QString &sheet) const;

private:
    struct Sheet {
        QString label;
        OrderedMap<QString, QString> columns;
        OrderedMap<QString, QString> outgoing;
    };
    QHash<QString, Sheet> m_sheets;
    QHash<QString, OrderedMap<QString, QStringList>> m_incoming;
};

} // namespace tabulon
