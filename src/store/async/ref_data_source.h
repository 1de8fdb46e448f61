#pragma once

// The row sources of the constraint checks of writes: a reference meta source over a store's
// structure that also lists a sheet's rows, and can answer one cell with a value not yet written
// (the override), so that the engine sees a row as it will be.

#include "model/row_values.h"
#include "store/back/owning_store.h"
#include "store/reference_meta_source.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

namespace tabulon {

class RowKeys;
class SheetDatas;
struct MetaDatas;

// A column read on every row of a scan: its slot is looked up once per key registry, not once
// per row.
class RefColumn {
public:
    explicit RefColumn(QString name) : m_name(std::move(name)) {}
    const QString &name() const { return m_name; }

private:
    friend class RefRows;
    QString m_name;
    mutable const RowKeys *m_keys = nullptr;
    mutable int m_slot = -1;
};

// The rows of one sheet as a source serves them. Shares them with the source (a loaded sheet or
// the rows read for one check), so handing them out copies no row.
class RefRows {
public:
    // No rows.
    RefRows() = default;
    explicit RefRows(std::shared_ptr<const SheetDatas> sheet) : m_rows(std::move(sheet)) {}
    explicit RefRows(RawRows rows) : m_rows(std::move(rows)) {}

    int size() const;
    // The stored text of a cell; nullptr when the row has no such cell. Valid while these rows live.
    RowValues::TextRef text(int row, const QString &column) const;
    RowValues::TextRef text(int row, const RefColumn &column) const;
    // The loaded sheet these rows are; nullptr for rows read for one check.
    const SheetDatas *sheetDatas() const;

private:
    std::variant<RawRows, std::shared_ptr<const SheetDatas>> m_rows;
};

// A cell seen with another value: the value a write is about to give it.
struct CellOverride {
    QString sheet{};
    QString key{};
    QString column{};
    QString value{};
};

class RefDataSource : public ReferenceMetaSource {
public:
    // `metaDatas` is the store's structure for the whole check.
    RefDataSource(std::shared_ptr<const MetaDatas> metaDatas, std::optional<CellOverride> override);

    const MetaDatas &metaDatas() const { return *m_metaDatas; }
    const std::shared_ptr<const MetaDatas> &sharedMetaDatas() const { return m_metaDatas; }
    const std::optional<CellOverride> &cellOverride() const { return m_override; }

    // The sheet's descriptor from the structure; nullptr when it has no such sheet. Never suspends.
    QCoro::Task<std::shared_ptr<const SheetDescriptor>> descriptor(QString sheet) override;

    // The sheet's rows, without the override. No rows for a sheet that the structure does not
    // describe.
    virtual QCoro::Task<RefRows> rows(QString sheet) = 0;

    // A source of the same kind over the same rows, seeing the override.
    virtual std::shared_ptr<RefDataSource> withOverride(CellOverride override) const = 0;

    // Grows whenever the rows behind this source may have changed since the last look (a source
    // over rows fixed for the check never changes): whoever keeps what cells answered compares it.
    virtual quint64 generation() const { return 0; }

protected:
    // The override's value when it is the cell asked for.
    const QString *overriddenValue(const QString &sheet, const QString &key, const QString &column) const;
    // The structure's descriptor of the sheet; nullptr when none.
    const SheetDescriptor *describedSheet(const QString &sheet) const;

private:
    std::shared_ptr<const MetaDatas> m_metaDatas;
    std::optional<CellOverride> m_override;
};

} // namespace tabulon
