#pragma once

// The back store of the cloud service: how the data store and the screens reach the service for
// one spreadsheet, or, in the account-wide instance that serves none, for the account's list of
// spreadsheets. Every request goes through callService (one time limit, one handling of an
// expired sign-in, one report to the home screen). Sheets are named by the store and identified
// by an integer on the service; the map between the two is read from the owning store's summary
// at each use.
//
// Every operation takes the account from the shared state when it starts and fails with
// NoTokenException, before any request, when none is signed in. Operations on the loaded
// spreadsheet fail with MissingValueException on the account-wide back store. Failures of a request
// reach the caller unchanged after callService has handled them: BackStoreHttpException,
// NetworkException or TimeoutException. The object must outlive the tasks it returns, save the
// sheet reads (getRawSheet): a read keeps only what it owns (the account, the delta caches and the
// link to the owning store), so the store may let go of its back store while one runs, for
// instance after abandoning it at a time limit.

#include "model/column_descriptor.h"
#include "store/back/back_store.h"
#include "store/back/impl/cloud/helper/delta/sheet_delta_service.h"
#include "store/back/impl/cloud/helper/sheet_data_service.h"
#include "store/back/impl/cloud/helper/transactional_update.h"
#include "store/back/impl/cloud/helper/user_spreadsheet_services.h"
#include "store/back/owning_store.h"
#include "store/back/spreadsheet_infos.h"
#include "store/back/store_records.h"
#include "store/custom_file_state.h"
#include "utils/async.h"
#include "utils/date_time.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

class QRegularExpression;

namespace tabulon {

class CloudAccount;
struct MetaDatas;

// A value the operation needs is absent: no spreadsheet is loaded on this back store, or a
// spreadsheet record carries neither an update nor a creation time.
class MissingValueException : public std::runtime_error {
public:
    explicit MissingValueException(const QString &message);
};

// The facts of one stored media file.
struct FileInfos {
    DateTime uploadedAt;
    // Bytes; 0 when the service gives no size.
    qint64 size = 0;
    // The service holds a thumbnail of the file.
    bool thumbnail = false;

    bool operator==(const FileInfos &other) const = default;
};

class CloudBackStore : public BackStore {
public:
    static constexpr std::chrono::seconds kServiceTimeout{120};

    // No owning store until the data store binds itself (BackStore::setAsyncStore); no delta
    // caches.
    explicit CloudBackStore(std::shared_ptr<BackStoreGlobalState> globalState);
    ~CloudBackStore() override;

    // Online, with an account whose sign holds a token (the shared state's verdict).
    bool available() const override;

    // "_media_([a-zA-Z0-9_-]*)": a media reference inside a cell value.
    static const QRegularExpression &exp();

    // Runs the request that `request()` starts for at most 120 seconds (scaled by the time
    // factor) and gives its result. On failure: a time-out (this one, "Service request timed out
    // after 120 seconds", or one the request raised) is logged; a 401 clears the account's token
    // (awaited) and raises the sign-in-required flag; every failure is then reported to the home
    // screen (ShellHooks::notifyException) and rethrown unchanged. An abandoned request is not
    // cancelled; its late result is dropped. `request` must not capture what may die before the
    // request ends (client calls keep what they need).
    template <typename Request>
    std::invoke_result_t<Request &> callService(Request request)
    {
        return callServiceFor(currentAccount(), std::move(request));
    }
    // The same for the given account (the one whose token a 401 clears), touching no back store.
    template <typename Request>
    static std::invoke_result_t<Request &> callServiceFor(std::shared_ptr<CloudAccount> account, Request request);

    // The summary of a spreadsheet record. Fails with MissingValueException when the record has
    // neither update nor creation time.
    static SpreadsheetInfos toSpreadsheetInfos(const SpreadsheetDTO &record);
    // "yyyy-MM-dd HH:mm:ss.mmm", three more digits when the microseconds are not zero, and "Z"
    // for a UTC time: the revision text that the data store compares and checksums.
    static QString revisionText(const DateTime &time);

    // ---- Spreadsheets, versions, permissions, archives, import, export, PDF ----

