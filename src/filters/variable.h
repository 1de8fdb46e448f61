#pragma once

// A name in an expression: a stored column of the row, a virtual column of the row's sheet
// (computed on first use and remembered in the row's "_VIRTUAL_COLUMNS"), a constant, a path key
// bound by a join, or a path that reaches another sheet ("#CLIENT.NAME").

#include "filters/expression.h"
#include "filters/variables.h"

#include <exception>
#include <memory>
#include <optional>

namespace tabulon {

class PersistentColumnDescriptor;

namespace expr {

class Variable : public Expression {
public:
    // Virtual columns computed inside one another, at most; past it the innermost one's value is
    // an error value. A chain of virtual columns costs far more stack per level than a tree does.
    static constexpr int kMaxVirtualColumnNesting = 100;

    // `name`: the token with its space characters already removed.
    explicit Variable(QString name);
    ~Variable() override;

    const QString &name() const { return m_name; }
    QString toString() const override { return QStringLiteral("Variable{") + m_name + QLatin1Char('}'); }
    QString kindName() const override { return QStringLiteral("Variable"); }

    // The typed value of a stored text for a column: without a column the text itself (nothing
    // for none); a NUMBER column's stored number as a real; a DATE column's stored date as a local
    // date-time; any other column's text unchanged. Nothing for an absent or unreadable NUMBER or
    // DATE text.
    static TypedValue parse(const PersistentColumnDescriptor *column, const QString *text);
    // The same for a map entry: a text is read as above; any other entry comes back unchanged.
    static TypedValue parseEntry(const PersistentColumnDescriptor *column, const TypedValue &entry);

    // Resolves a name as a Variable node of that name would.
    static TypedValue resolve(const QString &name, Variables &variables);

protected:
    TypedValue evaluate(Variables &variables) override;

private:
    struct Path;

    static TypedValue resolveUnknownKey(const QString &name, Variables &variables);
    static TypedValue computeVirtualColumn(const QString &name, const QString &expression, Variables &variables);
    TypedValue resolvePath(Variables &variables);

    QString m_name;
    std::unique_ptr<Path> m_path; // for names that begin with "#"
    // The stored column under this name in the layout last seen; a lookup cache only.
    quint64 m_layoutId = 0;
    const ColumnsLayout::Column *m_column = nullptr;
};

} // namespace expr

} // namespace tabulon
