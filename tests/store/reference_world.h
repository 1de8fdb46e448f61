/*
 * Builds spreadsheet descriptors from short text shapes and answers lookups over them. Shapes pass
 * through worldOf, worldSheetOf and worldColumn in turn, and the resulting MetaDatas is handed to
 * FieldMapSource. That source takes descriptors from the structure but cells from its own map,
 * which starts empty and is filled through set(). The exception helpers produce values for a
 * sheet's exemptions.
 */
#pragma once

// Small spreadsheet structures for the reference constraint engine and the write checks: sheets
// whose columns are written "Name" (text) or "Name>Sheet" (a reference to Sheet; "Name>" is a
// reference column without a sheet), each with an "ID" primary-key column first, and a meta source over them with cells kept in a map.

#include "model/sheet.h"
#include "store/back/owning_store.h"
#include "store/in_memory_reference_meta_source.h"
#include "store/reference_meta_source.h"
#include "support/utf8.h"
#include "utils/async.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <stdexcept>

namespace tabulon::test {


// A row's values by column name.
inline RawRow worldRow(std::initializer_list<std::pair<const char *, const char *>> cells)
{
    // A column given twice keeps its last text, because insert_or_assign overwrites.
    RawRow values;
    for (const auto &[name, text] : cells)
        values.insert_or_assign(qs(name), qs(text));
    return values;
}

inline ReferenceConstraintException leafOf(QStringList columns)
{
    return ReferenceConstraintException{RefExceptionKind::leaf, std::move(columns), std::nullopt, {}};
}

inline ReferenceConstraintException disabledPair(QStringList columns)
{
    return ReferenceConstraintException{RefExceptionKind::disablePair, std::move(columns), std::nullopt, {}};
}

// Unlike the other two kinds built here, this one carries a level beside its columns.
inline ReferenceConstraintException pinned(QStringList columns, QString level)
{
    return ReferenceConstraintException{RefExceptionKind::pinLevel, std::move(columns), std::move(level), {}};
}

// Members after the name default to empty, so an aggregate initializer may stop early; their order
// matters to such initializers.
struct WorldSheet {
    QString name;
    QStringList columns{};
    QList<ReferenceConstraintException> exemptions{};
    QStringList labelColumns{};
    QList<UniqueConstraint> uniques{};
};

inline PersistentColumnDescriptor worldColumn(const QString &shape)
{
    // The first '>' splits the shape: "Client>Clients" has it at 6, giving name "Client" and
    // reference "Clients". "Client>" leaves the reference empty yet still has the reference type,
    // while "Client" gives -1 and a text column.
    const qsizetype arrow = shape.indexOf(QLatin1Char('>'));
    const QString name = arrow < 0 ? shape : shape.left(arrow);
    const QString reference = arrow < 0 ? QString() : shape.mid(arrow + 1);
    return PersistentColumnDescriptor(name, arrow < 0 ? column_type::string() : column_type::reference(),
                                      TypeSpecificDescriptor{}, name + QStringLiteral(" label"), reference,
                                      name == QLatin1String("ID"), false, false, false);
}

inline SheetDescriptor worldSheetOf(const WorldSheet &shape)
{
    PersistentColumns columns;
    columns.insert({QStringLiteral("ID"), worldColumn(QStringLiteral("ID"))});
    for (const QString &text : shape.columns) {
        PersistentColumnDescriptor column = worldColumn(text);
        columns.insert({column.name, column});
    }
    // The key and this text differ: a sheet stored under "Clients" gets "Clients sheet" here, just
    // as column "Name" gets the label "Name label".
    SheetDescriptor sheet = SheetDescriptor::fromUserValues(shape.name + QStringLiteral(" sheet"), std::move(columns),
                                                            {}, {}, {}, shape.labelColumns);
    sheet.referenceConstraintExceptions = shape.exemptions;
    sheet.uniqueConstraints = shape.uniques;
    return sheet;
}

inline MetaDatas worldOf(std::initializer_list<WorldSheet> shapes)
{
    MetaDatas metaDatas;
    for (const WorldSheet &shape : shapes)
        metaDatas.sheets.insert({shape.name, worldSheetOf(shape)});
    return metaDatas;
}

// Descriptors from a structure, cells from a map; counts the questions and can suspend before each
// answer, as a source that reads a store would.
class FieldMapSource : public ReferenceMetaSource {
public:
    explicit FieldMapSource(MetaDatas metaDatas) : m_structure(std::move(metaDatas)) {}

    // Setting the same cell again replaces its text. The sheet and column are not checked against
    // the structure.
    void set(const QString &sheet, const QString &key, const QString &column, const QString &text)
    {
        m_cells.insert(cellKey(sheet, key, column), text);
    }
    void setSuspending(bool suspending) { m_suspending = suspending; }
    // Makes both lookups throw this message until an empty one is set.
    void setFailure(QString message) { m_failure = std::move(message); }
    int descriptorCalls() const { return m_descriptorCalls; }
    int fieldCalls() const { return m_fieldCalls; }

    // Arguments are taken by value so that they outlive the suspension. The call is counted before
    // the wait and the failure check, so failed calls count too, and a failure set during the wait
    // still applies.
    QCoro::Task<std::shared_ptr<const SheetDescriptor>> descriptor(QString sheet) override
    {
        ++m_descriptorCalls;
        if (m_suspending)
            co_await delay(std::chrono::milliseconds(0));
        if (!m_failure.isEmpty())
            throw std::runtime_error(m_failure.toStdString());
        co_return co_await m_structure.descriptor(sheet);
    }

    QCoro::Task<std::optional<QString>> field(QString sheet, QString key, QString column) override
    {
        ++m_fieldCalls;
        if (m_suspending)
            co_await delay(std::chrono::milliseconds(0));
        if (!m_failure.isEmpty())
            throw std::runtime_error(m_failure.toStdString());
        // Looked up after the wait, so no iterator is held while a test may change the map.
        const auto it = m_cells.constFind(cellKey(sheet, key, column));
        // A cell never set gives nullopt, whereas one set to empty text gives an empty string.
        if (it == m_cells.cend())
            co_return std::nullopt;
        co_return *it;
    }

private:
    static QString cellKey(const QString &sheet, const QString &key, const QString &column)
    {
        // The separator keeps the parts distinct: without it, sheet "A" with key "BC" and sheet
        // "AB" with key "C" would share a cell.
        return sheet + QChar(0x1F) + key + QChar(0x1F) + column;
    }

    InMemoryReferenceMetaSource m_structure;
    QHash<QString, QString> m_cells;
    QString m_failure;
    bool m_suspending = false;
    int m_descriptorCalls = 0;
    int m_fieldCalls = 0;
};

} // namespace tabulon::test
