#pragma once

// What the service accepts at most, as its documentation gives them (the defaults of its
// --max-rows, --max-columns, --media-max-mb and --upload-max-mb, and its fixed limit on a report). The application refuses beforehand
// what the service would refuse, and never believes an answer that claims more.

#include <QString>
#include <QtGlobal>

namespace tabulon {
class AppLocalizations;
}

namespace tabulon::service_limits {

// Rows of one sheet, and cells of one row: the defaults, which the service may be started with
// higher. Its answers to a sheet's read state the ones it holds to, which the copies of its
// sheets follow; these stand for a service that states none.
inline constexpr qint64 kMaxRowsPerSheet = 100000;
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

// "File size is limited to N megabytes" in the language of `localizations` (English for nullptr):
// the service's refusal of a file over its limit, and the application's own before it sends one.
QString fileSizeLimitText(qint64 megabytes, const AppLocalizations *localizations);

} // namespace tabulon::service_limits
