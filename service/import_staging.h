#pragma once

#include "zip_archive.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tabulon::service {

class Database;

// The files of an uploaded import archive, kept for one user's import into one sheet until the
// import is applied, cancelled or expires. Only the token's hash is stored; entry names are keys,
// never paths. Every function runs inside the caller's transaction.
namespace staging {

// Keeps the files; returns the token (128 random bits), which is never stored or logged.
std::string create(Database &db, std::int64_t userId, std::int64_t sheetId, const std::vector<zip::Entry> &files,
                   std::int64_t nowMs, std::int64_t lifetimeMs);
// The staging area of the token when it belongs to that user and sheet and has not expired.
std::optional<std::int64_t> find(Database &db, const std::string &token, std::int64_t userId, std::int64_t sheetId,
                                 std::int64_t nowMs);
std::set<std::string> fileNames(Database &db, std::int64_t stagingId);
std::string fileBytes(Database &db, std::int64_t stagingId, const std::string &name);
void remove(Database &db, std::int64_t stagingId);
// Drops every expired staging area.
void purgeExpired(Database &db, std::int64_t nowMs);

} // namespace staging

} // namespace tabulon::service
