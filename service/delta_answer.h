#pragma once

#include "json_fields.h"
#include "sheet_data.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tabulon::service {

class Database;

// The SheetDeltaDTO that answers POST sheets/sync, as JSON text written straight from the change
// log or the stored rows (a whole sheet is a million changes: no document in between):
//   - the caller holds the current version: no change ("NONE");
//   - the log holds every change after the caller's version, and they are no more than the
//     sheet's non-empty cells: those changes in order ("DELTA");
//   - otherwise every non-empty cell ("FULL").
// The checksum and the number of changes of a whole answer are the kept ones: no answer but a
// whole one reads the rows. `extra` members (an object) are written last. Runs inside the
// caller's read transaction.
std::string syncAnswer(Database &db, const SheetInfo &sheet, std::optional<std::int64_t> lastKnownVersion,
                       const Json &extra);

// Appends text as a JSON string (quotes included).
void appendJsonString(std::string &out, std::string_view text);

} // namespace tabulon::service
