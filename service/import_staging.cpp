/*
 * Stores an uploaded archive as one import_staging row plus one import_staging_files row per
 * entry, and reads it back by the first row's id. create hands out a token, and find turns token,
 * user and sheet into the id that fileNames, fileBytes and remove take. Those three test neither
 * owner nor expiry, so a caller gets the id from find first.
 */
#include "import_staging.h"

#include "crypto.h"
#include "database.h"

namespace tabulon::service::staging {

namespace {

constexpr std::size_t kTokenBytes = 16;

} // namespace

std::string create(Database &db, std::int64_t userId, std::int64_t sheetId, const std::vector<zip::Entry> &files,
                   std::int64_t nowMs, std::int64_t lifetimeMs)
{
    const auto token = randomToken(kTokenBytes);
    // With nowMs 1000 and lifetimeMs 500, expires_at is 1500: find still matches at 1499 and stops
    // at 1500, the moment purgeExpired begins to delete the row.
    db.prepare("INSERT INTO import_staging (token_hash, user_id, sheet_id, created_at, expires_at) VALUES (?, ?, ?, ?, ?)")
        .bind(1, sha256Hex(token))
        .bind(2, userId)
        .bind(3, sheetId)
        .bind(4, nowMs)
        .bind(5, nowMs + lifetimeMs)
        .run();
    // Read before the file inserts below, which would change the last inserted id.
    const auto stagingId = db.lastInsertId();
    auto insert = db.prepare("INSERT INTO import_staging_files (staging_id, name, bytes) VALUES (?, ?, ?)");
    for (const auto &file : files) {
        insert.bind(1, stagingId).bind(2, file.name).bindBlob(3, file.bytes);
        insert.run();
        // The statement is prepared once, so it is reset before the next file's values are bound.
        insert.reset();
    }
    return token;
}

std::optional<std::int64_t> find(Database &db, const std::string &token, std::int64_t userId, std::int64_t sheetId,
                                 std::int64_t nowMs)
{
    auto query = db.prepare("SELECT id FROM import_staging "
                            "WHERE token_hash = ? AND user_id = ? AND sheet_id = ? AND expires_at > ?");
    query.bind(1, sha256Hex(token)).bind(2, userId).bind(3, sheetId).bind(4, nowMs);
    if (!query.step())
        return std::nullopt;
    return query.columnInt(0);
}

std::set<std::string> fileNames(Database &db, std::int64_t stagingId)
{
    auto query = db.prepare("SELECT name FROM import_staging_files WHERE staging_id = ?");
    query.bind(1, stagingId);
    std::set<std::string> names;
    while (query.step())
        names.insert(query.columnText(0));
    return names;
}

std::string fileBytes(Database &db, std::int64_t stagingId, const std::string &name)
{
    auto query = db.prepare("SELECT bytes FROM import_staging_files WHERE staging_id = ? AND name = ?");
    query.bind(1, stagingId).bind(2, name);
    // An unknown name gives an empty string, just as an empty file does; fileNames tells the two
    // apart.
    return query.step() ? query.columnBlob(0) : std::string();
}

void remove(Database &db, std::int64_t stagingId)
{
    db.prepare("DELETE FROM import_staging WHERE id = ?").bind(1, stagingId).run();
}

void purgeExpired(Database &db, std::int64_t nowMs)
{
    db.prepare("DELETE FROM import_staging WHERE expires_at <= ?").bind(1, nowMs).run();
}

} // namespace tabulon::service::staging
