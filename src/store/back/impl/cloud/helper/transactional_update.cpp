/*
 * Gathers several sheet changes into one POST to sheets/batchUpdate and gives back the answer's
 * message. The static makers of BatchOperation fill only the fields their type needs, and toJson
 * writes those that are set. TransactionalUpdate::execute turns the list into a request, on the
 * calling thread or on a worker depending on the number of rows, and send then adds the account's
 * token and reads the answer.
 */
#include "store/back/impl/cloud/helper/transactional_update.h"

#include "model/store_exceptions.h"
#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/helper/service_answers.h"
#include "store/back/impl/cloud/helper/service_settings.h"

#include "utils/worker.h"

#include <QCryptographicHash>

namespace tabulon {

namespace {

// Compared with the rows of all operations together: 1999 are written on the calling thread, 2000
// on a worker.
constexpr qsizetype kRowsWrittenOnAWorker = 2000;

// Parameters are taken by value because the coroutine outlives the call that started it. A null
// account fails with NoTokenException when the task is awaited, before anything is sent.
QCoro::Task<QString> send(std::shared_ptr<CloudAccount> account, ServiceRequest request, bool batchCheck)
{
    if (!account)
        throw NoTokenException();
    const QString token = co_await account->token();
    // The check value is derived from the very token sent as bearer below; both must come from the
    // same read of the account.
    if (batchCheck)
        request.header(QByteArrayLiteral("Tabulon-batch-check"),
                       TransactionalUpdate::batchCheckValue(token, ServiceSettings::batchCheckWord()).toLatin1());
    request.bearer(token);
    const ServiceAnswer answer = co_await ServiceCall::send(std::move(request));
    if (answer.status != 200)
        throw BackStoreHttpException(answer.status, QString::fromUtf8(answer.body)).withRequestToken(token);
    const Json json = answers::objectOf(answer.body);
    co_return json::optionalString(json, "message").value_or(QStringLiteral("Batch update executed successfully"));
}

// The token is asked for only after the worker has finished, so the time spent writing the rows
// does not age it. The build owns its data, as it runs away from the caller's thread.
template <typename Build>
QCoro::Task<QString> sendBuiltOnWorker(std::shared_ptr<CloudAccount> account, Build build, bool batchCheck)
{
    ServiceRequest request = co_await onWorker(std::move(build));
    co_return co_await send(std::move(account), std::move(request), batchCheck);
}

} // namespace

Json RowInsertInfo::toJson() const
{
    Json json = Json::object();
    json["rowIndex"] = rowIndex;
    json["values"] = json::fromStringList(values);
    return json;
}

// The sheet has no identifier yet, so sheetId is 0 and the spreadsheet and name say where it goes.
BatchOperation BatchOperation::createSheet(QString sheetName, qint64 spreadsheetId)
{
    BatchOperation operation(QStringLiteral("CREATE_SHEET"), 0);
    operation.spreadsheetId = spreadsheetId;
    operation.sheetName = std::move(sheetName);
    return operation;
}

BatchOperation BatchOperation::clearSheet(qint64 sheetId)
{
    return BatchOperation(QStringLiteral("CLEAR_SHEET"), sheetId);
}

BatchOperation BatchOperation::deleteSheet(qint64 sheetId)
{
    return BatchOperation(QStringLiteral("DELETE_SHEET"), sheetId);
}

BatchOperation BatchOperation::appendRows(QList<QStringList> rows, qint64 sheetId)
{
    BatchOperation operation(QStringLiteral("APPEND_ROWS"), sheetId);
    operation.rows = std::move(rows);
    return operation;
}

// Same type as appendRows, but the sheet is found by name and sheetId stays 0.
BatchOperation BatchOperation::appendRowsByName(QList<QStringList> rows, QString sheetName)
{
    BatchOperation operation(QStringLiteral("APPEND_ROWS"), 0);
    operation.rows = std::move(rows);
    operation.sheetName = std::move(sheetName);
    return operation;
}

BatchOperation BatchOperation::insertRows(QList<RowInsertInfo> rowInserts, qint64 sheetId)
{
    BatchOperation operation(QStringLiteral("INSERT_ROWS"), sheetId);
    operation.rowInserts = std::move(rowInserts);
    return operation;
}

BatchOperation BatchOperation::updateRow(qint64 rowIndex, qint64 sheetId, QStringList values)
{
    BatchOperation operation(QStringLiteral("UPDATE_ROW"), sheetId);
    operation.rowIndex = rowIndex;
    operation.values = std::move(values);
    return operation;
}

// The sheetId of 0 is a filler here: each row to delete names its own sheet.
BatchOperation BatchOperation::deleteMultipleRows(QList<RowDeleteInfo> rows)
{
    BatchOperation operation(QStringLiteral("DELETE_ROWS"), 0);
    operation.deleteRows = std::move(rows);
    return operation;
}

BatchOperation BatchOperation::insertColumn(qint64 columnIndex, qint64 sheetId, QStringList values)
{
    BatchOperation operation(QStringLiteral("INSERT_COLUMN"), sheetId);
    operation.columnIndex = columnIndex;
    operation.values = std::move(values);
    return operation;
}

BatchOperation BatchOperation::deleteColumn(qint64 columnIndex, qint64 sheetId)
{
    BatchOperation operation(QStringLiteral("DELETE_COLUMN"), sheetId);
    operation.columnIndex = columnIndex;
    return operation;
}

BatchOperation BatchOperation::moveColumn(qint64 columnIndex, QString direction, qint64 sheetId)
{
    BatchOperation operation(QStringLiteral("MOVE_COLUMN"), sheetId);
    operation.columnIndex = columnIndex;
    operation.direction = std::move(direction);
    return operation;
}

// The type and sheetId are written every time, the rest only when set. The tests ask whether a
// value is present, not what it is: column index 0 is written, and a list that is set but empty
// becomes [].
Json BatchOperation::toJson() const
{
    Json json = Json::object();
    json["type"] = type.toStdString();
    json["sheetId"] = sheetId;
    if (columnIndex)
        json["columnIndex"] = *columnIndex;
    if (rowIndex)
        json["rowIndex"] = *rowIndex;
    if (values)
        json["values"] = json::fromStringList(*values);
    if (rows)
        json["rows"] = detail::rowsToJson(*rows);
    if (direction)
        json["direction"] = direction->toStdString();
    if (spreadsheetId)
        json["spreadsheetId"] = *spreadsheetId;
    if (sheetName)
        json["sheetName"] = sheetName->toStdString();
    if (deleteRows) {
        Json list = Json::array();
        for (const RowDeleteInfo &row : *deleteRows)
            list.push_back(row.toJson());
        json["deleteRows"] = std::move(list);
    }
    if (rowInserts) {
        Json list = Json::array();
        for (const RowInsertInfo &row : *rowInserts)
            list.push_back(row.toJson());
        // The key differs from the field's name: rowInserts goes out as "insertRows".
        json["insertRows"] = std::move(list);
    }
    return json;
}

TransactionalUpdate::TransactionalUpdate(std::shared_ptr<CloudAccount> account, bool batchCheck)
    : m_account(std::move(account))
    , m_batchCheck(batchCheck)
{
}

QCoro::Task<QString> TransactionalUpdate::execute(QList<BatchOperation> operations, QString dataChecksum,
                                                  std::optional<QString> appVersion) const
{
    // Only appended rows are counted; the entries of rowInserts do not move a batch to the worker.
    qsizetype rows = 0;
    for (const BatchOperation &operation : operations)
        rows += operation.rows ? operation.rows->size() : 0;
    // Captures values and not the object, so the build can run on another thread and after this
    // TransactionalUpdate is gone.
    auto build = [operations = std::move(operations), dataChecksum = std::move(dataChecksum),
                  appVersion = std::move(appVersion)] {
        // The rows are written straight into the text, not as a JSON value per cell.
        Json list = Json::array();
        // Points into the captured operations, which stay in place until the text has been written
        // below. Its order must match the placeholder numbers.
        QList<const QList<QStringList> *> rows;
        for (const BatchOperation &operation : operations) {
            if (!operation.rows || operation.rows->isEmpty()) {
                list.push_back(operation.toJson());
                continue;
            }
            // An empty list rather than none keeps the "rows" key in its usual place, ready to be
            // overwritten by the placeholder.
            BatchOperation withoutRows = operation;
            withoutRows.rows = QList<QStringList>();
            Json json = withoutRows.toJson();
            // The number is the list's position in rows, taken before the append. With operations
            // of 3 rows, no rows and 5 rows, the first gets placeholder 0, the second is written
            // whole, and the third gets placeholder 1.
            json["rows"] = json::placeholder(int(rows.size())).toStdString();
            rows.append(&*operation.rows);
            list.push_back(std::move(json));
        }
        Json body = Json::object();
        body["operations"] = std::move(list);
        ServiceRequest request("POST", QStringLiteral("sheets/batchUpdate"));
        // Puts each list of rows where its placeholder stands, so this must come after the loop
        // has collected them all.
        request.jsonText(json::dumpUtf8WithRows(body, rows));
        request.header(QByteArrayLiteral("Tabulon-Data-Checksum"), dataChecksum.toUtf8());
        if (appVersion)
            request.header(QByteArrayLiteral("X-App-Version"), appVersion->toUtf8());
        return request;
    };
    // Thousands of rows take the window's thread for long: a worker writes them. A small batch
    // is written at once, so that batches leave in the order they were made.
    if (rows < kRowsWrittenOnAWorker)
        return send(m_account, build(), m_batchCheck);
    return sendBuiltOnWorker(m_account, std::move(build), m_batchCheck);
}

// Token and word are joined with nothing between them, token first, and hashed as UTF-8. The
// result is 64 lowercase hex digits, so send's toLatin1 loses nothing.
QString TransactionalUpdate::batchCheckValue(const QString &token, const QString &word)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((token + word).toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace tabulon
