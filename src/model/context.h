#pragma once

// Where a list or form page stands: the parent record it was opened from, if any. Lists and forms
// hand it to the store, which passes both fields to expressions ("_SHEET_NAME", "_SHEET_ITEM_ID").

#include <QString>

#include <optional>
#include <utility>

namespace tabulon {

class Context {
public:
    // The empty context: no parent record. Main views are listed with it.
    Context() = default;
    // A page opened from the record `sheetItemId` of the sheet `sheetName`.
    Context(std::optional<QString> sheetName, std::optional<QString> sheetItemId)
        : sheetName(std::move(sheetName)), sheetItemId(std::move(sheetItemId))
    {
    }

    // The sheet of the parent record.
    std::optional<QString> sheetName{};
    // The primary key of the parent record.
    std::optional<QString> sheetItemId{};

    bool isEmpty() const { return !sheetName && !sheetItemId; }
    bool operator==(const Context &) const = default;
};

} // namespace tabulon
