#pragma once

// Edits an ordered choice of columns (a sheet's title columns, its form virtual columns, a view's
// columns): the chosen columns as cards in a bordered box, reordered by dragging their handle and
// removed by their close button, and an "Add column" drop-down of the columns not chosen. The
// editor keeps its own list from the start; the parent learns every change through onChanged.

#include "utils/ordered_map.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;

namespace tabulon {

class CardList;

class ColumnsEditor : public QWidget {
    Q_OBJECT
public:
    struct Arguments {
        // The names chosen to start from, in order; copied once.
        QStringList chosenColumns{};
        // Name → label, in the order the choices are offered.
        OrderedMap<QString, QString> availableColumns{};
        // Called with the whole new list after every change.
        std::function<void(const QStringList &chosen)> onChanged{};
        // Height bounds of the box of cards.
        int minHeight = 200;
        int maxHeight = 200;
        // An empty choice shows "Please select at least one column".
        bool requireAtLeastOne = false;
    };

    explicit ColumnsEditor(Arguments arguments, QWidget *parent = nullptr);

    const QStringList &chosenColumns() const { return m_chosen; }

    // Appends the column unless it is chosen already (then nothing, onChanged not called).
    void _addColumn(const QString &name);
    // Removes the first occurrence of the name.
    void _removeColumn(const QString &name);
    // Moves a card from `oldIndex` to the slot `newIndex` (0 … count, the slot before which it is
    // dropped): a slot below the old index is first lowered by one.
    void _reorderColumn(int oldIndex, int newIndex);
    // The column's label, or its name when it is not offered.
    QString _getColumnLabel(const QString &name) const;
    // The offered names, in order, that are not chosen.
    QStringList _getUnselectedColumns() const;

private:
    void changed();
    void rebuild();

    Arguments m_arguments;
    QStringList m_chosen;
    CardList *m_list = nullptr;
    QComboBox *m_add = nullptr;
    QLabel *m_required = nullptr;
};

} // namespace tabulon
