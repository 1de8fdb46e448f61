/*
 * Two table models for Qt views: one shows a list of texts as a single read-only row, the other
 * edits a list of labels in place through a pointer to an optional list it doesn't own. The labels
 * model keeps in m_rows the row count last announced to its views. Code that changes the list
 * directly must therefore call reload() afterwards, while removeLabel() and setData() announce
 * their own changes.
 */
#include "data_editor/csv/csv_wizard_models.h"

#include "l10n/app_localizations.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"

#include <QIcon>

namespace tabulon {

void FirstRowModel::setValues(QStringList values)
{
    beginResetModel();
    m_values = std::move(values);
    endResetModel();
}

int FirstRowModel::rowCount(const QModelIndex &parent) const
{
    // Without values there is no row at all, rather than one row without cells.
    return parent.isValid() || m_values.isEmpty() ? 0 : 1;
}

int FirstRowModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_values.size());
}

QVariant FirstRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() >= m_values.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return m_values.at(index.column());
    return {};
}

LabelsModel::LabelsModel(std::optional<QStringList> *labels, QObject *parent)
    : QAbstractTableModel(parent)
    , m_labels(labels)
{
}

void LabelsModel::reload()
{
    const int rows = *m_labels ? int((*m_labels)->size()) : 0;
    // A reset drops the view's selection and open editor, so it is kept for a changed count. With
    // 3 labels before and after, only rows 0 to 2 are repainted.
    if (rows != m_rows) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    if (rows > 0)
        Q_EMIT dataChanged(index(0, labelColumn), index(rows - 1, labelColumn));
}

void LabelsModel::removeLabel(int row)
{
    if (!*m_labels || row < 0 || row >= (*m_labels)->size())
        return;
    beginRemoveRows({}, row, row);
    (*m_labels)->removeAt(row);
    // Updated before endRemoveRows(), when views ask for rowCount() again.
    m_rows = int((*m_labels)->size());
    endRemoveRows();
}

int LabelsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int LabelsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant LabelsModel::data(const QModelIndex &index, int role) const
{
    // Checked against the list itself, which may be shorter than m_rows until reload().
    if (!index.isValid() || !*m_labels || index.row() >= (*m_labels)->size())
        return {};
    if (index.column() == labelColumn) {
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return (*m_labels)->at(index.row());
        return {};
    }
    switch (role) {
    case Qt::DecorationRole:
        return QIcon(lineIcon(line_icons::bin, QColor(material::red), 18));
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return tr2("Remove", "Supprimer");
    default:
        return {};
    }
}

bool LabelsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // An invalid index has column -1, so the column test refuses it too.
    if (role != Qt::EditRole || index.column() != labelColumn || !*m_labels || index.row() >= (*m_labels)->size())
        return false;
    (**m_labels)[index.row()] = value.toString();
    Q_EMIT dataChanged(index, index);
    return true;
}

Qt::ItemFlags LabelsModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.column() == labelColumn)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    // Enabled so that the view still reports clicks on the remove mark.
    return Qt::ItemIsEnabled;
}

} // namespace tabulon
