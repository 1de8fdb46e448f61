// POST sheets/batchUpdate: a list of sheet operations applied in one transaction, all or none.

#include "api_error.h"
#include "compact_rows.h"
#include "crypto.h"
#include "endpoints.h"
#include "request_context.h"
#include "router.h"
#include "service_context.h"
#include "sheet_data.h"
#include "sheet_edits.h"
#include "spreadsheet_store.h"
#include "text_util.h"

#include <map>
#include <set>

namespace tabulon::service {

namespace {

// One operation after parseOperation has checked that the fields its type needs are there, which
// is why BatchRun dereferences the optionals without testing them. A sheetId of 0 means that none
// was named.
struct BatchOperation {
    std::string type;
    std::int64_t sheetId = 0;
    std::optional<std::int64_t> columnIndex;
    std::optional<std::int64_t> rowIndex;
    std::optional<std::int64_t> spreadsheetId;
    std::optional<std::vector<std::string>> values;
    std::optional<BatchBody::Span> rows; // in the body's rows
    std::optional<std::string> direction;
    std::optional<std::string> sheetName;
    std::vector<std::pair<std::int64_t, std::int64_t>> deleteRows; // sheet, row
    std::vector<std::pair<std::int64_t, Row>> insertRows;          // position, values
};

// A type added here also needs branches in parseOperation, BatchRun::apply and transformColumns.
// Without them it would be asked only for a sheetId and end in the last branch of
// transformColumns, which moves a column.
const std::set<std::string> kTypes = {"CREATE_SHEET",  "CLEAR_SHEET",  "DELETE_SHEET",  "APPEND_ROWS", "INSERT_ROWS",
                                      "UPDATE_ROW",    "DELETE_ROWS",  "INSERT_COLUMN", "DELETE_COLUMN",
                                      "MOVE_COLUMN"};

// index is the operation's place in the batch and must match body.rowsOf. The body is changed:
// rows that were not read from the bytes are added to its compact store, and the operation keeps
// only their span.
BatchOperation parseOperation(const Json &json, BatchBody &body, std::size_t index)
{
    fields::requireObject(json, "an operation");
    BatchOperation op;
    op.type = fields::requireString(json, "type");
    if (!kTypes.count(op.type))
        throw ApiError::validation("Unknown operation type");
    op.sheetId = fields::optionalNonNegative(json, "sheetId").value_or(0);
    op.columnIndex = fields::optionalNonNegative(json, "columnIndex");
    op.rowIndex = fields::optionalNonNegative(json, "rowIndex");
    op.spreadsheetId = fields::optionalNonNegative(json, "spreadsheetId");
    op.direction = fields::optionalString(json, "direction");
    op.sheetName = fields::optionalString(json, "sheetName");
    if (json.contains("values") && !json["values"].is_null())
        op.values = fields::requireStringList(json, "values");
    if (body.rowsOf[index])
        op.rows = body.rowsOf[index];
    else if (json.contains("rows") && !json["rows"].is_null())
        op.rows = body.add(fields::requireRows(json, "rows"));
    if (json.contains("deleteRows") && !json["deleteRows"].is_null())
        for (const auto &entry : fields::requireArray(json, "deleteRows")) {
            fields::requireObject(entry, "a row to delete");
            op.deleteRows.emplace_back(fields::requireNonNegative(entry, "sheetId"),
                                       fields::requireNonNegative(entry, "rowIndex"));
        }
    if (json.contains("insertRows") && !json["insertRows"].is_null())
        for (const auto &entry : fields::requireArray(json, "insertRows")) {
            fields::requireObject(entry, "a row to insert");
            op.insertRows.emplace_back(fields::requireNonNegative(entry, "rowIndex"),
                                       fields::requireStringList(entry, "values"));
        }

    // The fields each type needs.
    const auto needSheet = [&] {
        if (op.sheetId <= 0)
            throw ApiError::validation(op.type + " needs a sheetId");
    };
    const auto needColumn = [&] {
        if (!op.columnIndex)
            throw ApiError::validation(op.type + " needs a columnIndex");
    };
    if (op.type == "CREATE_SHEET") {
        if (!op.sheetName || op.sheetName->empty())
            throw ApiError::validation("CREATE_SHEET needs a sheetName");
    } else if (op.type == "APPEND_ROWS") {
        if (!op.rows)
            throw ApiError::validation("APPEND_ROWS needs rows");
        // The sheet may be given by name instead. An id wins when both are there, and BatchRun
        // looks the name up only when the operation runs.
        if (op.sheetId <= 0 && (!op.sheetName || op.sheetName->empty()))
            throw ApiError::validation("APPEND_ROWS needs a sheetId or a sheetName");
    } else if (op.type == "UPDATE_ROW") {
        needSheet();
        if (!op.rowIndex || !op.values)
            throw ApiError::validation("UPDATE_ROW needs a rowIndex and values");
    } else if (op.type == "DELETE_ROWS") {
        if (!json.contains("deleteRows"))
            throw ApiError::validation("DELETE_ROWS needs deleteRows");
    } else if (op.type == "INSERT_ROWS") {
        needSheet();
        if (!json.contains("insertRows"))
            throw ApiError::validation("INSERT_ROWS needs insertRows");
    } else if (op.type == "INSERT_COLUMN" || op.type == "DELETE_COLUMN") {
        needSheet();
        needColumn();
    } else if (op.type == "MOVE_COLUMN") {
        needSheet();
        needColumn();
        // A missing direction is refused as well, since an empty optional equals neither word.
        if (op.direction != "left" && op.direction != "right")
            throw ApiError::validation("MOVE_COLUMN needs the direction \"left\" or \"right\"");
        // transformColumns computes column - 1 in an unsigned type, so column 0 would wrap to a
        // huge index.
        if (op.direction == "left" && *op.columnIndex == 0)
            throw ApiError::validation("The first column cannot move left");
    } else {
        needSheet();
    }
    return op;
}

// Sheet ids and spreadsheet ids the body names, read without judging its shape, so that 404
// and 403 come before 400 as for every other write.
struct References {
    // The first operation that names a target sets one of these two. Both are set only when that
    // one operation names both, and batchUpdate then goes by the sheet.
    std::optional<std::int64_t> firstSpreadsheetId;
    std::optional<std::int64_t> firstSheetId;
    std::set<std::int64_t> sheetIds;
};

References scanReferences(const Json &operations)
{
    References refs;
    const auto integer = [](const Json &object, const char *key) -> std::optional<std::int64_t> {
        if (!object.is_object())
            return std::nullopt;
        const auto it = object.find(key);
        if (it == object.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0)
            return std::nullopt;
        return it->get<std::int64_t>();
    };
    for (const auto &op : operations) {
        // Taken once per operation, before either id is stored. If the first operation has sheetId
        // 7 and the second has spreadsheetId 3 and sheetId 9, the result is firstSheetId 7, no
        // firstSpreadsheetId, and sheetIds {7, 9}.
        const bool undecided = !refs.firstSpreadsheetId && !refs.firstSheetId;
        if (auto spreadsheetId = integer(op, "spreadsheetId"); spreadsheetId && undecided)
            refs.firstSpreadsheetId = spreadsheetId;
        if (auto sheetId = integer(op, "sheetId"); sheetId && *sheetId != 0) {
            refs.sheetIds.insert(*sheetId);
            if (undecided)
                refs.firstSheetId = sheetId;
        }
        if (!op.is_object() || !op.contains("deleteRows") || !op["deleteRows"].is_array())
            continue;
        for (const auto &entry : op["deleteRows"])
            if (auto sheetId = integer(entry, "sheetId")) {
                refs.sheetIds.insert(*sheetId);
                if (!refs.firstSpreadsheetId && !refs.firstSheetId)
                    refs.firstSheetId = sheetId;
            }
    }
    return refs;
}

// Applies the operations in order through one SheetEdits. The caller must hold a write
// transaction, call finish once after the last apply, and commit itself. The request context and
// the rows are kept by reference and must outlive the run.
class BatchRun {
public:
    BatchRun(RequestContext &ctx, std::int64_t spreadsheetId, const CompactRows &rows)
        : m_ctx(ctx)
        , m_db(ctx.db())
        , m_spreadsheetId(spreadsheetId)
        , m_rows(rows)
        , m_edits(ctx.db(), ctx.service.clock, ctx.service.config)
    {
    }

