#pragma once

// The rows of one sheet as last read from the service, with the journal's records of that sheet
// replayed on top, as the store's caches hold them.
//
// The rows as last read stay shared, not copied: the replay keeps the rows the journal changes,
// the rows it creates and the rows it removes beside them, and finds the rows of a key through an
// index of the rows as last read, built once per copy (KeyIndex). 10,000 records on a sheet of
// 100,000 rows thus cost a lookup each rather than a scan each, with the result that a
// record-by-record scan gives: duplicates, order and rows without the key column included.

#include "model/file_update.h"
#include "model/row.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_cache.h"
#include "store/back/owning_store.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

class QThreadPool;

namespace tabulon {

struct SheetDescriptor;
class RowKeys;
class RowValues;
class SheetDatas;

class ReplayedSheet {
public:
    // The rows as last read, indexed by their key cell: which rows are left out (an empty key)
    // and, for the others, key → positions in order. Depends only on the rows' key cells and the
    // key's position among the columns, so one index serves every replay over the same copy, and
    // its links serve a copy whose rows kept their keys.
    class KeyIndex {
    public:
        // `keyColumn`: the key's position among the stored columns; -1 when it is not one (no
        // row then has the cell: every row stays, none is found by key).
        KeyIndex(const SheetMatrix &matrix, int keyColumn);
        // The index of `matrix`, whose rows hold the same key cells as `same`'s, in the same order.
        KeyIndex(const KeyIndex &same, const SheetMatrix &matrix);
        // True when the index was built over these very rows (the same copy) and key position.
        bool serves(const SheetMatrix &matrix, int keyColumn) const;
        // The last row whose key cell is `key`; -1 when none has it (and always for "").
        int lastOf(const QString &key) const;

    private:
        friend class ReplayedSheet;
        struct Links {
            std::vector<char> leftOut;
            // Key → its first row, as a table of rows probed by the hash of their key cell (-1 for
            // a free slot): the key texts are the rows' own, not held again. Each row → the next
            // row with its key, or -1.
            std::vector<int> first;
            std::vector<int> next;
        };
        // True when the key cell of a row that has one is `key`.
        bool keyIs(int position, const QString &key) const;
        // The first row with the key; -1 when none has it.
        int firstOf(const QString &key) const;
        SheetMatrix m_matrix;
        int m_keyColumn = -1;
        std::shared_ptr<const Links> m_links;
    };

    // `matrix`: the rows as last read, their cells in the order of `columns` (the sheet's stored
    // columns); a short row reads "" for its missing cells, cells beyond the columns are dropped.
    // Rows whose key cell is "" are left out. Then the journal's records of `sheetName` apply,
    // oldest first: "modify" sets, in every row whose key cell equals the record's key value, the
    // record's values of the columns that row has; "create" appends the record's values as a row;
    // "removeFromCache" removes every row whose key cell equals the record's key value; other
    // actions and other sheets' records change nothing. `index`: a KeyIndex that serves the
    // matrix, or none to build one. `stamp`: where the journal stands in the files store's.
    ReplayedSheet(const SheetMatrix &matrix, const QStringList &columns, const QString &primaryKey,
                  const QList<FileUpdate> &journal, const QString &sheetName,
                  std::shared_ptr<const KeyIndex> index = nullptr, JournalStamp stamp = {});

    // The number of rows.
    int size() const { return int(m_order.size()); }
    // The index of the rows as last read that the replay used.
    const std::shared_ptr<const KeyIndex> &keyIndex() const { return m_index; }
    // True when the replay read these very rows (the same copy), as a later replay of them can
    // take over what toSheetDatas built from this one.
    bool readsCopy(const SheetMatrix &matrix) const { return m_index && m_index->m_matrix.isSharedWith(matrix); }
    // The rows as last read that the replay stands on.
    const SheetMatrix &rowsRead() const { return m_index->m_matrix; }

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
    //
    // `helpers`, when given, builds half of the rows of a large sheet built whole beside the
    // calling thread (which takes that half itself when the pool has no thread free).
    std::shared_ptr<SheetDatas> toSheetDatas(const SheetDescriptor &sheet, const UIValue::StoreRef &store,
                                             const ReplayedSheet *previous = nullptr,
                                             const SheetDatas *previousDatas = nullptr,
                                             QThreadPool *helpers = nullptr) const;
    static constexpr size_t kRowsBuiltInTwoFrom = 16384;

