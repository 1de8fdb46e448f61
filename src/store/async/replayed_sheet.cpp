#include "store/async/replayed_sheet.h"

#include "store/files/file_update.h"
#include "store/front/sheet.h"
#include "store/front/sheet_datas.h"
#include "store/row_values.h"

namespace tabulon {

namespace {

const QString kModify = QStringLiteral("modify");
const QString kCreate = QStringLiteral("create");
const QString kRemoveFromCache = QStringLiteral("removeFromCache");

} // namespace

// ---------------------------------------------------------------------------------------------
// The index of the rows as last read

ReplayedSheet::KeyIndex::KeyIndex(const SheetMatrix &matrix, int keyColumn)
    : m_matrix(matrix)
    , m_keyColumn(keyColumn)
    , m_leftOut(size_t(matrix.size()), 0)
    , m_next(size_t(matrix.size()), -1)
{
    if (keyColumn < 0)
        return;
    m_first.reserve(matrix.size());
    // Chained backwards, then each chain is reversed by walking from the last row: the positions
    // of a key stay in row order without a list per key.
    QHash<QString, int> last;
    last.reserve(matrix.size());
    for (qsizetype i = 0; i < matrix.size(); ++i) {
        const QStringList &cells = matrix.at(i);
        if (keyColumn >= cells.size() || cells.at(keyColumn).isEmpty()) {
            m_leftOut[size_t(i)] = 1;
            continue;
        }
        const QString &key = cells.at(keyColumn);
        const auto tail = last.find(key);
        if (tail == last.end()) {
            m_first.insert(key, int(i));
            last.insert(key, int(i));
        } else {
            m_next[size_t(*tail)] = int(i);
            *tail = int(i);
        }
    }
}

bool ReplayedSheet::KeyIndex::serves(const SheetMatrix &matrix, int keyColumn) const
{
    return keyColumn == m_keyColumn && matrix.size() == m_matrix.size() && matrix.isSharedWith(m_matrix);
}

// ---------------------------------------------------------------------------------------------
// The replay

ReplayedSheet::ReplayedSheet(const SheetMatrix &matrix, const QStringList &columns, const QString &primaryKey,
                             const QList<FileUpdate> &journal, const QString &sheetName,
                             std::shared_ptr<const KeyIndex> index)
{
    const int keyColumn = int(columns.indexOf(primaryKey));

    m_index = index && index->serves(matrix, keyColumn) ? std::move(index)
                                                        : std::make_shared<const KeyIndex>(matrix, keyColumn);
    m_baseRows = int(matrix.size());
    layoutOf(columns);

    std::vector<char> removed(size_t(m_baseRows), 0);
    m_isChanged.assign(size_t(m_baseRows), 0);
    std::vector<char> createdRemoved;
    // Created rows by key, oldest first; a removal ends a key's list.
    QHash<QString, QList<int>> createdByKey;

    auto apply = [](const FileUpdate &update, QStringList &cells, const Layout &layout) {
        for (const auto &[name, value] : update.datas) {
            const int at = layout.positions.value(name, -1);
            if (at < 0)
                continue;
            // Only a row read from the service may be short; its missing cells read "".
            while (cells.size() <= at)
                cells.append(QString());
            cells[at] = value;
        }
    };

    for (const FileUpdate &update : journal) {
        if (update.sheetName != sheetName)
            continue;
        if (update.action == kCreate) {
            QStringList names;
            QStringList values;
            names.reserve(qsizetype(update.datas.size()));
            values.reserve(qsizetype(update.datas.size()));
            for (const auto &[name, value] : update.datas) {
                names.append(name);
                values.append(value);
            }
            const int layout = layoutOf(names);
            const auto keyAt = m_layouts[size_t(layout)].positions.constFind(primaryKey);
            if (keyAt != m_layouts[size_t(layout)].positions.constEnd())
                createdByKey[values.at(*keyAt)].append(int(m_created.size()));
            m_created.push_back(Row{values, layout});
            createdRemoved.push_back(0);
            continue;
        }
        const bool modify = update.action == kModify;
        if (!modify && update.action != kRemoveFromCache)
            continue;
        const auto key = update.datas.find(primaryKey);
        if (key == update.datas.end())
            continue;
        const int first = m_index->m_first.value(key->second, -1);
        const auto created = createdByKey.find(key->second);
        if (modify) {
            for (int position = first; position >= 0; position = m_index->m_next[size_t(position)]) {
                if (removed[size_t(position)])
                    continue;
                auto changed = m_changed.find(position);
                if (changed == m_changed.end()) {
                    changed = m_changed.insert(position, matrix.at(position));
                    m_isChanged[size_t(position)] = 1;
                }
                apply(update, *changed, m_layouts.front());
            }
            if (created != createdByKey.end()) {
                for (const int position : *created) {
                    Row &row = m_created[size_t(position)];
                    apply(update, row.cells, m_layouts[size_t(row.layout)]);
                }
            }
        } else {
            for (int position = first; position >= 0; position = m_index->m_next[size_t(position)]) {
                removed[size_t(position)] = 1;
                m_changed.remove(position);
            }
            if (created != createdByKey.end()) {
                for (const int position : *created)
                    createdRemoved[size_t(position)] = 1;
                createdByKey.erase(created);
            }
        }
    }

    m_order.reserve(size_t(m_baseRows) + m_created.size());
    for (int position = 0; position < m_baseRows; ++position) {
        if (!m_index->m_leftOut[size_t(position)] && !removed[size_t(position)])
            m_order.push_back(position);
    }
    for (size_t i = 0; i < m_created.size(); ++i) {
        if (!createdRemoved[i])
            m_order.push_back(m_baseRows + int(i));
    }
}

int ReplayedSheet::layoutOf(const QStringList &names)
{
    const auto found = m_layoutIds.constFind(names);
    if (found != m_layoutIds.constEnd())
        return *found;
    Layout layout;
    layout.names = names;
    for (qsizetype i = 0; i < names.size(); ++i)
        layout.positions.insert(names.at(i), int(i));
    const int id = int(m_layouts.size());
    m_layouts.push_back(std::move(layout));
    m_layoutIds.insert(names, id);
    return id;
}

const QStringList &ReplayedSheet::cellsAt(int position, int &layout) const
{
    if (position < m_baseRows) {
        layout = 0;
        const auto changed = m_changed.constFind(position);
        return changed != m_changed.constEnd() ? *changed : m_index->m_matrix.at(position);
    }
    const Row &row = m_created[size_t(position - m_baseRows)];
    layout = row.layout;
    return row.cells;
}

QString ReplayedSheet::cell(const QStringList &cells, int position)
{
    return position < cells.size() ? cells.at(position) : QString(QLatin1String(""));
}

RawRows ReplayedSheet::toRawRows() const
{
    RawRows rows;
    rows.reserve(qsizetype(m_order.size()));
    for (const int position : m_order) {
        int layout = 0;
        const QStringList &cells = cellsAt(position, layout);
        const QStringList &names = m_layouts[size_t(layout)].names;
        RawRow raw;
        raw.reserve(size_t(names.size()));
        for (qsizetype i = 0; i < names.size(); ++i)
            raw.insert({names.at(i), cell(cells, int(i))});
        rows.append(std::move(raw));
    }
    return rows;
}

std::shared_ptr<SheetDatas> ReplayedSheet::toSheetDatas(const SheetDescriptor &sheet, const UIValue::StoreRef &store,
                                                        const ReplayedSheet *previous,
                                                        const SheetDatas *previousDatas) const
{
    if (!previous || !previousDatas || previousDatas->rows().empty()
        || !previous->m_index->m_matrix.isSharedWith(m_index->m_matrix) || previous->m_baseRows != m_baseRows
        || previous->m_order.size() != previousDatas->rows().size())
        previous = nullptr;
    // The registry only grows: the rows taken over and the rows built share one.
    const auto keys = previous ? previousDatas->rows().front().keys() : std::make_shared<RowKeys>();
    // Where each row as last read, then each created row, stands among the rows the previous
    // replay built (the copy is the same, so both replays number their rows alike).
    std::vector<int> built;
    if (previous) {
        built.assign(size_t(previous->m_baseRows) + previous->m_created.size(), -1);
        for (size_t i = 0; i < previous->m_order.size(); ++i)
            built[size_t(previous->m_order[i])] = int(i);
    }

    // Per layout and cell position: the registry slot, and the value that a cell's text is put
    // into (a plain value, or a number or date value with its column's settings).
    struct Cell {
        int slot = 0;
        bool plain = true;
        UIValue prototype;
    };
    std::vector<std::vector<Cell>> layouts;
    layouts.reserve(m_layouts.size());
    for (const Layout &layout : m_layouts) {
        std::vector<Cell> cells;
        cells.reserve(size_t(layout.names.size()));
        for (const QString &name : layout.names) {
            const auto column = sheet.columns.find(name);
            const PersistentColumnDescriptor *descriptor = column == sheet.columns.end() ? nullptr : &column->second;
            UIValue prototype = UIValue::fromRawValue(QString(), descriptor, store);
            const bool plain = prototype.kind() == UIValue::Kind::plain;
            cells.push_back(Cell{keys->add(name), plain, std::move(prototype)});
        }
        layouts.push_back(std::move(cells));
    }

    std::vector<RowValues> rows;
    rows.reserve(m_order.size());
    for (const int position : m_order) {
        if (previous && size_t(position) < built.size() && built[size_t(position)] >= 0
            && sameRowAs(*previous, position)) {
            rows.push_back(previousDatas->rows()[size_t(built[size_t(position)])]);
            continue;
        }
        int layout = 0;
        const QStringList &texts = cellsAt(position, layout);
        RowValues values(keys);
        const std::vector<Cell> &cells = layouts[size_t(layout)];
        for (size_t i = 0; i < cells.size(); ++i) {
            const Cell &cell = cells[i];
            QString text = ReplayedSheet::cell(texts, int(i));
            if (cell.plain) {
                values.insertAt(cell.slot, UIValue(std::move(text), store));
            } else {
                UIValue value = cell.prototype;
                value.setText(std::move(text));
                values.insertAt(cell.slot, std::move(value));
            }
        }
        rows.push_back(std::move(values));
    }
    if (previousDatas)
        return std::make_shared<SheetDatas>(std::move(rows), sheet.columns, sheet.virtualColumns, sheet.primaryKey,
                                            sheet.refDisplayName, *previousDatas);
    return std::make_shared<SheetDatas>(std::move(rows), sheet.columns, sheet.virtualColumns, sheet.primaryKey,
                                        sheet.refDisplayName);
}

bool ReplayedSheet::sameRowAs(const ReplayedSheet &previous, int position) const
{
    // Both replays read the same copy: a row as last read that neither changed is that copy's row.
    if (position < m_baseRows && !m_isChanged[size_t(position)] && !previous.m_isChanged[size_t(position)])
        return true;
    int layout = 0;
    int previousLayout = 0;
    const QStringList &cells = cellsAt(position, layout);
    const QStringList &previousCells = previous.cellsAt(position, previousLayout);
    return cells == previousCells
        && m_layouts[size_t(layout)].names == previous.m_layouts[size_t(previousLayout)].names;
}

} // namespace tabulon
