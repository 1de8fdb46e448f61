/*
 * Turns the reference columns of the loaded sheets into the tree of sheets that hang beneath the
 * page's sheet. The columns are first gathered into one map, keyed by the sheet they point to. The
 * tree builder then looks its own sheet up in that map, asks for each relation found whether it
 * crosses a junction sheet, and calls itself for the child. These steps are coroutines, and each
 * holds a shared pointer to the page state so that it outlives their waits.
 */
#include "data_editor/pdf/relation_tree.h"

#include "data_editor/pdf/generate_sheet_pdf_page_state.h"
#include "model/sheet_datas.h"
#include "store/front/front_store.h"

namespace tabulon {

int RelationNode::nodeCount() const
{
    int count = 1;
    for (const auto &child : children)
        count += child->nodeCount();
    return count;
}

void setSelected(RelationNode &node, bool selected)
{
    node.selected = selected;
    for (const auto &child : node.children)
        setSelected(*child, selected);
}

// The tree's operations are the page state's: they read through its caches.

QCoro::Task<IncomingRelations> GenerateSheetPdfPageState::buildIncomingRelations()
{
    const auto self = shared_from_this();
    const std::shared_ptr<FrontStore> store = m_store;
    const QStringList names = co_await store->getSheetsNames();
    IncomingRelations incoming;
    for (const QString &name : names) {
        std::shared_ptr<SheetDatas> rows;
        try {
            rows = co_await datas(name);
        } catch (...) {
            // Not loaded (the structure's own sheet, for one): no relation from it.
            continue;
        }
        for (const auto &[column, descriptor] : rows->columns()) {
            if (descriptor.type != column_type::reference() || descriptor.reference.isEmpty())
                continue;
            incoming[descriptor.reference].append(Relation{name, column, descriptor.label});
        }
    }
    co_return incoming;
}

QCoro::Task<std::optional<JunctionHop>> GenerateSheetPdfPageState::junctionHop(QString sheet, QString column)
{
    const auto self = shared_from_this();
    const std::optional<SheetDescriptor> described = co_await descriptor(sheet);
    if (!described)
        co_return std::nullopt;
    std::optional<JunctionHop> remembered;
    // With a key and two references a and b, asking for a gives b's name, label and sheet. A plain
    // column or a third reference gives nothing, and so does a sheet whose one reference is the
    // asked column; the caller then lists the sheet itself as a direct relation.
    for (const auto &[name, stored] : described->columns) {
        if (name == described->primaryKey)
            continue;
        if (stored.type != column_type::reference() || stored.reference.isEmpty())
            co_return std::nullopt;
        if (name == column)
            continue;
        if (remembered)
            co_return std::nullopt;
        remembered = JunctionHop{name, stored.label, stored.reference};
    }
    co_return remembered;
}

QCoro::Task<std::unique_ptr<RelationNode>> GenerateSheetPdfPageState::buildRelationTree(
    QString sheet, std::optional<Relation> relation, std::shared_ptr<const IncomingRelations> incoming,
    QSet<QString> path)
{
    const auto self = shared_from_this();
    const std::optional<SheetDescriptor> described = co_await descriptor(sheet);
    const std::shared_ptr<SheetDatas> rows = co_await datas(sheet);

    auto node = std::make_unique<RelationNode>();
    node->relation = std::move(relation);
    node->label = described ? described->label : sheet;
    const auto sortable = [](const QString &type) {
        return type != column_type::picture() && type != column_type::document();
    };
    for (const auto &[name, column] : rows->columns()) {
        if (sortable(column.type))
            node->sortableColumns.append(SortableColumn{name, column.label});
    }
    for (const auto &[name, column] : rows->virtualColumns()) {
        if (sortable(column.type))
            node->sortableColumns.append(SortableColumn{name, column.label});
    }
    // Tested before the sheet joins the path: a sheet that references itself gets a child for
    // itself, marked and without children, and the recursion stops there.
    node->alreadyListed = path.contains(sheet);
    if (node->alreadyListed)
        co_return std::move(node);

    // Junction sheets never enter the path: a sheet is cut off only when it repeats itself.
    path.insert(sheet);
    const auto found = incoming->find(sheet);
    if (found == incoming->end())
        co_return std::move(node);
    const QList<Relation> relations = found->second;
    for (const Relation &reference : relations) {
        const std::optional<JunctionHop> hop = co_await junctionHop(reference.sheet, reference.column);
        const QString childSheet = hop ? hop->hopSheet : reference.sheet;
        // Crossing junction J from A, by its column a and then its column b to B, gives sheet B,
        // column a, b's label, junction J and junction column b.
        const std::optional<Relation> through =
            hop ? Relation{hop->hopSheet, reference.column, hop->hopLabel, reference.sheet, hop->hopColumn} : reference;
        // The path is passed by value, so siblings do not see each other's sheets and one sheet
        // may be expanded under two branches. It gains a new sheet at each level, which bounds the
        // depth.
        node->children.push_back(co_await buildRelationTree(childSheet, through, incoming, path));
    }
    co_return std::move(node);
}

} // namespace tabulon
