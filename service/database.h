#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tabulon::service {

// A failure of the database itself (not of the request): answered with a 5xx status.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(const std::string &message, int code) : std::runtime_error(message), m_code(code) {}
    // The SQLite result code (SQLITE_BUSY when the database stayed locked).
    int code() const { return m_code; }

private:
    int m_code;
};

class Statement;

// One SQLite connection (WAL mode, foreign keys on). Not shared between threads at the same time.
class Database {
public:
    // Opens or creates the database file. Throws DatabaseError on failure.
    explicit Database(const std::string &path);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Runs statements without results. Throws DatabaseError on failure.
    void exec(const std::string &sql);
    // Compiles one statement; the statement must not outlive the connection.
    Statement prepare(std::string_view sql);
    // True when "SELECT 1" answers.
    bool ping();
    std::int64_t lastInsertId() const;
    int changes() const;
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

// A prepared statement with 1-based binding and 0-based columns, reset on destruction.
class Statement {
public:
    Statement(Database &db, sqlite3_stmt *statement) : m_db(&db), m_statement(statement) {}
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&) = delete;
    ~Statement();

    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement &bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Statement &bind(int index, std::string_view value);
    Statement &bind(int index, const std::string &value) { return bind(index, std::string_view(value)); }
    Statement &bind(int index, const char *value) { return bind(index, std::string_view(value)); }
    Statement &bindBlob(int index, std::string_view bytes);
    Statement &bindNull(int index);
    Statement &bind(int index, const std::optional<std::string> &value)
    {
        return value ? bind(index, *value) : bindNull(index);
    }

    // Advances to the next row: true when a row is available, false when done. Throws DatabaseError.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    // Makes the statement ready to run again with new bindings.
    void reset();

    std::int64_t columnInt(int column) const;
    std::string columnText(int column) const;
    // The text itself, valid until the statement steps, resets or ends.
    std::string_view columnTextView(int column) const;
    std::string columnBlob(int column) const;
    // The blob itself, valid until the statement steps, resets or ends.
    std::string_view columnBlobView(int column) const;
    bool columnIsNull(int column) const;
    std::optional<std::string> columnOptionalText(int column) const;

private:
    Database *m_db;
    sqlite3_stmt *m_statement;
};

// Hands one connection per concurrent request; connections are opened lazily and kept.
// Writers are serialised by a process-wide mutex before SQLite's own lock, so concurrent writes
// queue in order instead of spinning in SQLite's busy handler.
class DatabasePool {
public:
    explicit DatabasePool(std::string path);
    ~DatabasePool();

    class Lease {
    public:
        Lease(DatabasePool &pool, std::unique_ptr<Database> db) : m_pool(&pool), m_db(std::move(db)) {}
        Lease(Lease &&) noexcept = default;
        ~Lease();
        Database &operator*() const { return *m_db; }
        Database *operator->() const { return m_db.get(); }

    private:
        DatabasePool *m_pool;
        std::unique_ptr<Database> m_db;
    };

    Lease acquire();
    std::mutex &writerMutex() { return m_writerMutex; }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Database>> m_idle;
    std::mutex m_writerMutex;
};

// A write transaction ("BEGIN IMMEDIATE") that rolls back unless committed.
class WriteTransaction {
public:
    WriteTransaction(Database &db, std::mutex &writerMutex);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;
    void commit();

private:
    std::unique_lock<std::mutex> m_lock;
    Database &m_db;
    bool m_done = false;
};

// A read transaction: one consistent snapshot for several queries.
class ReadTransaction {
public:
    explicit ReadTransaction(Database &db);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;

private:
    Database &m_db;
};

} // namespace tabulon::service
