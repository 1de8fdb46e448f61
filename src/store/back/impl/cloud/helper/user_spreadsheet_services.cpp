/*
 * Builds the HTTP requests for spreadsheets, their versions and their permissions, and turns the
 * answers into records. Each service method makes a relative path, wraps it in a ServiceRequest
 * and hands it, with the account and the one status it accepts, to an answers helper or to
 * summaryOf. The fromJson functions define which keys and types are accepted. A single summary is
 * first tried by PlainSummaryReader straight from the text and falls back to fromJson, so both
 * readers must accept the same keys and give the same values.
 */
#include "store/back/impl/cloud/helper/user_spreadsheet_services.h"

#include "store/back/impl/cloud/helper/service_answers.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "utils/padded_json.h"

#include <simdjson.h>

#include <string_view>

namespace tabulon {

namespace {

// The rest is appended as it stands, so the caller supplies its leading slash and any encoding: id
// 7 with "/copy" gives "spreadsheets/7/copy".
QString spreadsheetPath(qint64 id, const QString &rest = {})
{
    return QStringLiteral("spreadsheets/") + QString::number(id) + rest;
}

// Nests the version part in the rest of spreadsheetPath: id 7, version 3 and "/restore" give
// "spreadsheets/7/versions/3/restore".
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
    // False is expressed by leaving the key out, unlike setPublicAccess, which spells out both
    // values.
    if (copyPermissions)
        query.append({QStringLiteral("copyPermissions"), QStringLiteral("true")});
    return UrlService::withQuery(path, query);
}

// A missing filter and an empty one are treated alike: the path comes back without a query.
QString filteredPath(const QString &path, const std::optional<QString> &filter)
{
    if (!filter || filter->isEmpty())
        return path;
    return UrlService::withQuery(path, {{QStringLiteral("filter"), *filter}});
}

// Sets the JSON content type even though no body is attached; the GET calls and the POST and PUT
// calls without a body go through here.
ServiceRequest jsonRequest(const char *method, QString path)
{
    ServiceRequest request(method, std::move(path));
    request.jsonContentType();
    return request;
}

// A missing date becomes an explicit JSON null, so the key is still present in the written object.
Json dateOrNull(const std::optional<DateTime> &date)
{
    return date ? Json(date->toIso8601String().toStdString()) : Json(nullptr);
}

// Shared by creation and update. The name comes first here, while the public methods take it after
// description and language; all three are QString, so a swapped argument would still compile.
Json nameDescriptionLanguage(const QString &name, const QString &description, const QString &language)
{
    Json body = Json::object();
    body["name"] = name.toStdString();
    body["description"] = description.toStdString();
    body["language"] = language.toStdString();
    return body;
}

// The summary is read for every record sent. The service's usual answer is read straight from
// its text; anything else (another key or a repeated one, another type, a text the parser refuses,
// a date that does not read) gives nothing, and the document reads it, failures included.
class PlainSummaryReader {
public:
    // Since the function is noexcept, whatever the reading throws has to stop here. Nothing is
    // reported: the caller reads the same text again through fromJson, and that second reading
    // raises the failure the callers expect.
    static std::optional<SpreadsheetDTO> read(const QByteArray &utf8) noexcept
    {
        try {
            return readOrNothing(utf8);
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    using Value = simdjson::ondemand::value;

    // Goes through the members once, in whatever order they come, and fills the record on the way.
    // A partly filled record is simply dropped on the first refusal, so the helpers need not undo
    // anything.
    static std::optional<SpreadsheetDTO> readOrNothing(const QByteArray &utf8)
    {
        OnDemandObject answer;
        if (!answer.open(utf8))
            return std::nullopt;
        SpreadsheetDTO dto;
        // One bit per key lets a single integer answer both "seen before?" and "all required
        // seen?". A new key needs the next free power of two, a line in the comparison chain, a
        // case in the switch and the matching read in fromJson.
        constexpr unsigned kId = 1, kName = 2, kDescription = 4, kLanguage = 8, kOwnerUsername = 16,
                           kOwnerUserMail = 32, kCreatedAt = 64, kUpdatedAt = 128, kSheets = 256,
                           kUserPermission = 512, kIsPublic = 1024, kAppVersion = 2048;
        unsigned seen = 0;
        for (auto member : answer.object()) {
            std::string_view key;
            Value value;
            // The simdjson getters return an error code, where nonzero means failure. The
            // on-demand parser only moves forward, so the key has to be taken before its value;
            // the short-circuit keeps that order.
            if (member.unescaped_key().get(key) || member.value().get(value))
                return std::nullopt;
            // The key was unescaped first, so one written with escape sequences still matches its
            // plain spelling.
            const unsigned bit = key == "id"             ? kId
                : key == "name"                          ? kName
                : key == "description"                   ? kDescription
                : key == "language"                      ? kLanguage
                : key == "ownerUsername"                 ? kOwnerUsername
                : key == "ownerUserMail"                 ? kOwnerUserMail
                : key == "createdAt"                     ? kCreatedAt
                : key == "updatedAt"                     ? kUpdatedAt
                : key == "sheets"                        ? kSheets
                : key == "userPermission"                ? kUserPermission
                : key == "isPublic"                      ? kIsPublic
                : key == "appVersion"                    ? kAppVersion
                                                         : 0;
            // A second "id" finds its bit already set in seen and ends the fast path, leaving it
            // to json::parse which of the two values counts. An unknown key ends it too, but costs
            // only the slower reading, because fromJson looks up just the keys it knows.
            if (bit == 0 || (seen & bit))
                return std::nullopt;
            seen |= bit;
            // Starts as false so that a bit without a case in the switch is refused instead of
            // being skipped silently.
            bool read = false;
            switch (bit) {
            case kId:
                read = integer(value, dto.id);
                break;
            case kName:
                read = text(value, dto.name);
                break;
            case kDescription:
                read = optionalText(value, dto.description);
                break;
            case kLanguage:
                read = optionalText(value, dto.language);
                break;
            // The record has no field for this value, but its type is still checked, as fromJson
            // does with requireString.
            case kOwnerUsername: {
                QString ignored;
                read = text(value, ignored);
                break;
            }
            case kOwnerUserMail:
                read = text(value, dto.ownerUserMail);
                break;
            case kCreatedAt:
                read = optionalDate(value, dto.createdAt);
                break;
            case kUpdatedAt:
                read = optionalDate(value, dto.updatedAt);
                break;
            case kSheets:
                read = sheets(value, dto.sheets);
                break;
            case kUserPermission:
                read = optionalText(value, dto.userPermission);
                break;
            case kIsPublic:
                read = optionalBoolean(value, dto.isPublic);
                break;
            case kAppVersion:
                read = optionalText(value, dto.appVersion);
                break;
            }
            if (!read)
                return std::nullopt;
        }
        // The required bits add up to 1 + 2 + 16 + 32 = 51. With "id", "name" and "ownerUsername"
        // alone, seen is 19, and 19 & 51 is not 51, so the fallback gets to report the missing
        // mail. Text after the object is asked for separately, because the loop ends at the
        // closing brace.
        const unsigned required = kId | kName | kOwnerUsername | kOwnerUserMail;
        if ((seen & required) != required || answer.textAfter())
            return std::nullopt;
        return dto;
    }

    // An error from is_null counts as "not null"; the typed getter that follows then meets the
    // malformed value and refuses it.
    static bool isNull(Value &value)
    {
        bool null = false;
        return value.is_null().get(null) == simdjson::SUCCESS && null;
    }

    // Refuses fractions, quoted numbers and values outside the signed 64-bit range; the target is
    // written only on success.
    static bool integer(Value &value, qint64 &into)
    {
        int64_t number = 0;
        if (value.get_int64().get(number))
            return false;
        into = number;
        return true;
    }

    // The view points into memory of the parser, so the text is copied into a QString at once. The
    // length is passed along, which keeps an embedded null character from cutting the text short.
    static bool text(Value &value, QString &into)
    {
        std::string_view utf8;
        if (value.get_string().get(utf8))
            return false;
        into = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        return true;
    }

    // True means "acceptable", not "present": null succeeds and leaves the target empty, while a
    // value of another type fails.
    static bool optionalText(Value &value, std::optional<QString> &into)
    {
        if (isNull(value))
            return true;
        QString read;
        if (!text(value, read))
            return false;
        into = std::move(read);
        return true;
    }

    // An exception from parseAsUtc is not caught here; it passes up to read, which gives up the
    // fast path. The date is then parsed again by fromJson, where the failure reaches the caller.
    static bool optionalDate(Value &value, std::optional<DateTime> &into)
    {
        std::optional<QString> read;
        if (!optionalText(value, read))
            return false;
        if (read)
            into = DateFormatter::parseAsUtc(*read);
        return true;
    }

    // Null leaves the target at the default of its record, false, which matches value_or(false) in
    // fromJson.
    static bool optionalBoolean(Value &value, bool &into)
    {
        if (isNull(value))
            return true;
        bool read = false;
        if (value.get_bool().get(read))
            return false;
        into = read;
        return true;
    }

    // Null leaves the list empty, as an absent key does. One unreadable sheet refuses the whole
    // answer; sheets already appended go away with the discarded record.
    static bool sheets(Value &value, QList<SheetSummaryDTO> &into)
    {
        if (isNull(value))
            return true;
        simdjson::ondemand::array array;
        if (value.get_array().get(array))
            return false;
        for (auto item : array) {
            simdjson::ondemand::object object;
            if (item.get_object().get(object))
                return false;
            SheetSummaryDTO sheet;
            // Declared inside the loop so that each sheet starts with no key seen; kept across
            // sheets, it would take the second sheet's "id" for a repeated one.
            unsigned seen = 0;
            for (auto member : object) {
                std::string_view key;
                Value field;
                if (member.unescaped_key().get(key) || member.value().get(field))
                    return false;
                const unsigned bit = key == "id" ? 1u
                    : key == "name"              ? 2u
                    : key == "orderIndex"        ? 4u
                    : key == "updatedAt"         ? 8u
                                                 : 0u;
                if (bit == 0 || (seen & bit))
                    return false;
                seen |= bit;
                qint64 ignored = 0;
                // The last branch stands for bit 8, "updatedAt". It can do so without a test
                // because a zero bit was turned away above. The value of "orderIndex" is checked
                // to be an integer and then dropped.
                const bool read = bit == 1 ? integer(field, sheet.id)
                    : bit == 2             ? text(field, sheet.name)
                    : bit == 4             ? integer(field, ignored)
                                           : optionalDate(field, sheet.updatedAt);
                if (!read)
                    return false;
            }
            // 7 is 1 + 2 + 4, so "id", "name" and "orderIndex" are required and "updatedAt" is
            // not. A sheet without "orderIndex" has seen at 11 at most, and 11 & 7 is 3, which is
            // refused.
            if ((seen & 7u) != 7u)
                return false;
            into.append(std::move(sheet));
        }
        return true;
    }
};

// As answers::record reads its record, through the text's reader.
QCoro::Task<SpreadsheetDTO> summaryOf(std::shared_ptr<CloudAccount> account, ServiceRequest request)
{
    QList<int> accepted{200};
    // Account and request are taken by value, so they live in the coroutine while it is suspended.
    // The body is parsed after the answer has arrived, and a reading failure therefore comes out
    // of the awaited task.
    const QByteArray body = co_await ServiceCall::authorized(std::move(account), std::move(request),
                                                             std::move(accepted), ErrorBody::dropped);
    co_return SpreadsheetDTO::fromJsonText(body);
}

} // namespace

SheetSummaryDTO SheetSummaryDTO::fromJson(const Json &json)
{
    SheetSummaryDTO sheet;
    sheet.id = json::requireInt(json, "id");
    sheet.name = json::requireString(json, "name");
    // Called for its check alone: a missing or non-integer value throws, and the result is
    // dropped.
    json::requireInt(json, "orderIndex");
    sheet.updatedAt = answers::optionalUtcDate(json, "updatedAt");
    return sheet;
}

// Sets the rules that PlainSummaryReader has to follow. A key made optional or required here must
// change in its mask of required bits as well, or the two paths would disagree on the same text.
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
    // A null pointer stands for "no array given" and leaves the list at its empty default.
    if (const Json *sheets = json::optionalArray(json, "sheets"))
        dto.sheets = answers::listOf<SheetSummaryDTO>(*sheets, "sheets");
    dto.userPermission = json::optionalString(json, "userPermission");
    dto.isPublic = json::optionalBool(json, "isPublic").value_or(false);
    dto.appVersion = json::optionalString(json, "appVersion");
    return dto;
}

// The first attempt never throws, so each failure a caller sees comes from json::parse or
// fromJson. A text the fast reader refuses is read twice from the start.
SpreadsheetDTO SpreadsheetDTO::fromJsonText(const QByteArray &utf8)
{
    if (std::optional<SpreadsheetDTO> plain = PlainSummaryReader::read(utf8))
        return std::move(*plain);
    return fromJson(json::parse(utf8));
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

// Writes the same keys that fromJson reads, so a version can be written and read back.
Json SpreadsheetVersionDTO::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["versionName"] = versionName.toStdString();
    json["createdAt"] = dateOrNull(createdAt);
    json["sheetCount"] = sheetCount;
    return json;
}

// The view case leaves the switch for the final return, which also covers a value outside the
// enumeration. Without a default case, compilers can warn when a new type is not handled.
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

// Compares against the names from permissionTypeName, so the two functions cannot drift apart:
// "ADMIN" gives admin. A new type must join this list, or its name would read as view.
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

// The type is written in lower case here, whereas grantPermission sends it in upper case; fromJson
// accepts both.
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

// Like the other service methods, this is a plain function that returns the task of a helper, not
// a coroutine. It passes on the shared account before returning, so the task does not depend on
// this object; a method turned into a coroutine that reads m_account after a suspension would.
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

// Goes through summaryOf, so the answer's text is offered to the fast reader first.
QCoro::Task<SpreadsheetDTO> UserSpreadsheetsService::getSpreadsheetById(qint64 id) const
{
    return summaryOf(m_account, jsonRequest("GET", spreadsheetPath(id)));
}

// Unlike a fetch, success is 201 here; a 200 would count as a failure.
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
    // Without a new owner the key is left out instead of being sent as null. Name, description and
    // language are always sent, even when empty, so a caller changing one of them has to pass the
    // other two as well.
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
    // Edit goes out as "EDIT".
    body["permissionType"] = permissionTypeName(type).toUpper().toStdString();
    ServiceRequest request("POST", spreadsheetPath(id, QStringLiteral("/permissions")));
    request.jsonBody(body);
    return answers::nothing(m_account, std::move(request), {200}, ErrorBody::kept);
}

