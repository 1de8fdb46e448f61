#pragma once

// A list's forced computed columns compiled once per list over the row's slots, when each is of a
// shape read without the expression engine: literals, stored columns of the row, + - * / of them,
// and a path to a column of the one row a forward join reaches ("#Clients.CITY"). Each column then
// gives what the engine gives, value for value (error values for what fails), at a fraction of
// its cost: no variables map per row, no join request per row.

#include "filters/variables.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tabulon {

class Expression;
class RowKeys;
class RowValues;
class StoreApi;

namespace front_parts {

class ForcedColumns;

class CompiledColumns {
public:
    // The forced columns of a list of `sheet` (whose rows `layout` lays out) compiled; none when
    // one of them is of another shape, is not computed straight into the row's map, or joins
    // through sheets the store cannot give now.
    static std::optional<CompiledColumns> of(const ForcedColumns &forced, const ColumnsLayout &layout,
                                             const std::shared_ptr<const StoreApi> &store, const QString &sheet);
    CompiledColumns(CompiledColumns &&) noexcept;
    CompiledColumns &operator=(CompiledColumns &&) noexcept;
    ~CompiledColumns();

    // Reads the joined sheets from the store again, as the engine reads them on every row: call it
    // whenever the store may have replaced sheets (after the event loop had a turn). False when a
    // sheet is no longer there: the columns must then go through the engine.
    bool refresh();

    // Computes into `values` (the row's kept values, nothing left out) each forced column that it
    // does not hold, in the forced order, as ForcedColumns::compute does into the row's map.
    void compute(const RowValues &row, VirtualValues &values);

private:
    CompiledColumns();
    struct Node;
    struct Join;
    struct Column;
    // The node's index, after its operands'; -1 for a node of another shape.
    int add(const Expression &node, const ColumnsLayout &layout, const QString &sheet);
    TypedValue evaluate(int node, const RowValues &row);
    TypedValue joined(Join &join, const RowValues &row);

    std::shared_ptr<const StoreApi> m_store;
    QString m_sheet;
    // The list's layout, which outlives this.
    const ColumnsLayout *m_layout = nullptr;
    const RowKeys *m_keys = nullptr;
    std::vector<Node> m_nodes;
    std::vector<Join> m_joins;
    std::vector<Column> m_columns;
};

} // namespace front_parts
} // namespace tabulon
