#pragma once

#include "json_fields.h"
#include "sheet_data.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tabulon::service {

class BodyStream;
class Database;
class DatabasePool;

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
// Whether syncAnswer would be the whole sheet.
bool needsWholeSheet(Database &db, const SheetInfo &sheet, std::optional<std::int64_t> lastKnownVersion);
// The whole-sheet answer, the same text as syncAnswer's, made piece by piece as the client reads it
// from a read snapshot of its own (a connection of the pool held until the last piece): no answer
// of a large sheet is ever held whole.
std::shared_ptr<BodyStream> wholeSheetAnswer(DatabasePool &pool, std::int64_t sheetId,
                                             std::optional<std::int64_t> lastKnownVersion, Json extra);

// Appends text as a JSON string (quotes included).
void appendJsonString(std::string &out, std::string_view text);

} // namespace tabulon::service
