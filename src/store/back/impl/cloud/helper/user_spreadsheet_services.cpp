#include "store/back/impl/cloud/helper/user_spreadsheet_services.h"

#include "store/back/impl/cloud/helper/service_answers.h"
#include "store/back/impl/cloud/helper/url_service.h"

namespace tabulon {

namespace {

QString spreadsheetPath(qint64 id, const QString &rest = {})
{
    return QStringLiteral("spreadsheets/") + QString::number(id) + rest;
}

QString versionPath(qint64 id, qint64 versionId, const QString &rest = {})
{
    return spreadsheetPath(id, QStringLiteral("/versions/") + QString::number(versionId) + rest);
}

// "newName" when the name is not empty, "copyPermissions=true" when asked.
QString copyPath(const QString &path, bool copyPermissions, const QString &newName)
{
    QList<QPair<QString, QString>> query;
    if (!newName.isEmpty())
        query.append({QStringLiteral("newName"), newName});
    if (copyPermissions)
        query.append({QStringLiteral("copyPermissions"), QStringLiteral("true")});
    return UrlService::withQuery(path, query);
}

QString filteredPath(const QString &path, const std::optional<QString> &filter)
{
    if (!filter || filter->isEmpty())
        return path;
    return UrlService::withQuery(path, {{QStringLiteral("filter"), *filter}});
}

ServiceRequest jsonRequest(const char *method, QString path)
{
    ServiceRequest request(method, std::move(path));
    request.jsonContentType();
    return request;
}

Json dateOrNull(const std::optional<DateTime> &date)
{
    return date ? Json(date->toIso8601String().toStdString()) : Json(nullptr);
}

Json nameDescriptionLanguage(const QString &name, const QString &description, const QString &language)
{
    Json body = Json::object();
    body["name"] = name.toStdString();
    body["description"] = description.toStdString();
    body["language"] = language.toStdString();
    return body;
}

} // namespace

SheetSummaryDTO SheetSummaryDTO::fromJson(const Json &json)
{
    SheetSummaryDTO sheet;
    sheet.id = json::requireInt(json, "id");
    sheet.name = json::requireString(json, "name");
    json::requireInt(json, "orderIndex");
    sheet.updatedAt = answers::optionalUtcDate(json, "updatedAt");
    return sheet;
}

SpreadsheetDTO SpreadsheetDTO::fromJson(const Json &json)
{
    SpreadsheetDTO dto;
    dto.id = json::requireInt(json, "id");
    dto.name = json::requireString(json, "name");
    dto.description = json::optionalString(json, "description");
    dto.language = json::optionalString(json, "language");
    json::requireString(json, "ownerUsername");
    dto.ownerUserMail = json::requireString(json, "ownerUserMail");
    dto.createdAt = answers::optionalUtcDate(json, "createdAt");
    dto.updatedAt = answers::optionalUtcDate(json, "updatedAt");
    if (const Json *sheets = json::optionalArray(json, "sheets"))
        dto.sheets = answers::listOf<SheetSummaryDTO>(*sheets, "sheets");
    dto.userPermission = json::optionalString(json, "userPermission");
    dto.isPublic = json::optionalBool(json, "isPublic").value_or(false);
    dto.appVersion = json::optionalString(json, "appVersion");
    return dto;
}

SpreadsheetVersionDTO SpreadsheetVersionDTO::fromJson(const Json &json)
{
    SpreadsheetVersionDTO version;
    version.id = json::requireInt(json, "id");
    version.versionName = json::optionalString(json, "versionName").value_or(QString());
    version.createdAt = answers::optionalUtcDate(json, "createdAt");
    version.sheetCount = json::optionalInt(json, "sheetCount").value_or(0);
    return version;
}

Json SpreadsheetVersionDTO::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["versionName"] = versionName.toStdString();
    json["createdAt"] = dateOrNull(createdAt);
    json["sheetCount"] = sheetCount;
    return json;
}

QString permissionTypeName(PermissionType type)
{
    switch (type) {
    case PermissionType::edit:
        return QStringLiteral("edit");
    case PermissionType::admin:
        return QStringLiteral("admin");
    case PermissionType::view:
        break;
    }
    return QStringLiteral("view");
}

