#pragma once

// The sheets the list, views and form fixtures build on, named once: the screens' batched compile
// may place two fixtures in one file.

#include <QString>

namespace tabulon::test {

inline const QString kClients = QStringLiteral("Clients");
inline const QString kOrders = QStringLiteral("Orders");
inline const QString kNotes = QStringLiteral("Notes");

} // namespace tabulon::test
