#pragma once

// The client of the per-sheet import staging, export and PDF endpoints.

#include "store/back/impl/cloud/helper/sheet_service.h"
#include "utils/ordered_map.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tabulon {

// The answer to an import upload: the archive's CSV text and the token of its staging area.
struct ImportExtractResult {
    QByteArray csv;       // the text's UTF-8 (half a text's size); "" when absent or null
    QString stagingToken; // "" when absent or null; never logged

    // Each value's text. Fails with JsonTypeError when the answer is not an object.
    static ImportExtractResult fromJson(const Json &json);
};

// The body of buildExportZip: the JSON text {"csv", "medias"} as json::dumpUtf8 writes it, the
// sheet's text escaped straight from its UTF-8 rather than through a JSON value of it.
QByteArray exportZipBody(const QString &csv, const OrderedMap<QString, QString> &medias);

// Created for one call with the signed-in account; failures as UserSpreadsheetsService's. Every
// call keeps the answer's body in its BackStoreHttpException.
class SheetDataService {
public:
    explicit SheetDataService(std::shared_ptr<CloudAccount> account);

    // POST sheets/{sheetId}/import/extract, multipart named "import.zip"; 200.
    QCoro::Task<ImportExtractResult> extractImport(qint64 sheetId, QByteArray archive) const;
    // POST sheets/{sheetId}/import/apply {"mode", "stagingToken", "rows", "fileColumns",
    // "cascadeDeletes"} with the data checksum; 200: the answer's "rows" (each value's text, ""
    // for null; empty when absent). `mode` is the import mode's name, "add" or "replace".
    QCoro::Task<QList<QStringList>> applyImport(qint64 sheetId, QString mode, QString stagingToken,
                                                QList<QStringList> rows, QList<RowDeleteInfo> cascadeDeletes,
                                                QStringList fileColumns, QString checksum) const;
    // DELETE sheets/{sheetId}/import/staging?token=…; 200 or 204.
    QCoro::Task<> cancelImport(qint64 sheetId, QString stagingToken) const;
    // POST sheets/{sheetId}/export/zip {"csv", "medias"}; 200: the archive's bytes.
    QCoro::Task<QByteArray> buildExportZip(qint64 sheetId, QString csv, OrderedMap<QString, QString> medias) const;
    // GET sheets/{sheetId}/export/medias; 200: media reference → archive name (each value's text).
    QCoro::Task<OrderedMap<QString, QString>> exportSheetMedias(qint64 sheetId) const;
    // POST sheets/{sheetId}/pdf {"html"}; 200: the PDF's bytes.
    QCoro::Task<QByteArray> generatePdf(qint64 sheetId, QString html) const;

private:
    std::shared_ptr<CloudAccount> m_account;
};

} // namespace tabulon
