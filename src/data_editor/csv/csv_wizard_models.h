#pragma once

// The wizard's column lists as models for views, so that a file of many columns costs rows of a
// model, not widgets: the file's first row (one row, a column per value) and the column labels
// (a row per label: the editable label, then its remove mark). Screens library (the wizard's).

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>
#include <optional>

namespace tabulon {

// The values of the file's first row, side by side; each value also its own tooltip.
class FirstRowModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setValues(QStringList values);
    const QStringList &values() const { return m_values; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QStringList m_values;
};

// The column labels being named: column 0 the label (editable), column 1 the remove mark. The
// labels live in the wizard's state; `removed` runs after a label was taken out.
class LabelsModel : public QAbstractTableModel {
public:
    enum Column { labelColumn, removeColumn };

    LabelsModel(std::optional<QStringList> *labels, QObject *parent);

    // Reads the labels anew from the state (their number or texts changed there).
    void reload();
    // Takes the label at `row` out of the state.
    void removeLabel(int row);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::optional<QStringList> *m_labels;
    int m_rows = 0;
};

} // namespace tabulon