    void apply(const BatchOperation &op)
    {
        const auto &config = m_ctx.service.config;
        if (op.type == "CREATE_SHEET") {
            // Rights were checked only for the target the batch names first, so a later operation
            // must not name another spreadsheet.
            if (op.spreadsheetId && *op.spreadsheetId != m_spreadsheetId)
                throw ApiError::validation("CREATE_SHEET names another spreadsheet");
            m_edits.create(m_spreadsheetId, *op.sheetName);
        } else if (op.type == "CLEAR_SHEET") {
            m_edits.replaceAll(sheetById(op.sheetId).id, {});
        } else if (op.type == "DELETE_SHEET") {
            const auto sheet = sheetById(op.sheetId);
            if (sheet.name == kMetadataSheetName)
                throw ApiError::badRequest("METADATA_SHEET_PROTECTED", "The structure sheet cannot be deleted");
            m_edits.remove(sheet.id);
        } else if (op.type == "APPEND_ROWS") {
            const auto [begin, end] = *op.rows;
            sheets::validateRows(config, m_rows, begin, end);
            const auto sheet = op.sheetId > 0 ? sheetById(op.sheetId) : sheetByName(*op.sheetName);
            // One row at a time out of the compact form: the whole never exists as strings.
            m_edits.append(sheet.id, end - begin, [this, begin = begin](std::size_t i, Row &scratch) -> const Row & {
                // i counts from 0 within this operation, while the span points into the rows of
                // the whole batch: with begin 100 and end 103, i = 2 reads row 102.
                m_rows.copyRow(begin + i, scratch);
                return scratch;
            });
        } else if (op.type == "INSERT_ROWS") {
            const auto id = sheetById(op.sheetId).id;
            m_edits.touch(id);
            m_edits.insertRows(id, op.insertRows);
        } else if (op.type == "UPDATE_ROW") {
            sheets::validateRows(config, {*op.values});
            m_edits.updateRow(sheetById(op.sheetId).id, *op.rowIndex, *op.values);
        } else if (op.type == "DELETE_ROWS") {
            // Grouping gives each sheet one call, and the set drops repeated rows: (7, 5), (7, 2),
            // (7, 5) becomes {2, 5} for sheet 7.
            std::map<std::int64_t, std::set<std::int64_t>> bySheet;
            for (const auto &[sheetId, row] : op.deleteRows)
                bySheet[sheetId].insert(row);
            for (const auto &[sheetId, rows] : bySheet)
                m_edits.deleteRows(sheetById(sheetId).id, rows);
        } else {
            transformColumns(op);
        }
    }

