#pragma once

// The rows of a list page as an item model: one item per line of the list's current result, read
// where it is (the model shares the result and never changes it). The row delegate paints each
// line; no widget is made per row. Screens library.

#include "views/layouts/table_layout_methods.h"

#include <QAbstractListModel>

#include <memory>

namespace tabulon {

struct FilteredLine;
struct ListDatas;

class ListRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ListRowsModel(QObject *parent = nullptr);
    ~ListRowsModel() override;

    // Shows the lines of `result` (nullptr: no rows), resetting the model.
    void setResult(std::shared_ptr<const ListDatas> result);
    const std::shared_ptr<const ListDatas> &result() const { return m_result; }
    // The table's columns of the result (TableLayoutMethods::columnsOf); empty without a result.
    const QList<TableColumn> &columns() const { return m_columns; }
    // The line of a row; nullptr outside the rows.
    const FilteredLine *lineAt(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // Qt::DisplayRole and Qt::AccessibleTextRole: the row's cell texts, joined by " | ".
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    std::shared_ptr<const ListDatas> m_result;
    QList<TableColumn> m_columns;
};

} // namespace tabulon