    // GET spreadsheets/{id} of the loaded spreadsheet.
    QCoro::Task<SpreadsheetInfos> getSpreadsheetInfos();
    // `id` in decimal; FormatException otherwise, before any request.
    QCoro::Task<SpreadsheetInfos> getSpreadsheetInfosById(QString id);
    // The sheet names of the owning store's summary, in its order; no request of its own.
    QCoro::Task<QStringList> getSheetNames();
    QCoro::Task<QList<SpreadsheetInfos>> allFileList(std::optional<QString> filter = std::nullopt);
    QCoro::Task<QList<SpreadsheetInfos>> getPublicSpreadsheets(std::optional<QString> filter = std::nullopt);
    QCoro::Task<SpreadsheetDTO> getSpreadsheetById(QString id);
    QCoro::Task<SpreadsheetInfos> createSpreadsheet(QString name, QString description, QString language);
    // Of the loaded spreadsheet; no "newName" for an empty name.
    QCoro::Task<SpreadsheetInfos> copySpreadsheet(QString newName, bool copyPermissions);
    // Of the loaded spreadsheet.
    QCoro::Task<SpreadsheetInfos> updateSpreadsheet(QString name, QString description, QString language,
                                                    std::optional<QString> newOwnerMail = std::nullopt);
    // Of any spreadsheet the account may change, loaded or not.
    QCoro::Task<SpreadsheetInfos> updateSpreadsheetById(QString id, QString name, QString description, QString language);
    QCoro::Task<> deleteSpreadsheet(QString id);
    QCoro::Task<QList<SpreadsheetVersionDTO>> getVersions(QString id);
    // An empty name creates a version without a name.
    QCoro::Task<SpreadsheetVersionDTO> createVersion(QString id, QString name);
    QCoro::Task<SpreadsheetDTO> copyVersionToNewSpreadsheet(QString id, qint64 versionId, QString newName,
                                                            bool copyPermissions);
    QCoro::Task<> deleteVersion(QString id, qint64 versionId);
    QCoro::Task<SpreadsheetDTO> restoreVersion(QString id, qint64 versionId);
    QCoro::Task<QList<SpreadsheetPermissionDTO>> getPermissions(QString id);
    QCoro::Task<> grantPermission(QString id, QString username, PermissionType type);
    QCoro::Task<> revokePermission(QString id, QString username);
    QCoro::Task<SpreadsheetDTO> setPublicAccess(QString id, bool isPublic);
    QCoro::Task<SpreadsheetInfos> importFromZip(QByteArray bytes, QString fileName);
    // The loaded spreadsheet as an archive. Without one: BackStoreHttpException(400, "No
    // spreadsheet loaded"), nothing sent and nothing reported.
    QCoro::Task<QByteArray> exportToZip();

    // The sheet operations below fail with BackStoreHttpException(404, "Sheet not found: " and the
    // name) before any request when the owning store's summary does not list the sheet.
    QCoro::Task<ImportExtractResult> importExtract(QString sheetName, QByteArray bytes);
    // `mode`: "add" or "replace"; `fileColumns`: positions of the picture and document columns,
    // sent as decimal texts. Gives the sheet's rows after the import.
    QCoro::Task<SheetMatrix> importApply(QString sheetName, QString mode, QString stagingToken, SheetMatrix rows,
                                         QList<RowDeleteInfo> cascadeDeletes, QList<int> fileColumns,
                                         QString checksum);
    // Does nothing for a sheet the summary does not list.
    QCoro::Task<> importCancel(QString sheetName, QString stagingToken);
    QCoro::Task<OrderedMap<QString, QString>> exportSheetMedias(QString sheetName);
    QCoro::Task<QByteArray> buildExportZip(QString sheetName, QString csv, OrderedMap<QString, QString> medias);
    QCoro::Task<QByteArray> generateSheetPdf(QString sheetName, QString html);

    // ---- Sheet reads, row writes and media ----

