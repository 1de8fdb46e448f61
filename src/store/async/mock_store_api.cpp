/*
 * Builds sample rows from descriptors alone: getSheetDatas finds the sheet in the stored
 * structure, gives each column a text chosen by its type, and wraps that single row in a new
 * SheetDatas.
 */
#include "store/async/mock_store_api.h"

#include "model/sheet_datas.h"
#include "model/store_exceptions.h"

namespace tabulon {

MockStoreApi::MockStoreApi(MetaDatas metaDatas) : m_metaDatas(std::move(metaDatas)) {}

std::shared_ptr<SheetDatas> MockStoreApi::getSheetDatas(const QString &sheetName) const
{
    const auto found = m_metaDatas.sheets.find(sheetName);
    if (found == m_metaDatas.sheets.end())
        throw UnavailableSheetsException({sheetName});
    const SheetDescriptor &sheet = found->second;
    RowValues row;
    for (const auto &[name, column] : sheet.columns) {
        // Kept for a column that is neither number nor date, so every column has a cell for an
        // expression to read.
        QString sample = QStringLiteral("sample");
        if (column.type == column_type::number())
            sample = QStringLiteral("0");
        else if (column.type == column_type::date())
            sample = QStringLiteral("DATE('2024-01-01')");
        row.insert(name, UIValue(sample));
    }
    std::vector<RowValues> rows;
    rows.push_back(std::move(row));
    return std::make_shared<SheetDatas>(std::move(rows), sheet.columns, sheet.virtualColumns, sheet.primaryKey,
                                        sheet.refDisplayName);
}

} // namespace tabulon