QCoro::Task<> UserSpreadsheetsService::revokePermission(qint64 id, QString username) const
{
    // The name is encoded as one path segment; a slash in it, as in "a/b", would otherwise split
    // it into two.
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
    // An empty name that is present is still sent as "name": "", which differs from no name, where
    // the request has no body at all.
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
    // Same query rules as copySpreadsheet, on the path of the version:
    // "spreadsheets/7/versions/3/copy" for id 7 and version 3.
    const QString path = copyPath(versionPath(id, versionId, QStringLiteral("/copy")), copyPermissions, newName);
    return answers::record<SpreadsheetDTO>(m_account, jsonRequest("POST", path), {201}, ErrorBody::kept);
}

QCoro::Task<SpreadsheetDTO> UserSpreadsheetsService::importFromZip(QByteArray bytes, QString fileName) const
{
    // Built without jsonRequest because the body is a file part, not JSON.
    ServiceRequest request("POST", QStringLiteral("spreadsheets/import/zip"));
    request.filePart(std::move(bytes), std::move(fileName));
    return answers::record<SpreadsheetDTO>(m_account, std::move(request), {200}, ErrorBody::kept);
}

// The answer is handed over as raw bytes; no JSON reader is involved.
QCoro::Task<QByteArray> UserSpreadsheetsService::exportToZip(qint64 id) const
{
    return answers::bytes(m_account, ServiceRequest("GET", spreadsheetPath(id, QStringLiteral("/export/zip"))), {200},
                          ErrorBody::kept);
}

} // namespace tabulon