    // The sheet's cells as the service holds them, read as a delta from the version this back
    // store last saw ("_METADATAS" is always read whole); an inconsistent delta costs one whole
    // read. Empty, without a request, for a sheet the summary does not list. After a read of
    // "_METADATAS" the owning store gets the answer's metadata status.
    QCoro::Task<SheetMatrix> getRawSheet(QString sheetName, std::optional<QString> appVersion = std::nullopt);
    // Rows of the sheet that the client holds, for its next read: read whole, the sheet's texts
    // then share theirs where they are the same instead of being held twice. The next read of the
    // sheet takes them; withdrawKnownRows lets them go when no read came.
    void offerKnownRows(const QString &sheetName, SheetMatrix rows) { m_knownRows.insert(sheetName, std::move(rows)); }
    void withdrawKnownRows(const QString &sheetName) { m_knownRows.remove(sheetName); }
    // Whether a cell of the column reads "?" in `matrix`, known without a scan when `matrix` is
    // what a sheet read of this back store gave and no read changed since; none otherwise.
    std::optional<bool> unfinishedKeyIn(const SheetMatrix &matrix, int column) const;
    // The rows in which `newer` may differ from `older`, when both are a sheet copy's matrices
    // (the one now and the one before its last change) and its copy knows them
    // (SheetDeltaCache::rowsChangedBetween); none otherwise.
    std::optional<std::vector<qsizetype>> rowsChangedBetween(const SheetMatrix &older, const SheetMatrix &newer) const;
    // "_METADATAS" read with the application's major.minor version.
    QCoro::Task<SheetMatrix> getMetadatasDatasRows();
    // Sheet name → service identifier, from the owning store's summary.
    QCoro::Task<OrderedMap<QString, qint64>> _getSheetsId();
    QCoro::Task<std::optional<qint64>> _getSheetFileId(QString sheetName);

    // Writes one row of the sheet listed by the service as `sheetId`: first uploads, one after the
    // other, the changed files of `fileStates` (keyed by stored-column position in decimal),
    // recording each upload as it completes in `uploadedFiles` (the local file "_LOCAL_…" the row
    // or the state names → "_media_…") and in `newMediaReferences` (column name → "_media_…");
    // then PUTs the row over the last row with the same key among `lastRows` (the sheet's cells as
    // last read from the service), or appends it. Every stored column is sent: `rowValues`, else
    // the found row's text, else "". Gives the index written, -1 after an append. Fails with
    // StoreSheetException when `metadata` lacks the sheet. `uploadedFiles` and
    // `newMediaReferences` must outlive the task; a failure leaves in them the uploads made.
    // `keyRow`, when given, answers which row of `lastRows` is the last one whose cell at the key's
    // position holds the (non-empty) key, -1 for none, or nothing when it cannot tell: the rows
    // are then scanned.
    using KeyRowLookup = std::function<std::optional<int>(int keyPosition, const QString &key)>;
    // The position in `rows` of the last row whose key cell holds `key` (asked of `lookup` first);
    // -1 when none does, when there is no key, or when the key column is not a stored one. An
    // empty key matches empty key cells.
    static int lastRowWithKey(const SheetMatrix &rows, const PersistentColumns &columns, const QString &keyColumn,
                              const std::optional<QString> &key, const KeyRowLookup &lookup);
    QCoro::Task<int> saveData(MetaDatas metadata, QString sheetName, RawRow rowValues, CustomFileStates fileStates,
                              qint64 sheetId, SheetMatrix lastRows, OrderedMap<QString, QString> &uploadedFiles,
                              OrderedMap<QString, QString> &newMediaReferences, QString checksum,
                              KeyRowLookup keyRow = {});
    // Uploads a file of the loaded spreadsheet under its name (empty when unknown); gives the new
    // media identifier.
    QCoro::Task<QString> saveMedia(QByteArray bytes, QString fileName = {});
    // Deletes every row of every item in one request. BackStoreHttpException(404), before any
    // request, when an item's sheet is not listed.
    QCoro::Task<> removeData(QList<ItemToRemove> items, QString checksum);
    // The bytes of the media file the cell names; StoreBadMediaId when it names none.
    QCoro::Task<QByteArray> readMedia(QString cellValue, std::optional<QString> format = std::nullopt);
    QCoro::Task<FileInfos> getFileInfos(QString cellValue);
    QCoro::Task<> deleteSheetById(qint64 sheetId);

