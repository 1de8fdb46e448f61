#pragma once

// The one interface through which the expression language reads sheets.

#include <QString>

#include <memory>

namespace tabulon {

class SheetDatas;

class StoreApi {
public:
    virtual ~StoreApi() = default;

    // The loaded rows of the sheet, at once, without waiting. The caller may keep them: they stay
    // valid after the store replaces them. Fails with UnavailableSheetsException naming that one
    // sheet when it is not loaded.
    virtual std::shared_ptr<SheetDatas> getSheetDatas(const QString &sheetName) const = 0;
};

} // namespace tabulon