    // Makes this replay the one the constructor gives over `matrix` and `journal` (same columns,
    // key and sheet), and `datas`, which toSheetDatas built from this replay (or this function
    // kept up to date), what toSheetDatas would then build: in place, at the cost of the rows
    // that differ and of a look at the journal and at the rows' storage, not of the sheet.
    //
    // It follows what a write and a sending do: records appended at the journal's end, "modify"
    // records dropped from its head, rows of the copy changed in place. Anything else changes
    // nothing and gives false, for a rebuild: another journal, a dropped record of another
    // action, rows added to or removed from the copy or a key cell changed in it, no row yet in
    // `datas`, or a change that touches more than an eighth of the rows.
    //
    // The journal is known to continue the one replayed by `stamp` when it has the generation of
    // the last one's: the records kept are then not compared, so a write costs what it changes
    // whatever the journal's length. Otherwise each is compared by its fingerprint.
    //
    // `changedRows`, when given, names every row in which `matrix` may differ from rowsRead()
    // (repeats allowed): the others are not looked at. Without it every row is compared.
    bool update(const SheetMatrix &matrix, const QList<FileUpdate> &journal, SheetDatas &datas,
                const SheetDescriptor &sheet, const UIValue::StoreRef &store, JournalStamp stamp = {},
                const std::vector<qsizetype> *changedRows = nullptr);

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
    // Per layout and cell position: the registry slot, and the value that a cell's text is put
    // into (a plain value, or a number or date value with its column's settings).
    struct CellPlan {
        int slot = 0;
        bool plain = true;
        UIValue prototype;
    };
    struct LayoutPlan {
        std::vector<CellPlan> cells;
        // Every column i is registry slot i and of the slot's column's tag: a row of the copy as
        // it is holds this layout's cells, and its block serves the row built from it.
        bool takesCopyRows = false;
    };
    using CellPlans = std::vector<LayoutPlan>;

    // What records applied by update() touched: created rows changed, rows removed.
    struct Touched {
        std::vector<int> created;
        bool removed = false;
    };
    int layoutOf(const QStringList &names);
    // Applies the journal's next record, `ordinal` its number, and keeps what update() needs of it.
    void applyRecord(const FileUpdate &update, qint64 ordinal, Touched *touched);
    // The row as last read at `position` with every "modify" of its key replayed.
    void replayBaseRow(int position);
    // The cells and layout of the row at `position`: the rows as last read first, then the
    // created rows.
    // A row's cells: a row of the copy or a list of the replay's own.
    class Cells {
    public:
        Cells(const SheetMatrix::Row &row) : m_row(&row) {}
        Cells(const QStringList &list) : m_list(&list) {}
        qsizetype size() const { return m_list ? m_list->size() : m_row->size(); }
        QString at(qsizetype at) const { return m_list ? m_list->at(at) : m_row->at(at); }
        // The copy's row; nullptr for a list.
        const SheetMatrix::Row *copyRow() const { return m_row; }
        bool operator==(const Cells &other) const;

    private:
        const QStringList *m_list = nullptr;
        const SheetMatrix::Row *m_row = nullptr;
    };
    Cells cellsAt(int position, int &layout) const;
    static QString cell(const Cells &cells, int position);
    // True when the row at `position` has the same cells and column names in `previous`, a replay
    // over the same copy that has a row at that position.
    bool sameRowAs(const ReplayedSheet &previous, int position) const;
    CellPlans cellPlans(const SheetDescriptor &sheet, const UIValue::StoreRef &store, RowKeys &keys) const;
    RowValues rowValues(int position, const CellPlans &plans, const std::shared_ptr<RowKeys> &keys,
                        const UIValue::StoreRef &store) const;

    QString m_sheetName;
    QString m_primaryKey;
    std::shared_ptr<const KeyIndex> m_index;
    int m_baseRows = 0;
    // Layout 0: the stored columns; then one per distinct column list of created rows.
    std::vector<Layout> m_layouts;
    QHash<QStringList, int> m_layoutIds;
    // Rows as last read that a "modify" changed, by position, and the same as flags.
    QHash<int, QStringList> m_changed;
    std::vector<char> m_isChanged;
    std::vector<char> m_removed;
    std::vector<Row> m_created;
    std::vector<char> m_createdRemoved;
    // Created rows by key, oldest first; a removal ends a key's list.
    QHash<QString, QList<int>> m_createdByKey;
    // What the replay keeps of each record of the journal, in journal order: a fingerprint of
    // the record, to find it again in a later journal (the journal itself is not held: the files
    // store would copy it at its next append), and what dropping it would undo.
    struct Seen {
        size_t fingerprint = 0;
        // Its sheet's "modify" of `key`, a key of rows as last read.
        bool modify = false;
        // Its sheet's "create" or "removeFromCache": dropping it moves rows.
        bool movesRows = false;
        QString key;
    };
    // A "modify" of rows as last read: its values by position among the stored columns.
    struct Modify {
        qint64 ordinal = 0;
        QList<std::pair<int, QString>> cells;
    };
    static size_t fingerprintOf(const FileUpdate &update);
    std::deque<Seen> m_seen;
    // Where the journal last replayed stands in the files store's.
    JournalStamp m_stamp;
    // The ordinal of the journal's first record: records dropped from its head count on.
    qint64 m_firstOrdinal = 0;
    // By key of rows as last read, this sheet's "modify" records of the key, oldest first.
    QHash<QString, std::vector<Modify>> m_modifies;
    // Positions of the rows kept, in order (created rows after the base rows): ascending.
    std::vector<int> m_order;
};

} // namespace tabulon
