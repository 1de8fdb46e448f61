/*
 * Serves the lines of a shared result as a flat list, with the columns worked out once per result
 * so that reading a cell text does not derive them again.
 */
#include "views/layouts/list_rows_model.h"

#include "store/front/list_datas.h"

namespace tabulon {

ListRowsModel::ListRowsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ListRowsModel::~ListRowsModel() = default;

void ListRowsModel::setResult(std::shared_ptr<const ListDatas> result)
{
    // Result and columns change together inside the reset, so no view reads new lines with old
    // columns.
    beginResetModel();
    m_result = std::move(result);
    m_columns = m_result ? TableLayoutMethods::columnsOf(*m_result) : QList<TableColumn>();
    endResetModel();
}

const FilteredLine *ListRowsModel::lineAt(int row) const
{
    if (!m_result || row < 0 || row >= m_result->lines.size())
        return nullptr;
    return &m_result->lines.at(row);
}

int ListRowsModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children: a valid parent must answer 0.
    if (parent.isValid() || !m_result)
        return 0;
    return int(m_result->lines.size());
}

QVariant ListRowsModel::data(const QModelIndex &index, int role) const
{
    // Rows are checked against the result by lineAt(), so a stale index yields an empty value.
    const FilteredLine *line = index.isValid() ? lineAt(index.row()) : nullptr;
    if (!line || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    QStringList texts;
    texts.reserve(m_columns.size());
    for (const TableColumn &column : m_columns)
        texts.append(TableLayoutMethods::cellOf(*m_result, *line, column).text);
    return texts.join(QStringLiteral(" | "));
}

} // namespace tabulon
