#pragma once

// The actions of the journal's records and the markers of their changed-file lists, as the store's
// parts write and read them.

#include <QString>

namespace tabulon::journal {

inline const QString kCreate = QStringLiteral("create");
inline const QString kModify = QStringLiteral("modify");
inline const QString kRemove = QStringLiteral("remove");
inline const QString kRemoveFromCache = QStringLiteral("removeFromCache");
// A file picked on this device, waiting for upload: "_LOCAL_" + sheet + "_" + a RandomId.
inline const QString kLocalPrefix = QStringLiteral("_LOCAL_");
// A cleared file, in a record's changed-file list: "_REMOVE_" + column.
inline const QString kRemovePrefix = QStringLiteral("_REMOVE_");

} // namespace tabulon::journal