    // Versions, revisions and change logs of everything the batch changed.
    void finish()
    {
        m_edits.finish();
        spreadsheets::touchSpreadsheet(m_db, m_ctx.service.clock, m_spreadsheetId);
    }

private:
    // A sheet of another spreadsheet gets the same 404 as a missing one. Asked again for each
    // operation, as an earlier one may have removed the sheet since batchUpdate checked it.
    SheetInfo sheetById(std::int64_t id)
    {
        auto sheet = sheets::find(m_db, id);
        if (!sheet || sheet->spreadsheetId != m_spreadsheetId)
            throw ApiError::notFound("Sheet");
        return *sheet;
    }

    SheetInfo sheetByName(const std::string &name)
    {
        auto sheet = sheets::findByName(m_db, m_spreadsheetId, name);
        if (!sheet)
            throw ApiError::notFound("Sheet");
        return *sheet;
    }

    // Reads the whole sheet, changes each row in memory and writes all rows back. Rows may differ
    // in length, so INSERT_COLUMN and MOVE_COLUMN pad short ones first, and DELETE_COLUMN leaves
    // alone rows that end before the column.
    void transformColumns(const BatchOperation &op)
    {
        const auto id = sheetById(op.sheetId).id;
        const auto column = static_cast<std::size_t>(*op.columnIndex);
        // The widest row the operation makes, judged from its numbers before any row is read.
        const auto maxColumns = static_cast<std::size_t>(m_ctx.service.config.maxColumnsPerRow);
        // With a limit of 100, inserting at 99 makes 100 cells and passes, while 100 is refused.
        // Without this a huge index would make the resize below ask for that many cells in every
        // row.
        if (op.type != "DELETE_COLUMN" && column >= maxColumns)
            throw ApiError::validation("A row holds at most " + std::to_string(maxColumns) + " cells");
        // Moving right touches column + 1: with a limit of 100, column 98 ends at 99 and passes,
        // while column 99 would need a 101st cell.
        if (op.type == "MOVE_COLUMN" && *op.direction == "right" && column + 1 >= maxColumns)
            throw ApiError::validation("A row holds at most " + std::to_string(maxColumns) + " cells");
        auto rows = sheets::readAll(m_db, id);
        if (op.type == "INSERT_COLUMN") {
            // Value r goes into row r. Rows past the end of the list get an empty cell, and no
            // rows are added for values left over.
            const auto &values = op.values ? *op.values : std::vector<std::string>{};
            for (std::size_t r = 0; r < rows.size(); ++r) {
                auto &row = rows[r];
                // Inserting "x" at column 3 into a row holding just "a" first pads it to three
                // cells, giving "a", "", "", "x".
                if (row.size() < column)
                    row.resize(column);
                row.insert(row.begin() + static_cast<std::ptrdiff_t>(column), r < values.size() ? values[r] : "");
            }
            // The check above knew only the column. A row already at the limit is one cell too
            // wide after the insert and is refused here, before the sheet is written back.
            sheets::validateRows(m_ctx.service.config, rows);
        } else if (op.type == "DELETE_COLUMN") {
            for (auto &row : rows)
                if (row.size() > column)
                    row.erase(row.begin() + static_cast<std::ptrdiff_t>(column));
        } else { // MOVE_COLUMN
            const auto target = *op.direction == "left" ? column - 1 : column + 1;
            for (auto &row : rows) {
                // Both cells must exist for the swap. Moving column 0 to the right in a row
                // holding just "a" pads it to two cells and leaves "", "a".
                if (row.size() < std::max(column, target) + 1)
                    row.resize(std::max(column, target) + 1);
                std::swap(row[column], row[target]);
            }
            sheets::validateRows(m_ctx.service.config, rows);
        }
        m_edits.replaceAll(id, rows);
    }