PermissionType permissionTypeFromName(const QString &name)
{
    for (const auto type : {PermissionType::view, PermissionType::edit, PermissionType::admin})
        if (name.compare(permissionTypeName(type), Qt::CaseInsensitive) == 0)
            return type;
    return PermissionType::view;
}

SpreadsheetPermissionDTO SpreadsheetPermissionDTO::fromJson(const Json &json)
{
    SpreadsheetPermissionDTO permission;
    permission.id = json::requireInt(json, "id");
    permission.username = json::requireString(json, "username");
    permission.email = json::requireString(json, "email");
    // The match never fails: a value of another kind reads as view too.
    if (const auto it = json.find("permissionType"); it != json.end() && it->is_string())
        permission.permissionType = permissionTypeFromName(json::toQString(it->get_ref<const std::string &>()));
    return permission;
}

Json SpreadsheetPermissionDTO::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["username"] = username.toStdString();
    json["email"] = email.toStdString();
    json["permissionType"] = permissionTypeName(permissionType).toStdString();
    return json;
}

UserSpreadsheetsService::UserSpreadsheetsService(std::shared_ptr<CloudAccount> account)
    : m_account(std::move(account))
{
}

QCoro::Task<QList<SpreadsheetDTO>> UserSpreadsheetsService::getUserSpreadsheets(std::optional<QString> filter) const
{
    return answers::list<SpreadsheetDTO>(
        m_account, jsonRequest("GET", filteredPath(QStringLiteral("spreadsheets"), filter)), {200}, ErrorBody::dropped);
}

QCoro::Task<QList<SpreadsheetDTO>> UserSpreadsheetsService::getPublicSpreadsheets(std::optional<QString> filter) const
{
    return answers::list<SpreadsheetDTO>(
        m_account, jsonRequest("GET", filteredPath(QStringLiteral("spreadsheets/public"), filter)), {200},
        ErrorBody::kept);
}

QCoro::Task<SpreadsheetDTO> UserSpreadsheetsService::getSpreadsheetById(qint64 id) const
{
    return answers::record<SpreadsheetDTO>(m_account, jsonRequest("GET", spreadsheetPath(id)), {200},
                                           ErrorBody::dropped);
}

QCoro::Task<SpreadsheetDTO> UserSpreadsheetsService::createSpreadsheet(QString description, QString language,
                                                                       QString name) const
{
    ServiceRequest request("POST", QStringLiteral("spreadsheets"));
    request.jsonBody(nameDescriptionLanguage(name, description, language));
    return answers::record<SpreadsheetDTO>(m_account, std::move(request), {201}, ErrorBody::kept);
}

QCoro::Task<SpreadsheetDTO> UserSpreadsheetsService::copySpreadsheet(qint64 id, bool copyPermissions,
                                                                     QString newName) const
{
    const QString path = copyPath(spreadsheetPath(id, QStringLiteral("/copy")), copyPermissions, newName);
    return answers::record<SpreadsheetDTO>(m_account, jsonRequest("POST", path), {201}, ErrorBody::kept);
}

QCoro::Task<SpreadsheetDTO> UserSpreadsheetsService::updateSpreadsheet(QString description, QString language,
                                                                       QString name,
                                                                       std::optional<QString> newOwnerMail,
                                                                       qint64 id) const
{
    Json body = nameDescriptionLanguage(name, description, language);
    if (newOwnerMail)
        body["newOwnerMail"] = newOwnerMail->toStdString();
    ServiceRequest request("PUT", spreadsheetPath(id));
    request.jsonBody(body);
    return answers::record<SpreadsheetDTO>(m_account, std::move(request), {200}, ErrorBody::kept);
}

QCoro::Task<> UserSpreadsheetsService::deleteSpreadsheet(qint64 id) const
{
    return answers::nothing(m_account, ServiceRequest("DELETE", spreadsheetPath(id)), {204}, ErrorBody::kept);
}

