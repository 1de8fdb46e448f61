/*
 * Holds the SQL steps that build the service's tables and the function that brings a database up
 * to the newest of them. An entry's place in the array is the version it upgrades from, so the
 * order of the entries is part of the stored format. The database remembers its version in
 * SQLite's user_version, and migrateSchema runs whatever entries lie between that number and the
 * array's length. Reading the version, changing the tables, filling in the kept sums and recording
 * the new version all happen in one transaction.
 */
#include "schema.h"

#include "database.h"
#include "sheet_data.h"

namespace tabulon::service {

namespace {

// Each entry upgrades the schema by one version; never edit an entry once released, append one.
const char *const kMigrations[] = {
    R"sql(
CREATE TABLE users (
    id INTEGER PRIMARY KEY,
    username TEXT NOT NULL UNIQUE,
    email TEXT NOT NULL,
    email_lower TEXT NOT NULL UNIQUE,
    password_hash TEXT,
    role TEXT NOT NULL CHECK (role IN ('ROLE_USER', 'ROLE_ADMIN')),
    verified INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE TABLE sessions (
    token_hash TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    extended_at INTEGER NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE link_tokens (
    id INTEGER PRIMARY KEY,
    token_hash TEXT NOT NULL UNIQUE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    purpose TEXT NOT NULL CHECK (purpose IN ('verify', 'reset')),
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    used_at INTEGER
);
CREATE INDEX link_tokens_user ON link_tokens(user_id, purpose);
CREATE TABLE outbox (
    id INTEGER PRIMARY KEY,
    link_token_id INTEGER REFERENCES link_tokens(id) ON DELETE CASCADE,
    recipient TEXT NOT NULL,
    language TEXT NOT NULL,
    purpose TEXT NOT NULL,
    subject TEXT NOT NULL,
    link TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE spreadsheets (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    language TEXT NOT NULL DEFAULT 'en',
    owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    is_public INTEGER NOT NULL DEFAULT 0,
    app_version TEXT
);
CREATE INDEX spreadsheets_owner ON spreadsheets(owner_id);
CREATE TABLE permissions (
    id INTEGER PRIMARY KEY,
    spreadsheet_id INTEGER NOT NULL REFERENCES spreadsheets(id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    type TEXT NOT NULL CHECK (type IN ('VIEW', 'EDIT', 'ADMIN')),
    UNIQUE (spreadsheet_id, user_id)
);
CREATE INDEX permissions_user ON permissions(user_id);
CREATE TABLE sheets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    spreadsheet_id INTEGER NOT NULL REFERENCES spreadsheets(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    order_index INTEGER NOT NULL,
    version INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (spreadsheet_id, name)
);
CREATE TABLE sheet_rows (
    sheet_id INTEGER NOT NULL REFERENCES sheets(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    cells TEXT NOT NULL,
    PRIMARY KEY (sheet_id, position)
) WITHOUT ROWID;
CREATE TABLE media_content (
    id INTEGER PRIMARY KEY,
    bytes BLOB NOT NULL,
    thumbnail BLOB
);
CREATE TABLE media (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    spreadsheet_id INTEGER NOT NULL REFERENCES spreadsheets(id) ON DELETE CASCADE,
    content_id INTEGER NOT NULL REFERENCES media_content(id),
    file_size INTEGER NOT NULL,
    mime_type TEXT NOT NULL,
    uploaded_at INTEGER NOT NULL
);
CREATE INDEX media_spreadsheet ON media(spreadsheet_id);
CREATE INDEX media_content_ref ON media(content_id);
-- Copies share bytes; the bytes go with the last media record that uses them.
CREATE TRIGGER media_content_release AFTER DELETE ON media
WHEN NOT EXISTS (SELECT 1 FROM media WHERE content_id = OLD.content_id)
BEGIN
    DELETE FROM media_content WHERE id = OLD.content_id;
END;
)sql",
    R"sql(
-- Snapshots: each version keeps every sheet's name, position and rows (one JSON text per sheet).
CREATE TABLE versions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    spreadsheet_id INTEGER NOT NULL REFERENCES spreadsheets(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    sheet_count INTEGER NOT NULL
);
CREATE INDEX versions_spreadsheet ON versions(spreadsheet_id);
CREATE TABLE version_sheets (
    version_id INTEGER NOT NULL REFERENCES versions(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    name TEXT NOT NULL,
    rows TEXT NOT NULL,
    PRIMARY KEY (version_id, position)
) WITHOUT ROWID;
-- Staged imports: the files of an uploaded archive, kept by entry name until applied, cancelled
-- or expired. Entry names are keys here, never paths.
CREATE TABLE import_staging (
    id INTEGER PRIMARY KEY,
    token_hash TEXT NOT NULL UNIQUE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    sheet_id INTEGER NOT NULL REFERENCES sheets(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE INDEX import_staging_sheet ON import_staging(sheet_id);
CREATE INDEX import_staging_user ON import_staging(user_id);
CREATE TABLE import_staging_files (
    staging_id INTEGER NOT NULL REFERENCES import_staging(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    bytes BLOB NOT NULL,
    PRIMARY KEY (staging_id, name)
) WITHOUT ROWID;
)sql",
    R"sql(
-- What keeps sync cost following the change: each sheet's cell checksum and count of non-empty
-- cells, kept by every write (NULL until computed from the rows at start-up); per row, its count
-- of non-empty cells and the two sums its share of the checksum is made of (see RowSums); and the
-- change log, the cell-level changes of each version in the order a client applies them.
-- `log_from`: the oldest version whose later changes are all in the log.
ALTER TABLE sheets ADD COLUMN cell_checksum INTEGER;
ALTER TABLE sheets ADD COLUMN cell_count INTEGER;
ALTER TABLE sheets ADD COLUMN log_from INTEGER;
ALTER TABLE sheets ADD COLUMN log_size INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sheet_rows ADD COLUMN filled INTEGER;
ALTER TABLE sheet_rows ADD COLUMN weight INTEGER;
ALTER TABLE sheet_rows ADD COLUMN base INTEGER;
CREATE TABLE sheet_changes (
    sheet_id INTEGER NOT NULL REFERENCES sheets(id) ON DELETE CASCADE,
    version INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    row INTEGER NOT NULL,
    col INTEGER NOT NULL,
    type INTEGER NOT NULL, -- 0 INSERT, 1 UPDATE, 2 DELETE
    value TEXT,
    PRIMARY KEY (sheet_id, version, seq)
) WITHOUT ROWID;
)sql",
    R"sql(
-- The name a document was uploaded or imported under (its last path part, made safe), NULL when
-- none came with it: exports name the file by it.
ALTER TABLE media ADD COLUMN file_name TEXT;
)sql",
};

} // namespace

// Needs a connection with no transaction open, because it starts its own. On a database that is
// already current it runs no entry and leaves user_version alone, but it still completes the kept
// sums and commits. When it throws, the schema and version are meant to be as they were before the
// call, so a later start can try again from the same point.
void migrateSchema(Database &db)
{
    // IMMEDIATE takes SQLite's write lock before the version is read. With a plain BEGIN, two
    // processes starting together could both read the same old version, and the second would then
    // run CREATE TABLE statements for tables that the first had just made.
    db.exec("BEGIN IMMEDIATE");
    try {
        std::int64_t current = 0;
        {
            // A database that has never been migrated reports 0 here, which selects the first
            // entry; no separate check for a new file is needed. The inner scope ends the query
            // object before any table is changed.
            auto query = db.prepare("PRAGMA user_version");
            query.step();
            current = query.columnInt(0);
        }
        // The target is the number of entries, so appending one raises it by itself. With the four
        // entries here it is 4: a new database runs indexes 0 to 3, and one at version 2 runs only
        // indexes 2 and 3.
        const auto target = static_cast<std::int64_t>(std::size(kMigrations));
        // Entries run in order because later ones alter tables that earlier ones create: the third
        // adds columns to sheets and sheet_rows, the fourth adds one to media. A database whose
        // version is above the target skips the loop.
        for (auto version = current; version < target; ++version)
            db.exec(kMigrations[version]);
        if (current < target)
            db.exec("PRAGMA user_version = " + std::to_string(target));
        // Runs after the loop because the checksum and count columns exist only from the third
        // entry on. It is outside the version check, so it is called at every start and not just
        // after an upgrade, and it commits together with the migrations.
        sheets::completeKeptSums(db);
        db.exec("COMMIT");
    } catch (...) {
        // SQLite rolls back table definitions as well as rows, so a failure in the third entry
        // also undoes the first two when they ran in this call. The error is then passed on, which
        // stops the caller from going on with an old schema.
        db.exec("ROLLBACK");
        throw;
    }
}

} // namespace tabulon::service
