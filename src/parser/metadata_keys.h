/*
 * Gives the reader and the writer one spelling for each key, so that what one writes the other
 * finds. Each function returns a fixed text through QStringLiteral, whose data is built at compile
 * time, so a call allocates nothing. The reader compares keys exactly, case included, and skips a
 * key it does not look for; changing a text here therefore drops that field from grids already
 * stored.
 */
#pragma once

// The keys of the metadata grid, shared by its reader and its writer.

#include <QString>

namespace tabulon::metadata_keys {

inline QString sheet() { return QStringLiteral("SHEET"); }
// Read in two places: directly in a sheet it opens a stored column, and in a view it names one
// column to show.
inline QString column() { return QStringLiteral("COLUMN"); }
inline QString virtualColumn() { return QStringLiteral("V_COLUMN"); }
inline QString view() { return QStringLiteral("VIEW"); }

inline QString name() { return QStringLiteral("NAME"); }
inline QString label() { return QStringLiteral("LABEL"); }
inline QString doneColumn() { return QStringLiteral("DONE_COLUMN"); }
inline QString formVirtualColumns() { return QStringLiteral("FORM_VIRTUAL_COLUMNS"); }
inline QString action() { return QStringLiteral("ACTION"); }
inline QString refConstraint() { return QStringLiteral("REF_CONSTRAINT"); }
inline QString unique() { return QStringLiteral("UNIQUE"); }
inline QString refCols() { return QStringLiteral("REF_COLS"); }
inline QString range() { return QStringLiteral("RANGE"); }

inline QString type() { return QStringLiteral("TYPE"); }
inline QString dateFormat() { return QStringLiteral("DATE_FORMAT"); }
inline QString includeTime() { return QStringLiteral("INCLUDE_TIME"); }
inline QString hideDate() { return QStringLiteral("HIDE_DATE"); }
inline QString numberFormat() { return QStringLiteral("NUMBER_FORMAT"); }
inline QString linesCount() { return QStringLiteral("LINES_COUNT"); }
inline QString primaryKey() { return QStringLiteral("PRIMARY_KEY"); }
inline QString reference() { return QStringLiteral("REFERENCE"); }
inline QString cascadeDelete() { return QStringLiteral("CASCADE_DELETE"); }
inline QString preventRemoveIfReferenced() { return QStringLiteral("PREVENT_REMOVE_IF_REFERENCED"); }
inline QString preventLinkExisting() { return QStringLiteral("PREVENT_LINK_EXISTING"); }
inline QString mandatory() { return QStringLiteral("MANDATORY"); }
inline QString synchronized() { return QStringLiteral("SYNCHRONIZED"); }
inline QString width() { return QStringLiteral("WIDTH"); }
inline QString expression() { return QStringLiteral("EXPRESSION"); }

// The same text as the section key of a sheet. The two do not clash, because here the row carries
// a value and so reads as a property.
inline QString viewSheet() { return QStringLiteral("SHEET"); }
inline QString refCol() { return QStringLiteral("REF_COL"); }
inline QString condition() { return QStringLiteral("CONDITION"); }
inline QString sortColumn() { return QStringLiteral("SORT_COLUMN"); }
inline QString sortAscending() { return QStringLiteral("SORT_ASCENDING"); }

// The only text that reads as true.
inline QString trueText() { return QStringLiteral("TRUE"); }
// Compared only for SORT_ASCENDING, where other text means ascending; flags look for the true text
// instead.
inline QString falseText() { return QStringLiteral("FALSE"); }

} // namespace tabulon::metadata_keys