QCoro::Task<SpreadsheetDTO> UserSpreadsheetsService::setPublicAccess(bool isPublic, qint64 id) const
{
    const QString path = UrlService::withQuery(
        spreadsheetPath(id, QStringLiteral("/public")),
        {{QStringLiteral("isPublic"), isPublic ? QStringLiteral("true") : QStringLiteral("false")}});
    return answers::record<SpreadsheetDTO>(m_account, jsonRequest("PUT", path), {200}, ErrorBody::kept);
}

QCoro::Task<QList<SpreadsheetPermissionDTO>> UserSpreadsheetsService::getPermissions(qint64 id) const
{
    return answers::list<SpreadsheetPermissionDTO>(
        m_account, jsonRequest("GET", spreadsheetPath(id, QStringLiteral("/permissions"))), {200}, ErrorBody::kept);
}

QCoro::Task<> UserSpreadsheetsService::grantPermission(PermissionType type, qint64 id, QString username) const
{
    Json body = Json::object();
    body["username"] = username.toStdString();
    body["permissionType"] = permissionTypeName(type).toUpper().toStdString();
    ServiceRequest request("POST", spreadsheetPath(id, QStringLiteral("/permissions")));
    request.jsonBody(body);
    return answers::nothing(m_account, std::move(request), {200}, ErrorBody::kept);
}

QCoro::Task<> UserSpreadsheetsService::revokePermission(qint64 id, QString username) const
{
    const QString path =
        spreadsheetPath(id, QStringLiteral("/permissions/") + UrlService::encodeComponent(username));
    return answers::nothing(m_account, ServiceRequest("DELETE", path), {204}, ErrorBody::kept);
}

QCoro::Task<QList<SpreadsheetVersionDTO>> UserSpreadsheetsService::getVersions(qint64 id) const
{
    return answers::list<SpreadsheetVersionDTO>(
        m_account, jsonRequest("GET", spreadsheetPath(id, QStringLiteral("/versions"))), {200}, ErrorBody::kept);
}

QCoro::Task<SpreadsheetVersionDTO> UserSpreadsheetsService::createVersion(qint64 id, std::optional<QString> name) const
{
    ServiceRequest request = jsonRequest("POST", spreadsheetPath(id, QStringLiteral("/versions")));
    if (name) {
        Json body = Json::object();
        body["name"] = name->toStdString();
        request.jsonBody(body);
    }
    return answers::record<SpreadsheetVersionDTO>(m_account, std::move(request), {201}, ErrorBody::kept);
}

QCoro::Task<> UserSpreadsheetsService::deleteVersion(qint64 id, qint64 versionId) const
{
    return answers::nothing(m_account, ServiceRequest("DELETE", versionPath(id, versionId)), {204}, ErrorBody::kept);
}

QCoro::Task<SpreadsheetDTO> UserSpreadsheetsService::restoreVersion(qint64 id, qint64 versionId) const
{
    return answers::record<SpreadsheetDTO>(
        m_account, jsonRequest("POST", versionPath(id, versionId, QStringLiteral("/restore"))), {200},
        ErrorBody::kept);
}

QCoro::Task<SpreadsheetDTO> UserSpreadsheetsService::copyVersionToNewSpreadsheet(qint64 id, qint64 versionId,
                                                                                 bool copyPermissions,
                                                                                 QString newName) const
{
    const QString path = copyPath(versionPath(id, versionId, QStringLiteral("/copy")), copyPermissions, newName);
    return answers::record<SpreadsheetDTO>(m_account, jsonRequest("POST", path), {201}, ErrorBody::kept);
}

QCoro::Task<SpreadsheetDTO> UserSpreadsheetsService::importFromZip(QByteArray bytes, QString fileName) const
{
    ServiceRequest request("POST", QStringLiteral("spreadsheets/import/zip"));
    request.filePart(std::move(bytes), std::move(fileName));
    return answers::record<SpreadsheetDTO>(m_account, std::move(request), {200}, ErrorBody::kept);
}

QCoro::Task<QByteArray> UserSpreadsheetsService::exportToZip(qint64 id) const
{
    return answers::bytes(m_account, ServiceRequest("GET", spreadsheetPath(id, QStringLiteral("/export/zip"))), {200},
                          ErrorBody::kept);
}

} // namespace tabulon