    RequestContext &m_ctx;
    Database &m_db;
    std::int64_t m_spreadsheetId;
    const CompactRows &m_rows;
    SheetEdits m_edits;
};

// Whether an operation writes the structure sheet (by name or by the id it has now).
bool writesMetadata(const BatchOperation &op, std::optional<std::int64_t> metadataSheetId)
{
    // The name counts only where it selects the sheet: for CREATE_SHEET, or without an id.
    // APPEND_ROWS with an id ignores its name, so that case is judged by the id below.
    if (op.sheetName == kMetadataSheetName && (op.type == "CREATE_SHEET" || op.sheetId <= 0))
        return true;
    if (metadataSheetId && op.sheetId == *metadataSheetId)
        return true;
    for (const auto &[sheetId, row] : op.deleteRows)
        if (metadataSheetId && sheetId == *metadataSheetId)
            return true;
    return false;
}

// The body as jsonBody gives it, the rows of a usual body read straight from its bytes.
BatchBody readBody(RequestContext &ctx)
{
    const auto text = ctx.jsonBodyText();
    if (auto read = readBatchBody(text))
        return std::move(*read);
    // Any other shape, and every malformed body, judged by the library as before.
    auto json = fields::parse(text);
    fields::requireObject(json);
    fields::requireArray(json, "operations");
    BatchBody body;
    body.operations = std::move(json["operations"]);
    // Every span starts empty, so parseOperation takes the rows from the JSON. The size must
    // match, since it indexes by operation.
    body.rowsOf.resize(body.operations.size());
    return body;
}

// Parses the whole batch, checks it on a snapshot, checks again under the write lock, then applies
// it. A failure at any of these steps throws before the commit, so no part of the batch is kept.
void batchUpdate(RequestContext &ctx)
{
    const auto &user = ctx.user();
    auto body = readBody(ctx);
    const auto &operations = body.operations;
    if (operations.empty()) {
        ctx.sendJson(200, Json{{"message", "Batch update executed successfully"}});
        return;
    }
    if (static_cast<std::int64_t>(operations.size()) > ctx.service.config.maxBatchOperations)
        throw ApiError::validation("Too many operations in one batch");
    std::vector<BatchOperation> parsed;
    // Held back so that a missing sheet or missing rights are reported first. Parsing stops at the
    // first fault, so parsed may be incomplete, but check throws this error before parsed is used.
    std::optional<ApiError> shapeError;
    try {
        for (std::size_t i = 0; i < operations.size(); ++i)
            parsed.push_back(parseOperation(operations[i], body, i));
    } catch (const ApiError &error) {
        shapeError = error;
    }
    const auto refs = scanReferences(operations);

    // Target, rights, referenced sheets, shape, checksum, in the order the application expects.
    const auto check = [&] {
        auto &db = ctx.db();
        std::int64_t spreadsheetId = 0;
        if (refs.firstSheetId) {
            const auto sheet = sheets::find(db, *refs.firstSheetId);
            if (!sheet)
                throw ApiError::notFound("Sheet");
            spreadsheetId = sheet->spreadsheetId;
        } else if (refs.firstSpreadsheetId) {
            spreadsheetId = *refs.firstSpreadsheetId;
        } else {
            throw shapeError.value_or(ApiError::validation("The batch names no spreadsheet or sheet"));
        }
        requireAccess(db, spreadsheetId, user, Need::Admin);
        for (auto sheetId : refs.sheetIds) {
            const auto sheet = sheets::find(db, sheetId);
            if (!sheet || sheet->spreadsheetId != spreadsheetId)
                throw ApiError::notFound("Sheet");
        }
        if (shapeError)
            throw *shapeError;
        spreadsheets::requireFreshChecksum(ctx, spreadsheetId);
        return spreadsheetId;
    };
    // The first run refuses bad requests without taking the write lock. Sheets, rights and
    // checksum may change before the lock is held, so the second run decides, and its spreadsheet
    // id is the one used.
    precheckOnSnapshot(ctx, check);
    auto transaction = ctx.writeTransaction();
    auto &db = ctx.db();
    const auto spreadsheetId = check();

    const auto metadataSheet = sheets::findByName(db, spreadsheetId, kMetadataSheetName);
    bool metadataBatch = false;
    for (const auto &op : parsed)
        metadataBatch = metadataBatch || writesMetadata(op, metadataSheet ? std::optional(metadataSheet->id) : std::nullopt);
    const auto appVersion = trim(ctx.header("X-App-Version"));
    const auto &minimum = ctx.service.config.minAppVersion;
    // The version rule binds only batches that write the structure sheet. A request without the
    // header, or an empty configured minimum, skips it.
    if (metadataBatch && !appVersion.empty() && !minimum.empty() && compareVersions(appVersion, minimum) < 0)
        throw ApiError::badRequest("VERSION_TOO_OLD", "This application version is too old for this service");
    if (const auto batchCheck = trim(ctx.header("Tabulon-batch-check")); !batchCheck.empty()) {
        // The header is optional. When sent, it must be the hex SHA-256 of the bearer token
        // followed by batchCheckWord, in upper or lower case.
        const auto expected = sha256Hex(*ctx.bearerToken() + ctx.service.config.batchCheckWord);
        if (!constantTimeEquals(asciiLower(batchCheck), expected))
            throw ApiError::badRequest("INVALID_BATCH_CHECK", "The batch check does not match");
    }

    BatchRun run(ctx, spreadsheetId, body.rows);
    for (const auto &op : parsed)
        run.apply(op);
    run.finish();
    // Keeps the version of the application that last wrote the structure sheet, in the same
    // transaction as its changes.
    if (metadataBatch && !appVersion.empty())
        db.prepare("UPDATE spreadsheets SET app_version = ? WHERE id = ?").bind(1, appVersion).bind(2, spreadsheetId).run();
    transaction.commit();
    ctx.sendJson(200, Json{{"message", "Batch update executed successfully"}});
}

} // namespace

void registerBatchEndpoints(Router &router)
{
    router.add("POST", "/v1/sheets/batchUpdate", batchUpdate, {BodyKind::Json});
}

} // namespace tabulon::service
