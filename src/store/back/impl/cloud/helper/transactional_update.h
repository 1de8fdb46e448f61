#pragma once

// The batch update: operations that the service applies together or not at all
// (POST sheets/batchUpdate).

#include "store/back/impl/cloud/helper/sheet_service.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tabulon {

// One row to insert at a position: the position it takes and its cells in column order.
struct RowInsertInfo {
    RowInsertInfo() = default;
    RowInsertInfo(qint64 rowIndex, QStringList values) : rowIndex(rowIndex), values(std::move(values)) {}

    qint64 rowIndex = 0;
    QStringList values;

    // {"rowIndex", "values"}
    Json toJson() const;
    bool operator==(const RowInsertInfo &other) const = default;
};

// One operation of a batch; built by its factories.
class BatchOperation {
public:
    static BatchOperation createSheet(QString sheetName, qint64 spreadsheetId);
    static BatchOperation clearSheet(qint64 sheetId);
    static BatchOperation deleteSheet(qint64 sheetId);
    static BatchOperation appendRows(QList<QStringList> rows, qint64 sheetId);
    static BatchOperation appendRowsByName(QList<QStringList> rows, QString sheetName);
    static BatchOperation insertRows(QList<RowInsertInfo> rowInserts, qint64 sheetId);
    static BatchOperation updateRow(qint64 rowIndex, qint64 sheetId, QStringList values);
    static BatchOperation deleteMultipleRows(QList<RowDeleteInfo> rows);
    static BatchOperation insertColumn(qint64 columnIndex, qint64 sheetId, QStringList values);
    static BatchOperation deleteColumn(qint64 columnIndex, qint64 sheetId);
    // `direction`: "left" or "right".
    static BatchOperation moveColumn(qint64 columnIndex, QString direction, qint64 sheetId);

    // "type" and "sheetId", then each member that is set, in the order of the fields below.
    Json toJson() const;

    QString type;
    // 0 when the operation names its sheet by `sheetName` or its rows carry their own sheet.
    qint64 sheetId = 0;
    std::optional<qint64> columnIndex;
    std::optional<qint64> rowIndex;
    std::optional<QStringList> values;
    std::optional<QList<QStringList>> rows;
    std::optional<QString> direction;
    std::optional<qint64> spreadsheetId;
    std::optional<QString> sheetName;
    std::optional<QList<RowDeleteInfo>> deleteRows;
    // JSON "insertRows" (the factory of that name takes the member's name).
    std::optional<QList<RowInsertInfo>> rowInserts;

private:
    BatchOperation(QString type, qint64 sheetId) : type(std::move(type)), sheetId(sheetId) {}
};

// The sender of one batch, created with the signed-in account.
class TransactionalUpdate {
public:
    // `batchCheck`: whether to send the "Tabulon-batch-check" header.
    explicit TransactionalUpdate(std::shared_ptr<CloudAccount> account, bool batchCheck = false);

    // POST sheets/batchUpdate {"operations": […]} with the data checksum, "X-App-Version" when
    // `appVersion` is given and the batch check when asked; 200: the answer's "message", or
    // "Batch update executed successfully". Another status fails with BackStoreHttpException with
    // the body; failures otherwise as the other clients'.
    QCoro::Task<QString> execute(QList<BatchOperation> operations, QString dataChecksum,
                                 std::optional<QString> appVersion = std::nullopt) const;

    // The SHA-256 of the UTF-8 token immediately followed by the word, in lower-case hex.
    static QString batchCheckValue(const QString &token, const QString &word);

private:
    std::shared_ptr<CloudAccount> m_account;
    bool m_batchCheck;
};

} // namespace tabulon
