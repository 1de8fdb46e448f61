#pragma once

// The relation tree of the PDF page: which sheets refer to the page's sheet, which refer to those,
// and so on, each as a node that the user ticks or unticks and sorts. A junction sheet (one that
// holds nothing but its key and two references) is crossed: its node stands for the sheet at its
// far end. The tree is built once when the page opens; only the nodes' choices change after.

#include "utils/ordered_map.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tabulon {

// One way in which rows of a sheet hang beneath rows of another.
struct Relation {
    // The sheet whose rows the relation lists.
    QString sheet{};
    // The stored reference column that points to the parent sheet's key: in `sheet` for a direct
    // relation, in the junction sheet for a crossed one.
    QString column{};
    // The label of `column`, or of the junction sheet's other reference column when crossed.
    QString label{};
    // The junction sheet crossed; none for a direct relation.
    std::optional<QString> junctionSheet{};
    // The junction sheet's column that references `sheet`; none for a direct relation.
    std::optional<QString> junctionColumn{};

    bool operator==(const Relation &) const = default;
};

// Sheet name → the relations whose stored reference columns point to that sheet, in the order of
// the sheets and of their columns.
using IncomingRelations = OrderedMap<QString, QList<Relation>>;

// What crossing a junction sheet leads to.
struct JunctionHop {
    // The junction sheet's other reference column, its label and the sheet it references.
    QString hopColumn{};
    QString hopLabel{};
    QString hopSheet{};

    bool operator==(const JunctionHop &) const = default;
};

// A column a node's rows can be sorted by.
struct SortableColumn {
    QString name{};
    QString label{};

    bool operator==(const SortableColumn &) const = default;
};

// One node of the tree. Nodes are held by their parent (the top node by the page) and never move,
// so a pointer to a node stays valid as long as the tree.
struct RelationNode {
    // How the node is reached; none for the top node, which stands for the page's sheet.
    std::optional<Relation> relation{};
    // The label of the node's sheet (its name when the structure lacks the sheet).
    QString label{};
    // One per incoming relation of the node's sheet; none when alreadyListed.
    std::vector<std::unique_ptr<RelationNode>> children{};
    // The stored and then the virtual columns, pictures and documents left out.
    QList<SortableColumn> sortableColumns{};
    // The node's sheet already stands on the path from the top node to it.
    bool alreadyListed = false;
    // The relation is included in the report.
    bool selected = true;
    // The children are shown on the page.
    bool expanded = true;
    // The column that orders the node's rows; none keeps the store's order.
    std::optional<QString> sortColumn{};
    bool ascending = true;

    // This node and every node beneath it, in tree order.
    int nodeCount() const;
};

// Ticks or unticks the node and every node beneath it, whatever their state.
void setSelected(RelationNode &node, bool selected);

} // namespace tabulon
