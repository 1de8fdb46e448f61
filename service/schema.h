#pragma once

namespace tabulon::service {

class Database;

// Creates or upgrades the service's tables. Idempotent; throws DatabaseError.
void migrateSchema(Database &db);

} // namespace tabulon::service
