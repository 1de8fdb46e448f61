#pragma once

// The sheets the list and views fixtures both build on, named once: the screens' batched compile
// may place both fixtures in one file.

#include <QString>

namespace tabulon::test {

inline const QString kClients = QStringLiteral("Clients");
inline const QString kOrders = QStringLiteral("Orders");

} // namespace tabulon::test
