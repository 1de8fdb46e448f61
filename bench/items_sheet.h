/*
 * Builds the same test data on each run, since itemRow derives its cells from the index alone. Its
 * cells are positional: they follow the order in which itemsMetadata lists the columns, so a
 * column added or moved in one needs the same change in the other.
 */
#pragma once

// The benchmarks' sheet "Items" of ten stored columns (key, texts, a number, a date), as the
// store's local copies hold it: its structure and its row i.

#include "model/sheet.h"

#include <QString>
#include <QStringList>

namespace tabulon::bench {

inline const QString kItemsSheet = QStringLiteral("Items");

// A non-empty reference overrides the type passed in, and only the exact, case-sensitive name "ID"
// sets the key flag.
inline PersistentColumnDescriptor itemColumn(const QString &name, const QString &type = column_type::string(),
                                             const QString &reference = {}, bool cascade = false)
{
    return PersistentColumnDescriptor(name, reference.isEmpty() ? type : column_type::reference(), {}, name, reference,
                                      name == QLatin1String("ID"), cascade, false, false);
}

inline SheetDescriptor itemSheetOf(const QList<PersistentColumnDescriptor> &columns)
{
    PersistentColumns stored;
    // Columns are stored under their own names, so names within a sheet must differ.
    for (const PersistentColumnDescriptor &c : columns)
        stored.insert({c.name, c});
    return SheetDescriptor::fromUserValues(QString(), stored, {}, {}, QString(), {});
}

inline MetaDatas itemsMetadata()
{
    MetaDatas metadata;
    metadata.sheets.insert(
        {kItemsSheet,
         itemSheetOf({itemColumn(QStringLiteral("ID")), itemColumn(QStringLiteral("NAME")),
                      itemColumn(QStringLiteral("CITY")), itemColumn(QStringLiteral("EMAIL")),
                      itemColumn(QStringLiteral("AMOUNT"), column_type::number()),
                      itemColumn(QStringLiteral("DUE"), column_type::date()), itemColumn(QStringLiteral("STATUS")),
                      itemColumn(QStringLiteral("NOTES")), itemColumn(QStringLiteral("CODE")),
                      itemColumn(QStringLiteral("OWNER"))})});
    return metadata;
}

inline QString itemKey(int index)
{
    // Zero-padding to six digits (42 gives K000042) keeps text order equal to numeric order up to
    // index 999999.
    return QStringLiteral("K%1").arg(index, 6, 10, QLatin1Char('0'));
}

inline QStringList itemRow(int index)
{
    // Index 100 gives K000100, amount 125.00, day 17 (100 % 28 + 1), "open", Note 3, C100 and
    // user0. Days stay within 01 to 28, so the date is valid for any non-negative index.
    return {itemKey(index),
            QStringLiteral("Item %1").arg(index),
            QStringLiteral("Lyon"),
            QStringLiteral("item%1@example.com").arg(index),
            QString::number(index * 1.25, 'f', 2),
            QStringLiteral("2024-05-%1").arg(index % 28 + 1, 2, 10, QLatin1Char('0')),
            index % 3 ? QStringLiteral("open") : QStringLiteral("done"),
            QStringLiteral("Note %1").arg(index % 97),
            QStringLiteral("C%1").arg(index % 1000),
            QStringLiteral("user%1").arg(index % 50)};
}

} // namespace tabulon::bench
