#pragma once

// What the service accepts at most, as its documentation gives them (the defaults of its
// --max-rows, --max-columns, --media-max-mb and --upload-max-mb, and its fixed limit on a report). The application refuses beforehand
// what the service would refuse, and never believes an answer that claims more.

#include <QtGlobal>

namespace tabulon::service_limits {

// Rows of one sheet.
inline constexpr qint64 kMaxRowsPerSheet = 100000;
// Cells of one row.
inline constexpr qint64 kMaxColumnsPerRow = 1000;
// One media file (picture or document), in MiB.
inline constexpr qint64 kMediaMaxMegabytes = 32;
// One archive upload (a spreadsheet or a sheet's data as ZIP), in MiB.
inline constexpr qint64 kUploadMaxMegabytes = 100;
// One report document sent to be made into a PDF (its UTF-8 bytes), in MiB.
inline constexpr qint64 kPdfDocumentMaxMegabytes = 20;

inline constexpr qint64 megabytes(qint64 count)
{
    return count * 1024 * 1024;
}

} // namespace tabulon::service_limits