    // The identifier of the last media reference in the text (possibly empty); none without one.
    static std::optional<QString> getIdFromUrl(const QString &text);
    // That identifier as an integer. Fails with StoreBadMediaId("") without a reference and with
    // StoreBadMediaId(identifier) when it is not a decimal integer.
    static qint64 extractIdMedia(const QString &text);

    // ---- Metadata rewrite and batches ----
    // Each batch below is one request, with the checksum as data checksum; those that rewrite the
    // metadata send the application's version too.

    QCoro::Task<> saveMetadatas(QList<QStringList> metadataRows, QString checksum);
    // CLEAR_SHEET and APPEND_ROWS of "_METADATAS", or CREATE_SHEET and APPEND_ROWS by name when
    // the service has no such sheet yet; no APPEND_ROWS without rows.
    QCoro::Task<QList<BatchOperation>> _buildMetadataOperations(QList<QStringList> metadataRows);
    QCoro::Task<> createSheetAndSaveMetadatas(QString sheetName, QList<QStringList> metadataRows, QString checksum);
    QCoro::Task<> importSheetAndSaveMetadatas(QString sheetName, QList<QStringList> metadataRows,
                                              QList<QStringList> rows, QString checksum, bool batchCheck = false,
                                              QList<BatchOperation> extraOperations = {});
    // Only the metadata rewrite when the service does not list the sheet.
    QCoro::Task<> deleteSheetAndSaveMetadatas(QString sheetName, QList<QStringList> metadataRows,
                                              QList<RowDeleteInfo> deleteRows, QString checksum,
                                              bool batchCheck = false);
    // The three column changes fail with BackStoreHttpException(404), nothing sent, when the
    // service does not list the sheet. `direction`: "left" or "right".
    QCoro::Task<> moveColumnAndSaveMetadatas(QString sheetName, int columnIndex, QString direction,
                                             QList<QStringList> metadataRows, QString checksum,
                                             bool batchCheck = false);
    QCoro::Task<> deleteColumnAndSaveMetadatas(QString sheetName, int columnIndex, QList<QStringList> metadataRows,
                                               QString checksum, bool batchCheck = false);
    QCoro::Task<> addColumnAndSaveMetadatas(QString sheetName, int columnIndex, QStringList values,
                                            QList<QStringList> metadataRows, QString checksum,
                                            bool batchCheck = false);
    // Appends the rows in one request (no batch). BackStoreHttpException(404) for an unlisted sheet.
    QCoro::Task<> createBatchDatas(QString sheetName, QList<QStringList> rows, QString checksum);
    // The extra operations, then the sheet cleared and the rows appended, with the batch check.
    // Sends nothing for an unlisted sheet.
    QCoro::Task<> replaceSheetData(QString sheetName, QList<QStringList> rows, QList<BatchOperation> extraOperations,
                                   QString checksum);

    // The builders give none for an unlisted sheet; those that read the structure fail with
    // StoreSheetException when it lacks the sheet.

