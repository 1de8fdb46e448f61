#pragma once

// The delta read of a sheet: the records of POST sheets/sync, its client, and the one read that
// keeps a sheet's client copy in step with the service.

#include "store/back/impl/cloud/helper/delta/sheet_delta_cache.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tabulon {

class CloudAccount;
using Json = nlohmann::ordered_json;

// The kind of one cell change, in this order; "INSERT", "UPDATE", "DELETE" on the wire.
// (`delete_` stands for the name "delete", a C++ keyword.)
enum class ChangeTypeDTO { insert, update, delete_ };

// "insert", "update", "delete".
QString changeTypeName(ChangeTypeDTO type);
// "ChangeTypeDTO." followed by the name.
QString toString(ChangeTypeDTO type);

// The request: "sheetId", then "lastKnownVersion" and "appVersion" only when set.
struct SheetSyncRequestDTO {
    SheetSyncRequestDTO(qint64 sheetId, std::optional<qint64> lastKnownVersion, std::optional<QString> appVersion);

    qint64 sheetId;
    // The version the client's copy reflects; none asks for the whole sheet.
    std::optional<qint64> lastKnownVersion;
    std::optional<QString> appVersion;

    Json toJson() const;
};

struct CellChangeDTO {
    qint64 row = 0;
    // -1 for a whole row.
    qint64 col = 0;
    std::optional<QString> oldValue;
    std::optional<QString> newValue;
    ChangeTypeDTO type = ChangeTypeDTO::insert;

    // "type" is lower-cased and must then name a ChangeTypeDTO. Fails with JsonTypeError.
    static CellChangeDTO fromJson(const Json &json);
    // "row", "col", "oldValue" and "newValue" when set, "type" in upper case.
    Json toJson() const;
};

struct SheetDeltaDTO {
    qint64 sheetId = 0;
    // The sheet's version after these changes.
    qint64 version = 0;
    std::vector<CellChangeDTO> changes; // empty when absent
    // The changes describe the whole sheet; false when absent or null.
    bool isFullSync = false;
    std::optional<qint64> totalChanges;    // logged only
    std::optional<qint64> previousVersion; // logged only
    std::optional<QString> syncType;       // not used
    // The service's cell checksum after the changes; an absent one matches nothing.
    std::optional<QString> checksum;
    // The metadata status ("WARN", "ERROR"), meaningful for "_METADATAS".
    std::optional<QString> metadatasCode;
    std::optional<QString> metadatasMessage; // not used
    // The service's limits of rows per sheet and of cells per row, when it states them.
    std::optional<qint64> maxRows;
    std::optional<qint64> maxColumns;

    // Fails with JsonTypeError.
    static SheetDeltaDTO fromJson(const Json &json);
    // The answer's UTF-8 JSON text read straight into the record, without a document in between
    // (a whole sheet is a million changes). Same rules as fromJson; fails with JsonParseError or
    // JsonTypeError.
    static SheetDeltaDTO fromJsonText(const QByteArray &utf8);
    // The service's usual answer read from its bytes alone, as fromJsonText reads it first; none
    // for any other text, which fromJsonText then reads through the on-demand parser.
    static std::optional<SheetDeltaDTO> fromUsualJsonText(const QByteArray &utf8);
    // "sheetId", "version", "changes", "isFullSync", then each optional member that is set.
    Json toJson() const;
};

// The client of sheets/sync, created per read with the signed-in account.
class SheetSyncService {
public:
    explicit SheetSyncService(std::shared_ptr<CloudAccount> account);

    // POST sheets/sync with the JSON content type; 200: the decoded delta. Another status fails
    // with BackStoreHttpException without the body; failures as the other clients'.
    QCoro::Task<SheetDeltaDTO> sync(std::optional<QString> appVersion, std::optional<qint64> lastKnownVersion,
                                    qint64 sheetId) const;

private:
    std::shared_ptr<CloudAccount> m_account;
};

// The delta caches of one back store by sheet identifier.
using SheetDeltaCacheMap = QHash<qint64, std::shared_ptr<SheetDeltaCache>>;

// What one delta read gives.
struct SheetDeltaRead {
    // The cache's matrix, shared: read it, do not count on later reads changing it.
    SheetMatrix matrix;
    // The answer's metadata status, for the data store when the sheet is "_METADATAS".
    std::optional<QString> metadatasCode;
};

// How the read asks the service: the back store passes SheetSyncService::sync run through its
// call wrapper (time limit, sign-in handling).
using SheetSyncCall = std::function<QCoro::Task<SheetDeltaDTO>(std::optional<QString> appVersion,
                                                               std::optional<qint64> lastKnownVersion, qint64 sheetId)>;

inline constexpr const char *kMetadataSheetName = "_METADATAS";

// One delta read of a sheet: asks for the changes since the cache's version ("_METADATAS" is
// always read whole, with `appVersion`), applies them and proves the result against the service's
// checksum. An incremental delta that cannot be applied or does not match costs one whole read
// into a new cache, registered at once and returned without a second proof. Failures of the
// service call, of a whole delta's apply and of the second read pass to the caller. `caches` is
// shared so that an abandoned read never touches freed memory. `known`: rows of the sheet that the
// client holds, which a whole delta's cells share where they are the same.
QCoro::Task<SheetDeltaRead> readSheetDelta(SheetSyncCall sync, std::shared_ptr<SheetDeltaCacheMap> caches,
                                           qint64 sheetId, QString sheetName, std::optional<QString> appVersion,
                                           SheetMatrix known = {});

} // namespace tabulon
