/*
 * Flattens the expression trees of a list's computed columns into one vector of nodes and
 * evaluates those for each row. of() has add() translate each tree, depth first, then refresh()
 * bind the joins to the store's current sheets; a failure in either gives no object, so a list is
 * compiled whole or not at all. compute() then walks the columns, evaluate() the nodes, and
 * joined() follows a reference into the other sheet. The parts refer to one another by index,
 * while cached pointers lead into the layout and into sheets that the joins keep alive. The latest
 * refresh() must have answered true before compute() runs.
 */
#include "store/front/compiled_columns.h"

#include "filters/basic_expressions.h"
#include "filters/filter_parser.h"
#include "filters/operators.h"
#include "filters/requests_mgr.h"
#include "filters/store_api.h"
#include "filters/variable.h"
#include "model/error_variable.h"
#include "model/row_values.h"
#include "model/sheet_datas.h"
#include "store/front/front_store_parts.h"

#include <unordered_map>

namespace tabulon::front_parts {

// One struct serves each kind, and only the fields of its own kind mean anything. Operands are
// indexes rather than pointers because m_nodes may move its elements as it grows while a tree is
// being added.
struct CompiledColumns::Node {
    enum class Kind { constant, stored, joined, add, subtract, multiply, divide };
    Kind kind = Kind::constant;
    TypedValue constant;
    // Stored columns: the name, and the column as the rows' layout gives it.
    QString name;
    const ColumnsLayout::Column *column = nullptr;
    // Joins: the index in m_joins.
    int join = -1;
    // Operators: the operands' nodes.
    int left = -1;
    int right = -1;
};

// "#Target.COLUMN" over one forward hop: the row's primary key gives the listed sheet's row (as
// the store holds it now), whose reference cell gives the target's row.
struct CompiledColumns::Join {
    // The path's table reference and the hop it was compiled for.
    QString head;
    JoinedSubRequest hop;
    QString reference; // the listed sheet's reference column
    QString target;
    QString column; // of the target
    // Read from the store at each refresh.
    std::shared_ptr<SheetDatas> source;
    std::shared_ptr<SheetDatas> targetSheet;
    // Points into the columns of targetSheet, just as the keys of `values` are the addresses of
    // its rows; holding the shared pointer above keeps both valid.
    const PersistentColumnDescriptor *descriptor = nullptr;
    // The store's rows of the listed sheet are the listed ones, each its key's only row.
    bool rowsAreTheirKeys = false;
    // Resolved slots, valid for rows over these registries.
    const RowKeys *sourceKeys = nullptr;
    int referenceSlot = -1;
    const RowKeys *targetKeys = nullptr;
    int columnSlot = -1;
    // By target row: its value, read once.
    std::unordered_map<const RowValues *, TypedValue> values;
};

struct CompiledColumns::Column {
    QString name;
    QString expression;
    // -1: the expression is empty, which computes an empty text.
    int root = -1;
};

namespace {

// Bounds the recursion of add() and evaluate(), which go one call deeper for each level of the
// tree.
constexpr int kMaxDepth = 64;

// A slot means something only in the registry it was resolved on, so it is used when the row
// shares that very object. A row over another registry, even one with equal names, is read by
// name.
RowValues::ValueRef cellOf(const RowValues &row, const RowKeys *keys, int slot, const QString &name)
{
    return row.keys().get() == keys ? row.valueAt(slot) : row.value(name);
}

} // namespace

// The special members are defaulted here and not in the header because the vectors need the
// complete Node, Join and Column types to destroy or move their elements.
CompiledColumns::CompiledColumns() = default;
CompiledColumns::CompiledColumns(CompiledColumns &&) noexcept = default;
CompiledColumns &CompiledColumns::operator=(CompiledColumns &&) noexcept = default;
CompiledColumns::~CompiledColumns() = default;

std::optional<CompiledColumns> CompiledColumns::of(const ForcedColumns &forced, const ColumnsLayout &layout,
                                                   const std::shared_ptr<const StoreApi> &store, const QString &sheet)
{
    if (!store || !layout.sheet())
        return std::nullopt;
    CompiledColumns compiled;
    compiled.m_store = store;
    compiled.m_sheet = sheet;
    compiled.m_layout = &layout;
    compiled.m_keys = layout.keys();
    for (const ForcedColumns::Column &forcedColumn : forced.columns()) {
        if (!forcedColumn.direct)
            return std::nullopt;
        Column column{forcedColumn.name, forcedColumn.expression};
        if (!forcedColumn.expression.isEmpty()) {
            // The depth is tested before add(), which would otherwise already have recursed
            // through the whole tree.
            if (!forcedColumn.tree || forcedColumn.tree->depth() > kMaxDepth)
                return std::nullopt;
            column.root = compiled.add(*forcedColumn.tree, layout, sheet);
            if (column.root < 0)
                return std::nullopt;
        }
        compiled.m_columns.push_back(std::move(column));
    }
    // add() records only what each join is; this first refresh finds its sheets and slots, without
    // which joined() would have no sheet to read.
    if (!compiled.refresh())
        return std::nullopt;
    return compiled;
}

// Operands are pushed before their operator, so a node's index is higher than those below it and
// the root comes last. A tree for A + 2 * B gives A at 0, 2 at 1, B at 2, the product at 3 (left
// 1, right 2) and the sum at 4 (left 0, right 3). After a -1, nodes already pushed remain, which
// does not matter because of() then drops the whole object.
int CompiledColumns::add(const Expression &node, const ColumnsLayout &layout, const QString &sheet)
{
    Node made;
    if (const auto *value = dynamic_cast<const expr::Value *>(&node)) {
        // The literal is converted once here and copied for each row. One that cannot be read
        // refuses the compilation instead of becoming an error value.
        try {
            made.constant = expr::Value::read(value->text());
        } catch (...) {
            return -1;
        }
    } else if (const auto *variable = dynamic_cast<const expr::Variable *>(&node)) {
        const QString &name = variable->name();
        if (!name.startsWith(QLatin1Char('#'))) {
            made.kind = Node::Kind::stored;
            made.name = name;
            made.column = layout.find(name);
            // Anything but a stored column (a computed one, a constant) goes through the engine.
            if (!made.column)
                return -1;
        } else {
            // A path as Variable resolves it with a map that binds no path key yet.
            const QStringList parts = name.split(QLatin1Char('.'));
            const QString head = parts.front();
            if (parts.size() < 2 || head.endsWith(QLatin1Char('#')) || layout.find(name))
                return -1;
            const QString pathKey = RequestsMgr::pathKeyOf(head);
            if (layout.find(pathKey))
                return -1;
            const SheetDatas &listed = *layout.sheet();
            // joined() may have to read the row's own key through the layout, so the listed
            // sheet's key must be one of its stored columns.
            const ColumnsLayout::Column *key = layout.find(listed.primaryKey());
            if (!key || listed.primaryKey().startsWith(QLatin1Char('#')))
                return -1;
            JoinedRequest request;
            try {
                // The smallest condition that mentions the head: "#Clients" becomes "#Clients =
                // #Clients", in which exactly one table reference, the head itself, must be found.
                // A head that the parser reads in another way is refused.
                std::shared_ptr<Expression> tree = filterParser().parseOrThrow(head + QStringLiteral(" = ") + head);
                if (RequestsMgr::collectTableReferences(*tree) != QStringList{head})
                    return -1;
                Variables variables;
                variables.setCurrentSheet(sheet);
                request = RequestsMgr::buildJoinedRequest({head}, *m_store, variables);
            } catch (...) {
                return -1;
            }
            if (request.subRequests.size() != 1)
                return -1;
            const JoinedSubRequest &hop = request.subRequests.front();
            // The name after the last "#": "#Clients" gives "Clients". Without a "#", lastIndexOf
            // answers -1 and the whole path is kept.
            const QString target = hop.path.mid(hop.path.lastIndexOf(QLatin1Char('#')) + 1);
            // Only a forward hop from the listed sheet reaches one row.
            if (hop.path != pathKey || hop.sheet == target || hop.sheet != sheet)
                return -1;
            Join join;
            join.head = head;
            join.hop = hop;
            join.reference = hop.column;
            join.target = target;
            join.column = parts.at(1);
            made.kind = Node::Kind::joined;
            // The index is taken before the push, so it is that of the join being added. Each path
            // gets a join of its own: #Clients.CITY + #Clients.NAME makes two, each with its own
            // column slot and remembered values.
            made.join = int(m_joins.size());
            m_joins.push_back(std::move(join));
        }
    } else {
        if (dynamic_cast<const expr::AddBinary *>(&node))
            made.kind = Node::Kind::add;
        else if (dynamic_cast<const expr::SubstractBinary *>(&node))
            made.kind = Node::Kind::subtract;
        else if (dynamic_cast<const expr::MultiplyBinary *>(&node))
            made.kind = Node::Kind::multiply;
        else if (dynamic_cast<const expr::DivideBinary *>(&node))
            made.kind = Node::Kind::divide;
        else
            return -1;
        const std::vector<const Expression *> sides = node.children();
        if (sides.size() != 2)
            return -1;
        made.left = add(*sides[0], layout, sheet);
        // The right side is not visited once the left has failed, and stays -1 then, so the single
        // test below covers both sides.
        made.right = made.left < 0 ? -1 : add(*sides[1], layout, sheet);
        if (made.right < 0)
            return -1;
    }
    m_nodes.push_back(std::move(made));
    return int(m_nodes.size()) - 1;
}

// Works join by join and stops at the first failure, which can leave earlier joins on new sheets
// and later ones on old sheets.
bool CompiledColumns::refresh()
{
    for (Join &join : m_joins) {
        std::shared_ptr<SheetDatas> source;
        std::shared_ptr<SheetDatas> target;
        try {
            source = m_store->getSheetDatas(m_sheet);
            target = m_store->getSheetDatas(join.target);
        } catch (...) {
            return false;
        }
        if (!source || !target)
            return false;
        // Compares the sheet objects, not their contents: slots and remembered values are kept as
        // long as the store hands out the same two objects.
        if (source == join.source && target == join.targetSheet)
            continue;
        // Empty on the first pass, when add() has only just built the hop and there is nothing to
        // compare.
        if (join.source) {
            // Replaced sheets may join otherwise: the hop must be the one compiled.
            try {
                Variables variables;
                variables.setCurrentSheet(m_sheet);
                const JoinedRequest request = RequestsMgr::buildJoinedRequest({join.head}, *m_store, variables);
                if (request.subRequests.size() != 1 || !(request.subRequests.front() == join.hop))
                    return false;
            } catch (...) {
                return false;
            }
        }
        const auto column = target->columns().find(join.column);
        // A column the target lacks fails every row: the engine says how.
        if (column == target->columns().end())
            return false;
        join.descriptor = &column->second;
        // The remembered values are keyed by row address and read through the former descriptor.
        // Kept past the old sheet, an entry could answer for a new row that happens to get the
        // same address.
        join.values.clear();
        if (source != join.source) {
            // Holds only if the list shows the store's own sheet object and there are as many keys
            // as rows: 3 rows over 2 keys fail, since a lookup by key may then give another row
            // than the listed one.
            join.rowsAreTheirKeys = source == m_layout->sheet()
                                    && source->rows().size() == size_t(source->primaryKeyCount())
                                    && m_layout->find(source->primaryKey());
            // The first row's registry stands for the sheet; cellOf() reads by name any row that
            // has a different one.
            join.sourceKeys = source->rows().empty() ? nullptr : source->rows().front().keys().get();
            join.referenceSlot = join.sourceKeys ? join.sourceKeys->indexOf(join.reference) : -1;
        }
        join.targetKeys = target->rows().empty() ? nullptr : target->rows().front().keys().get();
        join.columnSlot = join.targetKeys ? join.targetKeys->indexOf(join.column) : -1;
        // Stored last, because the test above compares the new source with the old one to decide
        // whether its slots must be resolved again.
        join.source = std::move(source);
        join.targetSheet = std::move(target);
    }
    return true;
}

void CompiledColumns::compute(const RowValues &row, VirtualValues &values)
{
    for (const Column &column : m_columns) {
        const auto remembered = values.find(column.name);
        // A value that is present but nothing counts as not computed, and is overwritten below.
        if (remembered != values.end() && !remembered->second.isNothing())
            continue;
        TypedValue result;
        if (column.root < 0) {
            result = TypedValue::fromText(QString());
        } else {
            try {
                result = evaluate(column.root, row);
            } catch (...) {
                // A failure stays in its own cell: it becomes that column's error value, and the
                // loop goes on with the next column.
                result = TypedValue::fromError(std::make_shared<ErrorVariable>(column.expression, std::current_exception()));
            }
        }
        values[column.name] = std::move(result);
    }
}

TypedValue CompiledColumns::evaluate(int index, const RowValues &row)
{
    const Node &node = m_nodes[size_t(index)];
    switch (node.kind) {
    case Node::Kind::constant:
        return node.constant;
    case Node::Kind::stored: {
        const auto cell = cellOf(row, m_keys, node.column->slot, node.name);
        if (!cell)
            return {};
        if (node.column->reading == ColumnsLayout::Column::Reading::text)
            return TypedValue::fromText(cell->text());
        return expr::Variable::parse(node.column->descriptor, &cell->text());
    }
    case Node::Kind::joined:
        return joined(m_joins[size_t(node.join)], row);
    case Node::Kind::add:
    case Node::Kind::subtract:
    case Node::Kind::multiply:
    case Node::Kind::divide:
        break;
    }
    // Both sides are evaluated, left first, before the operator is applied. Whatever one of them
    // throws passes up through the recursion to compute(), which turns it into the column's error
    // value.
    const TypedValue left = evaluate(node.left, row);
    const TypedValue right = evaluate(node.right, row);
    switch (node.kind) {
    case Node::Kind::add:
        return values::add(left, right);
    case Node::Kind::subtract:
        return values::subtract(left, right);
    case Node::Kind::multiply:
        return values::multiply(left, right);
    default:
        return values::divide(left, right);
    }
}

// Goes from the row to its reference cell, to the target row with that key, to the wanted cell. An
// order whose client cell reads "c3" gives the value found in the row "c3" of the target. A link
// missing on the way gives an empty value and not an error.
TypedValue CompiledColumns::joined(Join &join, const RowValues &row)
{
    // Every listed row holds a key of its own in the sheet the store holds: it is its key's row.
    const RowValues *source = join.rowsAreTheirKeys ? &row : nullptr;
    if (!source) {
        // The row's key, read as the map reads it, then its row in the store's sheet.
        const SheetDatas &current = *join.source;
        // The key's name comes from the store's sheet but its slot from the list's layout, since
        // `row` belongs to the list and the two sheets may be different objects here.
        const ColumnsLayout::Column *keyColumn = m_layout->find(current.primaryKey());
        const RowValues::ValueRef key = keyColumn ? cellOf(row, m_keys, keyColumn->slot, current.primaryKey()) : nullptr;
        if (!key)
            return {};
        source = current.getDataByPrimaryKey(key->text());
        if (!source)
            return {};
    }
    const auto reference = cellOf(*source, join.sourceKeys, join.referenceSlot, join.reference);
    if (!reference)
        return {};
    const RowValues *target = join.targetSheet->getDataByPrimaryKey(reference->text());
    if (!target)
        return {};
    const auto known = join.values.find(target);
    if (known != join.values.end())
        return known->second;
    const auto value = cellOf(*target, join.targetKeys, join.columnSlot, join.column);
    TypedValue result = value ? expr::Variable::parse(join.descriptor, &value->text()) : TypedValue();
    // Empty results are remembered too. A cell whose parsing throws never gets here, so it is
    // parsed again, and fails again, for each row that refers to it.
    join.values.emplace(target, result);
    return result;
}

} // namespace tabulon::front_parts
