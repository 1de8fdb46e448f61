/*
 * Opens SQLite connections, runs prepared statements on them and ties transactions to object
 * lifetimes, so that an exception rolls a write back. A caller leases a connection from the pool,
 * which opens a new one when none is idle, and the lease returns it at its end. Writers also hold
 * a mutex for the whole transaction; readers take none. A transaction object must end before its
 * lease, because a connection still inside a transaction is closed instead of reused.
 */
#include "database.h"

#include <sqlite3.h>

#include <mutex>

namespace tabulon::service {

namespace {

// The connection's message describes its latest call, so this has to run before anything else uses
// the connection.
[[noreturn]] void fail(sqlite3 *db, int code, const std::string &what)
{
    throw DatabaseError(what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code)), code);
}

} // namespace

Database::Database(const std::string &path)
{
    // Before SQLite starts: without memory statistics, allocations take no process-wide mutex,
    // and connections are never shared between threads at once.
    static std::once_flag configured;
    std::call_once(configured, [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    });
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails. It holds the message,
        // which is copied before the close, and it must be closed all the same.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DatabaseError("cannot open database: " + message, rc);
    }
    // Waits up to 10 seconds for another connection's lock before a call fails as busy.
    sqlite3_busy_timeout(m_db, 10000);
    try {
        // secure_delete: deleted sessions, messages and passwords hashes leave no bytes behind.
        exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; PRAGMA secure_delete=ON;");
    } catch (...) {
        // No destructor runs for a constructor that throws.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw;
    }
}

Database::~Database()
{
    // This form of close waits for statements that are not yet finalized, instead of failing.
    sqlite3_close_v2(m_db);
}

void Database::exec(const std::string &sql)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw DatabaseError("database error: " + message, rc);
    }
}

Statement Database::prepare(std::string_view sql)
{
    sqlite3_stmt *statement = nullptr;
    // The length is passed, so the text needs no closing NUL. Only the first statement in it is
    // compiled; several at once go through exec.
    const int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK)
        fail(m_db, rc, "cannot prepare statement");
    // The statement keeps a pointer to this object, so the Database must outlive it and stay in
    // place.
    return Statement(*this, statement);
}

bool Database::ping()
{
    try {
        auto statement = prepare("SELECT 1");
        return statement.step() && statement.columnInt(0) == 1;
    } catch (const DatabaseError &) {
        return false;
    }
}

std::int64_t Database::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int Database::changes() const
{
    return sqlite3_changes(m_db);
}

Statement::Statement(Statement &&other) noexcept : m_db(other.m_db), m_statement(other.m_statement)
{
    // Finalizing null does nothing, so the handle is released once, by its new owner.
    other.m_statement = nullptr;
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

// Parameters count from 1, while the column readers count from 0.
Statement &Statement::bind(int index, std::int64_t value)
{
    if (const int rc = sqlite3_bind_int64(m_statement, index, value); rc != SQLITE_OK)
        fail(m_db->handle(), rc, "cannot bind");
    return *this;
}

Statement &Statement::bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go
    // away before step(). A view whose data pointer is null binds NULL, not an empty text.
    if (const int rc = sqlite3_bind_text64(m_statement, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        rc != SQLITE_OK)
        fail(m_db->handle(), rc, "cannot bind");
    return *this;
}

Statement &Statement::bindBlob(int index, std::string_view bytes)
{
    if (const int rc = sqlite3_bind_blob64(m_statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
        rc != SQLITE_OK)
        fail(m_db->handle(), rc, "cannot bind");
    return *this;
}

Statement &Statement::bindNull(int index)
{
    if (const int rc = sqlite3_bind_null(m_statement, index); rc != SQLITE_OK)
        fail(m_db->handle(), rc, "cannot bind");
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(m_db->handle(), rc, "statement failed");
}

void Statement::run()
{
    // Rows are passed over; stepping to the end is what completes the statement.
    while (step()) {
    }
}

void Statement::reset()
{
    // The result is ignored because it repeats an error that step() has already thrown. Clearing
    // the bindings turns parameters that are not bound again into NULL instead of keeping old
    // values.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

std::int64_t Statement::columnInt(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

std::string Statement::columnText(int column) const
{
    // The text is fetched before its size, since fetching may convert the value and change its
    // length. Using the size keeps NUL bytes inside the text.
    const auto *text = sqlite3_column_text(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    return text ? std::string(reinterpret_cast<const char *>(text), static_cast<std::size_t>(size)) : std::string();
}

std::string_view Statement::columnTextView(int column) const
{
    // The view points into SQLite's memory and ends with the next step, reset or finalize, or a
    // conversion of the same column.
    const auto *text = sqlite3_column_text(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    return text ? std::string_view(reinterpret_cast<const char *>(text), static_cast<std::size_t>(size)) : std::string_view();
}

std::string Statement::columnBlob(int column) const
{
    // An empty blob also comes back as a null pointer, so it reads the same as NULL; columnIsNull
    // tells them apart.
    const auto *data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    return data ? std::string(static_cast<const char *>(data), static_cast<std::size_t>(size)) : std::string();
}

std::string_view Statement::columnBlobView(int column) const
{
    const auto *data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    return data ? std::string_view(static_cast<const char *>(data), static_cast<std::size_t>(size)) : std::string_view();
}

bool Statement::columnIsNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

std::optional<std::string> Statement::columnOptionalText(int column) const
{
    // Asked before the text is read, because a conversion would leave the column's type undefined.
    if (columnIsNull(column))
        return std::nullopt;
    return columnText(column);
}

DatabasePool::DatabasePool(std::string path) : m_path(std::move(path)) {}

DatabasePool::~DatabasePool() = default;

DatabasePool::Lease DatabasePool::acquire()
{
    {
        // The lock covers only the idle list. A new connection is opened outside it, so a slow
        // open holds up no other thread.
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            auto db = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(*this, std::move(db));
        }
    }
    return Lease(*this, std::make_unique<Database>(m_path));
}

DatabasePool::Lease::~Lease()
{
    if (!m_db)
        return;
    // A connection left inside a transaction (an exception between BEGIN and the guard) is dropped.
    if (sqlite3_get_autocommit(m_db->handle()) == 0)
        return;
    // Returning touches the pool, so the pool must outlive its leases.
    std::lock_guard lock(m_pool->m_mutex);
    m_pool->m_idle.push_back(std::move(m_db));
}

WriteTransaction::WriteTransaction(Database &db, std::mutex &writerMutex) : m_lock(writerMutex), m_db(db)
{
    // The mutex is already held, so writers sharing it queue there and not in SQLite's busy wait.
    // IMMEDIATE takes the write lock now, so a later write need not upgrade from a read. If this
    // throws, the mutex is released with the member.
    m_db.exec("BEGIN IMMEDIATE");
}

WriteTransaction::~WriteTransaction()
{
    // Errors are swallowed because a destructor must not throw. The mutex is released after this
    // body, so the next writer starts when the rollback is over.
    if (!m_done) {
        try {
            m_db.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void WriteTransaction::commit()
{
    m_db.exec("COMMIT");
    // Set only after COMMIT succeeds; if it throws, the destructor still rolls back.
    m_done = true;
}

ReadTransaction::ReadTransaction(Database &db) : m_db(db)
{
    // A plain BEGIN takes no snapshot yet: the first read does, and later reads in the transaction
    // see the same state.
    m_db.exec("BEGIN");
}

ReadTransaction::~ReadTransaction()
{
    try {
        m_db.exec("COMMIT");
    } catch (...) {
    }
}

} // namespace tabulon::service