    // DELETE_ROWS of every row, as the service holds the sheet now, whose key is one of `keys`;
    // none for no keys or no match.
    QCoro::Task<std::optional<BatchOperation>> buildDeleteByPrimaryKeysOperation(QString sheetName, QStringList keys);
    // UPDATE_ROW of the cached row with the key, overlaid with `changes`, at the position of the
    // last row with that key as the service holds the sheet now; none when either is missing.
    QCoro::Task<std::optional<BatchOperation>> buildUpdateRowOperation(QString sheetName, QString primaryKey,
                                                                       RawRow changes);
    // The values in the sheet's stored-column order, "" where absent.
    static QStringList _buildRowValues(const MetaDatas &metadata, const QString &sheetName, const RawRow &values);
    // From the owning store's loaded rows (journal applied). Fail like OwningStore::getSheetDatas.
    std::optional<RowDataWithIndex> getRowDataAndIndexByPrimaryKey(const QString &sheetName,
                                                                   const QString &primaryKey) const;
    std::optional<RowDataWithAnchor> getRowDataWithAnchor(const QString &sheetName, const QString &primaryKey) const;
    QCoro::Task<std::optional<BatchOperation>> buildAppendRowsOperation(QString sheetName, QList<RawRow> rows);
    // Per sheet, in order of first appearance: one INSERT_ROWS of the rows whose anchor chain
    // reaches a row on the service, each placed before it, and one APPEND_ROWS of the others in
    // anchor order. Unlisted sheets are skipped.
    QCoro::Task<QList<BatchOperation>> buildBatchCreateOperations(QList<BatchEntityInsert> inserts);
    QCoro::Task<> batchCreateWithValuesBeforeAnchor(QList<BatchEntityInsert> inserts, QString checksum);
    // The operations as one TransactionalUpdate of the signed-in account, with the batch check and
    // without the application's version: how the store's undo and redo send row changes.
    QCoro::Task<> executeBatch(QList<BatchOperation> operations, QString checksum);

protected:
    // Sends one batch through callService. `sendVersion`: with the application's version.
    virtual QCoro::Task<> sendBatch(std::shared_ptr<CloudAccount> account, QList<BatchOperation> operations,
                                    QString checksum, bool batchCheck, bool sendVersion);

private:
    // The signed-in account; NoTokenException when there is none.
    std::shared_ptr<CloudAccount> requireAccount() const;
    // The bound store; MissingValueException on the account-wide back store.
    OwningStore &requireOwningStore() const;
    // The loaded spreadsheet's identifier; MissingValueException or FormatException.
    qint64 loadedSpreadsheetId() const;
    QCoro::Task<SpreadsheetInfos> putSpreadsheet(qint64 id, QString name, QString description, QString language,
                                                 std::optional<QString> newOwnerMail);
    QCoro::Task<qint64> requireSheetId(QString sheetName);
    QCoro::Task<> sendWithMetadata(std::shared_ptr<CloudAccount> account, QList<BatchOperation> operations,
                                   QList<QStringList> metadataRows, QString checksum, bool batchCheck);
    // The column operation of a sheet, built from the sheet's service identifier.
    using ColumnOperation = std::function<BatchOperation(qint64 sheetId)>;
    // The column change of a listed sheet with the metadata rewrite, as one batch, logged under
    // `operation`; BackStoreHttpException(404), nothing sent, for an unlisted sheet.
    QCoro::Task<> changeColumnAndSaveMetadatas(QString operation, QString sheetName, ColumnOperation change,
                                               QList<QStringList> metadataRows, QString checksum, bool batchCheck);

    // getRawSheet's read, from what the read owns.
    static QCoro::Task<SheetMatrix> readRawSheet(std::shared_ptr<CloudAccount> account,
                                                 std::shared_ptr<SheetDeltaCacheMap> caches,
                                                 std::shared_ptr<const std::weak_ptr<OwningStore>> store, QString sheetName,
                                                 std::optional<QString> appVersion, SheetMatrix known);

    static QString timeoutMessage();
    // What callService does with a failure before rethrowing it.
    static QCoro::Task<> handleServiceFailure(std::exception_ptr failure, std::shared_ptr<CloudAccount> account);
    std::shared_ptr<CloudAccount> currentAccount() const;

    // Shared with the reads under way, so that an abandoned read never touches freed memory.
    std::shared_ptr<SheetDeltaCacheMap> m_sheetCaches;
    QHash<QString, SheetMatrix> m_knownRows;
};

template <typename Request>
std::invoke_result_t<Request &> CloudBackStore::callServiceFor(std::shared_ptr<CloudAccount> account, Request request)
{
    using Value = typename std::invoke_result_t<Request &>::value_type;
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<Value>) {
            co_await withTimeout(request(), kServiceTimeout, timeoutMessage());
            co_return;
        } else {
            co_return co_await withTimeout(request(), kServiceTimeout, timeoutMessage());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await handleServiceFailure(failure, account);
    std::rethrow_exception(failure);
}

} // namespace tabulon
