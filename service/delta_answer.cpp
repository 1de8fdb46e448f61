/*
 * Builds sync answers as raw JSON appended to a string: a head with version and count, the list of
 * changes, then a tail. loggedAnswer chooses between the change log and the stored rows, and both
 * needsWholeSheet and syncAnswer rest on its choice. A whole sheet is written at once by
 * syncAnswer or in pieces by WholeSheetAnswer; both use the same row query and helpers, so the two
 * forms stay alike. A "first" flag travels through the helpers to place the commas.
 */
#include "delta_answer.h"

#include "database.h"
#include "http_message.h"
#include "sheet_edits.h"

#include <charconv>
#include <vector>

namespace tabulon::service {

namespace {

void appendInteger(std::string &out, std::int64_t value)
{
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room and its error code needs no check.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// The non-empty cells of a row as encodeRow stores it, each as its JSON string's content (escapes
// kept, ready to be written again); false when the text is not such an array of strings.
bool storedCells(std::string_view json, std::vector<std::pair<std::int64_t, std::string_view>> &cells)
{
    // The views put in cells point into json and last only as long as its text. On false, cells
    // may hold a partial result that must not be used.
    cells.clear();
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < json.size() && (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r'))
            ++i;
    };
    skipBlanks();
    if (i >= json.size() || json[i++] != '[')
        return false;
    skipBlanks();
    if (i < json.size() && json[i] == ']') {
        ++i;
        skipBlanks();
        return i == json.size();
    }
    // col counts every string, empty ones too, so positions survive the skipping: ["a","","b"]
    // gives (0, a) and (2, b).
    for (std::int64_t col = 0;; ++col) {
        if (i >= json.size() || json[i] != '"')
            return false;
        const auto start = ++i;
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string. The jump can pass the end of the text, hence the >= test that follows.
        while (i < json.size() && json[i] != '"')
            i += json[i] == '\\' ? 2 : 1;
        if (i >= json.size())
            return false;
        if (i > start)
            cells.emplace_back(col, json.substr(start, i - start));
        ++i;
        skipBlanks();
        if (i < json.size() && json[i] == ',') {
            ++i;
            // The loop then demands a quote, so a trailing comma as in ["a",] makes the text fail.
            skipBlanks();
            continue;
        }
        if (i < json.size() && json[i] == ']') {
            ++i;
            skipBlanks();
            return i == json.size();
        }
        return false;
    }
}

void appendChange(std::string &out, bool &first, std::int64_t row, std::int64_t col)
{
    // The object is left open: the caller adds its remaining members and the closing brace.
    out += first ? "{\"row\":" : ",{\"row\":";
    first = false;
    appendInteger(out, row);
    out += ",\"col\":";
    appendInteger(out, col);
}

// The non-empty cells of one stored row as whole-sheet changes.
void appendRowCells(std::string &out, bool &first, std::int64_t row, const std::string &text,
                    std::vector<std::pair<std::int64_t, std::string_view>> &cells)
{
    // The scan finishes before anything is written, so a text it rejects leaves no half row in out
    // and can still go through decodeRow below.
    if (storedCells(text, cells)) {
        for (const auto &[col, raw] : cells) {
            appendChange(out, first, row, col);
            out += ",\"newValue\":\"";
            // The content still carries its JSON escapes; passing it through appendJsonString
            // would escape it twice.
            out += raw;
            out += "\",\"type\":\"INSERT\"}";
        }
        return;
    }
    const auto decoded = sheets::decodeRow(text);
    for (std::size_t col = 0; col < decoded.size(); ++col) {
        if (decoded[col].empty())
            continue;
        appendChange(out, first, row, static_cast<std::int64_t>(col));
        out += ",\"newValue\":";
        appendJsonString(out, decoded[col]);
        out += ",\"type\":\"INSERT\"}";
    }
}

const char *const kWholeSheetRows =
    "SELECT position, cells FROM sheet_rows WHERE sheet_id = ? AND filled > 0 ORDER BY position";

void writeLoggedChanges(std::string &out, Database &db, const SheetInfo &sheet, std::int64_t after)
{
    bool first = true;
    auto query = db.prepare("SELECT row, col, type, value FROM sheet_changes WHERE sheet_id = ? AND version > ? "
                            "ORDER BY version, seq");
    // The version bound is exclusive: a caller at version 7 gets changes from version 8 on, in the
    // order they were logged.
    query.bind(1, sheet.id).bind(2, after);
    while (query.step()) {
        appendChange(out, first, query.columnInt(0), query.columnInt(1));
        // A null value leaves "newValue" out altogether, which keeps it distinct from an empty
        // text.
        if (!query.columnIsNull(3)) {
            out += ",\"newValue\":";
            appendJsonString(out, query.columnText(3));
        }
        out += ",\"type\":\"";
        out += wireName(static_cast<CellChange::Type>(query.columnInt(2)));
        out += "\"}";
    }
}

// The answer up to its list of changes.
void appendHead(std::string &out, const SheetInfo &sheet, std::int64_t totalChanges)
{
    out += "{\"sheetId\":";
    appendInteger(out, sheet.id);
    out += ",\"version\":";
    appendInteger(out, sheet.version);
    // Before the list, so that a reader can size it.
    out += ",\"totalChanges\":";
    appendInteger(out, totalChanges);
    out += ",\"changes\":[";
}

// The answer after its list of changes.
void appendTail(std::string &out, const SheetInfo &sheet, const char *syncType, std::optional<std::int64_t> lastKnownVersion,
                const Json &extra)
{
    out += "],\"isFullSync\":";
    // The string_view makes this compare characters; comparing the bare pointers would not.
    out += std::string_view(syncType) == "FULL" ? "true" : "false";
    if (lastKnownVersion) {
        out += ",\"previousVersion\":";
        appendInteger(out, *lastKnownVersion);
    }
    out += ",\"syncType\":\"";
    out += syncType;
    out += "\",\"checksum\":\"";
    appendInteger(out, sheet.cellChecksum);
    out += '"';
    for (const auto &[key, value] : extra.items()) {
        out += ',';
        appendJsonString(out, key);
        out += ':';
        // Invalid UTF-8 is replaced rather than thrown on, since by now part of the answer may
        // already have been handed over.
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    out += '}';
}

// The whole sheet, read from a snapshot of its own as the client takes the pieces.
class WholeSheetAnswer : public BodyStream {
public:
    // Takes no connection yet: the lease and the snapshot begin with the first call to next. The
    // pool is held by reference and must outlive this object.
    WholeSheetAnswer(DatabasePool &pool, std::int64_t sheetId, std::optional<std::int64_t> lastKnownVersion, Json extra)
        : m_pool(pool), m_sheetId(sheetId), m_lastKnownVersion(lastKnownVersion), m_extra(std::move(extra))
    {
    }
    ~WholeSheetAnswer() override { finish(); }

    // Appends to out until it holds at least want bytes; true means more may follow, false that
    // the tail is written. Rows are never split, so a piece can exceed want. Callers must stop at
    // false: the lease is gone by then, and another call would start over.
    bool next(std::string &out, std::size_t want) override
    {
        if (!m_lease) {
            m_lease.emplace(m_pool.acquire());
            m_read.emplace(**m_lease);
            // The sheet is read inside the new snapshot, so the version, count and checksum
            // written belong to the same state as the rows.
            m_sheet = sheets::require(**m_lease, m_sheetId);
            appendHead(out, m_sheet, m_sheet.cellCount);
            m_rows.emplace((*m_lease)->prepare(kWholeSheetRows));
            m_rows->bind(1, m_sheet.id);
        }
        while (out.size() < want) {
            if (!m_rows->step()) {
                appendTail(out, m_sheet, "FULL", m_lastKnownVersion, m_extra);
                finish();
                return false;
            }
            appendRowCells(out, m_first, m_rows->columnInt(0), m_rows->columnText(1), m_cells);
        }
        return true;
    }

private:
    void finish()
    {
        // The order matters: the statement must not outlive its connection, and the read
        // transaction refers to it too, so the lease goes last. Repeating this on empty members
        // does nothing, which lets the destructor call it after a normal end or an abandoned one.
        m_rows.reset();
        m_read.reset();
        m_lease.reset();
    }

    DatabasePool &m_pool;
    const std::int64_t m_sheetId;
    const std::optional<std::int64_t> m_lastKnownVersion;
    const Json m_extra;
    std::optional<DatabasePool::Lease> m_lease;
    std::optional<ReadTransaction> m_read;
    std::optional<Statement> m_rows;
    SheetInfo m_sheet;
    bool m_first = true;
    // Kept between rows to reuse its memory. Its views point into the text of the row being
    // written and are stale once that row is done.
    std::vector<std::pair<std::int64_t, std::string_view>> m_cells;
};

// The number of logged changes after the version, when the log holds them all.
std::optional<std::int64_t> loggedSince(Database &db, const SheetInfo &sheet, std::int64_t version)
{
    // With logFrom 10 and version 15, callers at 10 to 14 can be served from the log; an older
    // one, or one at or beyond 15, cannot.
    if (version < sheet.logFrom || version >= sheet.version)
        return std::nullopt;
    auto query = db.prepare("SELECT count(*) FROM sheet_changes WHERE sheet_id = ? AND version > ?");
    query.bind(1, sheet.id).bind(2, version);
    // count(*) without grouping yields exactly one row, so the result of step is not tested.
    query.step();
    return query.columnInt(0);
}

} // namespace

void appendJsonString(std::string &out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    // Start of the run not yet copied. For a"b the quote at 1 copies "a", moves plain to 2 and
    // adds the escape; the last append copies "b".
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so bytes of 0x80 and above pass the test below and UTF-8 text is copied
        // unchanged.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(text, plain, text.size() - plain);
    out += '"';
}

namespace {

// The logged changes' count when they are the answer; nullopt for no change or the whole sheet.
std::optional<std::int64_t> loggedAnswer(Database &db, const SheetInfo &sheet, std::optional<std::int64_t> lastKnownVersion)
{
    if (!lastKnownVersion || *lastKnownVersion == sheet.version)
        return std::nullopt;
    // With 100 filled cells, 100 logged changes are still sent as changes, 101 give the whole
    // sheet. A count of 0 is a value too and yields an empty "DELTA".
    if (const auto count = loggedSince(db, sheet, *lastKnownVersion); count && *count <= sheet.cellCount)
        return count;
    return std::nullopt;
}

} // namespace

bool needsWholeSheet(Database &db, const SheetInfo &sheet, std::optional<std::int64_t> lastKnownVersion)
{
    // loggedAnswer returns nullopt both for a current caller and for a whole sheet; this test
    // tells the two apart.
    const bool upToDate = lastKnownVersion && *lastKnownVersion == sheet.version;
    return !upToDate && !loggedAnswer(db, sheet, lastKnownVersion);
}

std::shared_ptr<BodyStream> wholeSheetAnswer(DatabasePool &pool, std::int64_t sheetId,
                                             std::optional<std::int64_t> lastKnownVersion, Json extra)
{
    return std::make_shared<WholeSheetAnswer>(pool, sheetId, lastKnownVersion, std::move(extra));
}

std::string syncAnswer(Database &db, const SheetInfo &sheet, std::optional<std::int64_t> lastKnownVersion,
                       const Json &extra)
{
    const auto logged = loggedAnswer(db, sheet, lastKnownVersion);
    const bool whole = needsWholeSheet(db, sheet, lastKnownVersion);
    std::string out;
    // Only a starting capacity, 56 bytes a cell: 1000 cells reserve 56512 bytes, and longer texts
    // make the string grow.
    out.reserve(whole ? static_cast<std::size_t>(sheet.cellCount) * 56 + 512 : 512);
    appendHead(out, sheet, whole ? sheet.cellCount : logged.value_or(0));
    if (whole) {
        bool first = true;
        std::vector<std::pair<std::int64_t, std::string_view>> cells;
        auto rows = db.prepare(kWholeSheetRows);
        rows.bind(1, sheet.id);
        while (rows.step())
            appendRowCells(out, first, rows.columnInt(0), rows.columnText(1), cells);
    } else if (logged) {
        // lastKnownVersion can be read unchecked here, since loggedAnswer gives a count only when
        // it is present.
        writeLoggedChanges(out, db, sheet, *lastKnownVersion);
    }
    appendTail(out, sheet, whole ? "FULL" : logged ? "DELTA" : "NONE", lastKnownVersion, extra);
    return out;
}

} // namespace tabulon::service
