/*
 * Builds the requests for deleting a sheet and for appending, updating and deleting rows, and
 * turns the records they exchange to and from JSON. Each service method assembles its path and
 * body first, then hands the request to a helper in answers with the accepted statuses and what to
 * do with an error's body. The row changes go through checksummedRequest, while deleteSheet sends
 * neither body nor checksum. The account is the only state, shared by the calls.
 */
#include "store/back/impl/cloud/helper/sheet_service.h"

#include "store/back/impl/cloud/helper/service_answers.h"

namespace tabulon {

namespace {

// The rest is appended as it stands, so it must bring its own leading slash: sheet 7 with
// "/rows/3" gives "sheets/7/rows/3".
QString sheetPathOfSheetService(qint64 sheetId, const QString &rest = {})
{
    return QStringLiteral("sheets/") + QString::number(sheetId) + rest;
}

// The checksum is the caller's: it is sent as given and not computed from the body here.
ServiceRequest checksummedRequest(const char *method, QString path, const Json &body, const QString &checksum)
{
    ServiceRequest request(method, std::move(path));
    request.jsonBody(body);
    request.header(QByteArrayLiteral("Tabulon-Data-Checksum"), checksum.toUtf8());
    return request;
}

} // namespace

namespace detail {

Json rowsToJson(const QList<QStringList> &rows)
{
    // Starting from an array makes an empty list of rows come out as [], where a default Json
    // would be null. The rows keep their order.
    Json list = Json::array();
    for (const QStringList &row : rows)
        list.push_back(json::fromStringList(row));
    return list;
}

} // namespace detail

RowDeleteInfo RowDeleteInfo::fromJson(const Json &json)
{
    return RowDeleteInfo(json::requireInt(json, "sheetId"), json::requireInt(json, "rowIndex"));
}

Json RowDeleteInfo::toJson() const
{
    Json json = Json::object();
    json["sheetId"] = sheetId;
    json["rowIndex"] = rowIndex;
    return json;
}

// All three keys are required, so one malformed entry makes the reading of the whole deletion
// result fail.
RowDeletionError RowDeletionError::fromJson(const Json &json)
{
    RowDeletionError error;
    error.sheetId = json::requireInt(json, "sheetId");
    error.rowIndex = json::requireInt(json, "rowIndex");
    error.error = json::requireString(json, "error");
    return error;
}

RowDeletionResult RowDeletionResult::fromJson(const Json &json)
{
    RowDeletionResult result;
    result.totalRequested = json::requireInt(json, "totalRequested");
    result.successfullyDeleted = json::requireInt(json, "successfullyDeleted");
    // The two counts are required but the list of errors is not: without it the result keeps its
    // empty list.
    if (const Json *errors = json::optionalArray(json, "errors"))
        result.errors = answers::listOf<RowDeletionError>(*errors, "errors");
    return result;
}

SheetContentService::SheetContentService(std::shared_ptr<CloudAccount> account)
    : m_account(std::move(account))
{
}

QCoro::Task<> SheetContentService::deleteSheet(qint64 sheetId) const
{
    ServiceRequest request("DELETE", sheetPathOfSheetService(sheetId));
    request.jsonContentType();
    return answers::nothing(m_account, std::move(request), {200, 204}, ErrorBody::dropped);
}

QCoro::Task<QString> SheetContentService::appendMultipleRows(qint64 sheetId, QList<QStringList> rows,
                                                            QString checksum) const
{
    Json body = Json::object();
    body["rows"] = detail::rowsToJson(rows);
    return answers::message(m_account,
                            checksummedRequest("POST", sheetPathOfSheetService(sheetId, QStringLiteral("/rows/multiple")), body,
                                               checksum),
                            {200}, ErrorBody::kept, QStringLiteral("Multiple rows appended successfully"));
}

QCoro::Task<QString> SheetContentService::updateRow(qint64 sheetId, qint64 rowIndex, QStringList values,
                                                   QString checksum) const
{
    Json body = Json::object();
    body["values"] = json::fromStringList(values);
    // The row's position travels only in the path; the body holds nothing but the new values.
    const QString path = sheetPathOfSheetService(sheetId, QStringLiteral("/rows/") + QString::number(rowIndex));
    // The service's refusal (a cell past its size, a row past its cells) says what is wrong.
    return answers::message(m_account, checksummedRequest("PUT", path, body, checksum), {200}, ErrorBody::kept,
                            QStringLiteral("Row updated successfully"));
}

QCoro::Task<RowDeletionResult> SheetContentService::deleteMultipleRows(QList<RowDeleteInfo> rows,
                                                                      QString checksum) const
{
    Json list = Json::array();
    // Each entry carries its own sheetId, which is why the path below names no sheet and one call
    // can delete rows of several sheets.
    for (const RowDeleteInfo &row : rows)
        list.push_back(row.toJson());
    Json body = Json::object();
    body["rows"] = std::move(list);
    return answers::record<RowDeletionResult>(
        m_account, checksummedRequest("DELETE", QStringLiteral("sheets/rows/multiple"), body, checksum), {200},
        ErrorBody::kept);
}

} // namespace tabulon
