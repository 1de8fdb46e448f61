#pragma once

// A file's rows moved as a matrix: read from the CSV's UTF-8 over the rows already held (the
// sheet's copy), and read by the JSON body that sends them, with no list of texts between.

#include "model/sheet_matrix.h"
#include "utils/json_rows_text.h"
#include "utils/strict_csv.h"

#include <memory>

namespace tabulon {

// The records StrictCsv::parseUtf8 reads, as a matrix: a record equal to its row of `held` is that
// row (its block shared), a field equal to its cell there is that text.
SheetMatrix csvRecordsOf(const QByteArray &utf8, CsvDialect dialect, const SheetMatrix &held);

// The rows as a json::RowsText reads them; they are shared, not copied.
std::shared_ptr<const json::TextRows> textRowsOf(SheetMatrix rows);

} // namespace tabulon
