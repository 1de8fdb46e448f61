/*
 * Reads cells for the constraint checks through one interface, whether the rows are raw or belong
 * to a loaded sheet. RefRows picks the form at each call, and RefDataSource answers descriptors
 * and the overridden cell from what it was built with.
 */
#include "store/async/ref_data_source.h"

#include "model/sheet.h"
#include "model/sheet_datas.h"

namespace tabulon {

int RefRows::size() const
{
    if (const auto *raw = std::get_if<RawRows>(&m_rows))
        return int(raw->size());
    const auto &sheet = std::get<std::shared_ptr<const SheetDatas>>(m_rows);
    return sheet ? int(sheet->rows().size()) : 0;
}

const SheetDatas *RefRows::sheetDatas() const
{
    const auto *sheet = std::get_if<std::shared_ptr<const SheetDatas>>(&m_rows);
    return sheet ? sheet->get() : nullptr;
}

RowValues::TextRef RefRows::text(int row, const QString &column) const
{
    if (const auto *raw = std::get_if<RawRows>(&m_rows)) {
        const RawRow &cells = raw->at(row);
        const auto it = cells.find(column);
        return RowValues::TextRef(it == cells.end() ? nullptr : &it->second);
    }
    // Only size() accounts for a null sheet, where it answers 0, so `row` must be below size()
    // here.
    return std::get<std::shared_ptr<const SheetDatas>>(m_rows)->rows()[size_t(row)].text(column);
}

RowValues::TextRef RefRows::text(int row, const RefColumn &column) const
{
    if (std::holds_alternative<RawRows>(m_rows))
        return text(row, column.name());
    const RowValues &values = std::get<std::shared_ptr<const SheetDatas>>(m_rows)->rows()[size_t(row)];
    const RowKeys *keys = values.keys().get();
    // A name the registry lacks may be added to it later: looked up again rather than kept.
    if (keys != column.m_keys || column.m_slot < 0) {
        // The slot means something only in the registry it was found in, so both are replaced
        // together. They are written through a const reference: threads must not share one
        // RefColumn.
        column.m_keys = keys;
        column.m_slot = keys->indexOf(column.name());
    }
    const auto value = values.valueAt(column.m_slot);
    return RowValues::TextRef(value);
}

RefDataSource::RefDataSource(std::shared_ptr<const MetaDatas> metaDatas, std::optional<CellOverride> override)
    : m_metaDatas(std::move(metaDatas)), m_override(std::move(override))
{
}

QCoro::Task<std::shared_ptr<const SheetDescriptor>> RefDataSource::descriptor(QString sheet)
{
    const SheetDescriptor *described = describedSheet(sheet);
    if (!described)
        co_return std::shared_ptr<const SheetDescriptor>();
    // Points at the descriptor but shares ownership of the whole structure, so the descriptor
    // stays valid even if this source goes away first.
    co_return std::shared_ptr<const SheetDescriptor>(m_metaDatas, described);
}

const QString *RefDataSource::overriddenValue(const QString &sheet, const QString &key, const QString &column) const
{
    if (m_override && m_override->sheet == sheet && m_override->key == key && m_override->column == column)
        return &m_override->value;
    return nullptr;
}

const SheetDescriptor *RefDataSource::describedSheet(const QString &sheet) const
{
    const auto it = m_metaDatas->sheets.find(sheet);
    return it == m_metaDatas->sheets.end() ? nullptr : &it->second;
}

} // namespace tabulon
