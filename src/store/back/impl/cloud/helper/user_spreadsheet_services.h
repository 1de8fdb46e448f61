#pragma once

// The client of the spreadsheet endpoints (spreadsheets, versions, permissions, public access,
// whole-spreadsheet archives) and the records it reads.

#include "utils/date_time.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tabulon {

class CloudAccount;
using Json = nlohmann::ordered_json;

// The readers below fail with JsonTypeError when a required key is missing or a key has another
// JSON type, and with FormatException on a date that is not ISO-8601. Absent or null optional keys
// take their defaults.

// One sheet inside a SpreadsheetDTO ("orderIndex" must be an integer; it is not kept).
struct SheetSummaryDTO {
    qint64 id = 0;
    QString name;
    std::optional<DateTime> updatedAt; // read as UTC

    static SheetSummaryDTO fromJson(const Json &json);
};

// One spreadsheet as the service describes it ("ownerUsername" must be a text; not kept).
struct SpreadsheetDTO {
    qint64 id = 0;
    QString name;
    std::optional<QString> description;
    std::optional<QString> language;
    QString ownerUserMail;
    std::optional<DateTime> createdAt; // read as UTC
    std::optional<DateTime> updatedAt; // read as UTC
    QList<SheetSummaryDTO> sheets;     // empty when absent
    std::optional<QString> userPermission;
    bool isPublic = false;
    std::optional<QString> appVersion;

    static SpreadsheetDTO fromJson(const Json &json);
    // The answer's text read as fromJson reads its document, with the same failures.
    static SpreadsheetDTO fromJsonText(const QByteArray &utf8);
};

// One saved version. The request key of its name is "name", the answer's "versionName".
struct SpreadsheetVersionDTO {
    qint64 id = 0;
    QString versionName; // "" when absent
    std::optional<DateTime> createdAt;
    qint64 sheetCount = 0; // counts "_METADATAS"

    static SpreadsheetVersionDTO fromJson(const Json &json);
    // "id", "versionName", "createdAt" (ISO-8601 text or null), "sheetCount".
    Json toJson() const;
};

// A right granted on a spreadsheet, in this order.
enum class PermissionType { view, edit, admin };

// "view", "edit", "admin".
QString permissionTypeName(PermissionType type);
// The type whose name equals the text without regard to case; view for anything else.
PermissionType permissionTypeFromName(const QString &name);

struct SpreadsheetPermissionDTO {
    qint64 id = 0;
    QString username;
    QString email;
    // View when the key is absent or names no type ("owner" included).
    PermissionType permissionType = PermissionType::view;

    static SpreadsheetPermissionDTO fromJson(const Json &json);
    // The four keys, the type in lower case.
    Json toJson() const;
};

// Created for one call with the signed-in account. Every call reads the account's token first
// (NoTokenException when none) and fails with BackStoreHttpException for any status but the one
// it expects; "body kept" says whether that exception carries the answer's text. Network
// failures (NetworkException) and reading failures pass unchanged. No time limit of its own.
// The returned tasks keep what they need: the client object may go first.
class UserSpreadsheetsService {
public:
    explicit UserSpreadsheetsService(std::shared_ptr<CloudAccount> account);

    // GET spreadsheets[?filter=…] (no query for an empty filter); 200; body dropped.
    QCoro::Task<QList<SpreadsheetDTO>> getUserSpreadsheets(std::optional<QString> filter = std::nullopt) const;
    // GET spreadsheets/public[?filter=…]; 200; body kept.
    QCoro::Task<QList<SpreadsheetDTO>> getPublicSpreadsheets(std::optional<QString> filter = std::nullopt) const;
    // GET spreadsheets/{id}; 200; body dropped.
    QCoro::Task<SpreadsheetDTO> getSpreadsheetById(qint64 id) const;
    // POST spreadsheets {"name", "description", "language"}; 201; body kept.
    QCoro::Task<SpreadsheetDTO> createSpreadsheet(QString description, QString language, QString name) const;
    // POST spreadsheets/{id}/copy[?newName=…][&copyPermissions=true], no body; 201; body kept.
    QCoro::Task<SpreadsheetDTO> copySpreadsheet(qint64 id, bool copyPermissions, QString newName) const;
    // PUT spreadsheets/{id} {"name", "description", "language"[, "newOwnerMail"]}; 200; kept.
    QCoro::Task<SpreadsheetDTO> updateSpreadsheet(QString description, QString language, QString name,
                                                  std::optional<QString> newOwnerMail, qint64 id) const;
    // DELETE spreadsheets/{id}; 204 (200 fails); body kept.
    QCoro::Task<> deleteSpreadsheet(qint64 id) const;
    // PUT spreadsheets/{id}/public?isPublic=true|false, no body; 200; body kept.
    QCoro::Task<SpreadsheetDTO> setPublicAccess(bool isPublic, qint64 id) const;
    // GET spreadsheets/{id}/permissions; 200; body kept.
    QCoro::Task<QList<SpreadsheetPermissionDTO>> getPermissions(qint64 id) const;
    // POST spreadsheets/{id}/permissions {"username", "permissionType" in upper case}; 200; kept.
    QCoro::Task<> grantPermission(PermissionType type, qint64 id, QString username) const;
    // DELETE spreadsheets/{id}/permissions/{user name as one encoded segment}; 204; kept.
    QCoro::Task<> revokePermission(qint64 id, QString username) const;
    // GET spreadsheets/{id}/versions; 200; body kept.
    QCoro::Task<QList<SpreadsheetVersionDTO>> getVersions(qint64 id) const;
    // POST spreadsheets/{id}/versions, {"name"} when a name is given, no body otherwise; 201; kept.
    QCoro::Task<SpreadsheetVersionDTO> createVersion(qint64 id, std::optional<QString> name) const;
    // DELETE spreadsheets/{id}/versions/{versionId}; 204; body kept.
    QCoro::Task<> deleteVersion(qint64 id, qint64 versionId) const;
    // POST spreadsheets/{id}/versions/{versionId}/restore, no body; 200; body kept.
    QCoro::Task<SpreadsheetDTO> restoreVersion(qint64 id, qint64 versionId) const;
    // POST spreadsheets/{id}/versions/{versionId}/copy[?query as for a copy], no body; 201; kept.
    QCoro::Task<SpreadsheetDTO> copyVersionToNewSpreadsheet(qint64 id, qint64 versionId, bool copyPermissions,
                                                            QString newName) const;
    // POST spreadsheets/import/zip, multipart under the given file name; 200; body kept.
    QCoro::Task<SpreadsheetDTO> importFromZip(QByteArray bytes, QString fileName) const;
    // GET spreadsheets/{id}/export/zip; 200: the archive's bytes; body kept.
    QCoro::Task<QByteArray> exportToZip(qint64 id) const;

private:
    std::shared_ptr<CloudAccount> m_account;
};

} // namespace tabulon
