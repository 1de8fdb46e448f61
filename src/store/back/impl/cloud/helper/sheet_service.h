#pragma once

// The client of the row endpoints and of sheet deletion, and the records they exchange.

#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tabulon {

class CloudAccount;
using Json = nlohmann::ordered_json;

// One row to delete: the service's sheet identifier and the row's position among the sheet's rows
// as last read. Also used by the batch update and the import apply.
struct RowDeleteInfo {
    RowDeleteInfo() = default;
    RowDeleteInfo(qint64 sheetId, qint64 rowIndex) : sheetId(sheetId), rowIndex(rowIndex) {}

    qint64 sheetId = 0;
    qint64 rowIndex = 0;

    // Both keys required integers. Fails with JsonTypeError.
    static RowDeleteInfo fromJson(const Json &json);
    // {"sheetId", "rowIndex"}
    Json toJson() const;
    bool operator==(const RowDeleteInfo &other) const = default;
};

struct RowDeletionError {
    qint64 sheetId = 0;
    qint64 rowIndex = 0;
    QString error;

    static RowDeletionError fromJson(const Json &json);
};

// The answer to a multiple-row deletion; every value must have its JSON type (none is used).
struct RowDeletionResult {
    qint64 totalRequested = 0;
    qint64 successfullyDeleted = 0;
    QList<RowDeletionError> errors; // empty when absent

    static RowDeletionResult fromJson(const Json &json);
};

// Created for one call with the signed-in account; failures as UserSpreadsheetsService's.
class SheetContentService {
public:
    explicit SheetContentService(std::shared_ptr<CloudAccount> account);

    // DELETE sheets/{sheetId} with the JSON content type; 200 or 204; body dropped.
    QCoro::Task<> deleteSheet(qint64 sheetId) const;
    // POST sheets/{sheetId}/rows/multiple {"rows"} with the data checksum; 200: the answer's
    // "message", or "Multiple rows appended successfully"; body kept.
    QCoro::Task<QString> appendMultipleRows(qint64 sheetId, QList<QStringList> rows, QString checksum) const;
    // PUT sheets/{sheetId}/rows/{rowIndex} {"values"} with the data checksum; 200: the answer's
    // "message", or "Row updated successfully"; body dropped.
    QCoro::Task<QString> updateRow(qint64 sheetId, qint64 rowIndex, QStringList values, QString checksum) const;
    // DELETE sheets/rows/multiple {"rows": RowDeleteInfo…} with the data checksum; 200; body dropped.
    QCoro::Task<RowDeletionResult> deleteMultipleRows(QList<RowDeleteInfo> rows, QString checksum) const;

private:
    std::shared_ptr<CloudAccount> m_account;
};

namespace detail {
// The rows as a JSON list of lists of texts.
Json rowsToJson(const QList<QStringList> &rows);
} // namespace detail

} // namespace tabulon
