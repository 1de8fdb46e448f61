#pragma once

#include <string>

struct sqlite3;

namespace tabulon::service {

// One SQLite connection (WAL mode). Not shared between threads.
class Database {
public:
    // Opens or creates the database file. Throws std::runtime_error on failure.
    explicit Database(const std::string &path);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Runs statements without results. Throws std::runtime_error on failure.
    void exec(const std::string &sql);
    // True when "SELECT 1" answers.
    bool ping();

private:
    sqlite3 *m_db = nullptr;
};

} // namespace tabulon::service
