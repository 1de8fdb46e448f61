#pragma once

// The rows of one sheet as last read from the service, with the journal's records of that sheet
// replayed on top, as the store's caches hold them.
//
// The journal is applied through an index from key to row positions, so that 10,000 records on a
// sheet of 100,000 rows cost one pass over the rows rather than one per record; the result is the
// one a record-by-record scan gives, duplicates, order and rows without the key column included.
// Cell texts are shared with the matrix they come from, not copied.

#include "store/back/impl/cloud/helper/delta/sheet_delta_cache.h"
#include "store/back/impl/cloud/owning_store.h"
#include "store/row.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace tabulon {

struct FileUpdate;
struct SheetDescriptor;
class SheetDatas;

class ReplayedSheet {
public:
    // `matrix`: the rows as last read, their cells in the order of `columns` (the sheet's stored
    // columns); a short row reads "" for its missing cells, cells beyond the columns are dropped.
    // Rows whose primary-key cell is "" are left out (when the key is not a stored column no row
    // has the cell, and every row stays). Then the journal's records of `sheetName` apply, oldest
    // first: "modify" sets, in every row whose key cell equals the record's key value, the
    // record's values of the columns that row has; "create" appends the record's values as a row;
    // "removeFromCache" removes every row whose key cell equals the record's key value; other
    // actions and other sheets' records change nothing.
    ReplayedSheet(const SheetMatrix &matrix, const QStringList &columns, const QString &primaryKey,
                  const QList<FileUpdate> &journal, const QString &sheetName);

    // The number of rows.
    int size() const { return int(m_order.size()); }

    // The rows as maps from column name to text: a row read from the service holds every stored
    // column in column order, a created row its record's columns in the record's order.
    RawRows toRawRows() const;

    // The rows as the store's cache holds them: each cell a UIValue::fromRawValue of its text and
    // its stored column (none for a name that is not a stored column), carrying `store`; with the
    // descriptor's columns, virtual columns, primary key and reference display columns.
    std::shared_ptr<SheetDatas> toSheetDatas(const SheetDescriptor &sheet, const UIValue::StoreRef &store) const;

private:
    struct Row {
        // Aligned with the row's layout; a row of layout 0 may be shorter (missing cells read "").
        QStringList cells;
        int layout = 0;
    };
    struct Layout {
        QStringList names;
        QHash<QString, int> positions;
    };

    int layoutOf(const QStringList &names);
    QString cell(const Row &row, int position) const;

    // Layout 0: the stored columns; then one per distinct column list of created rows.
    std::vector<Layout> m_layouts;
    QHash<QStringList, int> m_layoutIds;
    std::vector<Row> m_rows;
    // Positions in m_rows of the rows kept, in order.
    std::vector<int> m_order;
};

} // namespace tabulon
