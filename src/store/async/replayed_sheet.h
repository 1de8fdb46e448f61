#pragma once

// The rows of one sheet as last read from the service, with the journal's records of that sheet
// replayed on top, as the store's caches hold them.
//
// The rows as last read stay shared, not copied: the replay keeps the rows the journal changes,
// the rows it creates and the rows it removes beside them, and finds the rows of a key through an
// index of the rows as last read, built once per copy (KeyIndex). 10,000 records on a sheet of
// 100,000 rows thus cost a lookup each rather than a scan each, with the result that a
// record-by-record scan gives: duplicates, order and rows without the key column included.

#include "store/back/impl/cloud/helper/delta/sheet_delta_cache.h"
#include "store/back/impl/cloud/owning_store.h"
#include "store/row.h"

#include <QHash>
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
    // The rows as last read, indexed by their key cell: which rows are left out (an empty key)
    // and, for the others, key → positions in order. Depends only on the rows and the key's
    // position among the columns, so one index serves every replay over the same copy.
    class KeyIndex {
    public:
        // `keyColumn`: the key's position among the stored columns; -1 when it is not one (no
        // row then has the cell: every row stays, none is found by key).
        KeyIndex(const SheetMatrix &matrix, int keyColumn);
        // True when the index was built over these very rows (the same copy) and key position.
        bool serves(const SheetMatrix &matrix, int keyColumn) const;

    private:
        friend class ReplayedSheet;
        SheetMatrix m_matrix;
        int m_keyColumn = -1;
        std::vector<char> m_leftOut;
        // Key → its first row; each row → the next row with its key, or -1.
        QHash<QString, int> m_first;
        std::vector<int> m_next;
    };

    // `matrix`: the rows as last read, their cells in the order of `columns` (the sheet's stored
    // columns); a short row reads "" for its missing cells, cells beyond the columns are dropped.
    // Rows whose key cell is "" are left out. Then the journal's records of `sheetName` apply,
    // oldest first: "modify" sets, in every row whose key cell equals the record's key value, the
    // record's values of the columns that row has; "create" appends the record's values as a row;
    // "removeFromCache" removes every row whose key cell equals the record's key value; other
    // actions and other sheets' records change nothing. `index`: a KeyIndex that serves the
    // matrix, or none to build one.
    ReplayedSheet(const SheetMatrix &matrix, const QStringList &columns, const QString &primaryKey,
                  const QList<FileUpdate> &journal, const QString &sheetName,
                  std::shared_ptr<const KeyIndex> index = nullptr);

    // The number of rows.
    int size() const { return int(m_order.size()); }
    // The index of the rows as last read that the replay used.
    const std::shared_ptr<const KeyIndex> &keyIndex() const { return m_index; }

    // The rows as maps from column name to text: a row read from the service holds every stored
    // column in column order, a created row its record's columns in the record's order.
    RawRows toRawRows() const;

    // The rows as the store's cache holds them: each cell a UIValue::fromRawValue of its text and
    // its stored column (none for a name that is not a stored column), carrying `store`; with the
    // descriptor's columns, virtual columns, primary key and reference display columns.
    //
    // `previous`, when given, is an earlier replay of the sheet and `previousDatas` what it built,
    // under the same descriptor and store: a row as last read that neither replay changed is taken
    // over, not built again, nor is a row the journal changed or created alike in both; and the
    // indexes of `previousDatas` are taken over as far as they still hold. A rebuild after one more
    // record thus costs little more than the rows that record changes.
    std::shared_ptr<SheetDatas> toSheetDatas(const SheetDescriptor &sheet, const UIValue::StoreRef &store,
                                             const ReplayedSheet *previous = nullptr,
                                             const SheetDatas *previousDatas = nullptr) const;

private:
    struct Layout {
        QStringList names;
        QHash<QString, int> positions;
    };
    // A row the journal changed or created. Aligned with its layout; a changed row read from the
    // service (layout 0) may be shorter (missing cells read "").
    struct Row {
        QStringList cells;
        int layout = 0;
    };

    int layoutOf(const QStringList &names);
    // The cells and layout of the row at `position`: the rows as last read first, then the
    // created rows.
    const QStringList &cellsAt(int position, int &layout) const;
    static QString cell(const QStringList &cells, int position);
    // True when the row at `position` has the same cells and column names in `previous`, a replay
    // over the same copy that has a row at that position.
    bool sameRowAs(const ReplayedSheet &previous, int position) const;

    std::shared_ptr<const KeyIndex> m_index;
    int m_baseRows = 0;
    // Layout 0: the stored columns; then one per distinct column list of created rows.
    std::vector<Layout> m_layouts;
    QHash<QStringList, int> m_layoutIds;
    // Rows as last read that a "modify" changed, by position, and the same as flags.
    QHash<int, QStringList> m_changed;
    std::vector<char> m_isChanged;
    std::vector<Row> m_created;
    // Positions of the rows kept, in order (created rows after the base rows).
    std::vector<int> m_order;
};

} // namespace tabulon
