/*
 * Supplies the expression tests with sheets held in memory, a store that serves them, and a way to
 * print parse trees. A test describes a sheet with column() and SheetContents, and FakeStore
 * builds it when it is added. rowVariables() then turns one of its rows into the variables that
 * evaluate() passes to a parsed expression. describe() takes the other path and prints the tree
 * without evaluating it. The sheets must be added to the store before rowVariables() is called,
 * since it reads the sheet at once.
 */
#pragma once

// Small sheets, a store over them, and a readable form of parse trees, for the expression tests.

#include "filters/aggregates.h"
#include "filters/basic_expressions.h"
#include "filters/filter_parser.h"
#include "filters/operators.h"
#include "filters/store_api.h"
#include "filters/variable.h"
#include "filters/variables.h"
#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "support/qstring_printer.h"

#include <QHash>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace tabulon::test {

// Short builders for expected values and texts in expression tests.
inline QString s(const char *value)
{
    // An empty literal gives an empty QString that is not null. SheetContents relies on the
    // difference: s("") is a cell with empty text, QString() is no cell.
    return QString::fromUtf8(value);
}
inline TypedValue integer(qint64 value)
{
    return TypedValue::fromInteger(value);
}
inline TypedValue real(double value)
{
    return TypedValue::fromReal(value);
}
inline TypedValue text(const char *value)
{
    return TypedValue::fromText(QString::fromUtf8(value));
}
inline TypedValue boolean(bool value)
{
    return TypedValue::fromBoolean(value);
}
inline TypedValue localDay(int year, int month, int day, int hour = 0, int minute = 0)
{
    // Built in local time, so the expected values hold in whatever time zone the tests run.
    // Without hour and minute it is local midnight.
    return TypedValue::fromDateTime(DateTime::local(year, month, day, hour, minute));
}


inline PersistentColumnDescriptor column(const QString &name, const QString &type = column_type::string(),
                                         const QString &reference = {}, TypeSpecificSettings settings = {})
{
    // The first flag is true just for a column named ID, the same name that SheetContents::build()
    // passes to the sheet. The last three flags stay false.
    return PersistentColumnDescriptor(name, type, std::move(settings), QString(), reference,
                                      name == QLatin1String("ID"), false, false, false);
}

// A sheet's description and rows, built column by column and row by row.
struct SheetContents {
    QString name;
    std::vector<PersistentColumnDescriptor> columns;
    std::vector<std::pair<QString, QString>> virtualColumns{}; // name, expression
    // One list of cells per row, in column order; a null QString leaves the cell out.
    std::vector<std::vector<QString>> rows{};

    // Makes a new SheetDatas on each call, so two builds of the same contents share no rows.
    std::shared_ptr<SheetDatas> build() const
    {
        PersistentColumns stored;
        for (const PersistentColumnDescriptor &descriptor : columns)
            stored.insert({descriptor.name, descriptor});
        VirtualColumns computed;
        // Virtual columns are declared as string columns here, whatever kind of value their
        // expression gives.
        for (const auto &[virtualName, expression] : virtualColumns) {
            computed.insert({virtualName, VirtualColumnDescriptor(virtualName, column_type::string(), {}, QString(),
                                                                  QString(), std::nullopt, expression)});
        }
        // One key list, in column order, is shared by the rows instead of being copied into each.
        auto keys = std::make_shared<RowKeys>();
        for (const PersistentColumnDescriptor &descriptor : columns)
            keys->add(descriptor.name);
        std::vector<RowValues> built;
        for (const std::vector<QString> &cells : rows) {
            RowValues row(keys);
            // Stops at the shorter of the two lists. A row with two cells in a three-column sheet
            // has no value for the third column, and cells beyond the last column are ignored.
            for (size_t i = 0; i < cells.size() && i < columns.size(); ++i) {
                // Tests for null and not for empty: an empty text is stored as a cell, a null one
                // leaves the column without an entry.
                if (!cells[i].isNull())
                    row.insert(columns[i].name, UIValue::fromRawValue(cells[i], &columns[i]));
            }
            built.push_back(std::move(row));
        }
        return std::make_shared<SheetDatas>(std::move(built), std::move(stored), std::move(computed),
                                            QStringLiteral("ID"), QStringList());
    }
};

// A store over fixed sheets; any other sheet is not loaded.
class FakeStore : public StoreApi {
public:
    // The sheet is built now, so later changes to the contents do not reach the store. Adding a
    // name again replaces the earlier sheet.
    void add(const SheetContents &sheet) { m_sheets.insert(sheet.name, sheet.build()); }
    void add(const QString &name, std::shared_ptr<SheetDatas> sheet) { m_sheets.insert(name, std::move(sheet)); }

