#include "store/async/replayed_sheet.h"

#include "store/files/file_update.h"
#include "store/front/sheet.h"
#include "store/front/sheet_datas.h"
#include "store/row_values.h"

#include <QSet>

namespace tabulon {

namespace {

const QString kModify = QStringLiteral("modify");
const QString kCreate = QStringLiteral("create");
const QString kRemoveFromCache = QStringLiteral("removeFromCache");

// The rows that hold one key, as a chain through `next`, oldest first.
struct Chain {
    int head = -1;
    int tail = -1;
};

} // namespace

ReplayedSheet::ReplayedSheet(const SheetMatrix &matrix, const QStringList &columns, const QString &primaryKey,
                             const QList<FileUpdate> &journal, const QString &sheetName)
{
    layoutOf(columns);
    const int keyColumn = int(columns.indexOf(primaryKey));

    // Only the keys that a record looks for are indexed.
    QSet<QString> wanted;
    int created = 0;
    for (const FileUpdate &update : journal) {
        if (update.sheetName != sheetName)
            continue;
        if (update.action == kCreate) {
            ++created;
        } else if (update.action == kModify || update.action == kRemoveFromCache) {
            const auto key = update.datas.find(primaryKey);
            if (key != update.datas.end())
                wanted.insert(key->second);
        }
    }

    QHash<QString, Chain> chains;
    std::vector<int> next;
    auto link = [&](int position, const QString &key) {
        if (!wanted.contains(key))
            return;
        Chain &chain = chains[key];
        if (chain.head < 0)
            chain.head = position;
        else
            next[size_t(chain.tail)] = position;
        chain.tail = position;
    };
    auto append = [&](Row row) {
        const int position = int(m_rows.size());
        m_rows.push_back(std::move(row));
        next.push_back(-1);
        return position;
    };

    m_rows.reserve(size_t(matrix.size() + created));
    next.reserve(size_t(matrix.size() + created));
    for (const QStringList &cells : matrix) {
        if (keyColumn < 0) {
            append(Row{cells, 0});
            continue;
        }
        const QString key = keyColumn < cells.size() ? cells.at(keyColumn) : QString();
        if (key.isEmpty())
            continue;
        link(append(Row{cells, 0}), key);
    }

    std::vector<char> removed(m_rows.size(), 0);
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
            const int position = append(Row{values, layout});
            removed.push_back(0);
            const auto keyAt = m_layouts[size_t(layout)].positions.constFind(primaryKey);
            if (keyAt != m_layouts[size_t(layout)].positions.constEnd())
                link(position, values.at(*keyAt));
            continue;
        }
        const bool modify = update.action == kModify;
        if (!modify && update.action != kRemoveFromCache)
            continue;
        const auto key = update.datas.find(primaryKey);
        if (key == update.datas.end())
            continue;
        if (modify) {
            const auto chain = chains.constFind(key->second);
            if (chain == chains.constEnd())
                continue;
            for (int position = chain->head; position >= 0; position = next[size_t(position)]) {
                Row &row = m_rows[size_t(position)];
                const Layout &layout = m_layouts[size_t(row.layout)];
                for (const auto &[name, value] : update.datas) {
                    const int at = layout.positions.value(name, -1);
                    if (at < 0)
                        continue;
                    // Only a row read from the service may be short; its missing cells read "".
                    while (row.cells.size() <= at)
                        row.cells.append(QString());
                    row.cells[at] = value;
                }
            }
        } else {
            const Chain chain = chains.take(key->second);
            for (int position = chain.head; position >= 0; position = next[size_t(position)])
                removed[size_t(position)] = 1;
        }
    }

    m_order.reserve(m_rows.size());
    for (size_t position = 0; position < m_rows.size(); ++position) {
        if (!removed[position])
            m_order.push_back(int(position));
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

QString ReplayedSheet::cell(const Row &row, int position) const
{
    return position < row.cells.size() ? row.cells.at(position) : QString(QLatin1String(""));
}

RawRows ReplayedSheet::toRawRows() const
{
    RawRows rows;
    rows.reserve(qsizetype(m_order.size()));
    for (const int position : m_order) {
        const Row &row = m_rows[size_t(position)];
        const QStringList &names = m_layouts[size_t(row.layout)].names;
        RawRow raw;
        raw.reserve(size_t(names.size()));
        for (qsizetype i = 0; i < names.size(); ++i)
            raw.insert({names.at(i), cell(row, int(i))});
        rows.append(std::move(raw));
    }
    return rows;
}

std::shared_ptr<SheetDatas> ReplayedSheet::toSheetDatas(const SheetDescriptor &sheet,
                                                        const UIValue::StoreRef &store) const
{
    const auto keys = std::make_shared<RowKeys>();
    for (const auto &[name, column] : sheet.columns)
        keys->add(name);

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
        const Row &row = m_rows[size_t(position)];
        RowValues values(keys);
        const std::vector<Cell> &cells = layouts[size_t(row.layout)];
        for (size_t i = 0; i < cells.size(); ++i) {
            const Cell &cell = cells[i];
            QString text = this->cell(row, int(i));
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
    return std::make_shared<SheetDatas>(std::move(rows), sheet.columns, sheet.virtualColumns, sheet.primaryKey,
                                        sheet.refDisplayName);
}

} // namespace tabulon
