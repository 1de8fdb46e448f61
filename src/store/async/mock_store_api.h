#pragma once

// A StoreApi over sample rows, for validating expressions before any data exists.

#include "filters/store_api.h"
#include "model/sheet.h"

namespace tabulon {

class MockStoreApi : public StoreApi {
public:
    explicit MockStoreApi(MetaDatas metaDatas);

    // One sample row of the sheet: for every stored column, in order, a plain value "0" for a
    // "NUMBER" column, "DATE('2024-01-01')" for a "DATE" column and "sample" otherwise; with the
    // sheet's columns, primary key and reference display columns. A new SheetDatas at each call.
    // Fails with UnavailableSheetsException for a sheet that the metadata does not describe.
    std::shared_ptr<SheetDatas> getSheetDatas(const QString &sheetName) const override;

private:
    MetaDatas m_metaDatas;
};

} // namespace tabulon