    // Throws for a sheet that was not added and never looks for it elsewhere.
    std::shared_ptr<SheetDatas> getSheetDatas(const QString &sheetName) const override
    {
        // Counted before the lookup, so requests for missing sheets count too.
        ++reads;
        const auto found = m_sheets.constFind(sheetName);
        if (found == m_sheets.constEnd())
            throw UnavailableSheetsException({sheetName});
        return *found;
    }

    // Number of lookups so far. It is mutable because getSheetDatas() is const.
    mutable int reads = 0;

private:
    QHash<QString, std::shared_ptr<SheetDatas>> m_sheets;
};

// The map of one row of a sheet of the store, as the data store builds it.
inline Variables rowVariables(const std::shared_ptr<const FakeStore> &store, const QString &sheet, int rowIndex)
{
    // Reads the sheet from the store, which adds one to its reads and throws if the sheet is
    // missing.
    Variables variables =
        Variables::forRow(std::make_shared<ColumnsLayout>(store->getSheetDatas(sheet)), rowIndex);
    variables.setStore(store);
    variables.setCurrentSheet(sheet);
    // Takes no arguments, so it comes after the row, the store and the current sheet are set.
    variables.setVirtualColumns();
    return variables;
}

inline std::shared_ptr<Expression> parseTree(const QString &text)
{
    // A syntax failure leaves here as a ParserException, so callers always work with a tree.
    return filterParser().parseOrThrow(text);
}

inline TypedValue evaluate(const QString &text, Variables &variables)
{
    // The tree is a temporary that lives until eval() has returned, and it is parsed again on each
    // call.
    return parseTree(text)->eval(variables);
}

inline TypedValue evaluate(const QString &text)
{
    // Starts with no variables, which suits expressions made of literals and functions.
    Variables variables;
    return evaluate(text, variables);
}

// A parse tree as operator(operands): "+(1, *(2, 3))"; leaves as written; an error node as
// Error[its text].
inline QString describe(const Expression &node)
{
    using namespace expr;
    // Leaves return their own text here, before the common path below asks a node for its
    // children.
    if (const auto *value = dynamic_cast<const Value *>(&node))
        return value->text();
    if (const auto *variable = dynamic_cast<const Variable *>(&node))
        return variable->name();
    if (const auto *call = dynamic_cast<const SimpleFunction *>(&node))
        return call->name() + QStringLiteral("()");
    if (const auto *error = dynamic_cast<const ErrorExpression *>(&node)) {
        try {
            // An exception_ptr gives no access to what it holds, so the error is rethrown to read
            // its message.
            std::rethrow_exception(error->error());
        } catch (const std::exception &e) {
            return QStringLiteral("Error[") + QString::fromUtf8(e.what()) + QLatin1Char(']');
        }
    }
    // Symbols for the kinds whose name is not what the tests print. A kind that is not listed,
    // such as Negate or If, appears under its own name through the default passed to value().
    static const QHash<QString, QString> symbols = {
        {QStringLiteral("EqualsBinary"), QStringLiteral("=")},    {QStringLiteral("DifferentBinary"), QStringLiteral("<>")},
        {QStringLiteral("SupBinary"), QStringLiteral(">")},       {QStringLiteral("SupOrEqualBinary"), QStringLiteral(">=")},
        {QStringLiteral("LessBinary"), QStringLiteral("<")},      {QStringLiteral("LessOrEqualBinary"), QStringLiteral("<=")},
        {QStringLiteral("AddBinary"), QStringLiteral("+")},       {QStringLiteral("SubstractBinary"), QStringLiteral("-")},
        {QStringLiteral("MultiplyBinary"), QStringLiteral("*")}, {QStringLiteral("DivideBinary"), QStringLiteral("/")},
        {QStringLiteral("Parameter"), QStringLiteral(",")},
    };
    QString head = symbols.value(node.kindName(), node.kindName());
    // Nodes of this class differ by operator and not by kind, so the operator name replaces the
    // looked-up head, as with AND and OR.
    if (const auto *binary = dynamic_cast<const Binary *>(&node))
        head = binary->operatorName();
    std::vector<const Expression *> parts = node.children();
    // Shows the aggregate's argument whole in place of its children, so a condition stays inside
    // the list node: "COUNTDISTINCT(#O.X, #O.Y = 1)" prints as "CountDistinct(,(#O.X, =(#O.Y,
    // 1)))".
    if (const auto *aggregate = dynamic_cast<const ConditionalAggregateExpression *>(&node))
        parts = {&aggregate->argument()};
    QStringList described;
    // Recurses depth first. For "1 + 2*3" the product is described as "*(2, 3)" and then joined
    // into "+(1, *(2, 3))".
    for (const Expression *part : parts)
        described.append(describe(*part));
    return head + QLatin1Char('(') + described.join(QStringLiteral(", ")) + QLatin1Char(')');
}

inline QString describe(const QString &text)
{
    return describe(*parseTree(text));
}

} // namespace tabulon::test
